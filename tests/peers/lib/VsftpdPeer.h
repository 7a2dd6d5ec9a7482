#pragma once
// vsftpd (unpacked into .deps/vsftpd by scripts/install-deps.sh) in the foreground on a loopback
// port, serving a temporary folder to the test account, with optional explicit or implicit TLS.
// vsftpd checks passwords through PAM: the fixture installs /etc/pam.d/qv-peers-ftp (pam_unix only)
// when it is missing, which needs root.

#include "PeerCredentials.h"
#include "PeerProcess.h"

#include <string>
#include <vector>

namespace qvpeers {

struct VsftpdOptions {
  enum class Tls { None, Explicit, Implicit };
  Tls tls = Tls::None;
  bool forceTlsLogin = false;        // force_local_logins_ssl: USER needs AUTH TLS first
  bool forceTlsData = false;         // force_local_data_ssl: transfers need PROT P
  bool requireSessionReuse = false;  // require_ssl_reuse: data TLS must resume the control session
  std::string sslCiphers = "HIGH";   // ssl_ciphers (vsftpd's own default is refused by OpenSSL 3)
  int passivePortLow = 0;            // pasv_min_port/pasv_max_port; 0 = any port
  int passivePortHigh = 0;
  bool chroot = true;                    // chroot_local_user: the client sees rootDir() as "/"
  std::vector<std::string> extraConfig;  // more vsftpd.conf lines
};

class VsftpdPeer : public TestServer {
public:
  explicit VsftpdPeer(VsftpdOptions options = {});
  ~VsftpdPeer() override;

  bool start();

  const std::string& user() const { return account_.name; }
  const std::string& password() const { return account_.password; }
  const std::string& rootDir() const { return rootDir_; }
  bool tls() const { return options_.tls != VsftpdOptions::Tls::None; }
  bool implicitTls() const { return options_.tls == VsftpdOptions::Tls::Implicit; }
  const TlsCert& cert() const { return cert_; }
  const std::string& certPath() const { return cert_.certPath; }
  const std::string& configPath() const { return configPath_; }

  // .deps/vsftpd/usr/sbin/vsftpd under the source root.
  static std::string BinaryPath();
  static constexpr const char* kPamService = "qv-peers-ftp";

private:
  bool ensurePamService();

  VsftpdOptions options_;
  TestAccount account_;
  std::string rootDir_;
  std::string configPath_;
  TlsCert cert_;
};

}  // namespace qvpeers
