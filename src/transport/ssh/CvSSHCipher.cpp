/*
 * Builds the per-direction packet protection negotiated for SSH from the name tables kCiphers and
 * kMacs. MakePacketCipher picks one of three TCvSSHPacketCipher implementations: HMAC with a block
 * or stream cipher in the classic or encrypt-then-MAC layout, AES-GCM, or chacha20-poly1305;
 * TNoneCipher applies before any keys exist. To receive, a caller takes LengthBytesNeeded bytes to
 * OpenLength to learn the packet length, then passes the whole packet with its tag to Open under
 * the same sequence number. To send, Seal appends ciphertext and tag to out. Each object holds
 * running cipher state, so packets must pass through it in sequence order.
 */
#include "transport/ssh/CvSSHCipher.h"

#include "transport/ssh/CvSSHError.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace {

// Gcm and ChaCha carry their own tag. SSHCipherInfo reports them as authenticated, and
// MakePacketCipher never looks up a MAC for them.
enum class TKind { Classic, Gcm, ChaCha };

struct TCipherRow {
  const char* Name;    // SSH name
  const char* Evp;     // OpenSSL name
  std::size_t KeyLen;  // key bytes
  std::size_t IvLen;   // IV bytes
  std::size_t Block;   // block size for padding
  TKind Kind;          // layout
};

// The chacha row's 64 key bytes are two 32-byte keys and it takes no IV; Block is the padding
// multiple of each row.
const TCipherRow kCiphers[] = {
    {"chacha20-poly1305@openssh.com", "ChaCha20", 64, 0, 8, TKind::ChaCha},
    {"aes128-gcm@openssh.com", "AES-128-GCM", 16, 12, 16, TKind::Gcm},
    {"aes256-gcm@openssh.com", "AES-256-GCM", 32, 12, 16, TKind::Gcm},
    {"aes128-ctr", "AES-128-CTR", 16, 16, 16, TKind::Classic},
    {"aes192-ctr", "AES-192-CTR", 24, 16, 16, TKind::Classic},
    {"aes256-ctr", "AES-256-CTR", 32, 16, 16, TKind::Classic},
    {"aes128-cbc", "AES-128-CBC", 16, 16, 16, TKind::Classic},
    {"aes192-cbc", "AES-192-CBC", 24, 16, 16, TKind::Classic},
    {"aes256-cbc", "AES-256-CBC", 32, 16, 16, TKind::Classic},
    {"3des-cbc", "DES-EDE3-CBC", 24, 8, 8, TKind::Classic},
};

struct TMacRow {
  const char* Name;    // SSH name
  const char* Digest;  // OpenSSL digest
  std::size_t KeyLen;  // key bytes
  std::size_t Len;     // MAC bytes sent
  bool Etm;            // encrypt-then-MAC
};

// Len below the digest size means truncation: the -96 rows send 12 bytes of a 20- or 16-byte HMAC.
// Etm rows authenticate the ciphertext.
const TMacRow kMacs[] = {
    {"hmac-sha2-256-etm@openssh.com", "SHA256", 32, 32, true},
    {"hmac-sha2-512-etm@openssh.com", "SHA512", 64, 64, true},
    {"hmac-sha1-etm@openssh.com", "SHA1", 20, 20, true},
    {"hmac-sha2-256", "SHA256", 32, 32, false},
    {"hmac-sha2-512", "SHA512", 64, 64, false},
    {"hmac-sha1", "SHA1", 20, 20, false},
    {"hmac-sha1-96", "SHA1", 20, 12, false},
    {"hmac-md5", "MD5", 16, 16, false},
    {"hmac-md5-96", "MD5", 16, 12, false},
    {"hmac-ripemd160", "RIPEMD160", 20, 20, false},
    {"hmac-ripemd160@openssh.com", "RIPEMD160", 20, 20, false},
};

const TCipherRow* FindCipher(const std::string& name) {
  for (const auto& r : kCiphers)
    if (name == r.Name) return &r;
  return nullptr;
}

const TMacRow* FindMac(const std::string& name) {
  for (const auto& r : kMacs)
    if (name == r.Name) return &r;
  return nullptr;
}

// All crypto failures surface as SSH_ERR_KEX_FAILED with a short description.
void CryptoFail(const char* what) { ThrowSSH(SSH_ERR_KEX_FAILED, what); }

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t GetU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct TCipherCtx {
  // The context is allocated on construction and freed with the owner.
  EVP_CIPHER_CTX* P = EVP_CIPHER_CTX_new();
  ~TCipherCtx() { EVP_CIPHER_CTX_free(P); }
};

struct TEvpCipher {
  EVP_CIPHER* P;
  // P is null when the provider has no such cipher, and each caller checks it.
  explicit TEvpCipher(const char* name) : P(EVP_CIPHER_fetch(nullptr, name, nullptr)) {}
  ~TEvpCipher() { EVP_CIPHER_free(P); }
};

// HMAC keyed once; each packet re-initialises with the same key.
class THmac {
public:
  // The fetched algorithm can be freed right away because the context keeps its own reference. The
  // key is installed once, here.
  THmac(const char* digest, const TKvSecureBytes& key, std::size_t len) : FLen(len) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) CryptoFail("HMAC unavailable");
    FCtx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    if (!FCtx || !EVP_MAC_init(FCtx, key.data(), key.size(), params)) CryptoFail("HMAC init");
  }
  ~THmac() { EVP_MAC_CTX_free(FCtx); }
  THmac(const THmac&) = delete;
  THmac& operator=(const THmac&) = delete;

  // out receives Len() bytes: HMAC(seq || a || b) truncated.
  void Compute(uint32_t seq, const uint8_t* a, std::size_t an, const uint8_t* b, std::size_t bn, uint8_t* out) {
    uint8_t s[4];
    PutU32(s, seq);
    uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t outLen = 0;
    // Re-initialising without a key resets the context under the stored key. The big-endian
    // sequence number is hashed first, then a and b; an empty b is skipped.
    if (!EVP_MAC_init(FCtx, nullptr, 0, nullptr) || !EVP_MAC_update(FCtx, s, 4) ||
        (an && !EVP_MAC_update(FCtx, a, an)) || (bn && !EVP_MAC_update(FCtx, b, bn)) ||
        !EVP_MAC_final(FCtx, full, &outLen, sizeof full) || outLen < FLen)
      CryptoFail("HMAC");
    // Only FLen bytes are copied, which is how the -96 variants truncate.
    std::memcpy(out, full, FLen);
    OPENSSL_cleanse(full, sizeof full);
  }
  std::size_t Len() const { return FLen; }

private:
  EVP_MAC_CTX* FCtx = nullptr;  // keyed context
  std::size_t FLen;             // bytes sent (truncated for -96)
};

// Used before the first key exchange: the packet goes out unchanged, padding rounds to 8 bytes and
// there is no tag.
class TNoneCipher : public TCvSSHPacketCipher {
public:
  std::size_t BlockSize() const override { return 8; }
  std::size_t TagSize() const override { return 0; }
  bool LengthOutsideBlocks() const override { return false; }
  std::size_t LengthBytesNeeded() const override { return 4; }
  void Seal(uint32_t, const uint8_t* packet, std::size_t size, TKvSecureBytes& out) override {
    out.insert(out.end(), packet, packet + size);
  }
  uint32_t OpenLength(uint32_t, const uint8_t* head) override { return GetU32(head); }
  bool Open(uint32_t, const uint8_t* wire, std::size_t size, uint8_t* plain) override {
    std::memcpy(plain, wire, size);
    return true;
  }
};

// Block or stream cipher with HMAC, in the classic or the encrypt-then-MAC layout.
class TClassicCipher : public TCvSSHPacketCipher {
public:
  TClassicCipher(const TCipherRow& c, const TMacRow& m, const TKvSecureBytes& key, const TKvSecureBytes& iv,
                 const TKvSecureBytes& macKey, bool encrypt)
      : FBlock(c.Block), FEtm(m.Etm), FMac(m.Digest, macKey, m.Len) {
    TEvpCipher cipher(c.Evp);
    if (!cipher.P || !EVP_CipherInit_ex2(FCtx.P, cipher.P, key.data(), iv.data(), encrypt ? 1 : 0, nullptr))
      CryptoFail("cipher init");
    // SSH pads packets to whole blocks itself, so OpenSSL must neither add nor strip padding.
    EVP_CIPHER_CTX_set_padding(FCtx.P, 0);
  }

  std::size_t BlockSize() const override { return FBlock; }
  std::size_t TagSize() const override { return FMac.Len(); }
  bool LengthOutsideBlocks() const override { return FEtm; }
  // In the classic layout the length is encrypted, so a whole block must be decrypted before it
  // can be read.
  std::size_t LengthBytesNeeded() const override { return FEtm ? 4 : FBlock; }

  void Seal(uint32_t seq, const uint8_t* packet, std::size_t size, TKvSecureBytes& out) override {
    std::size_t start = out.size();
    out.resize(start + size + FMac.Len());
    uint8_t* w = out.data() + start;
    // EtM leaves the length clear and MACs the clear length plus the ciphertext. The classic
    // layout MACs the plaintext and then encrypts everything, length included.
    if (FEtm) {
      std::memcpy(w, packet, 4);
      Crypt(packet + 4, size - 4, w + 4);
      FMac.Compute(seq, w, size, nullptr, 0, w + size);
    } else {
      FMac.Compute(seq, packet, size, nullptr, 0, w + size);
      Crypt(packet, size, w);
    }
  }

  uint32_t OpenLength(uint32_t, const uint8_t* head) override {
    if (FEtm) return GetU32(head);
    // The first block is decrypted once and kept, because the cipher state has already moved past
    // it. Open must follow this call for the same packet and must not decrypt the block again.
    FFirst.resize(FBlock);
    Crypt(head, FBlock, FFirst.data());
    return GetU32(FFirst.data());
  }

  bool Open(uint32_t seq, const uint8_t* wire, std::size_t size, uint8_t* plain) override {
    // size includes the trailing MAC, and body is everything before it.
    std::size_t body = size - FMac.Len();
    uint8_t mac[EVP_MAX_MD_SIZE];
    if (FEtm) {
      // Integrity first: nothing unauthenticated is decrypted.
      FMac.Compute(seq, wire, body, nullptr, 0, mac);
      if (CRYPTO_memcmp(mac, wire + body, FMac.Len()) != 0) return false;
      std::memcpy(plain, wire, 4);
      Crypt(wire + 4, body - 4, plain + 4);
      return true;
    }
    // The saved first block is reused; decryption resumes at the second block, and the MAC is then
    // checked over the whole plaintext.
    std::memcpy(plain, FFirst.data(), FBlock);
    Crypt(wire + FBlock, body - FBlock, plain + FBlock);
    FMac.Compute(seq, plain, body, nullptr, 0, mac);
    return CRYPTO_memcmp(mac, wire + body, FMac.Len()) == 0;
  }

private:
  void Crypt(const uint8_t* in, std::size_t n, uint8_t* out) {
    int len = 0;
    if (n && !EVP_CipherUpdate(FCtx.P, out, &len, in, int(n))) CryptoFail("cipher");
  }

  std::size_t FBlock;     // block size
  bool FEtm;              // encrypt-then-MAC layout
  THmac FMac;             // integrity
  TCipherCtx FCtx;        // running cipher state (CTR counter, CBC chain)
  TKvSecureBytes FFirst;  // decrypted first block of the packet being read (classic layout)
};

// aes-gcm@openssh.com (RFC 5647 with the OpenSSH naming): length is AAD, 12-byte nonce of a
// 4-byte fixed field and a 64-bit invocation counter incremented per packet.
class TGcmCipher : public TCvSSHPacketCipher {
public:
  TGcmCipher(const TCipherRow& c, const TKvSecureBytes& key, const TKvSecureBytes& iv, bool encrypt)
      : FIv(iv.begin(), iv.end()) {
    TEvpCipher cipher(c.Evp);
    if (!cipher.P || !EVP_CipherInit_ex2(FCtx.P, cipher.P, key.data(), nullptr, encrypt ? 1 : 0, nullptr))
      CryptoFail("gcm init");
  }
  std::size_t BlockSize() const override { return 16; }
  std::size_t TagSize() const override { return 16; }
  bool LengthOutsideBlocks() const override { return true; }
  std::size_t LengthBytesNeeded() const override { return 4; }

  void Seal(uint32_t, const uint8_t* packet, std::size_t size, TKvSecureBytes& out) override {
    std::size_t start = out.size();
    out.resize(start + size + 16);
    uint8_t* w = out.data() + start;
    std::memcpy(w, packet, 4);
    int len = 0;
    // Each packet re-sets the current IV, feeds the 4-byte length as AAD, encrypts the rest, and
    // appends the 16-byte tag after the ciphertext.
    if (!EVP_CipherInit_ex2(FCtx.P, nullptr, nullptr, FIv.data(), 1, nullptr) ||
        !EVP_CipherUpdate(FCtx.P, nullptr, &len, packet, 4) ||
        !EVP_CipherUpdate(FCtx.P, w + 4, &len, packet + 4, int(size - 4)) ||
        !EVP_CipherFinal_ex(FCtx.P, w + size, &len) || !EVP_CIPHER_CTX_ctrl(FCtx.P, EVP_CTRL_GCM_GET_TAG, 16, w + size))
      CryptoFail("gcm seal");
    NextIv();
  }

  uint32_t OpenLength(uint32_t, const uint8_t* head) override { return GetU32(head); }

  bool Open(uint32_t, const uint8_t* wire, std::size_t size, uint8_t* plain) override {
    std::size_t body = size - 16;
    std::memcpy(plain, wire, 4);
    int len = 0;
    uint8_t tag[16];
    std::memcpy(tag, wire + body, 16);
    // The length is passed as AAD and the body is decrypted into plain, but nothing is trusted
    // until the final call checks the tag.
    if (!EVP_CipherInit_ex2(FCtx.P, nullptr, nullptr, FIv.data(), 0, nullptr) ||
        !EVP_CipherUpdate(FCtx.P, nullptr, &len, wire, 4) ||
        !EVP_CipherUpdate(FCtx.P, plain + 4, &len, wire + 4, int(body - 4)) ||
        !EVP_CIPHER_CTX_ctrl(FCtx.P, EVP_CTRL_GCM_SET_TAG, 16, tag))
      CryptoFail("gcm open");
    // The final call returns 1 only when the tag set above matches.
    bool ok = EVP_CipherFinal_ex(FCtx.P, nullptr, &len) == 1;  // tag check, constant time inside OpenSSL
    // The counter advances even when the tag check fails.
    NextIv();
    return ok;
  }

private:
  // Bytes 4..11 act as a big-endian 64-bit counter, with the carry running from byte 11. Bytes
  // 0..3, the fixed field, never change.
  void NextIv() {
    for (int i = 11; i >= 4; --i)
      if (++FIv[i] != 0) break;
  }
  TKvSecureBytes FIv;  // fixed field and invocation counter
  TCipherCtx FCtx;     // keyed context
};

// chacha20-poly1305@openssh.com: K_2 (first 32 key bytes) encrypts the payload from block
// counter 1 and gives the Poly1305 key from block 0; K_1 (last 32 bytes) encrypts the length.
// The nonce is the sequence number. Each key stays in its own context; a packet only sets the
// nonce and counter again.
class TChaChaPolyCipher : public TCvSSHPacketCipher {
public:
  // FMain gets key bytes 0..31 and FHeader bytes 32..63; the zero IV is replaced per packet by
  // Restart.
  explicit TChaChaPolyCipher(const TKvSecureBytes& key) {
    TEvpCipher chacha("ChaCha20");
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (mac) FPoly = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    const uint8_t iv[16] = {};
    if (!chacha.P || !FPoly || !EVP_EncryptInit_ex2(FMain.P, chacha.P, key.data(), iv, nullptr) ||
        !EVP_EncryptInit_ex2(FHeader.P, chacha.P, key.data() + 32, iv, nullptr))
      CryptoFail("chacha20-poly1305 unavailable");
  }
  ~TChaChaPolyCipher() override {
    EVP_MAC_CTX_free(FPoly);
    OPENSSL_cleanse(FLengthPlain, sizeof FLengthPlain);
  }
  std::size_t BlockSize() const override { return 8; }
  std::size_t TagSize() const override { return 16; }
  bool LengthOutsideBlocks() const override { return true; }
  std::size_t LengthBytesNeeded() const override { return 4; }

  void Seal(uint32_t seq, const uint8_t* packet, std::size_t size, TKvSecureBytes& out) override {
    std::size_t start = out.size();
    out.resize(start + size + 16);
    uint8_t* w = out.data() + start;
    // The length is encrypted under K_1, then the Poly1305 key is taken from K_2's block 0, then
    // the payload is encrypted from block 1. The tag covers the encrypted length and the payload
    // ciphertext.
    Restart(FHeader, seq);
    Crypt(FHeader, packet, 4, w);
    uint8_t polyKey[64];
    StartPacket(seq, polyKey);
    Crypt(FMain, packet + 4, size - 4, w + 4);
    Tag(polyKey, w, size, w + size);
  }

  uint32_t OpenLength(uint32_t seq, const uint8_t* head) override {
    Restart(FHeader, seq);
    Crypt(FHeader, head, 4, FLengthPlain);
    // The sequence number is remembered so that Open can reuse this length without decrypting it
    // again.
    FLengthSeq = seq;
    return GetU32(FLengthPlain);
  }

  bool Open(uint32_t seq, const uint8_t* wire, std::size_t size, uint8_t* plain) override {
    std::size_t body = size - 16;
    uint8_t polyKey[64], tag[16];
    StartPacket(seq, polyKey);
    // The tag is checked over the wire bytes before anything in the payload is decrypted.
    Tag(polyKey, wire, body, tag);
    if (CRYPTO_memcmp(tag, wire + body, 16) != 0) return false;
    // When OpenLength ran for a different packet, the length is decrypted again from the wire.
    if (FLengthSeq != seq) OpenLength(seq, wire);
    std::memcpy(plain, FLengthPlain, 4);
    Crypt(FMain, wire + 4, body - 4, plain + 4);
    return true;
  }

private:
  // OpenSSL's 16-byte IV is the 32-bit little-endian block counter, then the 96-bit nonce whose
  // last 64 bits OpenSSH fills with the big-endian sequence number; the counter starts at 0.
  static void Restart(TCipherCtx& ctx, uint32_t seq) {
    uint8_t iv[16] = {};
    // The counter in bytes 0..3 stays 0 and bytes 4..11 stay zero, so with a 32-bit sequence
    // number the upper half of OpenSSH's 64-bit field is zero.
    PutU32(iv + 12, seq);
    if (!EVP_EncryptInit_ex2(ctx.P, nullptr, nullptr, iv, nullptr)) CryptoFail("chacha20");
  }

  static void Crypt(TCipherCtx& ctx, const uint8_t* in, std::size_t n, uint8_t* out) {
    int len = 0;
    if (n && !EVP_EncryptUpdate(ctx.P, out, &len, in, int(n))) CryptoFail("chacha20");
  }

  // Block 0 of K_2's stream into polyKey (its first 32 bytes are the Poly1305 key); the payload
  // then continues from block 1.
  void StartPacket(uint32_t seq, uint8_t (&polyKey)[64]) {
    static const uint8_t kZero[64] = {};
    Restart(FMain, seq);
    // Encrypting 64 zero bytes consumes exactly one ChaCha block, so the payload encryption that
    // follows starts at counter 1.
    Crypt(FMain, kZero, 64, polyKey);
  }

  void Tag(uint8_t (&polyKey)[64], const uint8_t* data, std::size_t n, uint8_t* tag) {
    std::size_t outLen = 0;
    // Only the first 32 bytes of the block key Poly1305; the whole 64 bytes are cleansed either
    // way.
    bool ok = EVP_MAC_init(FPoly, polyKey, 32, nullptr) && EVP_MAC_update(FPoly, data, n) &&
              EVP_MAC_final(FPoly, tag, &outLen, 16) && outLen == 16;
    OPENSSL_cleanse(polyKey, sizeof polyKey);
    if (!ok) CryptoFail("poly1305");
  }

  TCipherCtx FMain;              // K_2: payload and Poly1305 key stream
  TCipherCtx FHeader;            // K_1: length stream
  EVP_MAC_CTX* FPoly = nullptr;  // Poly1305 context
  uint8_t FLengthPlain[4] = {};  // length field OpenLength decrypted last
  // Starts at -1, which no 32-bit sequence number equals, so the first Open never reuses a stale
  // length.
  int64_t FLengthSeq = -1;       // its sequence number
};

}  // namespace

bool SSHCipherAvailable(const std::string& name) {
  const TCipherRow* c = FindCipher(name);
  if (!c) return false;
  TEvpCipher cipher(c->Evp);
  if (!cipher.P) return false;
  // chacha20-poly1305 also needs the POLY1305 MAC from the provider.
  if (c->Kind == TKind::ChaCha) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_free(mac);
    return mac != nullptr;
  }
  return true;
}

bool SSHMacAvailable(const std::string& name) {
  const TMacRow* m = FindMac(name);
  if (!m) return false;
  EVP_MD* md = EVP_MD_fetch(nullptr, m->Digest, nullptr);
  EVP_MD_free(md);
  return md != nullptr;
}

TKvSSHCipherInfo SSHCipherInfo(const std::string& name) {
  const TCipherRow* c = FindCipher(name);
  // Unknown names give value-initialised info.
  if (!c) return {};
  return {c->KeyLen, c->IvLen, c->Block, c->Kind != TKind::Classic};
}

TKvSSHMacInfo SSHMacInfo(const std::string& name) {
  const TMacRow* m = FindMac(name);
  if (!m) return {};
  return {m->KeyLen, m->Len, m->Etm};
}

std::unique_ptr<TCvSSHPacketCipher> MakeNoneCipher() { return std::make_unique<TNoneCipher>(); }

std::unique_ptr<TCvSSHPacketCipher> MakePacketCipher(const std::string& cipherName, const std::string& macName,
                                                     const TKvSecureBytes& key, const TKvSecureBytes& iv,
                                                     const TKvSecureBytes& macKey, bool encrypt) {
  const TCipherRow* c = FindCipher(cipherName);
  if (!c) ThrowSSH(SSH_ERR_UNSUPPORTED_CIPHER, cipherName);
  // Longer key and IV material is accepted and cut to the table sizes; only shorter material is
  // rejected, before the copy would read past it.
  if (key.size() < c->KeyLen || iv.size() < c->IvLen) ThrowSSH(SSH_ERR_KEX_FAILED, "short key");
  TKvSecureBytes k(key.begin(), key.begin() + c->KeyLen), v(iv.begin(), iv.begin() + c->IvLen);
  switch (c->Kind) {
    case TKind::ChaCha: return std::make_unique<TChaChaPolyCipher>(k);
    case TKind::Gcm: return std::make_unique<TGcmCipher>(*c, k, v, encrypt);
    case TKind::Classic: break;
  }
  // Only the classic layout uses macName, which is looked up after the AEAD cases have returned.
  const TMacRow* m = FindMac(macName);
  if (!m) ThrowSSH(SSH_ERR_UNSUPPORTED_CIPHER, macName);
  if (macKey.size() < m->KeyLen) ThrowSSH(SSH_ERR_KEX_FAILED, "short key");
  TKvSecureBytes mk(macKey.begin(), macKey.begin() + m->KeyLen);
  return std::make_unique<TClassicCipher>(*c, *m, k, v, mk, encrypt);
}
