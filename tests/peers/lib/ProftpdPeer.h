#pragma once
// ProFTPD in standalone foreground mode with its own configuration, password file, keys and logs in
// a temporary folder. Two flavours: FTP with optional explicit or implicit TLS (mod_tls) and
// MODE Z (mod_deflate), and SFTP (mod_sftp). Logins use a passwd-style AuthUserFile, so no system
// account is needed beyond the test account whose uid owns the files.

#include "PeerCredentials.h"
#include "PeerProcess.h"

#include <string>
#include <vector>

namespace qvpeers {

// Settings both flavours share.
struct ProftpdCommonOptions {
  bool listenIpv6 = false;               // also listen on ::1
  int debugLevel = 0;                    // proftpd -d level (0-10) into the log
  std::vector<std::string> extraConfig;  // more proftpd.conf lines, inside the server context
};

struct ProftpdFtpOptions : ProftpdCommonOptions {
  enum class Tls { None, Explicit, Implicit };
  Tls tls = Tls::None;                           // mod_tls off, AUTH TLS, or TLS from the first byte
  bool tlsRequired = false;                      // TLSRequired on: no plain login on the control channel
  bool requireSessionReuse = false;              // data connections must resume the control TLS session
  std::string tlsProtocols = "TLSv1.2 TLSv1.3";  // TLSProtocol
  std::string tlsCipherSuite;                    // TLSCipherSuite ("" = server default); add
                                                 // ":@SECLEVEL=0" to allow TLS 1.0/1.1 with OpenSSL 3
  std::string certKeyType = "rsa";               // server certificate key: "rsa" or "ec"
  std::string serverCertPath;                    // PEM certificate (and serverKeyPath its key) to serve
  std::string serverKeyPath;                     // instead of a generated self-signed one; "" = generate
  bool deflate = true;                           // MODE Z through mod_deflate when the module exists
  std::string verifyClientCa;                    // TLSVerifyClient on, trusting this CA file; "" = off
  int passivePortLow = 0;                        // PassivePorts range; 0 = any port
  int passivePortHigh = 0;
};

struct ProftpdSftpOptions : ProftpdCommonOptions {
  std::vector<std::string> hostKeyTypes = {"rsa", "ecdsa", "ed25519"};
  std::vector<std::string> clientKeyTypes = {"ed25519", "ecdsa", "rsa"};
  std::string protocolVersions = "1-6";            // SFTPClientMatch ... sftpProtocolVersion
  std::string authMethods = "publickey password";  // SFTPAuthMethods
  std::string compression = "delayed";             // SFTPCompression: off, on, delayed
};

// Parts common to both flavours: config skeleton, account file, start with port retries.
class ProftpdPeerBase : public TestServer {
public:
  ~ProftpdPeerBase() override;

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The login's home, chroot and starting folder ("/" as the client sees it).
  const std::string& rootDir() const { return rootDir_; }
  const std::string& configPath() const { return configPath_; }
  // The module log (TLSLog or SFTPLog); the main log is logPath().
  const std::string& moduleLogPath() const { return moduleLogPath_; }
  // Both logs, for a failure message.
  std::string logs() const;

  static constexpr const char* kProftpdPath = "/usr/sbin/proftpd";
  static constexpr const char* kModulePath = "/usr/lib/proftpd";

protected:
  ProftpdPeerBase(const ProftpdCommonOptions& common, const std::vector<std::string>& modules);
  bool prepareAccount();
  // Writes the configuration with moduleConfig after the common part and starts the server.
  bool launch(const std::string& moduleConfig, const std::vector<std::string>& loadModules);

  ProftpdCommonOptions common_;
  TestAccount account_;
  std::string user_;
  std::string password_;
  std::string rootDir_;
  std::string configPath_;
  std::string moduleLogPath_;
};

class ProftpdFtpPeer : public ProftpdPeerBase {
public:
  explicit ProftpdFtpPeer(ProftpdFtpOptions options = {});

  bool start();

  bool tls() const { return options_.tls != ProftpdFtpOptions::Tls::None; }
  bool implicitTls() const { return options_.tls == ProftpdFtpOptions::Tls::Implicit; }
  // True when MODE Z is offered (mod_deflate present and asked for).
  bool deflate() const { return deflate_; }
  const TlsCert& cert() const { return cert_; }
  const std::string& certPath() const { return cert_.certPath; }

  // Whether mod_deflate is packaged here.
  static bool DeflateModuleAvailable();

private:
  ProftpdFtpOptions options_;
  TlsCert cert_;
  bool deflate_ = false;
};

class ProftpdSftpPeer : public ProftpdPeerBase {
public:
  explicit ProftpdSftpPeer(ProftpdSftpOptions options = {});

  bool start();

  const std::vector<SshKey>& hostKeys() const { return hostKeys_; }
  const SshKey* hostKey(const std::string& type) const;
  const std::vector<SshKey>& clientKeys() const { return clientKeys_; }
  const SshKey* clientKey(const std::string& type) const;
  // known_hosts line set for [127.0.0.1]:port and [::1]:port.
  const std::string& knownHostsPath() const { return knownHostsPath_; }

private:
  ProftpdSftpOptions options_;
  std::vector<SshKey> hostKeys_;
  std::vector<SshKey> clientKeys_;
  std::string knownHostsPath_;
};

}  // namespace qvpeers
