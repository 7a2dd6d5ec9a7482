// PuTTY ".ppk" key files made by puttygen at test time: versions 2 and 3, plain and encrypted,
// each key type; the loaded key must be the one puttygen exports and must sign. Anything that is
// not a well-formed version 2 or 3 file must fail to load.
#include "PeerProcess.h"

#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvpeers;

namespace {

// Fixed path; both tests skip when it is absent.
constexpr const char* kPuttygen = "/usr/bin/puttygen";
// Written to the passphrase file for puttygen and handed straight to the loader; the
// wrong-passphrase checks need it to differ from "" and "wrong horse".
constexpr const char* kPassphrase = "correct horse quill";

// One puttygen run: Name becomes the test name, an empty Bits keeps puttygen's default size, and
// SshType is the KeyType() the loaded key must report.
struct TPpkCase {
  const char* Name;
  const char* Type;  // puttygen -t
  const char* Bits;  // puttygen -b ("" for the default)
  int Version;       // 2 or 3
  bool Encrypted;
  const char* SshType;  // key type on the wire
};

// Makes a key with puttygen; returns the .ppk text and the OpenSSH public line puttygen exports.
bool MakePpk(const TempDir& dir, const TPpkCase& c, std::string* ppk, std::string* publicLine, std::string* why) {
  // Every path is a fixed name in dir, so each call overwrites the previous call's files; callers
  // read the results into strings before calling again.
  const std::string pass = dir.file("pass"), empty = dir.file("empty"), key = dir.file("key.ppk"),
                    pub = dir.file("key.pub");
  // puttygen reads passphrases from files; an empty file gives an unencrypted key.
  WriteTextFile(pass, std::string(kPassphrase) + "\n", 0600);
  WriteTextFile(empty, "", 0600);
  std::vector<std::string> gen{kPuttygen,
                               "-q",
                               "-t",
                               c.Type,
                               "-o",
                               key,
                               "--new-passphrase",
                               c.Encrypted ? pass : empty,
                               "--ppk-param",
                               "version=" + std::to_string(c.Version),
                               "-C",
                               "quill test key"};
  // An empty Bits string leaves out -b.
  if (*c.Bits) {
    gen.push_back("-b");
    gen.push_back(c.Bits);
  }
  CommandResult r = RunCommand(gen);
  if (r.exitCode != 0) {
    *why = "puttygen: " + r.output;
    return false;
  }
  // Exporting needs the same passphrase file to open an encrypted key; the public line it writes
  // is the reference the loaded key is compared with.
  r = RunCommand({kPuttygen, key, "-O", "public-openssh", "-o", pub, "--old-passphrase", c.Encrypted ? pass : empty});
  if (r.exitCode != 0) {
    *why = "puttygen export: " + r.output;
    return false;
  }
  *ppk = ReadTextFile(key);
  *publicLine = ReadTextFile(pub);
  return true;
}

class PuttyKeyFiles : public ::testing::TestWithParam<TPpkCase> {};

TEST_P(PuttyKeyFiles, LoadsTheKeyPuttygenMadeAndSigns) {
  if (FindExecutable({kPuttygen}).empty()) GTEST_SKIP() << "puttygen is not installed (Debian package putty-tools)";
  const TPpkCase& c = GetParam();
  TempDir dir("qv-ppk");
  std::string ppk, publicLine, why;
  ASSERT_TRUE(MakePpk(dir, c, &ppk, &publicLine, &why)) << why;
  // rfind at position 0 is a prefix test: the header must name the version that was asked for.
  ASSERT_EQ(ppk.rfind("PuTTY-User-Key-File-" + std::to_string(c.Version) + ": ", 0), 0u) << ppk;

  TCvSSHKey key = TCvSSHKey::FromPrivateKeyText(ppk, c.Encrypted ? kPassphrase : "");
  EXPECT_TRUE(key.HasPrivate());
  EXPECT_EQ(key.KeyType(), c.SshType);
  EXPECT_EQ(key.Comment(), "quill test key");
  // Equal blobs show that the public part read from the .ppk is the key puttygen itself exports.
  EXPECT_EQ(key.Blob(), TCvSSHKey::FromOpenSSHLine(publicLine).Blob());

  const std::string data = "data signed with a PuTTY key";
  // An ssh-rsa key signs with rsa-sha2-256; other types use their key type as the algorithm name.
  const std::string alg = key.KeyType() == "ssh-rsa" ? "rsa-sha2-256" : key.KeyType();
  TKvBytes sig = key.Sign(alg, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_TRUE(key.Verify(alg, reinterpret_cast<const uint8_t*>(data.data()), data.size(), sig.data(), sig.size()));

  if (c.Encrypted) {
    // Both an empty and a wrong passphrase must fail with SSH_ERR_INVALID_PACKET, the same code a
    // damaged file gets.
    for (const char* wrong : {"", "wrong horse"}) {
      try {
        TCvSSHKey::FromPrivateKeyText(ppk, wrong);
        ADD_FAILURE() << "loaded with passphrase '" << wrong << "'";
      } catch (const ECvSSHError& e) {
        EXPECT_EQ(e.ErrorCode, SSH_ERR_INVALID_PACKET);
      }
    }
  }
}

// Ten cases cover ed25519, three ECDSA curves and RSA, each type in both file versions.
INSTANTIATE_TEST_SUITE_P(
    Puttygen, PuttyKeyFiles,
    ::testing::Values(TPpkCase{"Ed25519V2", "ed25519", "", 2, false, "ssh-ed25519"},
                      TPpkCase{"Ed25519V2Encrypted", "ed25519", "", 2, true, "ssh-ed25519"},
                      TPpkCase{"Ed25519V3", "ed25519", "", 3, false, "ssh-ed25519"},
                      TPpkCase{"Ed25519V3Encrypted", "ed25519", "", 3, true, "ssh-ed25519"},
                      TPpkCase{"EcdsaP256V2", "ecdsa", "256", 2, false, "ecdsa-sha2-nistp256"},
                      TPpkCase{"EcdsaP384V3Encrypted", "ecdsa", "384", 3, true, "ecdsa-sha2-nistp384"},
                      TPpkCase{"EcdsaP521V2Encrypted", "ecdsa", "521", 2, true, "ecdsa-sha2-nistp521"},
                      TPpkCase{"RsaV2Encrypted", "rsa", "2048", 2, true, "ssh-rsa"},
                      TPpkCase{"RsaV3", "rsa", "2048", 3, false, "ssh-rsa"},
                      TPpkCase{"RsaV3Encrypted", "rsa", "2048", 3, true, "ssh-rsa"}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// ---- files that must not load ----

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced; when from is absent, s comes back unchanged.
  std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(PuttyKeyFiles, AnythingElseFailsToLoad) {
  if (FindExecutable({kPuttygen}).empty()) GTEST_SKIP() << "puttygen is not installed (Debian package putty-tools)";
  TempDir dir("qv-ppk");
  std::string v3, v2, pub, why;
  // Three ed25519 files serve as bases for the damaged copies: version 3 plain, version 2 plain
  // and version 3 encrypted.
  ASSERT_TRUE(MakePpk(dir, {"", "ed25519", "", 3, false, ""}, &v3, &pub, &why)) << why;
  ASSERT_TRUE(MakePpk(dir, {"", "ed25519", "", 2, false, ""}, &v2, &pub, &why)) << why;
  std::string v3enc;
  ASSERT_TRUE(MakePpk(dir, {"", "ed25519", "", 3, true, ""}, &v3enc, &pub, &why)) << why;
  // "Private-MAC: " is 13 characters, so mac indexes the first hex digit of the MAC; a '0' becomes
  // '1' and anything else becomes '0', so the digit always changes.
  const std::size_t mac = v3.find("Private-MAC: ") + 13;
  std::string flippedMac = v3;
  flippedMac[mac] = flippedMac[mac] == '0' ? '1' : '0';

  // Each entry changes one thing in a valid file. Inserting digits right after "Argon2-Memory: "
  // or "Public-Lines: " prefixes the existing number, so a count of 2 becomes 92; the one-letter
  // comment change must still be refused; the truncated copy stops before the private part.
  const std::pair<const char*, std::string> bad[] = {
      {"version 1", Replace(v2, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-1")},
      {"version 4", Replace(v3, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-4")},
      {"SSH-1 key", "SSH PRIVATE KEY FILE FORMAT 1.1\n"},
      {"changed comment", Replace(v3, "Comment: quill test key", "Comment: quill test kez")},
      {"changed MAC", flippedMac},
      {"unknown cipher", Replace(v2, "Encryption: none", "Encryption: aes128-cbc")},
      {"unknown kdf", Replace(v3enc, "Key-Derivation: Argon2id", "Key-Derivation: scrypt")},
      {"huge Argon2 memory", Replace(v3enc, "Argon2-Memory: ", "Argon2-Memory: 99999999")},
      {"line count too large", Replace(v3, "Public-Lines: ", "Public-Lines: 9")},
      {"truncated", v3.substr(0, v3.find("Private-Lines"))},
      {"empty", ""},
  };
  // Every case gets the passphrase, even the unencrypted ones; loading must throw ECvSSHError with
  // SSH_ERR_INVALID_PACKET, and a normal return is reported by the case's name.
  for (const auto& [what, text] : bad) {
    try {
      TCvSSHKey::FromPrivateKeyText(text, kPassphrase);
      ADD_FAILURE() << what << " loaded";
    } catch (const ECvSSHError& e) {
      EXPECT_EQ(e.ErrorCode, SSH_ERR_INVALID_PACKET) << what;
    }
  }
}

}  // namespace
