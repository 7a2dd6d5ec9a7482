/*
 * Validates a server certificate with OpenSSL: ValidateForSSL builds a fresh trust store from the
 * settings, gathers the intermediates and runs Verify. A self-signed certificate that fails only
 * for being untrusted is verified again with itself as the sole anchor, and the final OpenSSL
 * error is mapped to a TKvCertificateValidity.
 */
#include "transport/tls/CvCertificateValidator.h"

#include "transport/CvSocket.h"
#include "transport/tls/CvOpenSSL.h"

#include <openssl/x509v3.h>

using namespace cvssl;

namespace {

// Setup tells context failures apart from verification failures, which ValidateForSSL reports
// differently.
struct TVerifyResult {
  bool Ok = false;
  int Error = X509_V_OK;  // first verification error
  bool Setup = true;      // false when the context could not be prepared
};

// One X509_verify_cert run with the validator's parameters against `store`.
TVerifyResult Verify(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, const std::string& domainName,
                     const std::string& ipAddress, std::time_t moment, bool checkTime, bool checkUsage,
                     bool leafIsAnchor = false) {
  TVerifyResult r;
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) {
    r.Setup = false;
    return r;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // A self-signed leaf as its own anchor need not be a CA (no keyCertSign usage).
  if (leafIsAnchor) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (checkUsage) X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  if (checkTime) {
    // A moment of 0 leaves OpenSSL to use the current time.
    if (moment != 0) X509_VERIFY_PARAM_set_time(param, moment);
  } else {
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
  }
  // A domain name that is an IP literal is checked as an address; when it is empty, ipAddress is
  // used, and with both empty no name is checked.
  if (!domainName.empty() && !TCvSocket::IsIPAddress(domainName)) {
    X509_VERIFY_PARAM_set1_host(param, domainName.c_str(), domainName.size());
  } else {
    const std::string& ip = domainName.empty() ? ipAddress : domainName;
    if (!ip.empty()) X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str());
  }
  r.Ok = X509_verify_cert(ctx.get()) == 1;
  r.Error = X509_STORE_CTX_get_error(ctx.get());
  return r;
}

}  // namespace

TKvCertificateValidity TCvX509CertificateValidator::ValidateForSSL(const TCvX509Certificate& certificate,
                                                                   const std::string& domainName,
                                                                   const std::string& ipAddress,
                                                                   const TCvCertificateStorage* intermediates,
                                                                   std::time_t moment) {
  FLastReason.clear();
  if (!certificate.Loaded()) {
    FLastReason = "no certificate";
    return cvInvalid;
  }
  StorePtr store(X509_STORE_new());
  bool storeOk = static_cast<bool>(store);
  // Each step runs only while the previous ones succeeded, so the first failure leads to
  // cvStorageError.
  if (storeOk && !CAFile.empty()) storeOk = X509_STORE_load_file(store.get(), CAFile.c_str()) == 1;
  if (storeOk && !CADir.empty())
    storeOk = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()) != nullptr &&
              X509_STORE_load_path(store.get(), CADir.c_str()) == 1;
  // System defaults are loaded only when neither CAFile nor CADir is set, UseSystemStorages is on
  // and IgnoreSystemTrust is off.
  if (storeOk && CAFile.empty() && CADir.empty() && UseSystemStorages && !IgnoreSystemTrust) {
    storeOk = X509_STORE_set_default_paths(store.get()) == 1;
  }
  for (std::size_t i = 0; storeOk && i < TrustedCertificates.Count(); ++i) {
    storeOk = X509_STORE_add_cert(store.get(), TrustedCertificates.Certificates(i).Handle()) == 1;
  }
  if (!storeOk) {
    FLastReason = "trust store: " + DrainErrors();
    return cvStorageError;
  }
  X509StackPtr untrusted(sk_X509_new_null());
  for (std::size_t i = 0; intermediates && untrusted && i < intermediates->Count(); ++i) {
    // Each pushed certificate gets its own reference, balancing the X509_free that X509StackPtr
    // runs on every element.
    sk_X509_push(untrusted.get(), intermediates->Certificates(i).Handle());
    X509_up_ref(intermediates->Certificates(i).Handle());
  }

  X509* leaf = certificate.Handle();
  const bool selfSigned = certificate.SelfSigned();
  TVerifyResult r = Verify(store.get(), leaf, untrusted.get(), domainName, ipAddress, moment,
                           CheckValidityPeriodForTrusted, !IgnoreSSLKeyUsage);
  // Only these two errors trigger the retry; a self-signed certificate for the wrong host, for
  // example, still fails the second run with a host mismatch.
  if (r.Setup && !r.Ok && selfSigned &&
      (r.Error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || r.Error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)) {
    // Not trusted as a root: check everything else with the certificate as its own anchor.
    StorePtr own(X509_STORE_new());
    if (own && X509_STORE_add_cert(own.get(), leaf) == 1) {
      r = Verify(own.get(), leaf, nullptr, domainName, ipAddress, moment, CheckValidityPeriodForTrusted,
                 !IgnoreSSLKeyUsage, true);
    }
  }
  // Clears errors left by either run so they are not attributed to a later call on this thread.
  DrainErrors();
  if (!r.Setup) {
    FLastReason = "cannot prepare the verification";
    return cvStorageError;
  }
  // A self-signed root that is trusted in the store also gives cvSelfSigned unless
  // ImplicitlyTrustSelfSignedCertificates is set.
  if (r.Ok) return selfSigned && !ImplicitlyTrustSelfSignedCertificates ? cvSelfSigned : cvOk;
  FLastReason = X509_verify_cert_error_string(r.Error);
  // Missing or untrusted issuers become cvChainUnvalidated; every other error, such as expiry or a
  // name mismatch, is cvInvalid.
  switch (r.Error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return cvChainUnvalidated;
    default: return cvInvalid;
  }
}
