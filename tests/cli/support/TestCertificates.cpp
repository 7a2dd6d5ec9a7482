/*
 * Builds one X.509 certificate with OpenSSL, signs it, writes it as PEM and returns it. The trust
 * tests chain calls: a CA made by one call is the issuer for the next.
 */
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

X509* WriteTestCertificate(const std::string& path, const std::string& cn, long fromDays, long toDays, EVP_PKEY* key,
                           X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  X509* x = X509_new();
  // The value 2 means X.509 v3, which the extensions added below need.
  X509_set_version(x, 2);
  static long serial = 1000;  // distinct within the run, so no two certificates of one issuer collide
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
  // Days become seconds from now, so fromDays -1 with toDays 30 is valid from a day ago for 30
  // days.
  X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  // The extension context takes the issuer certificate, or x itself when it is self-signed.
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto ext = [&](int nid, const std::string& value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    EXPECT_NE(e, nullptr) << value;
    if (!e) return;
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
  // The signature uses the issuer's key, or the certificate's own key when there is no issuer.
  EXPECT_GT(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()), 0) << cn;
  FILE* f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    PEM_write_X509(f, x);
    std::fclose(f);
  }
  return x;
}
