/*
 * Reads a PuTTY key file's text into its algorithm, comment, public blob and private blob, and
 * checks the file's MAC before returning anything. TLines walks the text line by line, reading
 * "Name: value" headers and base64 sections in the fixed order the reader asks for them. Encrypted
 * version 3 files get cipher key, IV and MAC key from one Argon2 run; version 2 files get them
 * from SHA-1. The private blob is decrypted before the MAC is computed, so a wrong passphrase
 * shows up only as a MAC mismatch.
 */
#include "transport/ssh/CvSSHPuttyKey.h"

#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <sstream>

namespace {

// Bounds on what a key file may ask for: a file is untrusted input, and an Argon2 cost is work
// and memory spent before the MAC can reject it.
constexpr std::size_t kMaxLines = 1024;             // base64 lines of one section
constexpr std::size_t kMaxLineLength = 4096;        // bytes of one line
constexpr uint32_t kMaxArgon2MemoryKiB = 1u << 20;  // 1 GiB
constexpr uint32_t kMaxArgon2Passes = 1000;
constexpr uint32_t kMaxArgon2Parallelism = 64;

// Every parse failure raises the same invalid-packet error code, and only the text tells the cases
// apart.
[[noreturn]] void Bad(const std::string& what) { ThrowSSH(SSH_ERR_INVALID_PACKET, what); }

// Cursor over the file text; it keeps a reference, so the string passed in must outlive the TLines
// object.
class TLines {
public:
  explicit TLines(const std::string& text) : FText(text) {}
  // Splits at LF and drops one trailing CR, so CRLF files read the same, and a last line without
  // LF is still returned. The length limit is checked before copying, so an overlong line is never
  // copied.
  bool Next(std::string& line) {
    if (FPos >= FText.size()) return false;
    std::size_t lf = FText.find('\n', FPos);
    std::size_t end = lf == std::string::npos ? FText.size() : lf;
    if (end - FPos > kMaxLineLength) Bad("PuTTY key file line too long");
    line.assign(FText, FPos, end - FPos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Moves past the LF, or to the end when there was none; once FPos reaches the size, Next
    // returns false.
    FPos = end == FText.size() ? end : end + 1;
    return true;
  }
  // "Name: value"; the name must be the one expected.
  std::string Header(const char* name) {
    std::string line;
    if (!Next(line)) Bad(std::string("PuTTY key file ends before ") + name);
    const std::string prefix = std::string(name) + ": ";
    // The name must be followed by exactly ": "; a different header here ends the parse, since
    // headers are read in a fixed order.
    if (line.compare(0, prefix.size(), prefix) != 0) Bad(std::string("PuTTY key file lacks ") + name);
    return line.substr(prefix.size());
  }
  // Whether the next line is the header name (without consuming it).
  bool NextIs(const char* name) const {
    const std::string prefix = std::string(name) + ": ";
    // Compares at the cursor without moving it; a prefix that runs past the end simply fails to
    // match.
    return FText.compare(FPos, prefix.size(), prefix) == 0;
  }
  TKvSecureBytes Section(const char* countHeader) {
    const std::string count = Header(countHeader);
    std::size_t n = 0;
    // At most four digits reach stoul, so it cannot overflow, and the value is then held to 1024;
    // "0" gives an empty section.
    if (count.empty() || count.size() > 4 || count.find_first_not_of("0123456789") != std::string::npos ||
        (n = std::stoul(count)) > kMaxLines)
      Bad(std::string("PuTTY key file ") + countHeader);
    std::string b64;
    std::string line;
    for (std::size_t i = 0; i < n; ++i) {
      if (!Next(line)) Bad("PuTTY key file ends inside a section");
      // Lines are joined without separators, so two lines of 64 characters make one 128-character
      // base64 string for a single decode.
      b64 += line;
    }
    TKvSecureBytes out = SSHBase64Decode(b64);
    // The joined base64 text can hold the private section, so it is wiped before it is freed.
    OPENSSL_cleanse(b64.data(), b64.size());
    return out;
  }

private:
  const std::string& FText;
  std::size_t FPos = 0;
};

uint32_t ParseCount(const std::string& s, uint32_t max, const char* what) {
  // Ten decimal digits fit in unsigned long long, so stoull cannot throw; the value is then
  // checked against max, and zero is rejected, as in "Argon2-Passes: 0".
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) Bad(what);
  unsigned long long v = std::stoull(s);
  if (v == 0 || v > max) Bad(what);
  return uint32_t(v);
}

TKvBytes FromHex(const std::string& hex, const char* what) {
  // At most 1024 hex digits (512 bytes); an odd count or any non-hex digit raises with `what`.
  if (hex.size() % 2 != 0 || hex.size() > 1024) Bad(what);
  TKvBytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      // Bad never returns, so the lambda has no path that falls off its end.
      Bad(what);
    };
    out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

void Aes256CbcDecrypt(const uint8_t* key, const uint8_t* iv, TKvSecureBytes& data) {
  // Padding is switched off below, so the blob must be whole 16-byte blocks; the update call then
  // writes every block in place and no final call is made.
  if (data.size() % 16 != 0) Bad("PuTTY key file private section size");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex2(ctx, EVP_aes_256_cbc(), key, iv, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, data.data(), &len, data.data(), int(data.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) Bad("PuTTY key file decryption");
}

}  // namespace

bool SSHIsPuttyKeyText(const std::string& text) {
  // Leading whitespace and blank lines are allowed; the 20-character compare matches the header
  // prefix of any version number.
  std::size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string::npos && text.compare(start, 20, "PuTTY-User-Key-File-") == 0;
}

TKvPuttyKeyParts SSHReadPuttyKeyFile(const std::string& text, const std::string& passphrase) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) Bad("empty key file");
  TLines lines(text);
  std::string first;
  // The check above guarantees a line with a non-whitespace character, so skipping empty lines
  // always ends on some line.
  do {
    lines.Next(first);
  } while (first.empty());
  int version = 0;
  if (first.rfind("PuTTY-User-Key-File-2: ", 0) == 0) version = 2;
  else if (first.rfind("PuTTY-User-Key-File-3: ", 0) == 0) version = 3;
  else Bad("unsupported PuTTY key file version");

  TKvPuttyKeyParts parts;
  // The algorithm is the text after the first ": " of the first line, such as "ssh-ed25519".
  parts.Algorithm = first.substr(first.find(": ") + 2);
  const std::string encryption = lines.Header("Encryption");
  if (encryption != "none" && encryption != "aes256-cbc") Bad("unsupported PuTTY key file encryption " + encryption);
  const bool encrypted = encryption != "none";
  parts.Comment = lines.Header("Comment");
  TKvSecureBytes pub = lines.Section("Public-Lines");
  parts.PublicBlob.assign(pub.begin(), pub.end());

  // Keys for decryption and for the MAC.
  TKvSecureBytes cipherKey(32), iv(16, 0), macKey;
  // Argon2 headers are read only for encrypted version 3 files; an unencrypted version 3 file has
  // none and keeps an empty MAC key.
  if (version == 3 && encrypted) {
    const std::string kdf = lines.Header("Key-Derivation");
    argon2_type type;
    if (kdf == "Argon2id") type = Argon2_id;
    else if (kdf == "Argon2i") type = Argon2_i;
    else if (kdf == "Argon2d") type = Argon2_d;
    else Bad("unsupported PuTTY key derivation " + kdf);
    // Each cost is bounded before argon2_hash runs; for example Argon2-Memory 8192 means 8 MiB,
    // well under the 1 GiB ceiling.
    const uint32_t memory =
        ParseCount(lines.Header("Argon2-Memory"), kMaxArgon2MemoryKiB, "PuTTY key file Argon2-Memory");
    const uint32_t passes = ParseCount(lines.Header("Argon2-Passes"), kMaxArgon2Passes, "PuTTY key file Argon2-Passes");
    const uint32_t lanes =
        ParseCount(lines.Header("Argon2-Parallelism"), kMaxArgon2Parallelism, "PuTTY key file Argon2-Parallelism");
    const TKvBytes salt = FromHex(lines.Header("Argon2-Salt"), "PuTTY key file Argon2-Salt");
    // Checked after the headers are parsed, so a malformed header is reported as such even without
    // a passphrase.
    if (passphrase.empty()) Bad("the private key needs a passphrase");
    // One Argon2 output of 80 bytes: cipher key, IV, MAC key.
    TKvSecureBytes out(80);
    int rc = argon2_hash(passes, memory, lanes, passphrase.data(), passphrase.size(), salt.data(), salt.size(),
                         out.data(), out.size(), nullptr, 0, type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) Bad(std::string("PuTTY key derivation: ") + argon2_error_message(rc));
    // Bytes 0 to 31 become the AES key, 32 to 47 the IV and 48 to 79 the 32-byte MAC key.
    std::memcpy(cipherKey.data(), out.data(), 32);
    std::memcpy(iv.data(), out.data() + 32, 16);
    macKey.assign(out.begin() + 48, out.end());
  } else if (version == 2) {
    // MAC key: SHA-1("putty-private-key-file-mac-key" || passphrase); the passphrase only when encrypted.
    static const char kMacLabel[] = "putty-private-key-file-mac-key";
    TKvSecureBytes seed(kMacLabel, kMacLabel + sizeof kMacLabel - 1);
    // Unencrypted version 2 files hash the label alone, so their MAC key is fixed and the MAC only
    // checks integrity.
    if (encrypted) seed.insert(seed.end(), passphrase.begin(), passphrase.end());
    macKey.resize(SHA_DIGEST_LENGTH);
    SHA1(seed.data(), seed.size(), macKey.data());
    if (encrypted) {
      // An encrypted version 2 file needs a passphrase for its cipher key; its IV stays the zero
      // bytes set above.
      if (passphrase.empty()) Bad("the private key needs a passphrase");
      // Cipher key: SHA-1(0,0,0,0 || passphrase) || SHA-1(0,0,0,1 || passphrase), first 32 bytes; IV zero.
      TKvSecureBytes both(2 * SHA_DIGEST_LENGTH);
      // Two SHA-1 digests give 40 bytes, of which the first 32 form the AES-256 key.
      for (uint8_t i = 0; i < 2; ++i) {
        TKvSecureBytes in{0, 0, 0, i};
        in.insert(in.end(), passphrase.begin(), passphrase.end());
        SHA1(in.data(), in.size(), both.data() + i * SHA_DIGEST_LENGTH);
      }
      std::memcpy(cipherKey.data(), both.data(), 32);
    }
  }
  // Version 3 without encryption: the MAC key is empty.

  parts.PrivateBlob = lines.Section("Private-Lines");
  const TKvBytes mac = FromHex(lines.Header("Private-MAC"), "PuTTY key file Private-MAC");
  // Decrypted in place, so PrivateBlob holds plaintext from here on, padding included.
  if (encrypted) Aes256CbcDecrypt(cipherKey.data(), iv.data(), parts.PrivateBlob);

  // The MAC covers each field as an SSH string (length, then bytes), with the private blob in its
  // decrypted form.
  TCvSSHWriter macData;
  macData.PutString(parts.Algorithm);
  macData.PutString(encryption);
  macData.PutString(parts.Comment);
  macData.PutBlob(parts.PublicBlob);
  macData.PutBlob(parts.PrivateBlob);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int expectedLen = 0;
  // An unencrypted version 3 file has an empty MAC key; a valid one-byte address is passed with
  // length zero instead of the empty vector's data pointer.
  static const uint8_t kEmpty = 0;
  if (!HMAC(version == 3 ? EVP_sha256() : EVP_sha1(), macKey.empty() ? &kEmpty : macKey.data(), int(macKey.size()),
            macData.Data().data(), macData.Size(), expected, &expectedLen))
    Bad("PuTTY key file MAC");
  // The length check comes first, so CRYPTO_memcmp never reads past either buffer, and it takes
  // the same time wherever the bytes differ.
  if (mac.size() != expectedLen || CRYPTO_memcmp(mac.data(), expected, expectedLen) != 0)
    Bad(encrypted ? "wrong passphrase" : "PuTTY key file integrity check failed");
  return parts;
}
