/*
 * Derives key bytes from a passphrase and salt in the bcrypt_pbkdf way. SSHBcryptPbkdf hashes the
 * passphrase once with SHA-512, then for each output block hashes the salt with a counter and runs
 * BcryptHash for the requested number of rounds, XOR-ing each round's result into the block.
 * BcryptHash builds a Blowfish state from pi's digits (PiWords, computed once), mixes it with the
 * expensive key schedule in Expand, and encrypts a fixed text with it. Every intermediate buffer
 * is cleansed before returning.
 */
#include "transport/ssh/CvSSHBcryptPbkdf.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Blowfish state; the initial values are the hexadecimal digits of the fraction of pi, P first.
struct TBlowfish {
  uint32_t P[18];
  uint32_t S[4][256];
};

// 18 P words followed by four S-boxes of 256 words, filled from one contiguous run of digits.
constexpr std::size_t kInitWords = 18 + 4 * 256;

// The first kInitWords 32-bit words of pi's fraction, computed once with Machin's formula
// (pi = 16 atan(1/5) - 4 atan(1/239)) in fixed point, instead of a table of 1042 constants.
const std::array<uint32_t, kInitWords>& PiWords() {
  static std::array<uint32_t, kInitWords> words;
  static std::once_flag once;
  std::call_once(once, [] {
    // Each atan term is truncated by integer division, so the extra low bits absorb the rounding
    // error before they are shifted off at the end.
    const int bits = int(kInitWords) * 32 + 64;  // 64 guard bits
    BN_CTX* ctx = BN_CTX_new();
    auto atanInv = [&](BN_ULONG x) {
      BIGNUM* sum = BN_new();
      BIGNUM* term = BN_new();
      BIGNUM* t = BN_new();
      BN_set_word(term, 1);
      BN_lshift(term, term, bits);
      // term now holds 2^bits / x in fixed point.
      BN_div_word(term, x);  // 1/x
      BN_copy(sum, term);
      // term steps through 1/x^(2k+1); t is that divided by 2k+1, added or subtracted alternately
      // (odd k subtracts). The loop ends once the divisions reach zero.
      for (BN_ULONG k = 1; !BN_is_zero(term); ++k) {
        BN_div_word(term, x * x);
        BN_copy(t, term);
        BN_div_word(t, 2 * k + 1);
        if (k & 1) BN_sub(sum, sum, t);
        else BN_add(sum, sum, t);
      }
      BN_free(term);
      BN_free(t);
      return sum;
    };
    BIGNUM* a = atanInv(5);
    BIGNUM* b = atanInv(239);
    BN_mul_word(a, 16);
    BN_mul_word(b, 4);
    BIGNUM* pi = BN_new();
    BN_sub(pi, a, b);
    BIGNUM* three = BN_new();
    BN_set_word(three, 3);
    BN_lshift(three, three, bits);
    // Removing 3 leaves the fraction scaled by 2^bits, which is below 2^(kInitWords*32+64).
    BN_sub(pi, pi, three);  // the fraction
    // After the guard bits are dropped, the value fits exactly in kInitWords*4 bytes, written
    // big-endian and left-padded with zeros.
    BN_rshift(pi, pi, 64);
    std::vector<uint8_t> bytes(kInitWords * 4);
    BN_bn2binpad(pi, bytes.data(), int(bytes.size()));
    for (std::size_t i = 0; i < kInitWords; ++i)
      words[i] = (uint32_t(bytes[4 * i]) << 24) | (uint32_t(bytes[4 * i + 1]) << 16) |
                 (uint32_t(bytes[4 * i + 2]) << 8) | bytes[4 * i + 3];
    BN_free(a);
    BN_free(b);
    BN_free(pi);
    BN_free(three);
    BN_CTX_free(ctx);
  });
  return words;
}

void InitState(TBlowfish& c) {
  const auto& w = PiWords();
  // P takes words 0..17 and S takes the following 1024, in S[0][0]..S[3][255] order.
  std::memcpy(c.P, w.data(), sizeof c.P);
  std::memcpy(c.S, w.data() + 18, sizeof c.S);
}

inline uint32_t F(const TBlowfish& c, uint32_t x) {
  return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xff]) ^ c.S[2][(x >> 8) & 0xff]) + c.S[3][x & 0xff];
}

void Encipher(const TBlowfish& c, uint32_t& xl, uint32_t& xr) {
  uint32_t l = xl ^ c.P[0], r = xr;
  // Sixteen Feistel rounds, two per iteration; the final assignments undo the last swap and apply
  // P[17].
  for (int i = 1; i <= 16; i += 2) {
    r ^= F(c, l) ^ c.P[i];
    l ^= F(c, r) ^ c.P[i + 1];
  }
  xl = r ^ c.P[17];
  xr = l;
}

uint32_t StreamToWord(const uint8_t* data, std::size_t n, std::size_t& pos) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    // Wraps to the start when the input is used up, so a short input repeats cyclically; pos
    // carries across calls.
    if (pos >= n) pos = 0;
    w = (w << 8) | data[pos++];
  }
  return w;
}

// Key schedule with salt ("expandstate"); data null means without salt ("expand0state").
void Expand(TBlowfish& c, const uint8_t* data, std::size_t dataLen, const uint8_t* key, std::size_t keyLen) {
  std::size_t j = 0;
  // Every P word is XOR-ed with the key stream before any encryption takes place.
  for (auto& p : c.P) p ^= StreamToWord(key, keyLen, j);
  j = 0;
  uint32_t l = 0, r = 0;
  // Each step encrypts the running l,r pair (salted first when data is given) and stores it over
  // the next two state words. Later steps therefore encrypt with the already replaced entries, P
  // first and then S[0] to S[3].
  auto step = [&](uint32_t& a, uint32_t& b) {
    if (data) {
      l ^= StreamToWord(data, dataLen, j);
      r ^= StreamToWord(data, dataLen, j);
    }
    Encipher(c, l, r);
    a = l;
    b = r;
  };
  for (int i = 0; i < 18; i += 2) step(c.P[i], c.P[i + 1]);
  for (auto& s : c.S)
    for (int k = 0; k < 256; k += 2) step(s[k], s[k + 1]);
}

void Sha512(const uint8_t* a, std::size_t an, const uint8_t* b, std::size_t bn, uint8_t out[64]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
  EVP_DigestUpdate(ctx, a, an);
  if (bn) EVP_DigestUpdate(ctx, b, bn);
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
}

void BcryptHash(const uint8_t sha2pass[64], const uint8_t sha2salt[64], uint8_t out[32]) {
  static const uint8_t kText[32] = {'O', 'x', 'y', 'c', 'h', 'r', 'o', 'm', 'a', 't', 'i', 'c', 'B', 'l', 'o', 'w',
                                    'f', 'i', 's', 'h', 'S', 'w', 'a', 't', 'D', 'y', 'n', 'a', 'm', 'i', 't', 'e'};
  TBlowfish c;
  InitState(c);
  // One salted expansion, then 64 rounds that alternate unsalted expansions with the salt and with
  // the password.
  Expand(c, sha2salt, 64, sha2pass, 64);
  for (int i = 0; i < 64; ++i) {
    Expand(c, nullptr, 0, sha2salt, 64);
    Expand(c, nullptr, 0, sha2pass, 64);
  }
  uint32_t cdata[8];
  std::size_t j = 0;
  // The 32-byte text becomes eight big-endian words, which are encrypted 64 times as four 64-bit
  // blocks.
  for (auto& w : cdata) w = StreamToWord(kText, sizeof kText, j);
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 8; b += 2) Encipher(c, cdata[b], cdata[b + 1]);
  for (int i = 0; i < 8; ++i) {
    // Each word is written out least significant byte first.
    out[4 * i + 3] = uint8_t(cdata[i] >> 24);
    out[4 * i + 2] = uint8_t(cdata[i] >> 16);
    out[4 * i + 1] = uint8_t(cdata[i] >> 8);
    out[4 * i + 0] = uint8_t(cdata[i]);
  }
  OPENSSL_cleanse(&c, sizeof c);
  OPENSSL_cleanse(cdata, sizeof cdata);
}

}  // namespace

bool SSHBcryptPbkdf(const char* pass, std::size_t passLen, const uint8_t* salt, std::size_t saltLen, uint8_t* key,
                    std::size_t keyLen, unsigned rounds) {
  // Rejects zero rounds, an empty or over-1 MiB salt, and a key of zero or over 1024 bytes. The
  // caps keep stride and count small.
  if (rounds < 1 || saltLen == 0 || keyLen == 0 || keyLen > 1024 || saltLen > (1u << 20)) return false;
  uint8_t sha2pass[64], sha2salt[64], out[32], tmp[32];
  // stride = ceil(keyLen/32) blocks, and each block supplies amt = ceil(keyLen/stride) bytes. For
  // keyLen 33: stride 2, amt 17.
  const std::size_t stride = (keyLen + sizeof out - 1) / sizeof out;
  std::size_t amt = (keyLen + stride - 1) / stride;
  const std::size_t origKeyLen = keyLen;
  Sha512(reinterpret_cast<const uint8_t*>(pass), passLen, nullptr, 0, sha2pass);
  for (uint32_t count = 1; keyLen > 0; ++count) {
    const uint8_t countSalt[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
    // Block number count is appended big-endian to the salt, so each block gets a different salt
    // hash.
    Sha512(salt, saltLen, countSalt, 4, sha2salt);
    BcryptHash(sha2pass, sha2salt, tmp);
    std::memcpy(out, tmp, sizeof out);
    for (unsigned i = 1; i < rounds; ++i) {
      // Later rounds use the SHA-512 of the previous round's output as the salt hash; only out
      // accumulates the XOR.
      Sha512(tmp, sizeof tmp, nullptr, 0, sha2salt);
      BcryptHash(sha2pass, sha2salt, tmp);
      for (std::size_t k = 0; k < sizeof out; ++k) out[k] ^= tmp[k];
    }
    // Output bytes are spread over the key "to make it harder to find the key in parallel".
    amt = std::min(amt, keyLen);
    std::size_t i = 0;
    for (; i < amt; ++i) {
      // Byte i of block count goes to i*stride + count-1. For keyLen 33, block 1 fills 0,2,..,32
      // (17 bytes, 16 left) and block 2 fills 1,3,..,31 with amt cut to 16.
      std::size_t dest = i * stride + (count - 1);
      if (dest >= origKeyLen) break;
      key[dest] = out[i];
    }
    keyLen -= i;
  }
  OPENSSL_cleanse(sha2pass, sizeof sha2pass);
  OPENSSL_cleanse(sha2salt, sizeof sha2salt);
  OPENSSL_cleanse(out, sizeof out);
  OPENSSL_cleanse(tmp, sizeof tmp);
  return true;
}
