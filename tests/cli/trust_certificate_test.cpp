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

namespace fs = std::filesystem;
using namespace qvcli;

namespace {

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

// A certificate for cn (also its subjectAltName) valid from..to days from now, signed by the issuer
// (self-signed when issuer is null), written as PEM to path.
void MakeCert(const std::string& path, const std::string& cn, long fromDays, long toDays, EVP_PKEY* key,
              X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr, bool ca = false, X509** out = nullptr) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::hash<std::string>{}(path)&0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto ext = [&](int nid, const std::string& value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    ASSERT_NE(e, nullptr) << value;
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  if (ca) {
    ext(NID_basic_constraints, "critical,CA:TRUE");
    ext(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ext(NID_subject_alt_name, (cn.find_first_not_of("0123456789.") == std::string::npos ? "IP:" : "DNS:") + cn);
    ext(NID_ext_key_usage, "serverAuth");
  }
  ASSERT_GT(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()), 0);
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  if (out) *out = x;
  else X509_free(x);
}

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
  MakeCert((root / "ca.pem").string(), "Quillvane Test CA", -1, 30, caKey, nullptr, nullptr, true, &ca);
  MakeCert((root / "good.pem").string(), "127.0.0.1", -1, 30, key, ca, caKey);
  MakeCert((root / "othername.pem").string(), "other.example", -1, 30, key, ca, caKey);
  MakeCert((root / "selfsigned.pem").string(), "127.0.0.1", -1, 30, key);
  MakeCert((root / "expired.pem").string(), "127.0.0.1", -30, -2, key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(key);

  // Chains to the trusted root, right name, in its dates: trusted without --accept-new.
  TCliTrustResult r = Store(false)->CheckCertificate("127.0.0.1", Load("good.pem"));
  EXPECT_EQ(r.Verdict, TCliTrustVerdict::Trusted);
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
