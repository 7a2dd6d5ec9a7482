#pragma once
// Certificates for the trust tests, made with OpenSSL on the spot.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

// A certificate for cn (also its subjectAltName: IP for an address, DNS otherwise) valid from..to
// days from now, signed by issuer with issuerKey (self-signed when issuer is null), a CA when ca is
// set, written as PEM to path. Returns it (the caller frees it); a step OpenSSL refuses fails the
// running test.
X509* WriteTestCertificate(const std::string& path, const std::string& cn, long fromDays, long toDays, EVP_PKEY* key,
                           X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr, bool ca = false);
