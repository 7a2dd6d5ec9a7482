// Key files made by ssh-keygen: OpenSSH and PEM private keys, public lines, fingerprints,
// signatures that verify and tampered ones that do not.
#include "PeerCredentials.h"
#include "PeerProcess.h"

#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

#include <gtest/gtest.h>

using namespace qvpeers;

namespace {

struct TKeyFile {
  const char* Type;     // ssh-keygen type
  bool Pem;             // classic PEM layout instead of openssh-key-v1
  const char* SshType;  // key type name on the wire
};

class KeyFiles : public ::testing::TestWithParam<TKeyFile> {};

TEST_P(KeyFiles, LoadSignVerifyAndFingerprint) {
  if (FindExecutable({"/usr/bin/ssh-keygen"}).empty()) GTEST_SKIP() << "ssh-keygen is not installed";
  TempDir dir("qv-ssh-keys");
  SshKey made = MakeSshKey(dir.file("key"), GetParam().Type, GetParam().Pem);
  TCvSSHKey key = TCvSSHKey::FromPrivateKeyText(ReadTextFile(made.privatePath));
  EXPECT_TRUE(key.HasPrivate());
  EXPECT_EQ(key.KeyType(), GetParam().SshType);
  EXPECT_EQ(key.FingerprintSHA256(), made.fingerprint);

  // The public line ssh-keygen wrote describes the same key, and survives a round trip.
  TCvSSHKey pub = TCvSSHKey::FromOpenSSHLine(made.publicLine);
  EXPECT_FALSE(pub.HasPrivate());
  EXPECT_EQ(pub.Blob(), key.Blob());
  EXPECT_EQ(pub.ToOpenSSHLine(), made.publicLine);
  // "2048 MD5:c1:... comment (RSA)" and "... SHA1:base64 ..." as ssh-keygen prints them.
  for (const auto& [md, ours] :
       {std::pair<std::string, std::string>{"md5", pub.FingerprintMD5()}, {"sha1", pub.FingerprintSHA1()}}) {
    CommandResult r = RunCommand({"/usr/bin/ssh-keygen", "-l", "-E", md, "-f", made.publicPath});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(" " + ours + " "), std::string::npos) << r.output << " vs " << ours;
  }

  const std::string data = "exchange hash stand-in";
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  std::vector<std::string> algs = {key.KeyType()};
  if (key.KeyType() == "ssh-rsa") algs = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  for (const auto& alg : algs) {
    TKvBytes sig = key.Sign(alg, d, data.size());
    EXPECT_TRUE(pub.Verify(alg, d, data.size(), sig.data(), sig.size())) << alg;
    TKvBytes bad = sig;
    bad[bad.size() - 3] ^= 0x10;
    EXPECT_FALSE(pub.Verify(alg, d, data.size(), bad.data(), bad.size())) << alg;
    EXPECT_FALSE(pub.Verify(alg, d, data.size() - 1, sig.data(), sig.size())) << alg;
  }
  if (key.KeyType() == "ssh-rsa") {
    // A signature named rsa-sha2-256 is not accepted where rsa-sha2-512 was negotiated.
    TKvBytes sig = key.Sign("rsa-sha2-256", d, data.size());
    EXPECT_FALSE(pub.Verify("rsa-sha2-512", d, data.size(), sig.data(), sig.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SshKeygen, KeyFiles,
    ::testing::Values(TKeyFile{"ed25519", false, "ssh-ed25519"}, TKeyFile{"ecdsa", false, "ecdsa-sha2-nistp256"},
                      TKeyFile{"rsa", false, "ssh-rsa"}, TKeyFile{"ecdsa", true, "ecdsa-sha2-nistp256"},
                      TKeyFile{"rsa", true, "ssh-rsa"}),
    [](const auto& testCase) { return std::string(testCase.param.Type) + (testCase.param.Pem ? "_pem" : ""); });

TEST(SshKeys, MalformedInputIsRefused) {
  const char* lines[] = {
      "ssh-ed25519",
      "ssh-ed25519 AAAA",
      "ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIOeV3dk1tAVXbMVNHzy3BX8Vnj0mYrBgNp6oVW0fqZ2V",  // type mismatch
      "ssh-ed25519 !!!!",
  };
  for (const char* l : lines) EXPECT_THROW(TCvSSHKey::FromOpenSSHLine(l), ECvSSHError) << l;
  EXPECT_THROW(
      TCvSSHKey::FromPrivateKeyText("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"),
      ECvSSHError);
  EXPECT_THROW(TCvSSHKey::FromPrivateKeyText("not a key"), ECvSSHError);
}

TEST(SshKeys, StorageLooksUpByBlob) {
  TCvSSHMemoryKeyStorage s;
  TCvSSHKey k =
      TCvSSHKey::FromOpenSSHLine("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOeV3dk1tAVXbMVNHzy3BX8Vnj0mYrBgNp6oVW0fqZ2V c");
  EXPECT_FALSE(s.Contains(k.Blob()));
  s.Add(k);
  EXPECT_TRUE(s.Contains(k.Blob()));
  EXPECT_EQ(s.Count(), 1u);
  EXPECT_EQ(s.Key(0).Comment(), "c");
}

}  // namespace

namespace {

TEST(SshKeys, PassphraseProtectedOpenSSHKeys) {
  if (FindExecutable({"/usr/bin/ssh-keygen"}).empty()) GTEST_SKIP() << "ssh-keygen is not installed";
  TempDir dir("qv-ssh-keys");
  struct TCase {
    const char* Type;    // key type
    const char* Cipher;  // ssh-keygen -Z
  };
  for (TCase c : {TCase{"ed25519", "aes256-ctr"}, TCase{"ecdsa", "aes128-cbc"}, TCase{"rsa", "aes256-ctr"}}) {
    std::string path = dir.file(std::string("enc_") + c.Type);
    CommandResult r = RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", c.Type, "-N", "s3cret pass", "-Z", c.Cipher, "-a",
                                  "4", "-C", "enc", "-f", path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string text = ReadTextFile(path);
    TCvSSHKey pub = TCvSSHKey::FromOpenSSHLine(ReadTextFile(path + ".pub"));
    TCvSSHKey key = TCvSSHKey::FromPrivateKeyText(text, "s3cret pass");
    EXPECT_EQ(key.Blob(), pub.Blob()) << c.Type;
    EXPECT_EQ(key.Comment(), "enc");
    EXPECT_THROW(TCvSSHKey::FromPrivateKeyText(text, "wrong"), ECvSSHError) << c.Type;
    EXPECT_THROW(TCvSSHKey::FromPrivateKeyText(text), ECvSSHError) << c.Type;
  }
}

}  // namespace
