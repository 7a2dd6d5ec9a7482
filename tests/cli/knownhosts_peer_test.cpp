// qvt trusts OpenSSH's known_hosts (read only) against a real sshd: plain and hashed entries for
// "[127.0.0.1]:port", a changed key refused like a changed saved key, @revoked refused,
// --no-known-hosts, and the file never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Peers.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

class KnownHostsPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    if (FindExecutable({"/usr/bin/ssh-keygen"}).empty()) GTEST_SKIP() << "ssh-keygen is not installed";
    root = FreshTestFolder("qvt-knownhosts");
    fs::create_directories(root / "home" / ".ssh");
    knownHosts = root / "home" / ".ssh" / "known_hosts";
  }
  void TearDown() override { fs::remove_all(root); }
  QvtResult Qvt(const std::vector<std::string>& args) {
    return RunQvt(args, {{"XDG_DATA_HOME", (root / "xdg").string()},
                         {"HOME", (root / "home").string()},
                         {"SSH_AUTH_SOCK", ""},
                         {"QVT_PASSWORD", ""}});
  }
  fs::path root, knownHosts;
};

TEST_F(KnownHostsPeer, PlainHashedChangedAndRevoked) {
  SshdOptions o;
  o.passwordAuth = false;
  o.kbdInteractiveAuth = false;
  o.clientKeyTypes = {"ed25519"};
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const std::string url = "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + peer.rootDir();
  const std::string key = peer.clientKey("ed25519")->privatePath;
  const std::string token = "[127.0.0.1]:" + std::to_string(peer.port());
  const std::vector<std::string> ls = {"ls", "--no-agent", "-i", key, url};

  // Nothing known: refused as unknown (5).
  QvtResult r = Qvt(ls);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("not trusted yet"), std::string::npos) << r.err;

  // Plain entries (every host key of the server, as OpenSSH's client would have saved them).
  std::string plain;
  for (const SshKey& k : peer.hostKeys()) plain += token + " " + k.publicLine + "\n";
  WriteFileBytes(knownHosts, plain);
  r = Qvt(ls);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Qvt({"ls", "-v", "--no-agent", "-i", key, url});
  EXPECT_NE(r.err.find("host key found in " + knownHosts.string()), std::string::npos) << r.err;
  // --no-known-hosts: back to unknown.
  r = Qvt({"ls", "--no-known-hosts", "--no-agent", "-i", key, url});
  EXPECT_EQ(r.exitCode, 5) << r.err;

  // Hashed by ssh-keygen -H.
  CommandResult h = RunCommand({"/usr/bin/ssh-keygen", "-H", "-f", knownHosts.string()});
  ASSERT_EQ(h.exitCode, 0) << h.output;
  const std::string hashed = ReadFileBytes(knownHosts);
  ASSERT_EQ(hashed.find("127.0.0.1"), std::string::npos) << hashed;
  r = Qvt(ls);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(knownHosts), hashed);  // read only

  // Changed: the entries hold other keys of the same types. Refused (5), --accept-new or not, and
  // nothing saved in the trust folder.
  std::string changed;
  int i = 0;
  for (const SshKey& k : peer.hostKeys()) {
    const SshKey other = MakeSshKey((root / ("other" + std::to_string(i++))).string(), k.type, false, false);
    changed += token + " " + other.publicLine + "\n";
  }
  WriteFileBytes(knownHosts, changed);
  for (const bool acceptNew : {false, true}) {
    std::vector<std::string> args = {"ls", "--no-agent", "-i", key, url};
    if (acceptNew) args.insert(args.begin() + 1, {"--accept-new", "--save-trust"});
    r = Qvt(args);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("CHANGED"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ssh-keygen -R '" + token + "'"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(root / "xdg" / "quillvane" / "Transfer" / "SFTPSrvCerts") &&
               !fs::is_empty(root / "xdg" / "quillvane" / "Transfer" / "SFTPSrvCerts"));

  // Revoked: trusted lines plus "@revoked *" for every host key. Refused (5) with the reason.
  std::string revoked = plain;
  for (const SshKey& k : peer.hostKeys()) revoked += "@revoked * " + k.publicLine + "\n";
  WriteFileBytes(knownHosts, revoked);
  r = Qvt({"ls", "--accept-new", "--no-agent", "-i", key, url});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("REVOKED"), std::string::npos) << r.err;
}

}  // namespace
