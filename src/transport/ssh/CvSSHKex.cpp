#include "transport/ssh/CvSSHKex.h"

#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHMessages.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace {

[[noreturn]] void KexFail(const char* what) { ThrowSSH(SSH_ERR_KEX_FAILED, what); }

TKvBytes Hash(const std::string& name, const uint8_t* data, std::size_t n) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = md && EVP_Digest(data, n, out, &len, md, nullptr) == 1;
  EVP_MD_free(md);
  if (!ok) KexFail("hash");
  return TKvBytes(out, out + len);
}

// ECDH over X25519 or a NIST curve: one message each way.
class TEcdhKex : public TCvSSHKexMethod {
public:
  TEcdhKex(const TKvSSHKexContext& ctx, std::string hash, const char* curve)
      : TCvSSHKexMethod(ctx, std::move(hash)), FCurve(curve) {}
  ~TEcdhKex() override { EVP_PKEY_free(FOurs); }

  TKvSecureBytes Start() override {
    FOurs =
        FX25519() ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519") : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", FCurve);
    if (!FOurs) KexFail("key generation");
    if (FX25519()) {
      FQc.resize(32);
      std::size_t len = 32;
      if (EVP_PKEY_get_raw_public_key(FOurs, FQc.data(), &len) != 1) KexFail("public key");
    } else {
      uint8_t q[200];
      std::size_t len = 0;
      if (EVP_PKEY_get_octet_string_param(FOurs, OSSL_PKEY_PARAM_PUB_KEY, q, sizeof q, &len) != 1)
        KexFail("public key");
      FQc.assign(q, q + len);
    }
    TCvSSHWriter w;
    w.PutByte(SSH_MSG_KEX_ECDH_INIT);
    w.PutBlob(FQc);
    return w.Data();
  }

  bool Expects(uint8_t type) const override { return type == SSH_MSG_KEX_ECDH_REPLY; }

  bool Handle(uint8_t type, TCvSSHReader& r, TKvSecureBytes&) override {
    if (type != SSH_MSG_KEX_ECDH_REPLY) ThrowSSH(SSH_ERR_UNEXPECTED_MESSAGE);
    FHostKey = r.GetString().Bytes();
    TKvByteView qs = r.GetString();
    FSignature = r.GetString().Bytes();
    r.ExpectEnd();
    EVP_PKEY* peer = nullptr;
    if (FX25519()) {
      if (qs.Size != 32) KexFail("bad curve25519 public key");
      peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, qs.Data, 32);
    } else {
      OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
      OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, FCurve, 0);
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, qs.Data, qs.Size);
      OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
      if (!(c && EVP_PKEY_fromdata_init(c) == 1 && EVP_PKEY_fromdata(c, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1))
        peer = nullptr;
      EVP_PKEY_CTX_free(c);
      OSSL_PARAM_free(params);
      OSSL_PARAM_BLD_free(bld);
    }
    if (!peer) KexFail("bad server public value");
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(nullptr, FOurs, nullptr);
    // For NIST curves the peer point is validated on the curve before deriving.
    bool ok = dctx && EVP_PKEY_derive_init(dctx) == 1 && EVP_PKEY_derive_set_peer_ex(dctx, peer, 1) == 1;
    std::size_t len = 0;
    TKvSecureBytes secret;
    if (ok) ok = EVP_PKEY_derive(dctx, nullptr, &len) == 1;
    if (ok) {
      secret.resize(len);
      ok = EVP_PKEY_derive(dctx, secret.data(), &len) == 1;  // X25519 refuses an all-zero result
      secret.resize(len);
    }
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(FOurs);
    FOurs = nullptr;
    if (!ok) KexFail("shared secret");
    TCvSSHWriter k;
    k.PutMPIntUnsigned(secret.data(), secret.size());
    FK = k.Data();
    TCvSSHWriter w;
    HashPrefix(w);
    w.PutBlob(FQc);
    w.PutString(qs.Data, qs.Size);
    w.PutRaw(FK.data(), FK.size());
    FinishHash(w);
    return true;
  }

private:
  bool FX25519() const { return std::string_view(FCurve) == "X25519"; }
  const char* FCurve;         // "X25519" or an OpenSSL group name
  EVP_PKEY* FOurs = nullptr;  // ephemeral key pair
  TKvBytes FQc;               // our public value
};

struct TBnCtx {
  BN_CTX* P = BN_CTX_new();
  ~TBnCtx() { BN_CTX_free(P); }
};

// Finite-field Diffie-Hellman over a fixed group, or over one the server picks (group exchange).
class TDhKex : public TCvSSHKexMethod {
public:
  // fixedPrime null: group exchange.
  TDhKex(const TKvSSHKexContext& ctx, std::string hash, BIGNUM* (*fixedPrime)(BIGNUM*))
      : TCvSSHKexMethod(ctx, std::move(hash)), FGex(fixedPrime == nullptr) {
    if (fixedPrime) {
      FP = fixedPrime(nullptr);
      FG = BN_new();
      BN_set_word(FG, 2);
    }
  }
  ~TDhKex() override {
    BN_free(FP);
    BN_free(FG);
    BN_clear_free(FX);
    BN_free(FE);
  }

  TKvSecureBytes Start() override {
    if (!FGex) return Init();
    TCvSSHWriter w;
    w.PutByte(SSH_MSG_KEX_DH_GEX_REQUEST);
    w.PutUInt32(kMin);
    w.PutUInt32(kPreferred);
    w.PutUInt32(kMax);
    FState = 1;
    return w.Data();
  }

  bool Expects(uint8_t type) const override {
    if (!FGex) return type == SSH_MSG_KEXDH_REPLY;
    return FState == 1 ? type == SSH_MSG_KEX_DH_GEX_GROUP : type == SSH_MSG_KEX_DH_GEX_REPLY;
  }

  bool Handle(uint8_t type, TCvSSHReader& r, TKvSecureBytes& reply) override {
    if (!Expects(type)) ThrowSSH(SSH_ERR_UNEXPECTED_MESSAGE);
    if (FGex && FState == 1) {
      TKvByteView p = r.GetMPIntUnsigned(), g = r.GetMPIntUnsigned();
      r.ExpectEnd();
      FP = BN_bin2bn(p.Data, int(p.Size), nullptr);
      FG = BN_bin2bn(g.Data, int(g.Size), nullptr);
      int bits = BN_num_bits(FP);
      // RFC 4419: the group must lie within what we asked for.
      if (bits < int(kMin) || bits > int(kMax) || !BN_is_odd(FP)) KexFail("group exchange prime out of range");
      BIGNUM* pm1 = BN_dup(FP);
      BN_sub_word(pm1, 1);
      bool gok = BN_cmp(FG, BN_value_one()) > 0 && BN_cmp(FG, pm1) < 0;
      BN_free(pm1);
      if (!gok) KexFail("bad generator");
      reply = Init();
      FState = 2;
      return false;
    }
    FHostKey = r.GetString().Bytes();
    TKvByteView f = r.GetMPIntUnsigned();
    FSignature = r.GetString().Bytes();
    r.ExpectEnd();
    TBnCtx ctx;
    BIGNUM* fb = BN_bin2bn(f.Data, int(f.Size), nullptr);
    BIGNUM* k = BN_new();
    bool ok = PublicValid(fb) && BN_mod_exp_mont_consttime(k, fb, FX, FP, ctx.P, nullptr) == 1;
    TKvSecureBytes kb(std::size_t(BN_num_bytes(k)));
    if (ok) BN_bn2bin(k, kb.data());
    BN_clear_free(k);
    BN_free(fb);
    if (!ok) KexFail("bad server public value");
    TCvSSHWriter km;
    km.PutMPIntUnsigned(kb.data(), kb.size());
    FK = km.Data();
    TCvSSHWriter w;
    HashPrefix(w);
    if (FGex) {
      w.PutUInt32(kMin);
      w.PutUInt32(kPreferred);
      w.PutUInt32(kMax);
      PutBn(w, FP);
      PutBn(w, FG);
    }
    PutBn(w, FE);
    w.PutMPIntUnsigned(f.Data, f.Size);
    w.PutRaw(FK.data(), FK.size());
    FinishHash(w);
    return true;
  }

private:
  static constexpr uint32_t kMin = 2048, kPreferred = 3072, kMax = 8192;

  static void PutBn(TCvSSHWriter& w, const BIGNUM* b) {
    TKvBytes v(std::size_t(BN_num_bytes(b)));
    BN_bn2bin(b, v.data());
    w.PutMPIntUnsigned(v.data(), v.size());
  }

  // RFC 4253 8: values "not in the range [1, p-1] MUST NOT be sent or accepted"; like OpenSSH we
  // also refuse 1 and p-1.
  bool PublicValid(const BIGNUM* v) const {
    BIGNUM* pm1 = BN_dup(FP);
    BN_sub_word(pm1, 1);
    bool ok = !BN_is_negative(v) && BN_cmp(v, BN_value_one()) > 0 && BN_cmp(v, pm1) < 0;
    BN_free(pm1);
    return ok;
  }

  TKvSecureBytes Init() {
    TBnCtx ctx;
    // A 512-bit exponent gives at least twice the strength of any cipher key negotiated.
    for (int tries = 0;; ++tries) {
      BN_clear_free(FX);
      BN_free(FE);
      FX = BN_secure_new();
      FE = BN_new();
      if (!BN_priv_rand(FX, 512, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) KexFail("random");
      BN_set_flags(FX, BN_FLG_CONSTTIME);
      if (BN_mod_exp_mont_consttime(FE, FG, FX, FP, ctx.P, nullptr) != 1) KexFail("modexp");
      if (PublicValid(FE)) break;
      if (tries > 4) KexFail("public value");
    }
    TCvSSHWriter w;
    w.PutByte(FGex ? SSH_MSG_KEX_DH_GEX_INIT : SSH_MSG_KEXDH_INIT);
    PutBn(w, FE);
    return w.Data();
  }

  bool FGex;             // group exchange
  int FState = 2;        // 1 waiting for the group, 2 waiting for the reply
  BIGNUM* FP = nullptr;  // prime
  BIGNUM* FG = nullptr;  // generator
  BIGNUM* FX = nullptr;  // our secret exponent
  BIGNUM* FE = nullptr;  // our public value
};

struct TKexRow {
  const char* Name;           // method name
  const char* Hash;           // hash
  const char* Curve;          // ECDH curve or null
  BIGNUM* (*Prime)(BIGNUM*);  // fixed DH prime or null
  bool Gex;                   // group exchange
};

const TKexRow kKex[] = {
    {"curve25519-sha256", "SHA256", "X25519", nullptr, false},
    {"curve25519-sha256@libssh.org", "SHA256", "X25519", nullptr, false},
    {"ecdh-sha2-nistp256", "SHA256", "P-256", nullptr, false},
    {"ecdh-sha2-nistp384", "SHA384", "P-384", nullptr, false},
    {"ecdh-sha2-nistp521", "SHA512", "P-521", nullptr, false},
    {"diffie-hellman-group-exchange-sha256", "SHA256", nullptr, nullptr, true},
    {"diffie-hellman-group-exchange-sha1", "SHA1", nullptr, nullptr, true},
    {"diffie-hellman-group14-sha256", "SHA256", nullptr, BN_get_rfc3526_prime_2048, false},
    {"diffie-hellman-group16-sha512", "SHA512", nullptr, BN_get_rfc3526_prime_4096, false},
    {"diffie-hellman-group18-sha512", "SHA512", nullptr, BN_get_rfc3526_prime_8192, false},
    {"diffie-hellman-group14-sha1", "SHA1", nullptr, BN_get_rfc3526_prime_2048, false},
    {"diffie-hellman-group1-sha1", "SHA1", nullptr, BN_get_rfc2409_prime_1024, false},
};

}  // namespace

void TCvSSHKexMethod::HashPrefix(TCvSSHWriter& w) const {
  w.PutString(FCtx.ClientIdent);
  w.PutString(FCtx.ServerIdent);
  w.PutBlob(FCtx.ClientKexInit);
  w.PutBlob(FCtx.ServerKexInit);
  w.PutBlob(FHostKey);
}

void TCvSSHKexMethod::FinishHash(const TCvSSHWriter& w) { FH = Hash(FHash, w.Data().data(), w.Size()); }

bool SSHKexAvailable(const std::string& name) {
  for (const auto& k : kKex)
    if (name == k.Name) return true;
  return false;
}

std::unique_ptr<TCvSSHKexMethod> MakeKexMethod(const std::string& name, const TKvSSHKexContext& ctx) {
  for (const auto& k : kKex) {
    if (name != k.Name) continue;
    if (k.Curve) return std::make_unique<TEcdhKex>(ctx, k.Hash, k.Curve);
    return std::make_unique<TDhKex>(ctx, k.Hash, k.Gex ? nullptr : k.Prime);
  }
  ThrowSSH(SSH_ERR_UNSUPPORTED_CIPHER, name);
}

TKvSecureBytes SSHDeriveKey(const std::string& hash, const TKvSecureBytes& kMpint, const TKvBytes& h, char letter,
                            const TKvBytes& sessionId, std::size_t size) {
  TKvSecureBytes out;
  TCvSSHWriter w;
  w.PutRaw(kMpint.data(), kMpint.size());
  w.PutRaw(h.data(), h.size());
  w.PutByte(uint8_t(letter));
  w.PutRaw(sessionId.data(), sessionId.size());
  TKvBytes d = Hash(hash, w.Data().data(), w.Size());
  out.insert(out.end(), d.begin(), d.end());
  OPENSSL_cleanse(d.data(), d.size());
  while (out.size() < size) {
    TCvSSHWriter x;
    x.PutRaw(kMpint.data(), kMpint.size());
    x.PutRaw(h.data(), h.size());
    x.PutRaw(out.data(), out.size());
    TKvBytes more = Hash(hash, x.Data().data(), x.Size());
    out.insert(out.end(), more.begin(), more.end());
    OPENSSL_cleanse(more.data(), more.size());
  }
  out.resize(size);
  return out;
}
