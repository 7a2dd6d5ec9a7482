#pragma once
// pyftpdlib's FTP server (tests/peers/pyftpd_server.py under the system python) serving a temporary
// folder to one user, with optional explicit or implicit TLS, IPv6 and a script hook whose
// handler subclass can reply however a test needs (refuse EPSV, send odd listings, ...).

#include "PeerCredentials.h"
#include "PeerProcess.h"

#include <string>
#include <vector>

namespace qvpeers {

struct PyftpdOptions {
  enum class Tls { None, Explicit, Implicit };
  Tls tls = Tls::None;
  bool tlsControlRequired = false;  // USER/PASS refused before AUTH TLS
  bool tlsDataRequired = false;     // PASV/PORT refused before PROT P
  std::string tlsCiphers;           // OpenSSL cipher list ("" = library default)
  bool ipv6 = false;                // listen on ::1 instead of 127.0.0.1
  int passivePortLow = 0;           // passive range; 0 = any port
  int passivePortHigh = 0;
  std::string banner = "Quillvane test peer ready";
  double authFailedDelay = 0.1;  // seconds before 530 for a wrong password (server default 3)
  // A python file defining customize(handler_class, args) -> handler_class; "" for none.
  std::string scriptPath;
  bool verbose = false;  // log every command and reply
  std::string user = kTestAccountName;
  std::string password = kTestAccountPassword;
};

class PyftpdPeer : public TestServer {
public:
  explicit PyftpdPeer(PyftpdOptions options = {});
  ~PyftpdPeer() override;

  bool start();

  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  const std::string& rootDir() const { return rootDir_; }
  bool tls() const { return options_.tls != PyftpdOptions::Tls::None; }
  bool implicitTls() const { return options_.tls == PyftpdOptions::Tls::Implicit; }
  const TlsCert& cert() const { return cert_; }
  const std::string& certPath() const { return cert_.certPath; }

  static constexpr const char* kPythonPath = "/usr/bin/python3";
  // The server script in the source tree.
  static std::string ScriptPath();

private:
  PyftpdOptions options_;
  std::string rootDir_;
  TlsCert cert_;
};

}  // namespace qvpeers
