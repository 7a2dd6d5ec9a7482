// Re-key stress against OpenSSH's sshd: the server re-keys after every MiB ("RekeyLimit 1M") and
// the client after every few MiB of its own, while random data runs through `cat` both ways.
// Key exchanges from both sides meet mid-stream; every byte must come back unchanged.
#include "support/SshPump.h"
#include "SshdPeer.h"

#include "transport/ssh/CvSSHClient.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

using namespace qvpeers;

namespace {

struct TRekeyCase {
  const char* Name;
  const char* Cipher;  // sshd "Ciphers"
  uint64_t ClientRekeyBytes;
};

class RekeyStress : public ::testing::TestWithParam<TRekeyCase> {};

TEST_P(RekeyStress, EchoThroughCatSurvivesRepeatedKeyExchanges) {
  SshdOptions o;
  o.extraConfig = {"RekeyLimit 1M", std::string("Ciphers ") + GetParam().Cipher};
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  TCvSSHClient client;
  TCvSSHMemoryKeyStorage keys;
  keys.Add(TCvSSHKey::FromPrivateKeyText(ReadTextFile(peer.clientKey("ed25519")->privatePath)));
  client.Username = peer.user();
  client.KeyStorage = &keys;
  client.RekeyBytes = GetParam().ClientRekeyBytes;
  client.OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = true; };
  TSshPump pump(client, TSshPump::Connect(peer.port()));
  ASSERT_TRUE(SshLogin(client, pump)) << pump.Why() << "\n" << peer.logTail();

  // 8 MiB each way: enough for dozens of key exchanges, quick under AddressSanitizer.
  constexpr std::size_t kSize = 8u << 20;
  std::string input(kSize, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(input.data()), int(kSize));
  std::string output;
  output.reserve(kSize);
  bool opened = false, closed = false;
  int requestOk = -1;
  TCvSSHChannel* ch = client.OpenSessionChannel();
  ch->OnOpen = [&] { opened = true; };
  ch->OnRequestResult = [&](bool ok) { requestOk = ok ? 1 : 0; };
  ch->OnData = [&](const uint8_t* d, std::size_t n) { output.append(reinterpret_cast<const char*>(d), n); };
  ch->OnClose = [&] { closed = true; };
  ASSERT_TRUE(pump.RunUntil([&] { return opened; })) << pump.Why();
  ch->RequestExec("cat");
  ASSERT_TRUE(pump.RunUntil([&] { return requestOk >= 0; })) << pump.Why();
  ASSERT_EQ(requestOk, 1);
  const int kexBefore = client.KeyExchangeCount();
  // Fed in slices so that sending and receiving overlap with the key exchanges.
  constexpr std::size_t kSlice = 256 * 1024;
  for (std::size_t at = 0; at < kSize; at += kSlice) {
    ch->Send(reinterpret_cast<const uint8_t*>(input.data()) + at, std::min(kSlice, kSize - at));
    ASSERT_TRUE(pump.RunUntil([&] { return ch->PendingBytes() < kSlice; })) << pump.Why() << "\n" << peer.logTail();
  }
  ch->SendEof();
  ASSERT_TRUE(pump.RunUntil([&] { return closed; })) << pump.Why() << "\n" << peer.logTail();
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input) << "echoed data differs";
  // 8 MiB each way with a 1 MiB limit per direction on the server.
  EXPECT_GE(client.KeyExchangeCount() - kexBefore, 6) << "key exchanges: " << client.KeyExchangeCount();
  client.Close();
  pump.Flush();
}

INSTANTIATE_TEST_SUITE_P(Sshd, RekeyStress,
                         ::testing::Values(TRekeyCase{"ChaCha20ServerOnly", "chacha20-poly1305@openssh.com",
                                                      uint64_t(1) << 30},
                                           TRekeyCase{"AesGcmBothSides", "aes128-gcm@openssh.com", 3u << 20},
                                           TRekeyCase{"AesCtrBothSides", "aes256-ctr", 5u << 20}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

}  // namespace
