/*
 * Wraps an OpenSSL certificate and an optional private key as reference-counted handles that
 * copies share: copying adds a reference to each, moving takes the pointers over, and Reset drops
 * them. Loading reads PEM, DER or PKCS #12 from a file or a buffer, tells them apart by content,
 * and reports a clr result code instead of raising. Accessors derive hex digests, names, validity
 * times, self-signature and encodings from the held certificate and return empty values when there
 * is none, while saving to PKCS #12 raises ECvCertificateError on failure. OpenSSL errors from
 * failed calls are drained so they do not reach later callers.
 */
#include "transport/tls/CvX509Certificate.h"

#include <cstring>
#include <utility>
#include <fstream>
#include <iterator>
#include <string_view>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "transport/tls/CvOpenSSL.h"

using namespace cvssl;

namespace {

// Lower-case hex, two digits per byte: the bytes 0x0a 0xff give "0aff".
std::string Hex(const unsigned char* bytes, unsigned length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Empty when there is no certificate or the digest fails.
std::string Digest(X509* cert, const EVP_MD* md) {
  if (!cert) return {};
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (X509_digest(cert, md, buf, &len) != 1) {
    DrainErrors();
    return {};
  }
  return Hex(buf, len);
}

std::string NamePart(X509_NAME* name, int nid) {
  if (!name) return {};
  // Only the first entry with this NID is taken, so a name with two organisational units yields
  // the first one.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // Converts whatever string type the entry uses into a UTF-8 buffer allocated by OpenSSL, which
  // is freed after copying.
  const int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) {
    DrainErrors();
    return {};
  }
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

TKvX509Name Name(X509_NAME* name) {
  return {NamePart(name, NID_countryName),
          NamePart(name, NID_stateOrProvinceName),
          NamePart(name, NID_localityName),
          NamePart(name, NID_organizationName),
          NamePart(name, NID_organizationalUnitName),
          NamePart(name, NID_commonName)};
}

// timegm reads the broken-down time as UTC. 0 stands for a missing or unreadable time.
std::time_t AsTime(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

// Password callback for PEM keys: hands over the password given to the load.
int PemPassword(char* buf, int size, int, void* userdata) {
  const auto* password = static_cast<const std::string*>(userdata);
  // Copies at most `size` bytes and no terminator; the return value tells OpenSSL the password
  // length.
  const int len = static_cast<int>(std::min<std::size_t>(password->size(), static_cast<std::size_t>(size)));
  std::memcpy(buf, password->data(), static_cast<std::size_t>(len));
  return len;
}

bool Contains(const unsigned char* data, std::size_t length, const char* needle) {
  const std::string_view hay(reinterpret_cast<const char*>(data), length);
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

TCvX509Certificate::TCvX509Certificate() = default;

TCvX509Certificate::~TCvX509Certificate() { Reset(); }

// Copying shares the same OpenSSL objects by adding a reference; nothing is duplicated.
TCvX509Certificate::TCvX509Certificate(const TCvX509Certificate& other) { *this = other; }

TCvX509Certificate& TCvX509Certificate::operator=(const TCvX509Certificate& other) {
  // Self-assignment is skipped because Reset would free the handles before their references are
  // added again.
  if (this == &other) return *this;
  Reset();
  if (other.FCert) X509_up_ref(other.FCert);
  if (other.FKey) EVP_PKEY_up_ref(other.FKey);
  FCert = other.FCert;
  FKey = other.FKey;
  FFormat = other.FFormat;
  return *this;
}

TCvX509Certificate::TCvX509Certificate(TCvX509Certificate&& other) noexcept { *this = std::move(other); }

TCvX509Certificate& TCvX509Certificate::operator=(TCvX509Certificate&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  FCert = std::exchange(other.FCert, nullptr);
  FKey = std::exchange(other.FKey, nullptr);
  FFormat = std::exchange(other.FFormat, TKvCertificateFormat::cfNone);
  return *this;
}

void TCvX509Certificate::Reset() {
  X509_free(FCert);
  EVP_PKEY_free(FKey);
  FCert = nullptr;
  FKey = nullptr;
  FFormat = TKvCertificateFormat::cfNone;
}

// Adds a reference to each handle, so the caller keeps its own; the format is set to DER.
TCvX509Certificate TCvX509Certificate::FromHandles(x509_st* cert, evp_pkey_st* key) {
  TCvX509Certificate out;
  if (cert) X509_up_ref(cert);
  if (key) EVP_PKEY_up_ref(key);
  out.FCert = cert;
  out.FKey = key;
  out.FFormat = TKvCertificateFormat::cfDER;
  return out;
}

int TCvX509Certificate::LoadFromFile(const std::string& path, const std::string& password) {
  Reset();
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened or read gives clrUnreadable; everything else is decided by
  // LoadFromBuffer.
  if (!in) return clrUnreadable;
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return clrUnreadable;
  return LoadFromBuffer(data.data(), data.size(), password);
}

int TCvX509Certificate::LoadFromBuffer(const void* data, std::size_t length, const std::string& password) {
  Reset();
  // Reset runs first, so a failed load leaves no certificate behind.
  if (!data || length == 0) return clrUnreadable;
  // The length is later cast to int and long for OpenSSL, so anything above INT32_MAX is refused.
  if (length > static_cast<std::size_t>(INT32_MAX)) return clrUnknownFormat;
  const auto* bytes = static_cast<const unsigned char*>(data);
  int result = clrUnknownFormat;

  // Any input holding the PEM marker anywhere is taken as PEM; anything else is tried as DER
  // first, then as PKCS #12.
  if (Contains(bytes, length, "-----BEGIN")) {
    // PEM: the first certificate, and a private key from the same text when one is there.
    BioPtr bio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (cert) {
      result = clrOk;
      PKeyPtr key;
      if (Contains(bytes, length, "PRIVATE KEY-----")) {
        // A second BIO over the same bytes, because the first has been read past the certificate;
        // the key read starts again from the beginning of the text.
        BioPtr keyBio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
        std::string pass = password;
        key.reset(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PemPassword, &pass) : nullptr);
        // A key that cannot be read counts as a wrong password only when the text shows
        // encryption; otherwise the certificate loads without a key.
        if (!key && Contains(bytes, length, "ENCRYPTED")) result = clrBadPassword;
        // A key that does not match the certificate is dropped, and the load still succeeds
        // without a key.
        if (key && X509_check_private_key(cert.get(), key.get()) != 1) key.reset();  // not this certificate's
      }
      // Only clrBadPassword prevents the certificate from being kept here.
      if (result == clrOk) {
        FCert = cert.release();
        FKey = key.release();
        FFormat = TKvCertificateFormat::cfPEM;
      }
    }
  } else {
    // DER certificate: must use the whole input.
    const unsigned char* p = bytes;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // Trailing bytes after a valid DER certificate mean the input is not plain DER, so PKCS #12 is
    // tried next.
    if (cert && p == bytes + length) {
      FCert = cert.release();
      FFormat = TKvCertificateFormat::cfDER;
      result = clrOk;
    } else {
      p = bytes;
      Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(length)));
      if (p12) {
        // An empty password may have been encoded as absent or as the empty string.
        const char* pass = password.c_str();
        bool macOk = true;
        if (PKCS12_mac_present(p12.get())) {
          macOk = PKCS12_verify_mac(p12.get(), pass, static_cast<int>(password.size())) == 1;
          // Example: with an empty password, a MAC made with no password fails the first check and
          // passes this one, and null is then also used to decrypt.
          if (!macOk && password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
            macOk = true;
            pass = nullptr;
          }
        }
        if (!macOk) {
          result = clrBadPassword;
        } else {
          EVP_PKEY* key = nullptr;
          X509* leaf = nullptr;
          STACK_OF(X509)* ca = nullptr;
          if (PKCS12_parse(p12.get(), pass, &key, &leaf, &ca) == 1) {
            X509StackPtr extra(ca);
            // When the file holds no certificate matched to the key, the first of the other
            // certificates becomes the certificate.
            if (!leaf && extra && sk_X509_num(extra.get()) > 0) leaf = sk_X509_shift(extra.get());
            if (leaf) {
              // Ownership of the leaf and the key passes to this object.
              FCert = leaf;
              FKey = key;
              FFormat = TKvCertificateFormat::cfPKCS12;
              result = clrOk;
            } else {
              // Without a certificate the key is freed and the result stays clrUnknownFormat.
              EVP_PKEY_free(key);
            }
          } else {
            // Without a MAC a wrong password only shows when decrypting.
            result = PKCS12_mac_present(p12.get()) ? clrUnknownFormat : clrBadPassword;
          }
        }
      }
    }
  }
  // Drains errors on every path, including loads that succeeded after an earlier attempt failed.
  DrainErrors();
  return result;
}

// Hex digests of the DER encoding: MD5, SHA-1 and SHA-256 give 32, 40 and 64 characters.
std::string TCvX509Certificate::MD5Hash() const { return Digest(FCert, EVP_md5()); }
std::string TCvX509Certificate::SHA1Hash() const { return Digest(FCert, EVP_sha1()); }
std::string TCvX509Certificate::SHA256Hash() const { return Digest(FCert, EVP_sha256()); }

// An empty object yields empty names.
TKvX509Name TCvX509Certificate::Subject() const { return FCert ? Name(X509_get_subject_name(FCert)) : TKvX509Name{}; }
TKvX509Name TCvX509Certificate::Issuer() const { return FCert ? Name(X509_get_issuer_name(FCert)) : TKvX509Name{}; }

// 0 when there is no certificate, the same value as for an unreadable time.
std::time_t TCvX509Certificate::ValidFrom() const { return FCert ? AsTime(X509_get0_notBefore(FCert)) : 0; }
std::time_t TCvX509Certificate::ValidTo() const { return FCert ? AsTime(X509_get0_notAfter(FCert)) : 0; }

bool TCvX509Certificate::SelfSigned() const {
  if (!FCert) return false;
  // Not X509_check_issued: it also wants keyCertSign, which self-signed server certificates lack.
  bool result = false;
  // Self-signed here means the subject equals the issuer and the certificate's own public key
  // verifies its signature.
  if (X509_NAME_cmp(X509_get_subject_name(FCert), X509_get_issuer_name(FCert)) == 0) {
    EVP_PKEY* pub = X509_get0_pubkey(FCert);
    result = pub && X509_verify(FCert, pub) == 1;
  }
  DrainErrors();
  return result;
}

std::vector<std::uint8_t> TCvX509Certificate::DER() const {
  if (!FCert) return {};
  unsigned char* buf = nullptr;
  // i2d_X509 allocates buf when it is given a null pointer; the buffer is freed after copying.
  const int len = i2d_X509(FCert, &buf);
  if (len <= 0) {
    DrainErrors();
    return {};
  }
  std::vector<std::uint8_t> out(buf, buf + len);
  OPENSSL_free(buf);
  return out;
}

std::string TCvX509Certificate::PEM() const {
  if (!FCert) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), FCert) != 1) {
    DrainErrors();
    return {};
  }
  char* p = nullptr;
  // The text is owned by the BIO and is copied before the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<std::size_t>(len));
}

std::vector<std::uint8_t> TCvX509Certificate::SaveToBufferPFX(const std::string& password, bool withPrivateKey) const {
  if (!FCert) throw ECvCertificateError("No certificate to save");
  // When withPrivateKey is false, or no key is held, only the certificate is packed.
  EVP_PKEY* key = withPrivateKey ? FKey : nullptr;
  // Defaults of OpenSSL 3: AES-256 with PBKDF2 and an HMAC-SHA-256 integrity check.
  Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, key, FCert, nullptr, 0, 0, 0, 0, 0));
  if (!p12) throw ECvCertificateError("Cannot build PKCS #12: " + DrainErrors());
  unsigned char* buf = nullptr;
  const int len = i2d_PKCS12(p12.get(), &buf);
  if (len <= 0) throw ECvCertificateError("Cannot encode PKCS #12: " + DrainErrors());
  std::vector<std::uint8_t> out(buf, buf + len);
  OPENSSL_free(buf);
  return out;
}

void TCvX509Certificate::SaveToFilePFX(const std::string& path, const std::string& password,
                                       bool withPrivateKey) const {
  const std::vector<std::uint8_t> data = SaveToBufferPFX(password, withPrivateKey);
  // trunc replaces an existing file. Checking the stream after close catches a failed open, write
  // or close.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw ECvCertificateError("Cannot write " + path);
}
