#pragma once
// Certificates made in the test process with the OpenSSL API: a test CA, a server certificate
// for localhost and 127.0.0.1, an expired server certificate, a self-signed one (with every name
// part set), an expired self-signed one, a client certificate and a second, unrelated CA.

#include <ctime>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "transport/tls/CvX509Certificate.h"

struct TTestCert {
  X509* Cert = nullptr;     // owned
  EVP_PKEY* Key = nullptr;  // owned
  TTestCert() = default;
  TTestCert(const TTestCert&) = delete;
  TTestCert& operator=(const TTestCert&) = delete;
  ~TTestCert();
  // As the library's type, with or without the key.
  TCvX509Certificate Certificate(bool withKey = false) const;
  std::string CertPem() const;
  std::string KeyPem(const std::string& password = "") const;  // encrypted with AES-256 when a password is given
  std::vector<unsigned char> CertDer() const;
  std::vector<unsigned char> Pkcs12(const std::string& password) const;  // certificate and key
};

struct TTestPki {
  // Fixed validity bounds of the self-signed certificate, to check dates exactly.
  static constexpr std::time_t SelfSignedFrom = 1700000000;  // 2023-11-14
  static constexpr std::time_t SelfSignedTo = 4102444800;    // 2100-01-01

  TTestCert Ca;
  TTestCert Server;      // CN localhost, SAN DNS:localhost, IP:127.0.0.1; issued by Ca
  TTestCert Expired;     // like Server, expired a day ago
  TTestCert SelfSigned;  // C=DE ST=Bavaria L=Munich O=Quill Test OU=QA CN=localhost; SAN as Server
  TTestCert ExpiredSelfSigned;
  TTestCert Client;   // CN test client, clientAuth only; issued by Ca
  TTestCert OtherCa;  // unrelated CA

  TTestPki();
  // The shared instance (key generation is done once per test program).
  static const TTestPki& Get();
};

// Lower-case hex of a digest of the DER encoding, computed with X509_digest.
std::string TestDigestHex(X509* cert, const EVP_MD* md);
// Writes `content` to a new file in a fresh temporary folder; returns the path.
std::string WriteTempFile(const std::string& dir, const std::string& name, const std::string& content);
std::string MakeTempDir();
