#pragma once
// Checks a certificate for use by a TLS server: the chain up to a trusted root (the system's trust
// store and/or the given anchors), the host name or IP address, the validity period at a moment,
// and the key usage for server authentication. Online revocation checks (CRL, OCSP) are not done.

#include <ctime>
#include <string>

#include "transport/tls/CvCertificateStorage.h"
#include "transport/tls/CvX509Certificate.h"

enum TKvCertificateValidity {
  cvOk,                // chain to a trusted root, name and dates fit
  cvSelfSigned,        // self-signed, and name and dates fit (trusted or not)
  cvInvalid,           // wrong name, outside its dates, bad signature, wrong key usage, ...
  cvStorageError,      // the trust store could not be set up
  cvChainUnvalidated,  // no trusted root could be reached (issuer missing or not trusted)
};

class TCvX509CertificateValidator {
public:
  // Settings (names follow the trust dialog's list; revocation-related ones do not exist here).
  bool IgnoreSystemTrust = false;                      // do not use the system's trust store
  bool UseSystemStorages = true;                       // use the system's trust store
  bool CheckValidityPeriodForTrusted = true;           // check notBefore/notAfter
  bool IgnoreSSLKeyUsage = false;                      // skip the server-authentication usage check
  bool ImplicitlyTrustSelfSignedCertificates = false;  // report fitting self-signed ones as cvOk
  std::string CAFile;  // PEM file of trusted roots used instead of the system defaults ("" = none)
  std::string CADir;   // hashed directory of trusted roots used instead of the system defaults
  TCvCertificateStorage TrustedCertificates;  // further trusted roots

  // `domainName` is checked when it is a host name; otherwise `ipAddress` (when not empty).
  // `intermediates` may hold the chain the server sent. `moment` 0 = now.
  TKvCertificateValidity ValidateForSSL(const TCvX509Certificate& certificate, const std::string& domainName,
                                        const std::string& ipAddress,
                                        const TCvCertificateStorage* intermediates = nullptr, std::time_t moment = 0);
  // Why the last validation did not give cvOk ("" after cvOk).
  const std::string& LastReason() const { return FLastReason; }

private:
  std::string FLastReason;  // OpenSSL's text of the deciding verification error
};
