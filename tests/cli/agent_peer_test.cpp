// qvt with an ssh-agent the test starts, holding an ed25519 and an RSA key, against OpenSSH's
// sshd with passwords off and "ssh-rsa" signatures refused: each key logs in through the agent
// (RSA with rsa-sha2-*), -i keys go first, --no-agent leaves the agent alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

#include "Peers.h"
#include "support/KeysOnlySshd.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Logins sshd accepted with the key of that fingerprint.
std::size_t AcceptedWith(const std::string& log, const std::string& fingerprint) {
  std::size_t n = 0, p = 0;
  for (std::size_t nl; (nl = log.find('\n', p)) != std::string::npos; p = nl + 1) {
    const std::string line = log.substr(p, nl - p);
    if (line.find("Accepted publickey for") != std::string::npos && line.find(fingerprint) != std::string::npos) ++n;
  }
  return n;
}

class AgentPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    for (const char* tool : {"/usr/bin/ssh-agent", "/usr/bin/ssh-add", "/usr/bin/ssh-keygen"})
      if (FindExecutable({tool}).empty()) GTEST_SKIP() << tool << " is not installed";
    root = FreshTestFolder("qvt-agent");
    fs::create_directories(root / "home");
    socket = (root / "agent.sock").string();
    ASSERT_TRUE(agent.start({"/usr/bin/ssh-agent", "-D", "-a", socket}, (root / "agent.log").string()))
        << agent.error();
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket)) << TailFile((root / "agent.log").string());
  }
  void TearDown() override {
    agent.stop();
    fs::remove_all(root);
  }
  void AddToAgent(const SshKey& k) {
    CommandResult r =
        RunCommand({"/usr/bin/ssh-add", k.privatePath}, "", std::chrono::seconds(30), {{"SSH_AUTH_SOCK", socket}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  QvtResult Qvt(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("XDG_DATA_HOME", (root / "xdg").string());
    env.emplace("HOME", (root / "home").string());
    env.emplace("SSH_AUTH_SOCK", socket);
    env.emplace("QVT_PASSWORD", "");
    return RunQvt(args, env);
  }

  fs::path root;
  std::string socket;
  PeerProcess agent;
};

TEST_F(AgentPeer, AgentKeysLogInAfterTheKeysGivenWithI) {
  SshdPeer peer(KeysOnlySshd());
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const SshKey ed = MakeSshKey((root / "id_ed25519").string(), "ed25519", false, false);
  const SshKey rsa = MakeSshKey((root / "id_rsa").string(), "rsa", false, false);
  const SshKey other = MakeSshKey((root / "id_other").string(), "ed25519", false, false);
  AddToAgent(ed);
  AddToAgent(rsa);
  const std::string url = "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + peer.rootDir();

  // Only the RSA key is authorized: the ed25519 key is refused first, then RSA signs with SHA-2.
  peer.authorizeKey(rsa.publicLine);
  QvtResult r = Qvt({"ls", "-v", "--accept-new", url});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The session log names the methods in words, in the order they were tried.
  const std::size_t triedEd = r.err.find("* trying publickey (agent) " + ed.fingerprint);
  const std::size_t triedRsa = r.err.find("* trying publickey (agent) " + rsa.fingerprint);
  EXPECT_NE(triedEd, std::string::npos) << r.err;
  EXPECT_NE(triedRsa, std::string::npos) << r.err;
  EXPECT_LT(triedEd, triedRsa) << r.err;
  EXPECT_NE(r.err.find("* publickey (agent) refused"), std::string::npos) << r.err;
  std::string log = ReadTextFile(peer.logPath());
  EXPECT_EQ(AcceptedWith(log, rsa.fingerprint), 1u) << log;
  EXPECT_EQ(Count(log, "ssh-rsa not in"), 0u) << log;

  // Now the ed25519 key too: it is the agent's first and logs in.
  peer.authorizeKey(ed.publicLine);
  r = Qvt({"ls", "--accept-new", url});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  log = ReadTextFile(peer.logPath());
  EXPECT_EQ(Count(log, "Accepted publickey"), 2u) << log;
  EXPECT_EQ(AcceptedWith(log, ed.fingerprint), 1u) << log;

  // An -i key is tried before the agent's: it is the one accepted.
  peer.authorizeKey(other.publicLine);
  r = Qvt({"ls", "--accept-new", "-v", "-i", other.privatePath, url});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  log = ReadTextFile(peer.logPath());
  EXPECT_EQ(AcceptedWith(log, other.fingerprint), 1u) << log;
  EXPECT_EQ(Count(log, "Accepted publickey"), 3u) << log;

  // --no-agent: no key at all, no password, no terminal: nothing to log in with (4).
  r = Qvt({"ls", "--accept-new", "--no-agent", url});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_EQ(Count(ReadTextFile(peer.logPath()), "Accepted publickey"), 3u);
  // An agent that is gone: the same, without hanging.
  agent.stop();
  r = Qvt({"ls", "--accept-new", url});
  EXPECT_EQ(r.exitCode, 4) << r.err;
}

// A key given with -i that the agent holds too is offered once, not a second time from the agent.
TEST_F(AgentPeer, AKeyGivenTwiceIsOfferedOnce) {
  SshdPeer peer(KeysOnlySshd());
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const SshKey ed = MakeSshKey((root / "id_ed25519").string(), "ed25519", false, false);
  const SshKey rsa = MakeSshKey((root / "id_rsa").string(), "rsa", false, false);
  AddToAgent(ed);
  AddToAgent(rsa);
  peer.authorizeKey(rsa.publicLine);
  const std::string url = "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + peer.rootDir();
  const QvtResult r = Qvt({"ls", "--accept-new", "-i", ed.privatePath, url});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = ReadTextFile(peer.logPath());
  std::size_t failedEd = 0, p = 0;
  for (std::size_t nl; (nl = log.find('\n', p)) != std::string::npos; p = nl + 1) {
    const std::string line = log.substr(p, nl - p);
    if (line.find("Failed publickey") != std::string::npos && line.find(ed.fingerprint) != std::string::npos)
      ++failedEd;
  }
  EXPECT_EQ(failedEd, 1u) << log;
  EXPECT_EQ(AcceptedWith(log, rsa.fingerprint), 1u) << log;
}

}  // namespace
