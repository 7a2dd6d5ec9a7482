#pragma once
// OpenSSH's known_hosts as a second source of trust for SSH host keys, read only: a key listed
// there for the host and port is trusted as a saved key is; a different key of the same type, or
// a key marked @revoked, is refused like a changed saved key. Nothing is ever written to the file.

#include <string>

#include "transport/ssh/CvSSHKnownHosts.h"

class TCvSSHKey;

namespace qvcli {

struct TCliKnownHostsCheck {
  TKvKnownHostsVerdict Verdict = TKvKnownHostsVerdict::khUnknown;
  std::string Message;  // for khTrusted a log line, for khChanged and khRevoked the refusal
};

// Looks key up for host:port in file (a missing file knows nothing).
TCliKnownHostsCheck CheckKnownHosts(const std::string& file, const std::string& host, int port, const TCvSSHKey& key);

}  // namespace qvcli
