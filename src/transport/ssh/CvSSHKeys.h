#pragma once
// SSH public and private keys: wire blobs (RFC 4253 6.6, RFC 5656, RFC 8709), signature
// verification and creation (RFC 8332 for rsa-sha2-*), fingerprints, the one-line OpenSSH public
// key text, private key files ("openssh-key-v1" unencrypted, PEM and PKCS#8 through OpenSSL),
// and in-memory key storages. Private material stays inside OpenSSL objects.

#include "transport/ssh/CvSSHBuffer.h"

#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

class TCvSSHKey {
public:
  // Public key from its wire blob ("string type, ..."); throws ECvSSHError(6) when malformed.
  static TCvSSHKey FromBlob(const uint8_t* blob, std::size_t size);
  // "ssh-ed25519 AAAAC3Nz... comment"
  static TCvSSHKey FromOpenSSHLine(const std::string& line);
  // Private key file text: "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----",
  // "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----", PuTTY ".ppk" versions 2
  // and 3 (passphrase for encrypted files).
  static TCvSSHKey FromPrivateKeyText(const std::string& text, const std::string& passphrase = {});

  const std::string& KeyType() const { return FType; }  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", "ssh-dss"
  const TKvBytes& Blob() const { return FBlob; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& c) { FComment = c; }
  bool HasPrivate() const { return FPrivate; }
  int Bits() const;

  std::string ToOpenSSHLine() const;
  std::string FingerprintMD5() const;     // "MD5:43:51:43:..."
  std::string FingerprintSHA1() const;    // "SHA1:base64"
  std::string FingerprintSHA256() const;  // "SHA256:base64"

  // Whether signatures named sigAlg belong to this key type ("rsa-sha2-512" for "ssh-rsa", ...).
  bool SignatureAlgorithmFits(const std::string& sigAlg) const;
  // Verifies an SSH signature blob ("string alg, string sig") over data; the blob's algorithm
  // must equal sigAlg.
  bool Verify(const std::string& sigAlg, const uint8_t* data, std::size_t size, const uint8_t* sig,
              std::size_t sigSize) const;
  // Signature blob over data with sigAlg; needs the private part.
  TKvBytes Sign(const std::string& sigAlg, const uint8_t* data, std::size_t size) const;

private:
  std::string FType;               // key type name
  TKvBytes FBlob;                  // public wire blob
  std::string FComment;            // comment of the text forms
  std::shared_ptr<EVP_PKEY> FKey;  // OpenSSL key (shared by copies; never modified)
  bool FPrivate = false;           // FKey holds the private part
  friend struct TKeyBuilder;
};

// Whether the host key algorithm name can be verified by this build.
bool SSHHostKeyAlgorithmAvailable(const std::string& name);

// In-memory key storage, for the keys used to log in and for trusted server keys.
class TCvSSHMemoryKeyStorage {
public:
  void Add(const TCvSSHKey& key) { FKeys.push_back(key); }
  void Clear() { FKeys.clear(); }
  std::size_t Count() const { return FKeys.size(); }
  const TCvSSHKey& Key(std::size_t i) const { return FKeys.at(i); }
  // Whether a key with the same public blob is stored.
  bool Contains(const TKvBytes& blob) const;

private:
  std::vector<TCvSSHKey> FKeys;  // in insertion order
};

std::string SSHBase64Encode(const uint8_t* data, std::size_t size);
TKvSecureBytes SSHBase64Decode(const std::string& text);  // whitespace ignored; throws on bad input
