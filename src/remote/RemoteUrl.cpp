/*
 * Parses ftp, ftps and sftp URLs into a TRemoteTarget and formats targets back into text for
 * messages. ParseTargetUrl takes the parts in order: the scheme before "://", the user info up to
 * the last "@", the host with optional IPv6 brackets, the port, and then the path. User, password
 * and path are percent-decoded. Once everything is decoded, a control character in any part
 * rejects the URL. The protocol entries come from FindScheme and FindProtocol, which also supply
 * default ports. SettingsFromTarget carries a parsed target over into connection settings.
 */
#include "remote/RemoteUrl.h"

#include <algorithm>
#include <cctype>

namespace qvremote {

namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool HasControl(const std::string& s) {
  // Control characters are the C0 range below 0x20 plus DEL.
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PercentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters. In "a%2" (size 3) the "%" at index 1 gives 1+2 >= 3, so
    // it fails, while "a%2F" (size 4) passes.
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // For "%2F": hi is 2 and lo is 15, so 2*16+15 = 47 is appended as one byte.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool LooksLikeUrl(const std::string& text) {
  const std::string l = Lower(text);
  return l.starts_with("ftp://") || l.starts_with("ftps://") || l.starts_with("sftp://");
}

bool ParseTargetUrl(const std::string& text, bool implicitTls, TRemoteTarget& target, std::string& error) {
  // Starts from defaults, so fields that the URL leaves out keep the struct's initial values.
  target = TRemoteTarget{};
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) {
    error = "not a URL (expected ftp://, ftps:// or sftp://): " + text;
    return false;
  }
  const std::string scheme = Lower(text.substr(0, sep));
  const TRemoteProtocolInfo* info = FindScheme(scheme);
  if (!info) {
    error = "unsupported scheme \"" + scheme + "\" (use ftp, ftps or sftp)";
    return false;
  }
  target.Protocol = info->Code;
  // One scheme, two protocols: the port or --implicit picks the implicit one.
  const bool ftps = info->Can.Tls;
  if (implicitTls && !ftps) {
    error = "--implicit applies to ftps:// only";
    return false;
  }
  std::string rest = text.substr(sep + 3);
  // The authority ends at the first "/", and the path keeps that slash. "h:22/dir" splits into
  // "h:22" and "/dir".
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string rawPath = slash == std::string::npos ? std::string() : rest.substr(slash);

  // The last "@" ends the user part: an unescaped "@" in a password stays in the password.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // Only the first ":" splits user from password, so "u:p:q" gives user "u" and password "p:q".
    const std::size_t colon = userInfo.find(':');
    if (!PercentDecode(userInfo.substr(0, colon), target.User)) {
      error = "malformed %-escape in the user name";
      return false;
    }
    // "u:@host" still sets HasPassword, with an empty password.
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
  // For "[::1]:2222" the host is "::1" and the port text is "2222". The brackets are required for
  // IPv6: a bare "::1" splits at its first ":" and fails as "no host".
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
    // The five-digit limit keeps stoi from overflowing. A value like 99999 passes this check and
    // is then rejected by the range test.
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
    const TRemoteProtocolInfo* implicit = FindScheme(scheme, true);
    // The implicit variant wins when --implicit is given, or when an explicit port equals that
    // variant's default port. Taking the default port from the scheme alone does not switch.
    if (implicit && (implicitTls || (!portText.empty() && target.Port == implicit->DefaultPort)))
      target.Protocol = implicit->Code;
  }
  // The default port is filled in only after the protocol is settled, so ftps with --implicit gets
  // the implicit variant's port.
  if (portText.empty()) target.Port = FindProtocol(target.Protocol)->DefaultPort;
  if (!PercentDecode(rawPath, target.Path)) {
    error = "malformed %-escape in the path";
    return false;
  }
  // The check runs on decoded text, so an escaped control byte is caught as well.
  if (HasControl(target.User) || HasControl(target.Password) || HasControl(target.Path) || HasControl(target.Host)) {
    error = "control characters are not allowed in a URL";
    return false;
  }
  return true;
}

namespace {

std::string Describe(int protocol, const std::string& user, const std::string& host, int port,
                     const std::string& path) {
  const TRemoteProtocolInfo* info = FindProtocol(protocol);
  // An unknown protocol code is still shown, with the "ftp" scheme.
  std::string s = std::string(info ? info->Scheme : "ftp") + "://";
  if (!user.empty()) s += user + "@";
  // A host containing ":" is an IPv6 literal and gets its brackets back. The port is always
  // printed.
  s += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  s += ":" + std::to_string(port);
  s += path.empty() ? "/" : path;
  if (info && info->Can.Tls) s += info->Can.ImplicitTls ? " (implicit TLS)" : " (explicit TLS)";
  return s;
}

}  // namespace

std::string DescribeTarget(const TRemoteTarget& target) {
  return Describe(target.Protocol, target.User, target.Host, target.Port, target.Path);
}

std::string DescribeTarget(const TRemoteSettings& settings) {
  return Describe(settings.Protocol, settings.User, settings.Host, settings.Port, settings.Folder);
}

TRemoteSettings SettingsFromTarget(const TRemoteTarget& target) {
  TRemoteSettings s;
  s.Protocol = target.Protocol;
  s.Host = target.Host;
  s.Port = target.Port;
  s.User = target.User;
  // Without a password in the URL, the settings keep their default password.
  if (target.HasPassword) s.Password = target.Password;
  s.Folder = target.Path;
  s.UseIPv6 = target.Host.find(':') != std::string::npos;
  const TRemoteProtocolInfo* info = FindProtocol(target.Protocol);
  // Compression is offered only for protocols that run over SSH.
  s.Compression = info && info->Can.Ssh;
  return s;
}

}  // namespace qvremote
