#pragma once
// An X.509 certificate with its private key when it has one: loading from PEM, DER or PKCS #12
// (detected from the content), the facts the trust dialog shows (hashes, names, validity,
// self-signed) and saving as PKCS #12.
//
// Loading never raises: it returns a TKvCertificateLoadResult (0 = success). Saving raises
// ECvCertificateError. The OpenSSL handles are for the rest of the tls folder only.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/CvError.h"

struct x509_st;
struct evp_pkey_st;

class ECvCertificateError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

// Result of LoadFromFile / LoadFromBuffer. Distinct non-zero codes, shown to users as hex.
enum TKvCertificateLoadResult : int {
  clrOk = 0,
  clrUnreadable = 0x2101,     // the file cannot be opened or read, or holds no bytes
  clrUnknownFormat = 0x2102,  // no certificate in PEM, DER or PKCS #12 form
  clrBadPassword = 0x2103,    // PKCS #12 file or encrypted PEM key with another password
};

// Format a certificate was loaded from.
enum class TKvCertificateFormat { cfNone, cfPEM, cfDER, cfPKCS12 };

// The parts of a subject or issuer name the program shows; empty when absent.
struct TKvX509Name {
  std::string Country;           // C
  std::string StateOrProvince;   // ST
  std::string Locality;          // L
  std::string Organization;      // O
  std::string OrganizationUnit;  // OU
  std::string CommonName;        // CN
};

class TCvX509Certificate {
public:
  TCvX509Certificate();
  ~TCvX509Certificate();
  // Copies share nothing mutable: OpenSSL objects are reference counted and never changed.
  TCvX509Certificate(const TCvX509Certificate& other);
  TCvX509Certificate& operator=(const TCvX509Certificate& other);
  TCvX509Certificate(TCvX509Certificate&& other) noexcept;
  TCvX509Certificate& operator=(TCvX509Certificate&& other) noexcept;

  // Replace the content. `password` opens PKCS #12 files and encrypted PEM keys ("" = none).
  // On failure the object is left empty.
  int LoadFromFile(const std::string& path, const std::string& password = "");
  int LoadFromBuffer(const void* data, std::size_t length, const std::string& password = "");

  bool Loaded() const { return FCert != nullptr; }
  TKvCertificateFormat Format() const { return FFormat; }
  std::unique_ptr<TCvX509Certificate> Clone() const { return std::make_unique<TCvX509Certificate>(*this); }

  // Hashes of the DER encoding as lower-case hex without separators; "" when empty.
  std::string MD5Hash() const;
  std::string SHA1Hash() const;
  std::string SHA256Hash() const;

  TKvX509Name Subject() const;
  TKvX509Name Issuer() const;
  // Validity period as seconds since 1970 UTC; 0 when empty.
  std::time_t ValidFrom() const;
  std::time_t ValidTo() const;
  // Issuer equals subject and the certificate's own key verifies its signature.
  bool SelfSigned() const;
  bool PrivateKeyExists() const { return FKey != nullptr; }

  // DER encoding of the certificate; empty when empty.
  std::vector<std::uint8_t> DER() const;
  // PEM text of the certificate alone.
  std::string PEM() const;
  // PKCS #12 with the certificate alone or, with `withPrivateKey` and a key present, with its key.
  std::vector<std::uint8_t> SaveToBufferPFX(const std::string& password = "", bool withPrivateKey = false) const;
  void SaveToFilePFX(const std::string& path, const std::string& password = "", bool withPrivateKey = false) const;

  // Adopts references to OpenSSL objects (the caller keeps its own references).
  static TCvX509Certificate FromHandles(x509_st* cert, evp_pkey_st* key = nullptr);
  x509_st* Handle() const { return FCert; }
  evp_pkey_st* KeyHandle() const { return FKey; }

private:
  void Reset();

  x509_st* FCert = nullptr;                                     // the certificate, owned reference
  evp_pkey_st* FKey = nullptr;                                  // its private key, owned reference; may be null
  TKvCertificateFormat FFormat = TKvCertificateFormat::cfNone;  // where it came from
};
