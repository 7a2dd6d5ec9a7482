// TCvSSHClient against OpenSSH's sshd on loopback: every key exchange, host key, cipher and MAC
// forced in turn, the login methods, host key refusal, channels with exec and the sftp
// subsystem, re-keying and compression.
#include "support/SshPump.h"
#include "SshdPeer.h"

#include "transport/ssh/CvSSHClient.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace qvpeers;

namespace {

// One sshd per configuration, started on first use by the tests that share it.
struct TPeerCase {
  std::string Name;                 // test label
  std::vector<std::string> Config;  // extra sshd_config lines
};

std::unique_ptr<SshdPeer> StartPeer(const std::vector<std::string>& extra, bool* skip, std::string* why) {
  SshdOptions o;
  o.extraConfig = extra;
  auto peer = std::make_unique<SshdPeer>(o);
  if (!peer->available()) {
    *skip = true;
    *why = peer->reason();
    return nullptr;
  }
  if (!peer->start()) {
    *why = peer->reason();
    return nullptr;
  }
  return peer;
}

#define START_PEER(var, extra)                \
  bool skip_ = false;                         \
  std::string why_;                           \
  auto var = StartPeer(extra, &skip_, &why_); \
  if (skip_) GTEST_SKIP() << why_;            \
  ASSERT_TRUE(var) << why_;

// Client that logs in with the peer's ed25519 key and trusts whatever host key it is shown.
struct TSession {
  TCvSSHClient Client;
  TCvSSHMemoryKeyStorage Keys;
  std::unique_ptr<TSshPump> Pump;
  std::string HostKeySeen;  // fingerprint shown to OnKeyValidate

  TSession(const SshdPeer& peer, const std::string& keyType = "ed25519") {
    Client.Username = peer.user();
    const SshKey* k = peer.clientKey(keyType);
    if (k) Keys.Add(TCvSSHKey::FromPrivateKeyText(ReadTextFile(k->privatePath)));
    Client.KeyStorage = &Keys;
    Client.OnKeyValidate = [this](const TCvSSHKey& key, bool& validate) {
      HostKeySeen = key.FingerprintSHA256();
      validate = true;
    };
    Pump = std::make_unique<TSshPump>(Client, TSshPump::Connect(peer.port()));
  }
  bool Login() { return SshLogin(Client, *Pump); }
};

// Runs a command, sends input, returns stdout; the channel ends with the command.
std::string Exec(TSession& s, const std::string& command, const std::string& input, uint32_t* exitStatus = nullptr) {
  std::string out;
  bool closed = false, opened = false, failed = false;
  int requestOk = -1;
  TCvSSHChannel* ch = s.Client.OpenSessionChannel();
  ch->OnOpen = [&] { opened = true; };
  ch->OnOpenFailed = [&](uint32_t, const std::string&) { failed = true; };
  ch->OnData = [&](const uint8_t* d, std::size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
  ch->OnClose = [&] { closed = true; };
  ch->OnRequestResult = [&](bool ok) { requestOk = ok ? 1 : 0; };
  ch->OnExitStatus = [&](uint32_t st) {
    if (exitStatus) *exitStatus = st;
  };
  EXPECT_TRUE(s.Pump->RunUntil([&] { return opened || failed; })) << s.Pump->Why();
  if (!opened) return out;
  ch->RequestExec(command);
  EXPECT_TRUE(s.Pump->RunUntil([&] { return requestOk >= 0; })) << s.Pump->Why();
  EXPECT_EQ(requestOk, 1);
  // A quick command may have ended (and its channel closed) within the reply's read.
  if (!closed) {
    if (!input.empty()) ch->Send(input);
    ch->SendEof();
  }
  EXPECT_TRUE(s.Pump->RunUntil([&] { return closed; })) << s.Pump->Why();
  return out;
}

std::string RandomText(std::size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(s.data()), int(n));
  return s;
}

// ---- one algorithm forced at a time ----

struct TForced {
  const char* Option;     // sshd option
  const char* Algorithm;  // the only value allowed
};

class ForcedAlgorithm : public ::testing::TestWithParam<TForced> {};

TEST_P(ForcedAlgorithm, LoginAndEchoWithOnlyThisAlgorithm) {
  std::vector<std::string> cfg{std::string(GetParam().Option) + " " + GetParam().Algorithm};
  if (std::string(GetParam().Option) == "MACs") cfg.push_back("Ciphers aes128-ctr");
  START_PEER(peer, cfg);
  TSession s(*peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << peer->logTail();
  const TKvSSHNegotiated& n = s.Client.Negotiated();
  std::string opt = GetParam().Option;
  if (opt == "KexAlgorithms") {
    EXPECT_EQ(n.Kex, GetParam().Algorithm);
  }
  if (opt == "HostKeyAlgorithms") {
    EXPECT_EQ(n.HostKey, GetParam().Algorithm);
  }
  if (opt == "Ciphers") {
    EXPECT_EQ(n.CipherCS, GetParam().Algorithm);
    EXPECT_EQ(n.CipherSC, GetParam().Algorithm);
  }
  if (opt == "MACs") {
    EXPECT_EQ(n.MacCS, GetParam().Algorithm);
    EXPECT_EQ(n.MacSC, GetParam().Algorithm);
  }
  EXPECT_TRUE(s.Client.StrictKex());  // OpenSSH 9.2 predates strict kex only in old builds
  EXPECT_EQ(Exec(s, "echo quillvane", ""), "quillvane\n");
}

const TForced kForced[] = {
    {"KexAlgorithms", "curve25519-sha256"},
    {"KexAlgorithms", "curve25519-sha256@libssh.org"},
    {"KexAlgorithms", "ecdh-sha2-nistp256"},
    {"KexAlgorithms", "ecdh-sha2-nistp384"},
    {"KexAlgorithms", "ecdh-sha2-nistp521"},
    {"KexAlgorithms", "diffie-hellman-group-exchange-sha256"},
    {"KexAlgorithms", "diffie-hellman-group-exchange-sha1"},
    {"KexAlgorithms", "diffie-hellman-group14-sha256"},
    {"KexAlgorithms", "diffie-hellman-group16-sha512"},
    {"KexAlgorithms", "diffie-hellman-group18-sha512"},
    {"KexAlgorithms", "diffie-hellman-group14-sha1"},
    {"KexAlgorithms", "diffie-hellman-group1-sha1"},
    {"HostKeyAlgorithms", "ssh-ed25519"},
    {"HostKeyAlgorithms", "ecdsa-sha2-nistp256"},
    {"HostKeyAlgorithms", "rsa-sha2-512"},
    {"HostKeyAlgorithms", "rsa-sha2-256"},
    {"HostKeyAlgorithms", "ssh-rsa"},
    {"Ciphers", "chacha20-poly1305@openssh.com"},
    {"Ciphers", "aes128-gcm@openssh.com"},
    {"Ciphers", "aes256-gcm@openssh.com"},
    {"Ciphers", "aes128-ctr"},
    {"Ciphers", "aes192-ctr"},
    {"Ciphers", "aes256-ctr"},
    {"Ciphers", "aes128-cbc"},
    {"Ciphers", "aes192-cbc"},
    {"Ciphers", "aes256-cbc"},
    {"Ciphers", "3des-cbc"},
    {"MACs", "hmac-sha2-256-etm@openssh.com"},
    {"MACs", "hmac-sha2-512-etm@openssh.com"},
    {"MACs", "hmac-sha1-etm@openssh.com"},
    {"MACs", "hmac-sha2-256"},
    {"MACs", "hmac-sha2-512"},
    {"MACs", "hmac-sha1"},
    {"MACs", "hmac-sha1-96"},
    {"MACs", "hmac-md5"},
    {"MACs", "hmac-md5-96"},
};

INSTANTIATE_TEST_SUITE_P(Sshd, ForcedAlgorithm, ::testing::ValuesIn(kForced), [](const auto& testCase) {
  std::string n = std::string(testCase.param.Option) + "_" + testCase.param.Algorithm;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// ---- defaults, channels, transfer ----

TEST(SshClientPeer, DefaultsNegotiateModernAlgorithmsAndReportTheServer) {
  START_PEER(peer, {});
  TSession s(*peer);
  std::vector<std::string> serverKex;
  s.Client.OnKexInitReceived = [&](const TKvSSHKexInitLists& l) { serverKex = l.Kex; };
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << peer->logTail();
  EXPECT_EQ(s.Client.Negotiated().Kex, "curve25519-sha256");
  EXPECT_EQ(s.Client.Negotiated().HostKey, "ssh-ed25519");
  EXPECT_EQ(s.Client.Negotiated().CipherCS, "chacha20-poly1305@openssh.com");
  EXPECT_EQ(s.Client.Negotiated().CompressionCS, "none");
  EXPECT_EQ(s.Client.KexAlgorithm(), s.Client.Algorithms.Kex.IndexOf("curve25519-sha256"));
  EXPECT_EQ(s.Client.ServerSoftwareName().rfind("OpenSSH_", 0), 0u);
  EXPECT_FALSE(serverKex.empty());
  EXPECT_EQ(s.HostKeySeen, peer->hostKey("ed25519")->fingerprint);
  EXPECT_GT(s.Client.TotalBytesSent(), 0u);
  EXPECT_GT(s.Client.TotalBytesReceived(), 0u);
  EXPECT_FALSE(s.Client.ServerSigAlgs().empty());
}

TEST(SshClientPeer, CatRoundTripOfFourMebibytes) {
  START_PEER(peer, {});
  TSession s(*peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  std::string data = RandomText(4 << 20);
  uint32_t status = 99;
  EXPECT_TRUE(Exec(s, "cat", data, &status) == data);
  EXPECT_EQ(status, 0u);
  EXPECT_GT(s.Client.TotalBytesReceived(), uint64_t(4 << 20));
}

TEST(SshClientPeer, RekeysByVolumeAndOnRequestWhileDataFlows) {
  START_PEER(peer, {});
  TSession s(*peer);
  s.Client.RekeyBytes = 512 * 1024;
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  std::string data = RandomText(3 << 20);
  EXPECT_TRUE(Exec(s, "cat", data) == data);
  int afterVolume = s.Client.KeyExchangeCount();
  EXPECT_GE(afterVolume, 5);
  s.Client.Rekey();
  EXPECT_EQ(Exec(s, "echo again", ""), "again\n");
  EXPECT_GT(s.Client.KeyExchangeCount(), afterVolume);
}

TEST(SshClientPeer, ServerInitiatedRekey) {
  START_PEER(peer, {"RekeyLimit 256K"});
  TSession s(*peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  std::string data = RandomText(2 << 20);
  EXPECT_TRUE(Exec(s, "cat", data) == data);
  EXPECT_GE(s.Client.KeyExchangeCount(), 4);
}

TEST(SshClientPeer, CompressionWhenForcedWithDelayedZlib) {
  START_PEER(peer, {"Compression yes"});
  TSession s(*peer);
  s.Client.Algorithms.ForceCompression = true;
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << peer->logTail();
  EXPECT_EQ(s.Client.Negotiated().CompressionCS, "zlib@openssh.com");
  std::string text(1 << 20, 'q');
  EXPECT_TRUE(Exec(s, "cat", text) == text);
  EXPECT_LT(s.Client.TotalBytesReceived(), uint64_t(200000));
}

TEST(SshClientPeer, SftpSubsystemAnswersInit) {
  START_PEER(peer, {});
  TSession s(*peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  TCvSSHChannel* ch = s.Client.OpenSessionChannel();
  bool opened = false;
  int ok = -1;
  std::string in;
  ch->OnOpen = [&] { opened = true; };
  ch->OnRequestResult = [&](bool r) { ok = r; };
  ch->OnData = [&](const uint8_t* d, std::size_t n) { in.append(reinterpret_cast<const char*>(d), n); };
  ASSERT_TRUE(s.Pump->RunUntil([&] { return opened; }));
  EXPECT_EQ(ch->RemoteMaxPacket() > 0, true);
  ch->RequestSubsystem("sftp");
  ASSERT_TRUE(s.Pump->RunUntil([&] { return ok >= 0; }));
  ASSERT_EQ(ok, 1);
  // SSH_FXP_INIT version 3: uint32 length 5, byte 1, uint32 3.
  const uint8_t init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
  ch->Send(init, sizeof init);
  ASSERT_TRUE(s.Pump->RunUntil([&] { return in.size() >= 9; }));
  EXPECT_EQ(uint8_t(in[4]), 2);  // SSH_FXP_VERSION
  EXPECT_EQ(uint8_t(in[8]), 3);
}

// ---- user authentication ----

struct TKeyLogin {
  const char* KeyType;   // fixture key type
  const char* Expected;  // key kind in the server's "Accepted publickey" log line
};

class KeyLogin : public ::testing::TestWithParam<TKeyLogin> {};

TEST_P(KeyLogin, PublicKeyLoginWithOpenSSHKeyFile) {
  START_PEER(peer, {});
  TSession s(*peer, GetParam().KeyType);
  std::vector<std::pair<uint32_t, std::string>> attempts;
  s.Client.OnAuthenticationAttempt = [&](uint32_t t, const std::string& p) { attempts.push_back({t, p}); };
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << peer->logTail();
  // The server lists keyboard-interactive (without a PAM device it fails at once), then the key.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].first, uint32_t(SSH_AUTH_TYPE_KEYBOARD));
  EXPECT_EQ(attempts[1].first, uint32_t(SSH_AUTH_TYPE_PUBLICKEY));
  EXPECT_EQ(attempts[1].second, peer->clientKey(GetParam().KeyType)->fingerprint);
  // sshd's monitor may write its log line after the success reply has reached us.
  const std::string accepted = std::string("Accepted publickey for ") + peer->user();
  for (int i = 0; i < 200 && peer->logTail(65536).find(accepted) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(peer->logTail(65536).find(accepted), std::string::npos);
  EXPECT_NE(peer->logTail(65536).find(std::string("ssh2: ") + GetParam().Expected), std::string::npos)
      << peer->logTail();
  // sshd 8.8 and later refuse "ssh-rsa" signatures by default: an RSA login proves rsa-sha2-*,
  // chosen from the server-sig-algs list.
  if (std::string(GetParam().KeyType) == "rsa") {
    const auto& algs = s.Client.ServerSigAlgs();
    EXPECT_NE(std::find(algs.begin(), algs.end(), "rsa-sha2-512"), algs.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Sshd, KeyLogin,
                         ::testing::Values(TKeyLogin{"ed25519", "ED25519"}, TKeyLogin{"ecdsa", "ECDSA"},
                                           TKeyLogin{"rsa", "RSA"}),
                         [](const auto& testCase) { return std::string(testCase.param.KeyType); });

TEST(SshClientPeer, PasswordAfterKeyboardInteractiveWithEvents) {
  START_PEER(peer, {});
  if (!peer->passwordAvailable()) GTEST_SKIP() << peer->passwordNote();
  TSession s(*peer, "none");  // no key
  s.Client.Password = peer->password().c_str();
  uint32_t supported = 0;
  std::vector<uint32_t> attempts;
  bool success = false;
  s.Client.OnAuthenticationStart = [&](uint32_t bits) { supported = bits; };
  s.Client.OnAuthenticationAttempt = [&](uint32_t t, const std::string&) { attempts.push_back(t); };
  s.Client.OnAuthenticationSuccess = [&] { success = true; };
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << peer->logTail();
  EXPECT_TRUE(supported & SSH_AUTH_TYPE_PASSWORD);
  EXPECT_TRUE(supported & SSH_AUTH_TYPE_PUBLICKEY);
  EXPECT_EQ(attempts, (std::vector<uint32_t>{SSH_AUTH_TYPE_KEYBOARD, SSH_AUTH_TYPE_PASSWORD}));
  EXPECT_TRUE(success);
}

TEST(SshClientPeer, WrongPasswordIsTriedOnceThenNoMoreMethods) {
  START_PEER(peer, {});
  if (!peer->passwordAvailable()) GTEST_SKIP() << peer->passwordNote();
  TSession s(*peer, "none");
  s.Client.Password = "not-the-password";
  std::vector<uint32_t> attempts, failures;
  int errorCode = 0;
  s.Client.OnAuthenticationAttempt = [&](uint32_t t, const std::string&) { attempts.push_back(t); };
  s.Client.OnAuthenticationFailed = [&](uint32_t t) { failures.push_back(t); };
  s.Client.OnError = [&](int c) { errorCode = c; };
  try {
    s.Login();
    ADD_FAILURE() << "login succeeded";
  } catch (const ECvSSHError& e) {
    EXPECT_EQ(e.ErrorCode, 114);
    EXPECT_STREQ(e.what(), "No more authentication methods available");
  }
  EXPECT_EQ(errorCode, 114);
  EXPECT_EQ(attempts, (std::vector<uint32_t>{SSH_AUTH_TYPE_KEYBOARD, SSH_AUTH_TYPE_PASSWORD}));
  EXPECT_EQ(failures, (std::vector<uint32_t>{SSH_AUTH_TYPE_KEYBOARD, SSH_AUTH_TYPE_PASSWORD}));
}

// ---- host key validation ----

TEST(SshClientPeer, RefusedHostKeyEndsWith109) {
  START_PEER(peer, {});
  TSession s(*peer);
  s.Client.OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = false; };
  try {
    s.Login();
    ADD_FAILURE() << "login succeeded";
  } catch (const ECvSSHError& e) {
    EXPECT_EQ(e.ErrorCode, 109);
    EXPECT_STREQ(e.what(), "Host key not verifiable");
  }
  EXPECT_EQ(s.Client.State(), TKvSSHState::ssDisconnected);
}

TEST(SshClientPeer, TrustedKeyIsAcceptedWithoutAskingAndOthersAreRefused) {
  START_PEER(peer, {});
  TCvSSHMemoryKeyStorage trusted;
  trusted.Add(TCvSSHKey::FromOpenSSHLine(peer->hostKey("ed25519")->publicLine));
  {
    TSession s(*peer);
    bool asked = false;
    s.Client.OnKeyValidate = [&](const TCvSSHKey&, bool& v) { asked = v = true; };
    s.Client.TrustedKeys = &trusted;
    ASSERT_TRUE(s.Login()) << s.Pump->Why();
    EXPECT_FALSE(asked);
  }
  {
    // The server shows its ECDSA key, which is not in the trusted set and no handler is set.
    TSession s(*peer);
    s.Client.OnKeyValidate = nullptr;
    s.Client.TrustedKeys = &trusted;
    s.Client.Algorithms.HostKey.Enable("ssh-ed25519", false);
    EXPECT_THROW(
        {
          try {
            s.Login();
          } catch (const ECvSSHError& e) {
            EXPECT_EQ(e.ErrorCode, 109);
            throw;
          }
        },
        ECvSSHError);
  }
}

}  // namespace

namespace {

// ---- receive window ----

TEST(SshClientPeer, ReceiveWindowIsAdjustedOnceBelowTheMinimum) {
  START_PEER(peer, {});
  TSession s(*peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  struct TCase {
    int Bytes;        // data the command writes on a fresh channel (initial window 32768)
    uint32_t Window;  // receive window afterwards
  };
  for (TCase c : {TCase{30720, 2048}, TCase{30721, 2047 + 2048000}}) {
    TCvSSHChannel* ch = s.Client.OpenSessionChannel();
    bool opened = false, closed = false;
    int ok = -1;
    std::size_t got = 0;
    uint32_t window = 0;
    ch->OnOpen = [&] { opened = true; };
    ch->OnRequestResult = [&](bool r) { ok = r; };
    ch->OnData = [&](const uint8_t*, std::size_t n) { got += n; };
    // The channel object goes away with the close; read the window while it exists.
    ch->OnEof = [&, ch] { window = ch->LocalWindow(); };
    ch->OnClose = [&] { closed = true; };
    ASSERT_TRUE(s.Pump->RunUntil([&] { return opened; }));
    EXPECT_EQ(ch->LocalWindow(), 32768u);
    ch->RequestExec("head -c " + std::to_string(c.Bytes) + " /dev/zero");
    ASSERT_TRUE(s.Pump->RunUntil([&] { return closed; })) << s.Pump->Why();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(got, std::size_t(c.Bytes));
    EXPECT_EQ(window, c.Window) << c.Bytes;
  }
}

// The window of the fast SFTP tuning: 32 MiB added each time, refilled when half of it is used.
// A fresh channel starts at 32768, so the first packet already brings it below the minimum; the
// next refill comes only once 16 MiB more arrived.
TEST(SshClientPeer, AWideReceiveWindowIsRefilledWhenHalfUsed) {
  START_PEER(peer, {});
  TSession s(*peer);
  constexpr uint32_t kWide = 32u << 20;
  s.Client.DefaultWindowSize = kWide;
  s.Client.MinWindowSize = kWide / 2;
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  struct TCase {
    uint32_t Bytes;  // data the command writes on a fresh channel
    int Refills;     // window adjustments it takes
  };
  for (TCase c : {TCase{8u << 20, 1}, TCase{(16u << 20) + 32768, 1}, TCase{20u << 20, 2}}) {
    TCvSSHChannel* ch = s.Client.OpenSessionChannel();
    bool opened = false, closed = false;
    std::size_t got = 0;
    uint32_t window = 0;
    ch->OnOpen = [&] { opened = true; };
    ch->OnData = [&](const uint8_t*, std::size_t n) { got += n; };
    ch->OnEof = [&, ch] { window = ch->LocalWindow(); };
    ch->OnClose = [&] { closed = true; };
    ASSERT_TRUE(s.Pump->RunUntil([&] { return opened; }));
    ch->RequestExec("head -c " + std::to_string(c.Bytes) + " /dev/zero");
    ASSERT_TRUE(s.Pump->RunUntil([&] { return closed; })) << s.Pump->Why();
    EXPECT_EQ(got, std::size_t(c.Bytes));
    EXPECT_EQ(window, 32768u + uint32_t(c.Refills) * kWide - c.Bytes) << c.Bytes;
  }
}

// ---- the original three SHA-1 key exchanges alone ----

TEST(SshClientPeer, OnlySha1KeyExchangesCannotReachCurrentOpenSSH) {
  START_PEER(peer, {});
  TSession s(*peer);
  auto& kex = s.Client.Algorithms.Kex;
  for (std::size_t i = 0; i < kex.Enabled.size(); ++i) kex.Enabled[i] = false;
  for (const char* n :
       {"diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1"})
    kex.Enable(n);
  try {
    s.Login();
    ADD_FAILURE() << "connected";
  } catch (const ECvSSHError& e) {
    EXPECT_EQ(e.ErrorCode, 7);
  }
}

}  // namespace

namespace {

TEST(SshClientPeer, DsaHostKey) {
  SshdOptions o;
  o.hostKeyTypes = {"dsa"};
  o.extraConfig = {"HostKeyAlgorithms ssh-dss"};
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  if (!peer.start()) GTEST_SKIP() << "sshd does not run with a DSA host key here: " << peer.reason();
  TSession s(peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << peer.logTail();
  EXPECT_EQ(s.Client.Negotiated().HostKey, "ssh-dss");
  EXPECT_EQ(s.HostKeySeen, peer.hostKey("dsa")->fingerprint);
}

}  // namespace

namespace {

// The server may close a channel within the same read that brought the owner's awaited reply;
// the owner's next calls on the channel must then be harmless.
TEST(SshClientPeer, ClosedChannelPointerStaysSafeToUse) {
  START_PEER(peer, {});
  TSession s(*peer);
  ASSERT_TRUE(s.Login()) << s.Pump->Why();
  TCvSSHChannel* ch = s.Client.OpenSessionChannel();
  bool opened = false, closed = false;
  ch->OnOpen = [&] { opened = true; };
  ch->OnClose = [&] { closed = true; };
  ASSERT_TRUE(s.Pump->RunUntil([&] { return opened; }));
  ch->RequestExec("true");
  ASSERT_TRUE(s.Pump->RunUntil([&] { return closed; })) << s.Pump->Why();
  EXPECT_EQ(ch->State(), TKvSSHChannelState::csClosed);
  ch->SendEof();
  ch->Close();
  EXPECT_THROW(ch->Send("late"), ECvSSHError);
  EXPECT_THROW(ch->RequestExec("true"), ECvSSHError);
  // The connection is unharmed and carries the next channel.
  EXPECT_EQ(Exec(s, "echo again", ""), "again\n");
}

}  // namespace
