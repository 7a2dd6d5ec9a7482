#pragma once
// OpenSSH known_hosts files, read only (sshd(8) "SSH_KNOWN_HOSTS FILE FORMAT"). Lines accepted:
//   example.org,192.0.2.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI... comment
//   [example.org]:2222 ecdsa-sha2-nistp256 AAAAE2VjZHNh...
//   |1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-rsa AAAAB3NzaC1yc2E...
//   *.example.org,!bad.example.org ssh-ed25519 AAAA...
//   @revoked * ssh-rsa AAAAB3NzaC1yc2E...
//   @cert-authority *.example.org ssh-ed25519 AAAA...     (skipped: no host certificates here)
// A host on port 22 is looked up by its name, on any other port as "[name]:port". Hashed names
// are HMAC-SHA1 of that text keyed with the salt. Patterns take "*" and "?"; a matching "!"
// pattern excludes the line. Names compare without regard to ASCII letter case. Lines that
// cannot be read are skipped, never fatal: the file is outside input.

#include "transport/ssh/CvSSHBuffer.h"

#include <string>
#include <vector>

class TCvSSHKey;

enum class TKvKnownHostsVerdict {
  khUnknown,  // no line for this host (or only lines for other key types)
  khTrusted,  // a line for this host holds the presented key
  khChanged,  // lines for this host hold other keys of the presented key's type
  khRevoked,  // an "@revoked" line for this host holds the presented key
};

struct TKvKnownHostsResult {
  TKvKnownHostsVerdict Verdict = TKvKnownHostsVerdict::khUnknown;
  std::vector<int> Lines;  // 1-based line numbers that decided the verdict
};

struct TKvKnownHostsEntry {
  int Line = 0;          // 1-based line number in the file
  bool Revoked = false;  // "@revoked" marker
  std::string Hosts;     // host pattern list as written (or the hashed "|1|salt|hash")
  std::string KeyType;   // "ssh-ed25519", ...
  TKvBytes Blob;         // public key wire blob
};

class TCvSSHKnownHosts {
public:
  // Parses file text; unreadable lines are counted in Skipped().
  void LoadFromText(const std::string& text);
  // Reads the file; a missing or unreadable file gives no entries (false).
  bool LoadFromFile(const std::string& path);

  // Verdict for the key presented by host:port (host as the user gave it).
  TKvKnownHostsResult Check(const std::string& host, int port, const TCvSSHKey& key) const;

  const std::vector<TKvKnownHostsEntry>& Entries() const { return FEntries; }
  int Skipped() const { return FSkipped; }

  // "name" for port 22, otherwise "[name]:port" (the form lines are written in).
  static std::string HostToken(const std::string& host, int port);
  // Whether a pattern list ("a,[b]:2222,!c*", or a hashed "|1|salt|hash") names token.
  static bool HostsMatch(const std::string& hosts, const std::string& token);
  // OpenSSH wildcard match: "*" any run, "?" one character, ASCII case ignored.
  static bool WildcardMatch(const std::string& pattern, const std::string& text);

private:
  std::vector<TKvKnownHostsEntry> FEntries;  // readable lines in file order
  int FSkipped = 0;                          // lines that could not be read
};
