#include "transport/ssh/CvSSHKeys.h"
#include "transport/ssh/CvSSHPuttyKey.h"

#include "transport/ssh/CvSSHBcryptPbkdf.h"
#include "transport/ssh/CvSSHError.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstring>
#include <tuple>

namespace {

using TPKeyPtr = std::shared_ptr<EVP_PKEY>;
TPKeyPtr Wrap(EVP_PKEY* p) { return TPKeyPtr(p, EVP_PKEY_free); }

struct TBn {
  BIGNUM* P = nullptr;
  TBn() = default;
  explicit TBn(TKvByteView v) : P(BN_bin2bn(v.Data, int(v.Size), nullptr)) {}
  ~TBn() { BN_clear_free(P); }
  TBn(const TBn&) = delete;
  TBn& operator=(const TBn&) = delete;
};

[[noreturn]] void Bad(const char* what) { ThrowSSH(SSH_ERR_INVALID_PACKET, what); }

struct TCurve {
  const char* SshId;   // "nistp256"
  const char* Ossl;    // "prime256v1"
  const char* Digest;  // signature hash
  int Bits;            // field size
};
const TCurve kCurves[] = {{"nistp256", "prime256v1", "SHA256", 256},
                          {"nistp384", "secp384r1", "SHA384", 384},
                          {"nistp521", "secp521r1", "SHA512", 521}};

const TCurve* CurveBySsh(std::string_view id) {
  for (const auto& c : kCurves)
    if (id == c.SshId) return &c;
  return nullptr;
}

const TCurve* CurveByOssl(std::string_view id) {
  for (const auto& c : kCurves)
    if (id == c.Ossl) return &c;
  return nullptr;
}

TPKeyPtr FromData(const char* type, OSSL_PARAM_BLD* bld, bool priv) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  if (!ok) Bad("invalid key");
  return Wrap(key);
}

TPKeyPtr EcKey(const TCurve& c, TKvByteView q, const BIGNUM* d) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c.Ossl, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, q.Data, q.Size);
  if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  TPKeyPtr k = FromData("EC", bld, d != nullptr);
  // Reject points off the curve or at infinity before any use.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr);
  bool ok = ctx && EVP_PKEY_public_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) Bad("invalid EC point");
  return k;
}

TPKeyPtr RsaKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d = nullptr, const BIGNUM* p = nullptr,
                const BIGNUM* q = nullptr, const BIGNUM* iqmp = nullptr) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  BN_CTX* bctx = BN_CTX_new();
  BIGNUM *dmp1 = BN_new(), *dmq1 = BN_new(), *t = BN_new();
  if (d) {
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    BN_sub(t, p, BN_value_one());
    BN_mod(dmp1, d, t, bctx);
    BN_sub(t, q, BN_value_one());
    BN_mod(dmq1, d, t, bctx);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp);
  }
  TPKeyPtr k;
  try {
    k = FromData("RSA", bld, d != nullptr);
  } catch (...) {
    BN_clear_free(dmp1);
    BN_clear_free(dmq1);
    BN_clear_free(t);
    BN_CTX_free(bctx);
    throw;
  }
  BN_clear_free(dmp1);
  BN_clear_free(dmq1);
  BN_clear_free(t);
  BN_CTX_free(bctx);
  // "Keys with a modulus of fewer than 1024 bits" are refused, as OpenSSH does.
  if (EVP_PKEY_get_bits(k.get()) < 1024) Bad("RSA key too small");
  return k;
}

const char* RsaDigest(const std::string& sigAlg) {
  if (sigAlg == "rsa-sha2-512") return "SHA512";
  if (sigAlg == "rsa-sha2-256") return "SHA256";
  if (sigAlg == "ssh-rsa") return "SHA1";
  return nullptr;
}

bool DigestVerify(EVP_PKEY* key, const char* md, const uint8_t* data, std::size_t n, const uint8_t* sig,
                  std::size_t sn) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit_ex(ctx, nullptr, md, nullptr, nullptr, key, nullptr) == 1 &&
            EVP_DigestVerify(ctx, sig, sn, data, n) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

TKvBytes DigestSign(EVP_PKEY* key, const char* md, const uint8_t* data, std::size_t n) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  TKvBytes sig;
  bool ok = ctx && EVP_DigestSignInit_ex(ctx, nullptr, md, nullptr, nullptr, key, nullptr) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, data, n) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, sig.data(), &len, data, n) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) ThrowSSH(SSH_ERR_KEX_FAILED, "signing failed");
  return sig;
}

TKvBytes BnBytes(const BIGNUM* b) {
  TKvBytes v(std::size_t(BN_num_bytes(b)));
  BN_bn2bin(b, v.data());
  return v;
}

void PutBn(TCvSSHWriter& w, const BIGNUM* b) {
  TKvSecureBytes v(std::size_t(BN_num_bytes(b)));
  BN_bn2bin(b, v.data());
  w.PutMPIntUnsigned(v.data(), v.size());
}

TKvBytes ToBytes(const TCvSSHWriter& w) { return TKvBytes(w.Data().begin(), w.Data().end()); }

std::string Digest(const char* md, const TKvBytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD* m = EVP_MD_fetch(nullptr, md, nullptr);
  bool ok = m && EVP_Digest(data.data(), data.size(), out, &len, m, nullptr) == 1;
  EVP_MD_free(m);
  if (!ok) return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

// Private section of a passphrase-protected "openssh-key-v1" file: kdf "bcrypt" with options
// "string salt, uint32 rounds", cipher aes*-ctr or aes*-cbc keyed with key || iv from the kdf.
TKvSecureBytes DecryptOpenSSHSection(const std::string& cipher, const std::string& kdf, TKvByteView kdfOptions,
                                     TKvByteView section, const std::string& passphrase) {
  const char* evp = nullptr;
  std::size_t keyLen = 0;
  for (auto [name, e, k] : {std::tuple{"aes256-ctr", "AES-256-CTR", 32}, std::tuple{"aes192-ctr", "AES-192-CTR", 24},
                            std::tuple{"aes128-ctr", "AES-128-CTR", 16}, std::tuple{"aes256-cbc", "AES-256-CBC", 32},
                            std::tuple{"aes192-cbc", "AES-192-CBC", 24}, std::tuple{"aes128-cbc", "AES-128-CBC", 16}})
    if (cipher == name) {
      evp = e;
      keyLen = std::size_t(k);
    }
  if (!evp || kdf != "bcrypt")
    ThrowSSH(SSH_ERR_INVALID_PACKET, "unsupported private key encryption " + cipher + "/" + kdf);
  if (passphrase.empty()) ThrowSSH(SSH_ERR_INVALID_PACKET, "the private key needs a passphrase");
  TCvSSHReader o(kdfOptions.Data, kdfOptions.Size);
  TKvByteView salt = o.GetString();
  uint32_t rounds = o.GetUInt32();
  if (rounds > 100000 || section.Size % 16 != 0) Bad("private key encryption parameters");
  TKvSecureBytes kiv(keyLen + 16);
  if (!SSHBcryptPbkdf(passphrase.data(), passphrase.size(), salt.Data, salt.Size, kiv.data(), kiv.size(), rounds))
    Bad("private key kdf");
  TKvSecureBytes plain(section.Size);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, evp, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = c && ctx && EVP_DecryptInit_ex2(ctx, c, kiv.data(), kiv.data() + keyLen, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, section.Data, int(section.Size)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  if (!ok) Bad("private key decryption");
  return plain;
}

}  // namespace

struct TKeyBuilder {
  // Parses the public fields after the type name; returns the key.
  static TCvSSHKey Public(const std::string& type, TCvSSHReader& r, const uint8_t* blob, std::size_t size) {
    TCvSSHKey k;
    k.FType = type;
    k.FBlob.assign(blob, blob + size);
    if (type == "ssh-ed25519") {
      TKvByteView pk = r.GetString();
      if (pk.Size != 32) Bad("ed25519 key size");
      EVP_PKEY* p = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.Data, 32);
      if (!p) Bad("ed25519 key");
      k.FKey = Wrap(p);
    } else if (type.rfind("ecdsa-sha2-", 0) == 0) {
      TKvByteView id = r.GetString();
      const TCurve* c = CurveBySsh(id.Str());
      if (!c || type != std::string("ecdsa-sha2-") + c->SshId) Bad("ecdsa curve");
      k.FKey = EcKey(*c, r.GetString(), nullptr);
    } else if (type == "ssh-rsa") {
      TBn e(r.GetMPIntUnsigned()), n(r.GetMPIntUnsigned());
      k.FKey = RsaKey(n.P, e.P);
    } else if (type == "ssh-dss") {
      TBn p(r.GetMPIntUnsigned()), q(r.GetMPIntUnsigned()), g(r.GetMPIntUnsigned()), y(r.GetMPIntUnsigned());
      OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p.P);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, q.P);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g.P);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, y.P);
      k.FKey = FromData("DSA", bld, false);
    } else {
      Bad("unknown key type");
    }
    return k;
  }

  static TCvSSHKey FromPKey(TPKeyPtr key, bool priv) {
    TCvSSHWriter w;
    std::string type;
    switch (EVP_PKEY_get_base_id(key.get())) {
      case EVP_PKEY_ED25519: {
        uint8_t pk[32];
        std::size_t len = 32;
        if (EVP_PKEY_get_raw_public_key(key.get(), pk, &len) != 1) Bad("ed25519 key");
        type = "ssh-ed25519";
        w.PutString(type);
        w.PutString(pk, 32);
        break;
      }
      case EVP_PKEY_EC: {
        char group[64] = {};
        uint8_t q[200];
        std::size_t qlen = 0;
        if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1)
          Bad("EC key");
        const TCurve* c = CurveByOssl(group);
        if (!c || EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, q, sizeof q, &qlen) != 1)
          Bad("unsupported EC curve");
        type = std::string("ecdsa-sha2-") + c->SshId;
        w.PutString(type);
        w.PutString(c->SshId);
        w.PutString(q, qlen);
        break;
      }
      case EVP_PKEY_RSA: {
        BIGNUM *n = nullptr, *e = nullptr;
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        if (!n || !e) {
          BN_free(n);
          BN_free(e);
          Bad("RSA key");
        }
        type = "ssh-rsa";
        w.PutString(type);
        PutBn(w, e);
        PutBn(w, n);
        BN_free(n);
        BN_free(e);
        break;
      }
      default: Bad("unsupported key type");
    }
    TCvSSHKey k;
    k.FType = type;
    k.FBlob = ToBytes(w);
    k.FKey = std::move(key);
    k.FPrivate = priv;
    return k;
  }

  // Private section of "openssh-key-v1" for one key.
  static TCvSSHKey OpenSSHPrivate(TCvSSHReader& r) {
    std::string type(r.GetString().Str());
    TPKeyPtr key;
    if (type == "ssh-ed25519") {
      TKvByteView pk = r.GetString(), sk = r.GetString();
      if (pk.Size != 32 || sk.Size != 64) Bad("ed25519 key size");
      EVP_PKEY* p = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, sk.Data, 32);
      if (!p) Bad("ed25519 key");
      key = Wrap(p);
    } else if (type.rfind("ecdsa-sha2-", 0) == 0) {
      const TCurve* c = CurveBySsh(r.GetString().Str());
      if (!c) Bad("ecdsa curve");
      TKvByteView q = r.GetString();
      TBn d(r.GetMPIntUnsigned());
      key = EcKey(*c, q, d.P);
    } else if (type == "ssh-rsa") {
      TBn n(r.GetMPIntUnsigned()), e(r.GetMPIntUnsigned()), d(r.GetMPIntUnsigned()), iqmp(r.GetMPIntUnsigned()),
          p(r.GetMPIntUnsigned()), q(r.GetMPIntUnsigned());
      key = RsaKey(n.P, e.P, d.P, p.P, q.P, iqmp.P);
    } else {
      Bad("unsupported private key type");
    }
    TCvSSHKey k = FromPKey(std::move(key), true);
    k.FComment = std::string(r.GetString().Str());
    return k;
  }

  // PuTTY's private fields follow the public blob: RSA "mpint d, p, q, iqmp", ECDSA "mpint d",
  // Ed25519 the 32-byte seed as a little-endian string without its high zero bytes.
  static TCvSSHKey PuttyPrivate(const TKvPuttyKeyParts& parts) {
    TCvSSHReader pub(parts.PublicBlob.data(), parts.PublicBlob.size());
    std::string type(pub.GetString().Str());
    if (type != parts.Algorithm) Bad("PuTTY key file algorithm and public key differ");
    TCvSSHReader r(parts.PrivateBlob.data(), parts.PrivateBlob.size());
    TPKeyPtr key;
    if (type == "ssh-ed25519") {
      TKvByteView le = r.GetString();
      if (le.Size > 32) Bad("ed25519 key size");
      TKvSecureBytes seed(32, 0);
      std::memcpy(seed.data(), le.Data, le.Size);
      EVP_PKEY* p = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
      if (!p) Bad("ed25519 key");
      key = Wrap(p);
    } else if (type.rfind("ecdsa-sha2-", 0) == 0) {
      const TCurve* c = CurveBySsh(pub.GetString().Str());
      if (!c) Bad("ecdsa curve");
      TKvByteView q = pub.GetString();
      TBn d(r.GetMPIntUnsigned());
      key = EcKey(*c, q, d.P);
    } else if (type == "ssh-rsa") {
      TBn e(pub.GetMPIntUnsigned()), n(pub.GetMPIntUnsigned());
      TBn d(r.GetMPIntUnsigned()), p(r.GetMPIntUnsigned()), q(r.GetMPIntUnsigned()), iqmp(r.GetMPIntUnsigned());
      key = RsaKey(n.P, e.P, d.P, p.P, q.P, iqmp.P);
    } else {
      Bad("unsupported private key type");
    }
    TCvSSHKey k = FromPKey(std::move(key), true);
    if (k.FBlob != parts.PublicBlob) Bad("private and public key differ");
    k.FComment = parts.Comment;
    return k;
  }
};

TCvSSHKey TCvSSHKey::FromBlob(const uint8_t* blob, std::size_t size) {
  TCvSSHReader r(blob, size);
  std::string type(r.GetString().Str());
  TCvSSHKey k = TKeyBuilder::Public(type, r, blob, size);
  r.ExpectEnd();
  return k;
}

TCvSSHKey TCvSSHKey::FromOpenSSHLine(const std::string& line) {
  // "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI... user@host"
  std::size_t a = line.find(' ');
  if (a == std::string::npos) Bad("public key line");
  std::size_t b = line.find(' ', a + 1);
  std::string type = line.substr(0, a);
  std::string b64 = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  TKvSecureBytes blob = SSHBase64Decode(b64);
  TCvSSHKey k = FromBlob(blob.data(), blob.size());
  if (k.FType != type) Bad("key type mismatch");
  if (b != std::string::npos) {
    k.FComment = line.substr(b + 1);
    while (!k.FComment.empty() && (k.FComment.back() == '\n' || k.FComment.back() == '\r')) k.FComment.pop_back();
  }
  return k;
}

TCvSSHKey TCvSSHKey::FromPrivateKeyText(const std::string& text, const std::string& passphrase) {
  if (SSHIsPuttyKeyText(text)) return TKeyBuilder::PuttyPrivate(SSHReadPuttyKeyFile(text, passphrase));
  static const std::string kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----", kEnd = "-----END OPENSSH PRIVATE KEY-----";
  std::size_t b = text.find(kBegin);
  if (b != std::string::npos) {
    std::size_t e = text.find(kEnd, b);
    if (e == std::string::npos) Bad("private key file");
    TKvSecureBytes raw = SSHBase64Decode(text.substr(b + kBegin.size(), e - b - kBegin.size()));
    static const char kMagic[] = "openssh-key-v1";  // followed by a NUL byte
    if (raw.size() < sizeof kMagic || std::memcmp(raw.data(), kMagic, sizeof kMagic) != 0) Bad("private key magic");
    TCvSSHReader r(raw.data() + sizeof kMagic, raw.size() - sizeof kMagic);
    std::string cipher(r.GetString().Str()), kdf(r.GetString().Str());
    TKvByteView kdfOptions = r.GetString();
    if (r.GetUInt32() != 1) Bad("one key per file expected");
    TKvByteView pub = r.GetString();
    TKvByteView priv = r.GetString();
    TKvSecureBytes plain;
    if (cipher != "none" || kdf != "none") {
      plain = DecryptOpenSSHSection(cipher, kdf, kdfOptions, priv, passphrase);
      priv = TKvByteView{plain.data(), plain.size()};
    }
    TCvSSHReader pr(priv.Data, priv.Size);
    if (pr.GetUInt32() != pr.GetUInt32())
      ThrowSSH(SSH_ERR_INVALID_PACKET, cipher == "none" ? "private key check bytes" : "wrong passphrase");
    TCvSSHKey k = TKeyBuilder::OpenSSHPrivate(pr);
    if (k.FBlob != pub.Bytes()) Bad("private and public key differ");
    // Padding "1, 2, 3, ..." up to the block size.
    for (uint8_t i = 1; !pr.AtEnd(); ++i)
      if (pr.GetByte() != i) Bad("private key padding");
    return k;
  }
  BIO* bio = BIO_new_mem_buf(text.data(), int(text.size()));
  EVP_PKEY* p = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(passphrase.c_str()));
  BIO_free(bio);
  if (!p) Bad("unreadable private key");
  return TKeyBuilder::FromPKey(Wrap(p), true);
}

int TCvSSHKey::Bits() const { return FKey ? EVP_PKEY_get_bits(FKey.get()) : 0; }

std::string TCvSSHKey::ToOpenSSHLine() const {
  std::string s = FType + " " + SSHBase64Encode(FBlob.data(), FBlob.size());
  if (!FComment.empty()) s += " " + FComment;
  return s;
}

std::string TCvSSHKey::FingerprintMD5() const {
  std::string d = Digest("MD5", FBlob), s = "MD5";
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : d) {
    s += ':';
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

static std::string B64Fingerprint(const char* label, const char* md, const TKvBytes& blob) {
  std::string d = Digest(md, blob);
  std::string b = SSHBase64Encode(reinterpret_cast<const uint8_t*>(d.data()), d.size());
  while (!b.empty() && b.back() == '=') b.pop_back();
  return std::string(label) + ":" + b;
}

std::string TCvSSHKey::FingerprintSHA1() const { return B64Fingerprint("SHA1", "SHA1", FBlob); }
std::string TCvSSHKey::FingerprintSHA256() const { return B64Fingerprint("SHA256", "SHA256", FBlob); }

bool TCvSSHKey::SignatureAlgorithmFits(const std::string& sigAlg) const {
  if (FType == "ssh-rsa") return RsaDigest(sigAlg) != nullptr;
  return sigAlg == FType;
}

bool TCvSSHKey::Verify(const std::string& sigAlg, const uint8_t* data, std::size_t size, const uint8_t* sig,
                       std::size_t sigSize) const {
  if (!FKey || !SignatureAlgorithmFits(sigAlg)) return false;
  try {
    TCvSSHReader r(sig, sigSize);
    if (r.GetString().Str() != sigAlg) return false;
    TKvByteView s = r.GetString();
    r.ExpectEnd();
    if (FType == "ssh-ed25519") {
      return s.Size == 64 && DigestVerify(FKey.get(), nullptr, data, size, s.Data, s.Size);
    }
    if (FType == "ssh-rsa") {
      // RFC 8332: the signature is as long as the modulus; shorter ones are left-padded with zeros.
      std::size_t modLen = std::size_t(EVP_PKEY_get_size(FKey.get()));
      if (s.Size > modLen) return false;
      TKvBytes padded(modLen - s.Size, 0);
      padded.insert(padded.end(), s.Data, s.Data + s.Size);
      return DigestVerify(FKey.get(), RsaDigest(sigAlg), data, size, padded.data(), padded.size());
    }
    if (FType.rfind("ecdsa-sha2-", 0) == 0) {
      const TCurve* c = CurveBySsh(FType.substr(11));
      TCvSSHReader rs(s.Data, s.Size);
      TKvByteView rv = rs.GetMPIntUnsigned(), sv = rs.GetMPIntUnsigned();
      rs.ExpectEnd();
      ECDSA_SIG* es = ECDSA_SIG_new();
      ECDSA_SIG_set0(es, BN_bin2bn(rv.Data, int(rv.Size), nullptr), BN_bin2bn(sv.Data, int(sv.Size), nullptr));
      unsigned char* der = nullptr;
      int derLen = i2d_ECDSA_SIG(es, &der);
      ECDSA_SIG_free(es);
      bool ok = derLen > 0 && DigestVerify(FKey.get(), c->Digest, data, size, der, std::size_t(derLen));
      OPENSSL_free(der);
      return ok;
    }
    if (FType == "ssh-dss") {
      if (s.Size != 40) return false;
      DSA_SIG* ds = DSA_SIG_new();
      DSA_SIG_set0(ds, BN_bin2bn(s.Data, 20, nullptr), BN_bin2bn(s.Data + 20, 20, nullptr));
      unsigned char* der = nullptr;
      int derLen = i2d_DSA_SIG(ds, &der);
      DSA_SIG_free(ds);
      bool ok = derLen > 0 && DigestVerify(FKey.get(), "SHA1", data, size, der, std::size_t(derLen));
      OPENSSL_free(der);
      return ok;
    }
  } catch (const ECvSSHError&) {
    return false;
  }
  return false;
}

TKvBytes TCvSSHKey::Sign(const std::string& sigAlg, const uint8_t* data, std::size_t size) const {
  if (!FPrivate || !SignatureAlgorithmFits(sigAlg)) ThrowSSH(SSH_ERR_KEX_FAILED, "key cannot sign with " + sigAlg);
  TCvSSHWriter w;
  w.PutString(sigAlg);
  if (FType == "ssh-ed25519") {
    w.PutBlob(DigestSign(FKey.get(), nullptr, data, size));
  } else if (FType == "ssh-rsa") {
    w.PutBlob(DigestSign(FKey.get(), RsaDigest(sigAlg), data, size));
  } else {
    const TCurve* c = CurveBySsh(FType.substr(11));
    TKvBytes der = DigestSign(FKey.get(), c->Digest, data, size);
    const unsigned char* p = der.data();
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
    if (!es) ThrowSSH(SSH_ERR_KEX_FAILED, "ecdsa signature");
    TCvSSHWriter inner;
    TKvBytes r = BnBytes(ECDSA_SIG_get0_r(es)), s = BnBytes(ECDSA_SIG_get0_s(es));
    inner.PutMPIntUnsigned(r.data(), r.size());
    inner.PutMPIntUnsigned(s.data(), s.size());
    ECDSA_SIG_free(es);
    w.PutBlob(inner.Data());
  }
  return ToBytes(w);
}

bool SSHHostKeyAlgorithmAvailable(const std::string& name) {
  for (const char* n : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                        "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-dss"})
    if (name == n) return true;
  return false;
}

bool TCvSSHMemoryKeyStorage::Contains(const TKvBytes& blob) const {
  for (const auto& k : FKeys)
    if (k.Blob() == blob) return true;
  return false;
}

std::string SSHBase64Encode(const uint8_t* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
  out.resize(std::size_t(n));
  return out;
}

TKvSecureBytes SSHBase64Decode(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.size() % 4 != 0) Bad("base64");
  TKvSecureBytes out(clean.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
  if (n < 0) Bad("base64");
  std::size_t len = std::size_t(n);
  if (!clean.empty() && clean.back() == '=') --len;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  OPENSSL_cleanse(clean.data(), clean.size());
  return out;
}
