/*
 * Runs the sshd peer with the OpenSSH clients: the raw banner, three host keys with SHA256
 * fingerprints, a remote command over a key login, an sftp batch that starts in rootDir(), then a
 * stranger key that is refused followed by a password login through an askpass helper. SshArgs
 * supplies the shared options for key logins that never prompt and trust only the peer's
 * known-hosts file; each caller then appends its own port flag, target and command.
 */
#include "PeerLineClient.h"
#include "SshdPeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qvpeers;

namespace {

// The tool path comes first, so the vector is a complete argv for RunCommand. The port is left out
// because ssh takes -p and sftp takes -P.
std::vector<std::string> SshArgs(const SshdPeer& peer, const std::string& tool, const SshKey& key) {
  return {tool,
          "-i",
          key.privatePath,
          "-o",
          "BatchMode=yes",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "UserKnownHostsFile=" + peer.knownHostsPath(),
          "-o",
          "ConnectTimeout=10"};
}

}  // namespace

TEST(SshdPeer, BannerKeyLoginAndSftpBatch) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  LineClient raw;
  ASSERT_TRUE(raw.connect(peer.host(), peer.port()));
  EXPECT_EQ(raw.readLine().rfind("SSH-2.0-OpenSSH", 0), 0u);

  // Exactly three host keys are expected, and rfind at position 0 checks that each fingerprint
  // starts with "SHA256:".
  ASSERT_EQ(peer.hostKeys().size(), 3u);
  for (const auto& k : peer.hostKeys()) EXPECT_EQ(k.fingerprint.rfind("SHA256:", 0), 0u);
  const SshKey* key = peer.clientKey("ed25519");
  ASSERT_NE(key, nullptr);

  // A command over a key login: proves host keys, authorized keys and the account work together.
  auto ssh = SshArgs(peer, "/usr/bin/ssh", *key);
  // echo runs on the server; finding qv-ok in the output proves the session ran a command and did
  // not just authenticate.
  ssh.insert(ssh.end(), {"-p", std::to_string(peer.port()), peer.user() + "@127.0.0.1", "echo", "qv-ok"});
  CommandResult r = RunCommand(ssh);
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  EXPECT_NE(r.output.find("qv-ok"), std::string::npos) << r.output;

  // The sftp subsystem starts in rootDir(): a listed file proves both.
  { std::ofstream(peer.rootDir() + "/hello.txt") << "hello"; }
  std::string batch = peer.tempDir() + "/batch.txt";
  WriteTextFile(batch, "pwd\nls -1\nmkdir made-by-sftp\n");
  auto sftp = SshArgs(peer, "/usr/bin/sftp", *key);
  sftp.insert(sftp.end(), {"-P", std::to_string(peer.port()), "-b", batch, peer.user() + "@127.0.0.1"});
  r = RunCommand(sftp);
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  // pwd prints the remote working folder as a full path, so finding rootDir() in the output proves
  // that sftp started there.
  EXPECT_NE(r.output.find(peer.rootDir()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("hello.txt"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::is_directory(peer.rootDir() + "/made-by-sftp"));
}

TEST(SshdPeer, PasswordLoginAfterRefusedKey) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  // Password logins are checked only when the peer can offer them; passwordNote explains the skip.
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();

  // A fresh key, not the per-process one the peer authorized.
  SshKey stranger = MakeSshKey(peer.tempDir() + "/stranger", "ed25519", false, false);
  // With BatchMode=yes and a key the server does not know, ssh has no other way in, so it must
  // exit nonzero.
  auto ssh = SshArgs(peer, "/usr/bin/ssh", stranger);
  ssh.insert(ssh.end(), {"-p", std::to_string(peer.port()), peer.user() + "@127.0.0.1", "true"});
  CommandResult r = RunCommand(ssh);
  EXPECT_NE(r.exitCode, 0) << r.output;
  // The server lists what is left to try after the key was refused.
  EXPECT_NE(r.output.find("password"), std::string::npos) << r.output;

  // Password login, the password coming from an askpass helper instead of a terminal.
  std::string askpass = peer.tempDir() + "/askpass.sh";
  // Mode 0700 makes the helper executable, which ssh needs in order to run it as the askpass
  // program.
  WriteTextFile(askpass, "#!/bin/sh\necho '" + peer.password() + "'\n", 0700);
  std::vector<std::string> pw = {"/usr/bin/ssh",
                                 "-o",
                                 "PubkeyAuthentication=no",
                                 "-o",
                                 "PreferredAuthentications=password",
                                 "-o",
                                 "NumberOfPasswordPrompts=1",
                                 "-o",
                                 "StrictHostKeyChecking=yes",
                                 "-o",
                                 "UserKnownHostsFile=" + peer.knownHostsPath(),
                                 "-p",
                                 std::to_string(peer.port()),
                                 peer.user() + "@127.0.0.1",
                                 "id",
                                 "-un"};
  std::map<std::string, std::string> env = {
      {"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}};
  // The environment makes ssh take the password from the helper even without a terminal, and the
  // run is bounded to 20 seconds.
  r = RunCommand(pw, {}, std::chrono::seconds(20), env);
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  // id -un prints the remote login name, so finding the peer's user proves the password logged in
  // as that account.
  EXPECT_NE(r.output.find(peer.user()), std::string::npos) << r.output;
}
