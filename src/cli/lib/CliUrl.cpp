/*
 * Parses ftp, ftps and sftp URLs into a target of protocol, user, password, host, port and path,
 * and turns a target back into display text. ParseTargetUrl splits the scheme, authority and path,
 * percent-decodes the user, password and path, picks default ports and the FTPS mode, and rejects
 * control characters after decoding. Every failure returns false with a message in error.
 */
#include "cli/lib/CliUrl.h"

#include <algorithm>
#include <cctype>

namespace qvcli {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Control means bytes below 0x20 and DEL; it is checked on decoded text, so "%0A" is refused as
// well.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each "%" needs two hex digits of either case: "a%2Fb" gives "a/b", while a trailing "%2" or
// "%zz" fails. Decoded bytes may be any value, and out keeps a partial result on failure.
bool PercentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool LooksLikeUrl(const std::string& text) {
  const std::string l = Lower(text);
  return l.starts_with("ftp://") || l.starts_with("ftps://") || l.starts_with("sftp://");
}

bool ParseTargetUrl(const std::string& text, bool implicitTls, TCliTarget& target, std::string& error) {
  // Resetting the target first keeps fields from an earlier call from surviving a URL that lacks
  // them.
  target = TCliTarget{};
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) {
    error = "not a URL (expected ftp://, ftps:// or sftp://): " + text;
    return false;
  }
  const std::string scheme = Lower(text.substr(0, sep));
  bool ftps = false;
  if (scheme == "ftp") {
    target.Protocol = kProtoFTP;
  } else if (scheme == "ftps") {
    ftps = true;
  } else if (scheme == "sftp") {
    target.Protocol = kProtoSFTP;
  } else {
    error = "unsupported scheme \"" + scheme + "\" (use ftp, ftps or sftp)";
    return false;
  }
  if (implicitTls && !ftps) {
    error = "--implicit applies to ftps:// only";
    return false;
  }
  std::string rest = text.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string rawPath = slash == std::string::npos ? std::string() : rest.substr(slash);

  // The last "@" ends the user part: an unescaped "@" in a password stays in the password.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first colon in the user part splits user from password, so a password may hold colons.
    // "u:" sets HasPassword with an empty password, and an empty user is refused even with a
    // password.
    const std::size_t colon = userInfo.find(':');
    if (!PercentDecode(userInfo.substr(0, colon), target.User)) {
      error = "malformed %-escape in the user name";
      return false;
    }
    if (colon != std::string::npos) {
      target.HasPassword = true;
      if (!PercentDecode(userInfo.substr(colon + 1), target.Password)) {
        error = "malformed %-escape in the password";
        return false;
      }
    }
    if (target.User.empty()) {
      error = "empty user name in the URL";
      return false;
    }
  }

  std::string portText;
  // A bracketed host such as "[::1]:2222" gives host "::1" and port text "2222"; text after "]"
  // other than ":port" is an error.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      error = "unterminated [ in the host";
      return false;
    }
    target.Host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        error = "unexpected text after ]: " + after;
        return false;
      }
      portText = after.substr(1);
      if (portText.empty()) {
        error = "empty port";
        return false;
      }
    }
  } else {
    // Without brackets the first colon starts the port text.
    const std::size_t colon = authority.find(':');
    target.Host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) {
        error = "empty port";
        return false;
      }
    }
  }
  if (target.Host.empty()) {
    error = "no host in the URL";
    return false;
  }
  if (!portText.empty()) {
    // At most five digits keeps std::stoi from overflowing; the range check then refuses "0" or
    // "70000".
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); })) {
      error = "invalid port: " + portText;
      return false;
    }
    target.Port = std::stoi(portText);
    if (target.Port < 1 || target.Port > 65535) {
      error = "port out of range: " + portText;
      return false;
    }
  }
  if (ftps) {
    const bool implicit = implicitTls || (!portText.empty() && target.Port == 990);
    target.Protocol = implicit ? kProtoFTPSImplicit : kProtoFTPSExplicit;
    if (portText.empty()) target.Port = implicit ? 990 : 21;
  } else if (portText.empty()) {
    target.Port = target.Protocol == kProtoSFTP ? 22 : 21;
  }
  if (!PercentDecode(rawPath, target.Path)) {
    error = "malformed %-escape in the path";
    return false;
  }
  if (HasControl(target.User) || HasControl(target.Password) || HasControl(target.Path) || HasControl(target.Host)) {
    error = "control characters are not allowed in a URL";
    return false;
  }
  return true;
}

std::string DescribeTarget(const TCliTarget& target) {
  static const char* const kSchemes[] = {"ftp://", "ftps://", "ftps://", "sftp://"};
  std::string s = kSchemes[target.Protocol >= 0 && target.Protocol <= 3 ? target.Protocol : 0];
  if (!target.User.empty()) s += target.User + "@";
  // A host containing a colon is put back in brackets so the port stays readable; the port is
  // always shown and an empty path shows as "/".
  s += target.Host.find(':') != std::string::npos ? "[" + target.Host + "]" : target.Host;
  s += ":" + std::to_string(target.Port);
  s += target.Path.empty() ? "/" : target.Path;
  if (target.Protocol == kProtoFTPSExplicit) s += " (explicit TLS)";
  if (target.Protocol == kProtoFTPSImplicit) s += " (implicit TLS)";
  return s;
}

}  // namespace qvcli
