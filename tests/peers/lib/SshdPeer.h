#pragma once
// OpenSSH's sshd on a loopback port with its own host keys, configuration and authorized keys, all
// in a temporary folder. Logins go to the test account (see EnsureTestAccount) with a password or
// with one of the generated client keys; the sftp subsystem (unless switched off) starts in
// rootDir().

#include "PeerCredentials.h"
#include "PeerProcess.h"

#include <string>
#include <vector>

namespace qvpeers {

struct SshdOptions {
  bool listenIpv6 = false;                                              // also listen on [::1]:port
  std::vector<std::string> hostKeyTypes = {"ed25519", "ecdsa", "rsa"};  // in HostKey order
  std::vector<std::string> clientKeyTypes = {"ed25519", "ecdsa", "rsa"};
  bool passwordAuth = true;                // PasswordAuthentication
  bool kbdInteractiveAuth = true;          // KbdInteractiveAuthentication
  std::string logLevel = "VERBOSE";        // LogLevel (DEBUG3 for protocol traces)
  std::string sftpServerArgs = "-l INFO";  // extra sftp-server arguments
  // False: no "Subsystem sftp" line, so sshd refuses the "sftp" subsystem request; running
  // kSftpServerPath as an exec command still works (it starts in the account's home).
  bool sftpSubsystem = true;
  std::vector<std::string> extraConfig;  // more sshd_config lines, e.g. "Ciphers aes128-ctr"
};

class SshdPeer : public TestServer {
public:
  explicit SshdPeer(SshdOptions options = {});
  ~SshdPeer() override;

  // Generates keys and configuration, starts sshd and waits for its port. False with reason().
  bool start();

  const std::string& user() const { return account_.name; }
  const std::string& password() const { return account_.password; }
  // False when password logins cannot work here; passwordNote() says why.
  bool passwordAvailable() const { return account_.hasPassword && options_.passwordAuth; }
  const std::string& passwordNote() const { return account_.note; }

  const std::vector<SshKey>& hostKeys() const { return hostKeys_; }
  const SshKey* hostKey(const std::string& type) const;  // nullptr if not made
  const std::vector<SshKey>& clientKeys() const { return clientKeys_; }
  const SshKey* clientKey(const std::string& type) const;  // nullptr if not made
  // Adds a public key line to the account's authorized keys (takes effect on the next login).
  void authorizeKey(const std::string& publicLine);

  // Folder owned by the test account where the sftp subsystem starts.
  const std::string& rootDir() const { return rootDir_; }
  const std::string& configPath() const { return configPath_; }
  const std::string& authorizedKeysPath() const { return authorizedKeysPath_; }
  // A known_hosts file that trusts every host key for [127.0.0.1]:port and [::1]:port.
  const std::string& knownHostsPath() const { return knownHostsPath_; }

  static constexpr const char* kSshdPath = "/usr/sbin/sshd";
  static constexpr const char* kSftpServerPath = "/usr/lib/openssh/sftp-server";

private:
  std::string writeConfig();

  SshdOptions options_;
  TestAccount account_;
  std::vector<SshKey> hostKeys_;
  std::vector<SshKey> clientKeys_;
  std::string rootDir_;
  std::string configPath_;
  std::string authorizedKeysPath_;
  std::string knownHostsPath_;
};

}  // namespace qvpeers
