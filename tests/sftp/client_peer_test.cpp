// TCvSimpleSFTPClient over the SSH transport against real servers on loopback: OpenSSH sshd (the
// "sftp" subsystem, and the exec fallback when the subsystem is refused) and ProFTPD mod_sftp
// (version 6 offered and answered).

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "sftp/CvSimpleSFTPClient.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

std::string RandomText(std::size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<std::uint8_t*>(s.data()), static_cast<int>(n));
  return s;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TLocalDir {
  fs::path Path;
  TLocalDir() {
    char tmpl[] = "/tmp/qv_sftp_peer_local_XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TLocalDir() { fs::remove_all(Path); }
};

void Configure(TCvSimpleSFTPClient& c, int port, const std::string& user,
               const std::string& password) {
  c.SetAddress(" 127.0.0.1 ");
  c.SetPort(port);
  c.Username = user;
  c.Password = password;
  c.AuthenticationTypes = 4 | 16;
  c.OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = true; };
  c.OnAuthenticationKeyboard = [password](const std::vector<std::string>& prompts,
                                          const std::vector<bool>&,
                                          std::vector<std::string>& responses) {
    responses.assign(prompts.size(), password);
  };
}

// Upload, listing, download, rename, removal in a fresh remote folder under `base`.
void RoundTrip(TCvSimpleSFTPClient& c, const std::string& base) {
  TLocalDir local;
  const std::string content = RandomText(3 * 1024 * 1024 + 5);
  std::ofstream(local.Path / "up.bin", std::ios::binary) << content;
  const std::string dir = base + "/qv_peer_" + std::to_string(getpid());
  c.CreateDirectoryPath(dir + "/sub");
  c.UploadFile((local.Path / "up.bin").string(), dir + "/sub/f.bin");
  EXPECT_EQ(c.GetFileSize(dir + "/sub/f.bin"), static_cast<std::int64_t>(content.size()));
  std::vector<TCvSftpFileInfo> l;
  c.ListDirectory(dir, &l, "*", false, true, true, true);
  bool seen = false;
  for (const auto& e : l) seen = seen || (e.Name == "f.bin" && e.Path == dir + "/sub/");
  EXPECT_TRUE(seen);
  c.DownloadFile(dir + "/sub/f.bin", (local.Path / "down.bin").string());
  EXPECT_TRUE(Slurp(local.Path / "down.bin") == content);
  c.RenameFile(dir + "/sub/f.bin", dir + "/sub/g.bin");
  EXPECT_TRUE(c.FileExists(dir + "/sub/g.bin"));
  EXPECT_FALSE(c.FileExists(dir + "/sub/f.bin"));
  c.RemoveDirectory(dir, true);
  EXPECT_FALSE(c.DirExists(dir));
}

}  // namespace

TEST(SshdClientPeer, PasswordLoginAndFileOperations) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  int authOk = 0;
  c.OnAuthenticationSuccess = [&] { ++authOk; };
  c.Open();
  EXPECT_EQ(authOk, 1);
  EXPECT_TRUE(c.Active());
  EXPECT_EQ(c.GetVersion(), TKvSftpVersion::kvSFTP3);
  EXPECT_NE(c.ServerSoftwareName().find("OpenSSH"), std::string::npos);
  const std::string home = c.RequestAbsolutePath(".");
  ASSERT_FALSE(home.empty());
  RoundTrip(c, home);
  EXPECT_GT(c.TotalBytesSent(), 3 * 1024 * 1024);
  EXPECT_GT(c.TotalBytesReceived(), 3 * 1024 * 1024);
  c.Close();
  EXPECT_FALSE(c.Active());
  // A closed instance opens again.
  c.Open();
  EXPECT_TRUE(c.FileExists(home));
  c.Close(true);
}

TEST(SshdClientPeer, WrongPasswordAndMissingValidationHandler) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), "wrong-password");
  EXPECT_THROW(c.Open(), ECorvaneError);
  EXPECT_FALSE(c.Active());

  TCvSimpleSFTPClient n;
  Configure(n, peer.port(), peer.user(), peer.password());
  n.OnKeyValidate = nullptr;
  try {
    n.Open();
    FAIL();
  } catch (const ECorvaneError& e) {
    EXPECT_NE(std::string(e.what()).find("Key validation handler is not assigned"), std::string::npos)
        << e.what();
  }

  TCvSimpleSFTPClient none;
  try {
    none.Open();
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_STREQ(e.what(), "Address property is not set");
  }
}

TEST(SshdClientPeer, RefusedSubsystemFallsBackToTheServerProgram) {
  SshdOptions o;
  o.extraConfig = {"Subsystem sftp /nonexistent/sftp-server-refused"};
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  if (!peer.start()) GTEST_SKIP() << "sshd does not take the override: " << peer.reason();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  c.SFTPServerExecutableLocations = {"/nonexistent/sftp-server", "/usr/lib/openssh/sftp-server"};
  std::vector<std::string> failed;
  c.OnTunnelOpenFailed = [&](const std::string& what, bool&) { failed.push_back(what); };
  c.Open();
  EXPECT_TRUE(c.Active());
  EXPECT_FALSE(c.RequestAbsolutePath(".").empty());
  EXPECT_FALSE(failed.empty());
  c.Close(true);
}

TEST(ProftpdClientPeer, Version6NegotiatedAndFileOperations) {
  ProftpdSftpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  c.Open();
  EXPECT_EQ(c.GetVersion(), TKvSftpVersion::kvSFTP6);
  RoundTrip(c, c.RequestAbsolutePath("."));
  c.Close(true);
}
