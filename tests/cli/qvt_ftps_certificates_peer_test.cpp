// qvt's certificate decisions against ProFTPD serving certificates of a test CA: one that chains to
// a trusted root (SSL_CERT_FILE names the test CA as the system's store) and fits the host is
// accepted without --accept-new; a self-signed, an expired and a wrong-name certificate are refused
// with the reason, subject, issuer and dates, and --accept-new warns on the expired and wrong-name
// ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "Peers.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"
#include "support/TestCertificates.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

class QvtFtpsCertificates : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    root_ = FreshTestFolder("qvt-ftps-certs");
    fs::create_directories(root_ / "xdg");
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    key_ = EVP_EC_gen("P-256");
    const std::string keyPath = (root_ / "server.key").string();
    FILE* f = std::fopen(keyPath.c_str(), "w");
    PEM_write_PrivateKey(f, key_, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    ::chmod(keyPath.c_str(), 0600);
    X509* ca =
        WriteTestCertificate((root_ / "ca.pem").string(), "Quillvane Test CA", -1, 30, caKey, nullptr, nullptr, true);
    X509_free(WriteTestCertificate((root_ / "good.pem").string(), "127.0.0.1", -1, 30, key_, ca, caKey, false));
    X509_free(
        WriteTestCertificate((root_ / "othername.pem").string(), "other.example", -1, 30, key_, ca, caKey, false));
    X509_free(WriteTestCertificate((root_ / "expired.pem").string(), "127.0.0.1", -30, -2, key_, ca, caKey, false));
    X509_free(
        WriteTestCertificate((root_ / "selfsigned.pem").string(), "127.0.0.1", -1, 30, key_, nullptr, nullptr, false));
    X509_free(ca);
    EVP_PKEY_free(caKey);
  }
  void TearDown() override {
    EVP_PKEY_free(key_);
    fs::remove_all(root_);
  }
  // ProFTPD with explicit TLS serving the named certificate, and qvt's "ls" of its root.
  QvtResult LsAgainst(const std::string& cert, bool acceptNew) {
    ProftpdFtpOptions o;
    o.tls = ProftpdFtpOptions::Tls::Explicit;
    o.certKeyType = "ec";
    o.serverCertPath = (root_ / cert).string();
    o.serverKeyPath = (root_ / "server.key").string();
    ProftpdFtpPeer peer(o);
    if (!peer.available()) {
      skip_ = peer.reason();
      return {};
    }
    EXPECT_TRUE(peer.start()) << peer.reason();
    std::vector<std::string> args = {"ls", "ftps://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + "/"};
    if (acceptNew) args.insert(args.begin() + 1, "--accept-new");
    return RunQvt(args, {{"XDG_DATA_HOME", (root_ / "xdg").string()},
                         {"QVT_PASSWORD", peer.password()},
                         {"SSL_CERT_FILE", (root_ / "ca.pem").string()},
                         {"SSL_CERT_DIR", (root_ / "none").string()}});
  }

  fs::path root_;
  EVP_PKEY* key_ = nullptr;
  std::string skip_;
};

TEST_F(QvtFtpsCertificates, ChainedAcceptedOthersRefusedWithTheirReason) {
  QvtResult r = LsAgainst("good.pem", false);
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  EXPECT_EQ(r.exitCode, 0) << r.err;

  struct Row {
    const char* Cert;
    const char* Reason;
    bool Warns;  // --accept-new says WARNING
  } rows[] = {
      {"selfsigned.pem", "self-signed", false},
      {"expired.pem", "expired on", true},
      {"othername.pem", "another host name", true},
  };
  for (const Row& row : rows) {
    r = LsAgainst(row.Cert, false);
    EXPECT_NE(r.exitCode, 0) << row.Cert;
    EXPECT_NE(r.err.find(row.Reason), std::string::npos) << row.Cert << ":\n" << r.err;
    EXPECT_NE(r.err.find("subject: CN="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("issuer:  CN="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("valid:   20"), std::string::npos) << r.err;
    r = LsAgainst(row.Cert, true);
    EXPECT_EQ(r.exitCode, 0) << row.Cert << ": " << r.err;
    EXPECT_EQ(r.err.find("WARNING") != std::string::npos, row.Warns) << row.Cert << ":\n" << r.err;
  }
}

}  // namespace
