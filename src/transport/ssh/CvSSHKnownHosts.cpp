#include "transport/ssh/CvSSHKnownHosts.h"

#include "transport/ssh/CvSSHKeys.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;  // longer lines are skipped (RSA 16384 fits easily)
constexpr std::size_t kMaxPatterns = 1024;   // host patterns per line
constexpr std::size_t kMaxFile = 64 << 20;   // bytes of a known_hosts file read at most

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Lower(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}

// Next field separated by blanks (space or tab); empty at the end.
std::string NextField(const std::string& line, std::size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
  return line.substr(start, pos - start);
}

// "|1|salt|hash" against token: HMAC-SHA1(salt, token) == hash.
bool HashedMatch(const std::string& hosts, const std::string& token) {
  const std::size_t bar = hosts.find('|', 3);
  if (bar == std::string::npos) return false;
  TKvSecureBytes salt, hash;
  try {
    salt = SSHBase64Decode(hosts.substr(3, bar - 3));
    hash = SSHBase64Decode(hosts.substr(bar + 1));
  } catch (const std::exception&) {
    return false;
  }
  if (salt.size() != 20 || hash.size() != 20) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(EVP_sha1(), salt.data(), int(salt.size()), reinterpret_cast<const unsigned char*>(token.data()),
            token.size(), mac, &macLen) ||
      macLen != 20)
    return false;
  return std::memcmp(mac, hash.data(), 20) == 0;
}

}  // namespace

std::string TCvSSHKnownHosts::HostToken(const std::string& host, int port) {
  // An IPv6 address given in brackets is written without them.
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return port == 22 ? h : "[" + h + "]:" + std::to_string(port);
}

bool TCvSSHKnownHosts::WildcardMatch(const std::string& pattern, const std::string& text) {
  // Iterative match with one back-track point per "*": linear in practice, never recursive.
  std::size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool TCvSSHKnownHosts::HostsMatch(const std::string& hosts, const std::string& token) {
  if (hosts.rfind("|1|", 0) == 0) return HashedMatch(hosts, token);
  bool positive = false;
  std::size_t start = 0, count = 0;
  const std::string lowToken = Lower(token);
  while (start <= hosts.size() && count++ < kMaxPatterns) {
    std::size_t comma = hosts.find(',', start);
    if (comma == std::string::npos) comma = hosts.size();
    std::string pattern = hosts.substr(start, comma - start);
    start = comma + 1;
    if (pattern.empty()) continue;
    const bool negated = pattern[0] == '!';
    if (negated) pattern.erase(0, 1);
    if (!WildcardMatch(pattern, lowToken)) continue;
    if (negated) return false;  // "!pattern" excludes the line whatever else matches
    positive = true;
  }
  return positive;
}

void TCvSSHKnownHosts::LoadFromText(const std::string& text) {
  FEntries.clear();
  FSkipped = 0;
  std::size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p == line.size() || line[p] == '#') continue;
    if (line.size() > kMaxLine) {
      ++FSkipped;
      continue;
    }
    TKvKnownHostsEntry e;
    e.Line = lineNo;
    std::string first = NextField(line, p);
    if (first == "@revoked" || first == "@cert-authority") {
      if (first == "@cert-authority") continue;
      e.Revoked = true;
      first = NextField(line, p);
    } else if (!first.empty() && first[0] == '@') {
      ++FSkipped;
      continue;
    }
    e.Hosts = first;
    e.KeyType = NextField(line, p);
    const std::string b64 = NextField(line, p);
    if (e.Hosts.empty() || e.KeyType.empty() || b64.empty()) {
      ++FSkipped;
      continue;
    }
    try {
      TKvSecureBytes blob = SSHBase64Decode(b64);
      // The blob names its own type; it must be the one the line names.
      TCvSSHReader r(blob.data(), blob.size());
      if (r.GetString().Str() != e.KeyType) throw std::runtime_error("type");
      e.Blob.assign(blob.begin(), blob.end());
    } catch (const std::exception&) {
      ++FSkipped;
      continue;
    }
    FEntries.push_back(std::move(e));
  }
}

bool TCvSSHKnownHosts::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadFromText("");
    return false;
  }
  // Bounded like every other input: lines past the first kMaxFile bytes are not read.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  std::string text(size > 0 ? std::min<std::size_t>(std::size_t(size), kMaxFile) : 0, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  LoadFromText(text);
  return true;
}

TKvKnownHostsResult TCvSSHKnownHosts::Check(const std::string& host, int port, const TCvSSHKey& key) const {
  const std::string token = HostToken(host, port);
  TKvKnownHostsResult trusted, changed;
  trusted.Verdict = TKvKnownHostsVerdict::khTrusted;
  changed.Verdict = TKvKnownHostsVerdict::khChanged;
  for (const TKvKnownHostsEntry& e : FEntries) {
    if (!HostsMatch(e.Hosts, token)) continue;
    const bool same = e.Blob == key.Blob();
    // A revoked key is refused whatever other lines say.
    if (e.Revoked) {
      if (same) return {TKvKnownHostsVerdict::khRevoked, {e.Line}};
      continue;
    }
    if (same) trusted.Lines.push_back(e.Line);
    else if (e.KeyType == key.KeyType()) changed.Lines.push_back(e.Line);
  }
  if (!trusted.Lines.empty()) return trusted;
  if (!changed.Lines.empty()) return changed;
  return {};
}
