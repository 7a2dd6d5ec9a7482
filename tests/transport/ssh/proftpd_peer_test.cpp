// TCvSSHClient against ProFTPD's mod_sftp on loopback: password and key logins, then the "sftp"
// subsystem answering an SSH_FXP_INIT with its VERSION.
#include "support/SshPump.h"
#include "ProftpdPeer.h"

#include "transport/ssh/CvSSHClient.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qvpeers;

namespace {

// An empty KeyType selects a password login; otherwise the peer's client key of that type is used.
struct TModSftpCase {
  const char* Name;
  const char* KeyType;  // "" for a password login
};

class ModSftpLogin : public ::testing::TestWithParam<TModSftpCase> {};

// Reads a big-endian uint32 at offset at; each char goes through uint8_t so bytes of 0x80 and
// above do not sign-extend.
uint32_t Be32(const std::string& s, std::size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

TEST_P(ModSftpLogin, SftpSubsystemAnswersInitWithVersion) {
  ProftpdSftpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  TCvSSHClient client;
  TCvSSHMemoryKeyStorage keys;
  const std::string keyType = GetParam().KeyType;
  client.Username = peer.user();
  if (keyType.empty()) {
    client.Password = peer.password().c_str();
  } else {
    const SshKey* k = peer.clientKey(keyType);
    ASSERT_NE(k, nullptr);
    keys.Add(TCvSSHKey::FromPrivateKeyText(ReadTextFile(k->privatePath)));
    // With a wrong password only the public-key method can log in, which the check on the last
    // attempt confirms.
    client.Password = "not-the-password";  // a key login must not need it
  }
  client.KeyStorage = &keys;
  std::string hostKeyType;
  // Any host key is accepted; only its type is recorded, to show the callback ran.
  client.OnKeyValidate = [&](const TCvSSHKey& key, bool& validate) {
    hostKeyType = key.KeyType();
    validate = true;
  };
  std::vector<uint32_t> attempts;
  client.OnAuthenticationAttempt = [&](uint32_t t, const std::string&) { attempts.push_back(t); };
  TSshPump pump(client, TSshPump::Connect(peer.port()));
  ASSERT_TRUE(SshLogin(client, pump)) << pump.Why() << "\n" << peer.logs();
  EXPECT_EQ(client.ServerIdentification().rfind("SSH-2.0-", 0), 0u) << client.ServerIdentification();
  EXPECT_FALSE(hostKeyType.empty());
  ASSERT_FALSE(attempts.empty());
  // The final authentication attempt must use the method this case chose.
  EXPECT_EQ(attempts.back(), keyType.empty() ? uint32_t(SSH_AUTH_TYPE_PASSWORD) : uint32_t(SSH_AUTH_TYPE_PUBLICKEY));

  TCvSSHChannel* ch = client.OpenSessionChannel();
  bool opened = false, failed = false;
  int requestOk = -1;
  std::string in;
  ch->OnOpen = [&] { opened = true; };
  ch->OnOpenFailed = [&](uint32_t, const std::string&) { failed = true; };
  ch->OnRequestResult = [&](bool ok) { requestOk = ok ? 1 : 0; };
  ch->OnData = [&](const uint8_t* d, std::size_t n) { in.append(reinterpret_cast<const char*>(d), n); };
  ASSERT_TRUE(pump.RunUntil([&] { return opened || failed; })) << pump.Why();
  ASSERT_TRUE(opened) << peer.logs();
  ch->RequestSubsystem("sftp");
  ASSERT_TRUE(pump.RunUntil([&] { return requestOk >= 0; })) << pump.Why();
  ASSERT_EQ(requestOk, 1) << peer.logs();
  // SSH_FXP_INIT, version 3
  const uint8_t init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
  ch->Send(init, sizeof init);
  // Waits for a whole SFTP packet: the 4-byte length and then that many bytes.
  ASSERT_TRUE(pump.RunUntil([&] { return in.size() >= 4 && in.size() >= 4 + Be32(in, 0); })) << pump.Why();
  ASSERT_GE(in.size(), 9u);
  // The reply's type byte sits at offset 4 and its version at offset 5; 9 bytes is the least that
  // holds both.
  EXPECT_EQ(uint8_t(in[4]), 2) << "SSH_FXP_VERSION";
  EXPECT_EQ(Be32(in, 5), 3u);
  ch->Close();
  client.Close();
  pump.Flush();
}

INSTANTIATE_TEST_SUITE_P(Proftpd, ModSftpLogin,
                         ::testing::Values(TModSftpCase{"Password", ""}, TModSftpCase{"Ed25519Key", "ed25519"},
                                           TModSftpCase{"EcdsaKey", "ecdsa"}, TModSftpCase{"RsaKey", "rsa"}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

}  // namespace
