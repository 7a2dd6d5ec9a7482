// An FTPS profile's client certificate (PKCS #12 with its password stored in the profile) is
// presented to ProFTPD, which requires one signed by the test's CA: with it the login works;
// without it, or with a password that does not open the file, the server refuses the session and
// qvt says why.
#include <gtest/gtest.h>

#include <filesystem>

#include "Peers.h"
#include "profiles/UProfiles.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

class FtpsClientCert : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    if (FindExecutable({"/usr/bin/openssl"}).empty()) GTEST_SKIP() << "openssl is not installed";
    root = FreshTestFolder("qvt-clientcert");
  }
  void TearDown() override { fs::remove_all(root); }
  static void Run(const std::vector<std::string>& argv) {
    CommandResult r = RunCommand(argv, "", std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << argv[1] << ": " << r.output;
  }
  void Profile(const std::string& name, const ProftpdFtpPeer& peer, const std::string& cert, const std::string& pass) {
    TServerProfile p;
    p.SetName(QString::fromStdString(name));
    p.SetProtocol(1);
    p.SetServerAddr("127.0.0.1");
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.WritePassword(QString::fromStdString(peer.password()));
    p.SetPassiveMode(true);
    p.SetCertificate(QString::fromStdString(cert));
    p.WriteCertPass(QString::fromStdString(pass));
    const fs::path folder = root / "xdg" / "quillvane" / "Transfer" / "Profiles";
    fs::create_directories(folder);
    p.SaveToFile(QString::fromStdString((folder / (name + ".qtprof")).string()));
  }
  QvtResult Qvt(const std::vector<std::string>& args) {
    return RunQvt(args, {{"XDG_DATA_HOME", (root / "xdg").string()}, {"QVT_PASSWORD", ""}});
  }
  fs::path root;
};

TEST_F(FtpsClientCert, ProfileCertificateIsPresented) {
  const std::string key = (root / "client.key").string(), crt = (root / "client.crt").string(),
                    p12 = (root / "client.p12").string();
  Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-subj",
       "/CN=qvt client", "-days", "2"});
  Run({"/usr/bin/openssl", "pkcs12", "-export", "-in", crt, "-inkey", key, "-out", p12, "-passout", "pass:p12 secret"});

  ProftpdFtpOptions o;
  o.tls = ProftpdFtpOptions::Tls::Explicit;
  o.tlsRequired = true;
  o.verifyClientCa = crt;
  ProftpdFtpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  Profile("with-cert", peer, p12, "p12 secret");
  QvtResult r = Qvt({"ls", "--accept-new", "-p", "with-cert"});
  EXPECT_EQ(r.exitCode, 0) << r.err << peer.logs();

  Profile("no-cert", peer, "", "");
  r = Qvt({"ls", "--accept-new", "-p", "no-cert"});
  EXPECT_EQ(r.exitCode, 3) << r.err;

  // The tab's message for a file it cannot load, with the load result in hex; no certificate then.
  Profile("bad-pass", peer, p12, "not it");
  r = Qvt({"ls", "--accept-new", "-p", "bad-pass"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE((r.out + r.err).find("Failed to load certificate, error 2103"), std::string::npos) << r.out << r.err;
}

}  // namespace
