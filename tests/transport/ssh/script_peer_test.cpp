// TCvSSHClient against a scripted paramiko server: the offers the client puts on the wire for
// legacy server identifications, the line ending of its identification, and keyboard-interactive
// with one or several prompts, partial success, banners and a wrong answer.
#include "support/ScriptServer.h"
#include "support/SshPump.h"

#include "transport/ssh/CvSSHClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Declares the server in the enclosing scope. A missing interpreter, paramiko or ssh-keygen skips
// the test instead of failing it. A failed Start stops the test through ASSERT_TRUE, so the macro
// only works inside a void test body.
#define START_SCRIPT(var, options)                    \
  TScriptServer var(options);                         \
  if (!var.Available()) GTEST_SKIP() << var.Reason(); \
  ASSERT_TRUE(var.Start()) << var.Reason();

// One client wired to recording handlers, plus a pump over a new loopback connection. The
// constructor connects to server.Port(), so the server must already have started.
struct TScriptSession {
  TCvSSHClient Client;
  std::unique_ptr<TSshPump> Pump;
  TKvSSHKexInitLists ServerLists;  // as OnKexInitReceived showed them
  // Method codes that the attempt and failure events reported, in the order they fired.
  std::vector<uint32_t> Attempts, Failures;
  // Last code passed to OnError; 0 while no error has been reported.
  int ErrorCode = 0;

  TScriptSession(const TScriptServer& server, const std::string& password) {
    Client.Username = "quill";
    Client.Password = password.c_str();
    // Every host key is accepted, because the script server is given a newly generated key on each
    // Start.
    Client.OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = true; };
    Client.OnKexInitReceived = [this](const TKvSSHKexInitLists& l) { ServerLists = l; };
    Client.OnAuthenticationAttempt = [this](uint32_t t, const std::string&) { Attempts.push_back(t); };
    Client.OnAuthenticationFailed = [this](uint32_t t) { Failures.push_back(t); };
    Client.OnError = [this](int c) { ErrorCode = c; };
    Pump = std::make_unique<TSshPump>(Client, TSshPump::Connect(server.Port()));
  }
  bool Login() { return SshLogin(Client, *Pump); }
};

// Returns the names as a set, without the ext-info and strict-kex marker names, so comparisons
// ignore order and markers. Example: {"curve25519-sha256", kSSHExtInfoClient} gives
// {"curve25519-sha256"}.
std::set<std::string> WithoutMarkers(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names)
    if (n != kSSHExtInfoClient && n != kSSHStrictKexClient) out.insert(n);
  return out;
}

// Keeps the expected names that also appear in the server's list, which is what the client should
// offer after trimming. Example: expected {"ssh-rsa", "ssh-dss"} against server ["ssh-rsa",
// "ssh-ed25519"] gives {"ssh-rsa"}.
std::set<std::string> Common(const std::set<std::string>& expected, const std::vector<std::string>& server) {
  std::set<std::string> out;
  for (const auto& n : expected)
    if (std::find(server.begin(), server.end(), n) != server.end()) out.insert(n);
  return out;
}

// ---- offers on the wire per server identification ----

struct TOfferCase {
  // Used as the suffix of the generated test name.
  const char* Name;
  const char* Ident;
  // Whether the server ends its identification with LF alone; the client is expected to mirror it.
  bool LfOnly;
  std::set<std::string> Kex, HostKey, Cipher, Mac;  // what the rules leave enabled (before trimming)
};

// Enabled lists shared by the legacy identifications; the mod_sftp 0.9.7 and 0.9.9 cases extend
// them with Plus.
const std::set<std::string> kRuleAKex{"diffie-hellman-group1-sha1"};
const std::set<std::string> kRuleAHostKey{"ssh-rsa", "ssh-dss"};
const std::set<std::string> kRuleACipher{"des-cbc", "3des-cbc"};
const std::set<std::string> kRuleAMac{"hmac-sha1", "hmac-md5"};

// Takes a by value, so the shared constants stay unchanged, and returns the union.
std::set<std::string> Plus(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class LegacyOffer : public ::testing::TestWithParam<TOfferCase> {};

TEST_P(LegacyOffer, KexInitOnTheWireFollowsTheServerRules) {
  const TOfferCase& c = GetParam();
  TScriptServerOptions o;
  o.Ident = c.Ident;
  o.LfOnly = c.LfOnly;
  o.Mode = "password";
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << server.LogTail();
  // Nothing pumps the socket after this point, so Flush sends whatever Close queued.
  s.Client.Close();
  s.Pump->Flush();

  const TScriptRecord rec = server.Record();
  // For example, a server ident ending in LF alone makes the expected client ident end in "\n"
  // rather than "\r\n".
  EXPECT_EQ(rec.Ident, std::string("SSH-2.0-Quillvane.Transfer") + (c.LfOnly ? "\n" : "\r\n"));
  // Asserted rather than expected, because a record without a KEXINIT line would make the .at()
  // calls below throw.
  ASSERT_EQ(rec.KexInit.count("kex"), 1u) << server.LogTail();
  EXPECT_EQ(WithoutMarkers(rec.KexInit.at("kex")), Common(c.Kex, s.ServerLists.Kex));
  EXPECT_EQ(WithoutMarkers(rec.KexInit.at("hostkey")), Common(c.HostKey, s.ServerLists.HostKey));
  // Both directions are checked against the server's client-to-server lists, so the script server
  // must offer the same lists both ways.
  for (const char* f : {"cipher_cs", "cipher_sc"})
    EXPECT_EQ(WithoutMarkers(rec.KexInit.at(f)), Common(c.Cipher, s.ServerLists.CipherCS)) << f;
  for (const char* f : {"mac_cs", "mac_sc"})
    EXPECT_EQ(WithoutMarkers(rec.KexInit.at(f)), Common(c.Mac, s.ServerLists.MacCS)) << f;
  // Every family kept something the server accepts, so the login above ran over it.
  EXPECT_TRUE(c.Cipher.count(s.Client.Negotiated().CipherCS)) << s.Client.Negotiated().CipherCS;
  // The negotiated kex must come from the expected set as well, which proves the trimmed offer was
  // usable.
  EXPECT_TRUE(c.Kex.count(s.Client.Negotiated().Kex)) << s.Client.Negotiated().Kex;
}

// Default kex list, used where no identification rule applies; Common still trims it to what
// paramiko offers.
const std::set<std::string> kDefaultKex{"diffie-hellman-group14-sha1",
                                        "diffie-hellman-group1-sha1",
                                        "diffie-hellman-group-exchange-sha1",
                                        "curve25519-sha256",
                                        "curve25519-sha256@libssh.org",
                                        "ecdh-sha2-nistp256",
                                        "ecdh-sha2-nistp384",
                                        "ecdh-sha2-nistp521",
                                        "diffie-hellman-group-exchange-sha256",
                                        "diffie-hellman-group16-sha512",
                                        "diffie-hellman-group18-sha512",
                                        "diffie-hellman-group14-sha256"};

// The name lambda turns each case's Name into the test name; ModSftp096 and CurrentLfOnly also
// cover the LF-only identification.
INSTANTIATE_TEST_SUITE_P(
    Paramiko, LegacyOffer,
    ::testing::Values(
        TOfferCase{"OpenSSH34", "SSH-2.0-OpenSSH_3.4p1", false, kRuleAKex, kRuleAHostKey, kRuleACipher, kRuleAMac},
        TOfferCase{"ModSftp099", "SSH-2.0-mod_sftp/0.9.9", false, Plus(kRuleAKex, {"diffie-hellman-group14-sha1"}),
                   kRuleAHostKey, Plus(kRuleACipher, {"aes128-cbc", "aes256-cbc", "aes128-ctr", "aes256-ctr"}),
                   kRuleAMac},
        TOfferCase{"ModSftp097", "SSH-2.0-mod_sftp/0.9.7", false, Plus(kRuleAKex, {"diffie-hellman-group14-sha1"}),
                   kRuleAHostKey, Plus(kRuleACipher, {"aes128-cbc", "aes256-cbc"}), kRuleAMac},
        TOfferCase{"ModSftp096", "SSH-2.0-mod_sftp/0.9.6", true, kRuleAKex, kRuleAHostKey, kRuleACipher, kRuleAMac},
        // Current software: no rule applies; the defaults (with the modern methods) stay.
        TOfferCase{"CurrentLfOnly",
                   "SSH-2.0-OpenSSH_9.2p1",
                   true,
                   kDefaultKex,
                   {"ssh-rsa", "ssh-dss", "rsa-sha2-256", "rsa-sha2-512"},
                   {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"},
                   {"hmac-sha2-256", "hmac-sha2-512", "hmac-sha1", "hmac-md5", "hmac-sha1-96", "hmac-md5-96",
                    "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com"}}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// The offer on the wire is the offer builder's, trimmed to the server's lists in our order; the
// three SHA-1 methods keep the order that equal priorities get.
TEST(SshScriptPeer, OfferOnTheWireKeepsTheClientOrder) {
  TScriptServerOptions o;
  o.Mode = "password";
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << server.LogTail();
  const TScriptRecord rec = server.Record();
  // Builds the expected offer through the same builder and trimming as the client, so the vector
  // comparisons below check order as well as content.
  TKvSSHKexInitLists expected = BuildOffer(TKvSSHAlgorithmSettings::Defaults());
  TrimOffer(expected, s.ServerLists);
  EXPECT_EQ(rec.KexInit.at("kex"), expected.Kex);
  EXPECT_EQ(rec.KexInit.at("hostkey"), expected.HostKey);
  EXPECT_EQ(rec.KexInit.at("cipher_cs"), expected.CipherCS);
  EXPECT_EQ(rec.KexInit.at("mac_sc"), expected.MacSC);
  EXPECT_EQ(rec.KexInit.at("comp_cs"), expected.CompressionCS);
  const auto& kex = rec.KexInit.at("kex");
  // Index of a name in the kex list, or kex.size() when it is absent.
  auto at = [&](const char* n) { return std::find(kex.begin(), kex.end(), n) - kex.begin(); };
  // The chain also proves presence. If group14-sha1 were missing, its index would be kex.size()
  // and no later index could be larger. The last check fails when group-exchange-sha1 is missing.
  EXPECT_LT(at("diffie-hellman-group14-sha1"), at("diffie-hellman-group1-sha1"));
  EXPECT_LT(at("diffie-hellman-group1-sha1"), at("diffie-hellman-group-exchange-sha1"));
  EXPECT_LT(at("diffie-hellman-group-exchange-sha1"), std::ptrdiff_t(kex.size()));
}

// ---- keyboard-interactive ----

TEST(SshScriptPeer, SinglePromptWithoutHandlerIsAnsweredWithThePassword) {
  // Default options: kbd-single mode with the default identification.
  TScriptServerOptions o;
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << server.LogTail();
  const TScriptRecord rec = server.Record();
  // The server sees a "none" probe first, but the client raises its attempt event only for
  // keyboard-interactive.
  EXPECT_EQ(rec.Attempts, (std::vector<std::string>{"none", "keyboard-interactive"}));
  // One round holding one answer: the session password, because no keyboard handler is set.
  EXPECT_EQ(rec.Responses, (std::vector<std::vector<std::string>>{{o.Password}}));
  EXPECT_EQ(s.Attempts, (std::vector<uint32_t>{SSH_AUTH_TYPE_KEYBOARD}));
}

TEST(SshScriptPeer, SeveralPromptsGoToTheHandlerRoundByRound) {
  TScriptServerOptions o;
  o.Mode = "kbd-multi";
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  std::vector<std::vector<std::string>> promptsSeen;
  std::vector<std::vector<bool>> echoSeen;
  // Called once per round. The script's second round has no prompts and still needs an (empty)
  // response list.
  s.Client.OnAuthenticationKeyboard = [&](const std::vector<std::string>& prompts, const std::vector<bool>& echo,
                                          std::vector<std::string>& responses) {
    promptsSeen.push_back(prompts);
    echoSeen.push_back(echo);
    // Answers by prompt text: "Code: " gets the code, every other prompt gets the password.
    for (const auto& p : prompts) responses.push_back(p == "Code: " ? "1234" : o.Password);
  };
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << server.LogTail();
  // The second round's empty prompt list still reaches the handler, and the server records an
  // empty response for it.
  EXPECT_EQ(promptsSeen, (std::vector<std::vector<std::string>>{{"Code: ", "Password: "}, {}}));
  EXPECT_EQ(echoSeen, (std::vector<std::vector<bool>>{{true, false}, {}}));
  EXPECT_EQ(server.Record().Responses, (std::vector<std::vector<std::string>>{{"1234", o.Password}, {}}));
}

TEST(SshScriptPeer, PartialSuccessMovesOnWithoutAFailure) {
  TScriptServerOptions o;
  o.Mode = "partial";
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << server.LogTail();
  EXPECT_EQ(server.Record().Attempts, (std::vector<std::string>{"none", "keyboard-interactive", "password"}));
  // The keyboard-interactive attempt ends in partial success, so the client goes on to password
  // without raising a failure event.
  EXPECT_EQ(s.Attempts, (std::vector<uint32_t>{SSH_AUTH_TYPE_KEYBOARD, SSH_AUTH_TYPE_PASSWORD}));
  EXPECT_TRUE(s.Failures.empty());
}

// A server that answers every password and keyboard-interactive attempt with "partial success"
// for ever: each attempt counts against AuthAttempts, so the client gives up with 114 after
// AuthAttempts tries of each method instead of looping.
class PartialForever : public ::testing::TestWithParam<int> {};

TEST_P(PartialForever, CountsAgainstAuthAttemptsAndEnds) {
  TScriptServerOptions o;
  o.Mode = "partial-forever";
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  // Parameter 1 or 3, from the instantiation below.
  s.Client.AuthAttempts = GetParam();
  try {
    s.Login();
    // ADD_FAILURE rather than FAIL, so the checks after the try block still run.
    ADD_FAILURE() << "login succeeded";
  } catch (const ECvSSHError& e) {
    EXPECT_EQ(e.ErrorCode, 114) << e.what();
  }
  // The same code also reaches OnError, not only the exception.
  EXPECT_EQ(s.ErrorCode, 114);
  const auto attempts = server.Record().Attempts;
  const auto tries = [&](const char* m) { return std::count(attempts.begin(), attempts.end(), std::string(m)); };
  // With AuthAttempts 3, the record holds three "password" and three "keyboard-interactive"
  // entries, each counted against the limit.
  EXPECT_EQ(tries("password"), GetParam());
  EXPECT_EQ(tries("keyboard-interactive"), GetParam());
  EXPECT_TRUE(s.Failures.empty()) << "a partial success is no failure event";
}

INSTANTIATE_TEST_SUITE_P(Attempts, PartialForever, ::testing::Values(1, 3));

TEST(SshScriptPeer, BannerReachesTheHandlerBeforeLogin) {
  TScriptServerOptions o;
  o.Mode = "banner";
  START_SCRIPT(server, o);
  TScriptSession s(server, o.Password);
  std::string text, language;
  // Starts as true, so EXPECT_FALSE below also fails if the banner handler never ran.
  bool activeAtBanner = true;
  s.Client.OnBanner = [&](const std::string& t, const std::string& l) {
    text = t;
    language = l;
    activeAtBanner = s.Client.Active();
  };
  ASSERT_TRUE(s.Login()) << s.Pump->Why() << "\n" << server.LogTail();
  EXPECT_EQ(text, "Authorised use only.\r\nQuillvane test banner\r\n");
  EXPECT_EQ(language, "en-US");
  EXPECT_FALSE(activeAtBanner);
}

TEST(SshScriptPeer, WrongKeyboardAnswerIsNotRepeated) {
  TScriptServerOptions o;
  START_SCRIPT(server, o);
  // A wrong password makes the single keyboard prompt get a wrong answer.
  TScriptSession s(server, "not-the-password");
  try {
    s.Login();
    ADD_FAILURE() << "login succeeded";
  } catch (const ECvSSHError& e) {
    EXPECT_EQ(e.ErrorCode, 114);
  }
  EXPECT_EQ(s.ErrorCode, 114);
  // Exactly one failure event, for keyboard-interactive.
  EXPECT_EQ(s.Failures, (std::vector<uint32_t>{SSH_AUTH_TYPE_KEYBOARD}));
  // After the wrong answer there is neither a second keyboard round nor a fallback to password.
  EXPECT_EQ(server.Record().Attempts, (std::vector<std::string>{"none", "keyboard-interactive"}));
}

}  // namespace
