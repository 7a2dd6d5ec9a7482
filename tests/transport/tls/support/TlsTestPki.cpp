/*
 * Builds a small certificate hierarchy in memory for TLS tests and exports each certificate in the
 * forms tests need. Every certificate gets its own P-256 key; Issue fills in subject, validity and
 * extensions, then signs with the issuer's key, or with its own key when there is no issuer.
 * TTestPki creates the CA first and passes it as issuer for the certificates it signs. Get hands
 * out one shared instance, so keys are generated once per process.
 */
#include "TlsTestPki.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

namespace {

// Turns a failed OpenSSL result into an exception whose text starts with "test PKI: ".
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return key;
}

// The context holds the issuer and subject so that "hash" and "keyid" values can be computed from
// their public keys. X509_add_ext stores its own copy, which is why the local extension is freed
// here.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Fields are filled positionally in the TTestPki constructor, so their order matters. Name pairs
// become subject entries in list order; From and To are seconds since the epoch; a null San or Eku
// leaves that extension out.
struct TSpec {
  std::vector<std::pair<const char*, const char*>> Name;  // field, value
  std::time_t From, To;                                   // absolute validity
  bool IsCa = false;
  const char* San = nullptr;
  const char* Eku = nullptr;
  long Serial = 1;
};

// Issues a certificate for `key`; self-signed when issuer is null.
X509* Issue(const TSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  X509* cert = X509_new();
  Check(cert != nullptr, "X509_new");
  // The value 2 encodes X.509 v3, which is the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), spec.Serial);
  std::time_t from = spec.From, to = spec.To;
  // With zero day and second offsets, the time is set to exactly the given instant.
  X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &from);
  X509_time_adj_ex(X509_getm_notAfter(cert), 0, 0, &to);
  // The public key must be set before the subject key identifier is added, because "hash" is
  // computed from it.
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  for (const auto& [field, value] : spec.Name) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  // A self-signed certificate is its own signer, so its issuer name is copied from the subject
  // just filled in above.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  AddExt(cert, signer, NID_basic_constraints, spec.IsCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExt(cert, signer, NID_key_usage, spec.IsCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExt(cert, signer, NID_subject_key_identifier, "hash");
  // The authority key identifier is taken from the issuer's subject key identifier, so it is added
  // only when a separate issuer exists.
  if (issuer) AddExt(cert, signer, NID_authority_key_identifier, "keyid");
  if (spec.San) AddExt(cert, signer, NID_subject_alt_name, spec.San);
  if (spec.Eku) AddExt(cert, signer, NID_ext_key_usage, spec.Eku);
  Check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void Make(TTestCert& out, const TSpec& spec, const TTestCert* issuer) {
  out.Key = NewKey();
  // The issuer's certificate and key are only borrowed; out becomes the owner of the new key and
  // certificate.
  out.Cert = Issue(spec, out.Key, issuer ? issuer->Cert : nullptr, issuer ? issuer->Key : nullptr);
}

// Copies the memory BIO's contents into a string and frees the BIO.
std::string BioText(BIO* bio) {
  char* p = nullptr;
  const long len = BIO_get_mem_data(bio, &p);
  std::string s(p, static_cast<size_t>(len));
  BIO_free(bio);
  return s;
}

}  // namespace

TTestCert::~TTestCert() {
  X509_free(Cert);
  EVP_PKEY_free(Key);
}

TCvX509Certificate TTestCert::Certificate(bool withKey) const {
  return TCvX509Certificate::FromHandles(Cert, withKey ? Key : nullptr);
}

std::string TTestCert::CertPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, Cert);
  return BioText(bio);
}

// An empty password writes the key as unencrypted PEM. Any other password writes encrypted PKCS#8
// using AES-256-CBC.
std::string TTestCert::KeyPem(const std::string& password) const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (password.empty()) {
    PEM_write_bio_PrivateKey(bio, Key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PKCS8PrivateKey(bio, Key, EVP_aes_256_cbc(), password.data(), static_cast<int>(password.size()),
                                  nullptr, nullptr);
  }
  return BioText(bio);
}

std::vector<unsigned char> TTestCert::CertDer() const {
  unsigned char* buf = nullptr;
  // When the buffer pointer is null, i2d allocates it; the bytes are copied out and the buffer is
  // released with OPENSSL_free.
  const int len = i2d_X509(Cert, &buf);
  std::vector<unsigned char> out(buf, buf + len);
  OPENSSL_free(buf);
  return out;
}

std::vector<unsigned char> TTestCert::Pkcs12(const std::string& password) const {
  // The friendly name is "test". The zero arguments select OpenSSL's default algorithms, iteration
  // counts and key type.
  PKCS12* p12 = PKCS12_create(password.c_str(), "test", Key, Cert, nullptr, 0, 0, 0, 0, 0);
  Check(p12 != nullptr, "PKCS12_create");
  unsigned char* buf = nullptr;
  const int len = i2d_PKCS12(p12, &buf);
  std::vector<unsigned char> out(buf, buf + len);
  OPENSSL_free(buf);
  PKCS12_free(p12);
  return out;
}

// Validity windows are relative to now, except for SelfSigned. Example: Server runs from now-86400
// to now+2592000 (30 days). Expired ended one day ago. Serials 1 to 7 keep the certificates issued
// by Ca distinct.
TTestPki::TTestPki() {
  const std::time_t now = std::time(nullptr);
  const std::time_t day = 86400;
  Make(
      Ca,
      {{{"O", "Quill Test CA"}, {"CN", "Quill Test Root"}}, now - 60 * day, now + 365 * day, true, nullptr, nullptr, 1},
      nullptr);
  Make(Server,
       {{{"O", "Quill Test"}, {"CN", "localhost"}},
        now - day,
        now + 30 * day,
        false,
        "DNS:localhost,IP:127.0.0.1",
        "serverAuth",
        2},
       &Ca);
  Make(Expired,
       {{{"O", "Quill Test"}, {"CN", "localhost"}},
        now - 30 * day,
        now - day,
        false,
        "DNS:localhost,IP:127.0.0.1",
        "serverAuth",
        3},
       &Ca);
  Make(SelfSigned,
       {{{"C", "DE"}, {"ST", "Bavaria"}, {"L", "Munich"}, {"O", "Quill Test"}, {"OU", "QA"}, {"CN", "localhost"}},
        SelfSignedFrom,
        SelfSignedTo,
        false,
        "DNS:localhost,IP:127.0.0.1",
        "serverAuth",
        4},
       nullptr);
  Make(ExpiredSelfSigned,
       {{{"CN", "localhost"}}, now - 30 * day, now - day, false, "DNS:localhost,IP:127.0.0.1", "serverAuth", 5},
       nullptr);
  Make(Client,
       {{{"O", "Quill Test"}, {"CN", "test client"}}, now - day, now + 30 * day, false, nullptr, "clientAuth", 6}, &Ca);
  Make(OtherCa, {{{"CN", "Unrelated Root"}}, now - day, now + 365 * day, true, nullptr, nullptr, 7}, nullptr);
}

const TTestPki& TTestPki::Get() {
  // A function-local static is initialised once, even when several threads call Get.
  static const TTestPki pki;
  return pki;
}

// Each digest byte becomes two lower-case hex digits, so SHA-256 yields 64 characters. The buffer
// `two` holds both digits plus the terminator.
std::string TestDigestHex(X509* cert, const EVP_MD* md) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  X509_digest(cert, md, buf, &len);
  std::string out;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    snprintf(two, sizeof two, "%02x", buf[i]);
    out += two;
  }
  return out;
}

std::string MakeTempDir() {
  std::string pattern = "/tmp/qv-tls-XXXXXX";
  // mkdtemp overwrites the XXXXXX in the string's own buffer and creates the folder, so the
  // returned string is its real path.
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

std::string WriteTempFile(const std::string& dir, const std::string& name, const std::string& content) {
  const std::string path = dir + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}
