/*
 * Runs the ProFTPD peers against real clients: a plain FTP login and listing through the shared
 * check, explicit TLS that refuses a plain-text login, implicit TLS listed by curl, and an SFTP
 * server probed by its raw banner, by ssh-keyscan for each host key and by sftp batches over key
 * and password logins. Each test skips with the peer's reason when available() is false and fails
 * with that reason when start() does. Files are written straight into rootDir() and then looked
 * for through the protocol, so each check proves that the server really serves that folder.
 */
#include "FtpPeerChecks.h"
#include "PeerLineClient.h"
#include "ProftpdPeer.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qvpeers;

namespace {

const char* kCurl = "/usr/bin/curl";

std::string Url(const std::string& scheme, const ProftpdPeerBase& peer) {
  return scheme + "://127.0.0.1:" + std::to_string(peer.port()) + "/";
}

}  // namespace

TEST(ProftpdFtpPeer, PlainLoginAndListing) {
  ProftpdFtpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  // The logs lambda holds peer by reference, which stays valid because the check finishes before
  // peer goes out of scope; the second lambda runs after PWD and before QUIT.
  CheckPlainLoginAndListing(
      {peer.rootDir(), peer.host(), peer.port(), peer.user(), peer.password(), [&peer] { return peer.logs(); }},
      [&peer](LineClient& c) {
        FtpReply feat = c.command("FEAT");
        EXPECT_EQ(feat.code, 211);
        // MODE Z is only required in the FEAT list when the peer reports deflate support; FEAT
        // itself must always answer 211.
        if (peer.deflate()) {
          EXPECT_NE(feat.text.find("MODE Z"), std::string::npos) << feat.text;
        }
      });
}

TEST(ProftpdFtpPeer, ExplicitTlsRequired) {
  ProftpdFtpOptions o;
  o.tls = ProftpdFtpOptions::Tls::Explicit;
  o.tlsRequired = true;
  ProftpdFtpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  LineClient c;
  ASSERT_TRUE(c.connect(peer.host(), peer.port()));
  EXPECT_EQ(c.readReply().code, 220);
  // Plain-text login is refused while TLS is required.
  FtpReply user = c.command("USER " + peer.user());
  // Dividing by 100 accepts any permanent negative reply, such as 530 or 550, without depending on
  // which one this server picks.
  EXPECT_EQ(user.code / 100, 5) << user.text;
  // Only acceptance (234) is checked here; the TLS handshake and the login over it are left to
  // curl below.
  FtpReply auth = c.command("AUTH TLS");
  EXPECT_EQ(auth.code, 234) << auth.text;
  c.close();

  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed for the TLS login check";
  { std::ofstream(peer.rootDir() + "/secret.txt") << "over tls"; }
  // --ssl-reqd makes curl fail instead of falling back to plain FTP, and --cacert trusts the
  // peer's own certificate; the output is compared exactly, so the file is written without a
  // newline.
  CommandResult r = RunCurl({"--ssl-reqd", "--cacert", peer.certPath()}, peer.user(), peer.password(),
                            Url("ftp", peer) + "secret.txt");
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logs();
  EXPECT_EQ(r.output, "over tls");
}

TEST(ProftpdFtpPeer, ImplicitTls) {
  ProftpdFtpOptions o;
  o.tls = ProftpdFtpOptions::Tls::Implicit;
  ProftpdFtpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed for the TLS login check";
  { std::ofstream(peer.rootDir() + "/implicit.txt") << "x"; }
  CommandResult r =
      RunCurl({"--list-only", "--cacert", peer.certPath()}, peer.user(), peer.password(), Url("ftps", peer));
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logs();
  EXPECT_NE(r.output.find("implicit.txt"), std::string::npos) << r.output;
}

TEST(ProftpdSftpPeer, BannerAndKeyLoginBatch) {
  ProftpdSftpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  LineClient raw;
  ASSERT_TRUE(raw.connect(peer.host(), peer.port()));
  std::string ident = raw.readLine();
  // rfind with position 0 is a prefix test: it returns 0 only when the identification line starts
  // with "SSH-2.0-".
  EXPECT_EQ(ident.rfind("SSH-2.0-", 0), 0u) << ident;
  raw.close();

  // Every generated host key is offered, ed25519 included.
  for (const auto& hk : peer.hostKeys()) {
    // -t limits the scan to one key type so that each host key is checked on its own, and -T 10
    // bounds the wait.
    CommandResult scan =
        RunCommand({"/usr/bin/ssh-keyscan", "-T", "10", "-t", hk.type, "-p", std::to_string(peer.port()), "127.0.0.1"});
    // Cutting at the last space drops the comment from the public key line, so "ssh-ed25519
    // AAAA... name" becomes "ssh-ed25519 AAAA...", which is the form ssh-keyscan prints after the
    // host.
    std::string blob = hk.publicLine.substr(0, hk.publicLine.rfind(' '));
    EXPECT_NE(scan.output.find(blob), std::string::npos) << hk.type << ": " << scan.output;
  }

  { std::ofstream(peer.rootDir() + "/hello.txt") << "hello"; }
  const SshKey* key = peer.clientKey("ed25519");
  // clientKey returns null when no key of that type exists, so this assertion guards the
  // dereference below.
  ASSERT_NE(key, nullptr);
  std::string batch = peer.tempDir() + "/batch.txt";
  WriteTextFile(batch, "ls -1\nmkdir made-by-sftp\n");
  // StrictHostKeyChecking=yes with the peer's known-hosts file makes the connection fail unless
  // the offered host key matches; BatchMode=yes forbids prompts and IdentitiesOnly=yes keeps any
  // other keys out of the attempt.
  CommandResult r =
      RunCommand({"/usr/bin/sftp", "-i", key->privatePath, "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                  "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + peer.knownHostsPath(), "-o",
                  "ConnectTimeout=10", "-P", std::to_string(peer.port()), "-b", batch, peer.user() + "@127.0.0.1"});
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logs();
  EXPECT_NE(r.output.find("hello.txt"), std::string::npos) << r.output;
  // The directory is checked on disk, which proves the sftp session wrote into rootDir().
  EXPECT_EQ(access((peer.rootDir() + "/made-by-sftp").c_str(), F_OK), 0) << r.output;

  // Password login against the AuthUserFile, the password coming from an askpass helper.
  std::string askpass = peer.tempDir() + "/askpass.sh";
  // Mode 0700 makes the helper executable, which ssh needs in order to run it as the askpass
  // program.
  WriteTextFile(askpass, "#!/bin/sh\necho '" + peer.password() + "'\n", 0700);
  // The batch file is rewritten; listing made-by-sftp/.. shows the root only if the directory made
  // in the key session still exists.
  WriteTextFile(batch, "ls -1 made-by-sftp/..\n");
  // sftp -b turns on BatchMode, which would forbid asking for the password.
  r = RunCommand({"/usr/bin/sftp", "-o", "BatchMode=no", "-o", "PubkeyAuthentication=no", "-o",
                  "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1", "-o",
                  "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + peer.knownHostsPath(), "-P",
                  std::to_string(peer.port()), "-b", batch, peer.user() + "@127.0.0.1"},
                 {}, std::chrono::seconds(20),
                 {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}});
  // Success proves the password login: SSH_ASKPASS_REQUIRE=force makes ssh run the helper even
  // without a terminal, public keys are switched off, and one prompt means a wrong password fails
  // at once instead of retrying.
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logs();
  EXPECT_NE(r.output.find("hello.txt"), std::string::npos) << r.output;
}
