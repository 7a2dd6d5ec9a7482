// Certificates in qvt's trust decision: one that chains to a trusted root and fits the host is
// trusted without --accept-new; self-signed, expired and wrong-name ones are refused with the reason,
// subject, issuer and dates, and accepting an expired or wrong-name one is flagged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/lib/CliTrust.h"
#include "transport/tls/CvX509Certificate.h"
#include "support/TestCertificates.h"

namespace fs = std::filesystem;
using namespace qvcli;

namespace {

// A fresh P-256 EC key on each call; the caller frees it.
EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

// A folder named after the process id holds the two certificate folders the store is given, plus
// ca.pem, the root the store trusts.
class TrustCertificates : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qvt-trust-cert-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "FTPSSrvCerts");
    fs::create_directories(root / "SFTPSrvCerts");
  }
  void TearDown() override { fs::remove_all(root); }
  TCvX509Certificate Load(const std::string& name) {
    TCvX509Certificate c;
    EXPECT_EQ(c.LoadFromFile((root / name).string()), clrOk) << name;
    return c;
  }
  // Each call builds a new store whose trusted CA file is ca.pem, so trust in good.pem can only
  // come from that file.
  std::unique_ptr<TCliTrustStore> Store(bool acceptNew) {
    auto s = std::make_unique<TCliTrustStore>((root / "FTPSSrvCerts").string(), (root / "SFTPSrvCerts").string(),
                                              acceptNew, false);
    s->CAFile = (root / "ca.pem").string();
    return s;
  }
  fs::path root;
};

TEST_F(TrustCertificates, ReasonsAndTheTrustedChain) {
  EVP_PKEY* caKey = NewKey();
  EVP_PKEY* key = NewKey();
  X509* ca = nullptr;
  // The CA is kept until the signed certificates are made, then freed; only the files are used
  // after that.
  ca = WriteTestCertificate((root / "ca.pem").string(), "Quillvane Test CA", -1, 30, caKey, nullptr, nullptr, true);
  X509_free(WriteTestCertificate((root / "good.pem").string(), "127.0.0.1", -1, 30, key, ca, caKey));
  X509_free(WriteTestCertificate((root / "othername.pem").string(), "other.example", -1, 30, key, ca, caKey));
  X509_free(WriteTestCertificate((root / "selfsigned.pem").string(), "127.0.0.1", -1, 30, key));
  // The expired certificate is also self-signed, so its refusal must give "expired on" as the
  // reason.
  X509_free(WriteTestCertificate((root / "expired.pem").string(), "127.0.0.1", -30, -2, key));
  X509_free(ca);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(key);

  // Chains to the trusted root, right name, in its dates: trusted without --accept-new.
  TCliTrustResult r = Store(false)->CheckCertificate("127.0.0.1", Load("good.pem"));
  EXPECT_EQ(r.Verdict, TCliTrustVerdict::Trusted);
  // SystemTrusted marks trust that comes from the chain to ca.pem rather than from --accept-new.
  EXPECT_TRUE(r.SystemTrusted);

  struct Row {
    const char* File;
    const char* Reason;
    bool Alarming;
  } rows[] = {
      {"selfsigned.pem", "self-signed", false},
      {"expired.pem", "expired on", true},
      {"othername.pem", "another host name", true},
  };
  // Each bad certificate is refused without --accept-new, and the message must give its reason,
  // subject, issuer and dates. "valid:   20" matches a year that starts with 20.
  for (const Row& row : rows) {
    const TCvX509Certificate cert = Load(row.File);
    r = Store(false)->CheckCertificate("127.0.0.1", cert);
    EXPECT_EQ(r.Verdict, TCliTrustVerdict::RefusedUnknown) << row.File;
    EXPECT_FALSE(r.SystemTrusted) << row.File;
    const std::string m = TCliTrustStore::RefusalMessage("certificate", "127.0.0.1:21", r);
    EXPECT_NE(m.find(row.Reason), std::string::npos) << row.File << ":\n" << m;
    EXPECT_NE(m.find("subject: CN="), std::string::npos) << m;
    EXPECT_NE(m.find("issuer:  CN="), std::string::npos) << m;
    EXPECT_NE(m.find("valid:   20"), std::string::npos) << m;
    // --accept-new takes it, flagging the alarming ones.
    const TCliTrustResult a = Store(true)->CheckCertificate("127.0.0.1", cert);
    EXPECT_EQ(a.Verdict, TCliTrustVerdict::AcceptedNew) << row.File;
    EXPECT_EQ(a.Alarming(), row.Alarming) << row.File;
  }
}

}  // namespace
