// TCvSimpleSFTPClient against OpenSSH sshd when things go wrong on the way: a relay that stops
// passing bytes in the middle of a download or an upload (the call ends with the time-out, the
// client closes and is destroyed cleanly, the old local file is kept), and a folder the account
// may not read in the middle of a recursive download (it fails alone, the rest arrives).

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "TcpProxy.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpTestSupport.h"
#include "transport/CvSocket.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

constexpr int kPermissionDenied = 3;  // SSH_FX_PERMISSION_DENIED

void Configure(TCvSimpleSFTPClient& c, int port, const std::string& user, const std::string& password) {
  ConfigurePasswordLogin(c, "127.0.0.1", port, user, password);
}

// sshd, files on its disk that belong to the test account, and a local folder.
class SshdFaults : public ::testing::Test {
protected:
  void SetUp() override {
    Peer = std::make_unique<SshdPeer>();
    if (!Peer->available()) GTEST_SKIP() << Peer->reason();
    ASSERT_TRUE(Peer->start()) << Peer->reason();
    if (!Peer->passwordAvailable()) GTEST_SKIP() << Peer->passwordNote();
    if (geteuid() != 0) GTEST_SKIP() << "files out of the account's reach need root";
    const passwd* pw = getpwnam(Peer->user().c_str());
    ASSERT_NE(pw, nullptr);
    Uid = pw->pw_uid, Gid = pw->pw_gid;
    Root = Peer->rootDir();
    char tmpl[] = "/tmp/qv_sftp_faults_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Local = tmpl;
  }
  void TearDown() override {
    if (!Local.empty()) fs::remove_all(Local);
  }
  // A file on the server's disk owned by the test account (its folders too).
  void Make(const std::string& rel, const std::string& content) {
    const fs::path p = fs::path(Root) / rel;
    Put(p, content);
    for (fs::path f = p; f != fs::path(Root) && f.has_parent_path(); f = f.parent_path())
      ASSERT_EQ(chown(f.c_str(), Uid, Gid), 0) << f;
  }
  std::string Remote(const std::string& rel) const { return Root + "/" + rel; }

  std::unique_ptr<SshdPeer> Peer;
  std::string Root;
  fs::path Local;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

struct StallCase {
  const char* Name;
  bool Download;
};

class Stall : public SshdFaults, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, EndsWithTheTimeOutAndClosesCleanly) {
  const StallCase& k = GetParam();
  const std::string data = RandomBytes(8u << 20, 3);
  const std::string old = RandomBytes(100000, 4);
  Make("big.bin", data);
  Put(Local / "big.bin", k.Download ? old : data);
  TcpProxyOptions o;
  // Past the handshake and the first part of the file, the relay stops passing one direction.
  (k.Download ? o.stallAfterServerBytes : o.stallAfterClientBytes) = 2u << 20;
  TcpProxy proxy(o);
  const int port = proxy.addListener(Peer->port());
  ASSERT_GT(port, 0) << proxy.error();
  ASSERT_TRUE(proxy.start()) << proxy.error();
  {
    auto c = std::make_unique<TCvSimpleSFTPClient>();
    Configure(*c, port, Peer->user(), Peer->password());
    c->SocketTimeout = 2000;
    c->Open();
    try {
      if (k.Download) c->DownloadFile(Remote("big.bin"), (Local / "big.bin").string(), ftmOverwrite);
      else c->UploadFile((Local / "big.bin").string(), Remote("up.bin"), ftmOverwrite);
      FAIL() << "the transfer went through a stalled relay";
    } catch (const ECvSocketError& e) {
      EXPECT_EQ(e.ErrorCode, 10060) << e.what();
    }
    EXPECT_EQ(proxy.stalls(), 1);
    EXPECT_FALSE(c->Active()) << "a connection that timed out is given up";
    // What qvt's session does after the failure: close, then destroy. Both must be harmless.
    c->Close(false);
    c.reset();
  }
  if (k.Download) {
    EXPECT_TRUE(Slurp(Local / "big.bin") == old) << "the old local file was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, Stall, ::testing::Values(StallCase{"Download", true}, StallCase{"Upload", false}),
                         [](const auto& testCase) { return testCase.param.Name; });

TEST_F(SshdFaults, ARefusedFolderInARecursiveDownloadFailsAloneAndTheRestArrives) {
  Make("tree/a.txt", "a");
  Make("tree/b-locked/secret.txt", "s");
  Make("tree/c/deep.txt", "deep");
  Make("tree/d.txt", "d");
  // Left to root and closed: the account cannot list it.
  ASSERT_EQ(chown((fs::path(Root) / "tree/b-locked").c_str(), 0, 0), 0);
  fs::permissions(fs::path(Root) / "tree/b-locked", fs::perms::owner_all);
  TCvSimpleSFTPClient c;
  Configure(c, Peer->port(), Peer->user(), Peer->password());
  c.Open();
  std::map<std::string, int> results;
  c.OnFileOperationResult = [&](TKvSftpFileOperation, const std::string& remote, const std::string&, int code,
                                const std::string&, bool&) { results[remote] = code; };
  const fs::path out = Local / "out";
  try {
    c.DownloadFiles(Remote("tree"), "*", out.string(), ftmOverwrite, false, sccNone, true);
    FAIL() << "the refused folder was not reported";
  } catch (const ECorvaneError& e) {
    EXPECT_EQ(e.ErrorCode, kPermissionDenied) << e.what();
  }
  EXPECT_EQ(results[Remote("tree/b-locked/")], kPermissionDenied);
  EXPECT_EQ(Slurp(out / "a.txt"), "a");
  EXPECT_EQ(Slurp(out / "c" / "deep.txt"), "deep");
  EXPECT_EQ(Slurp(out / "d.txt"), "d");
  EXPECT_FALSE(fs::exists(out / "b-locked" / "secret.txt"));
  c.Close();
}

// An overwriting upload to ProFTPD mod_sftp: version 6 renames over the old file in one step
// (RENAME with the overwrite flag), version 3 through "posix-rename@openssh.com", so the upload
// goes through a hidden file beside it; the result is the new content and nothing beside it.
class ProftpdUpload : public ::testing::TestWithParam<const char*> {};

TEST_P(ProftpdUpload, AnOverwriteEndsWithTheNewContentAndNothingBeside) {
  ProftpdSftpOptions o;
  o.protocolVersions = GetParam();
  ProftpdSftpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  char tmpl[] = "/tmp/qv_sftp_proftpd_up_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path local = tmpl;
  const std::string fresh = RandomBytes(3u << 20, 5);
  Put(local / "f.bin", fresh);
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  c.Open();
  EXPECT_TRUE(c.Engine().CanReplaceFile());
  const std::string home = c.RequestAbsolutePath(".");
  c.UploadFile((local / "f.bin").string(), home + "/f.bin", ftmOverwrite);  // new
  Put(local / "f.bin", fresh.substr(1000));
  c.UploadFile((local / "f.bin").string(), home + "/f.bin", ftmOverwrite);  // over the first
  c.Close();
  EXPECT_TRUE(Slurp(fs::path(peer.rootDir()) / "f.bin") == fresh.substr(1000));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(peer.rootDir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".qvpart"); }), 0);
  fs::remove_all(local);
}

INSTANTIATE_TEST_SUITE_P(Versions, ProftpdUpload, ::testing::Values("3", "1-6"),
                         [](const auto& testCase) { return std::string(testCase.param[0] == '3' ? "V3" : "V6"); });

}  // namespace
