// TCvSimpleSFTPClient over the SSH transport against real servers on loopback: OpenSSH sshd (the
// "sftp" subsystem, and the exec fallback when the subsystem is refused) and ProFTPD mod_sftp
// (versions 3 and 6) with UTF-8 names and empty files; keep-alives on an idle connection; odd
// files (pseudo files of size 0, sparse files beyond 4 GiB), the error policies with an
// unreadable file and removal of a tree with a file that cannot be removed.

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpTestSupport.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

constexpr int kPermissionDenied = 3;  // SSH_FX_PERMISSION_DENIED

std::string RandomText(std::size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<std::uint8_t*>(s.data()), static_cast<int>(n));
  return s;
}

struct TLocalDir : TTempFolder {
  TLocalDir() : TTempFolder("qv_sftp_peer_local_") {}
};

void Configure(TCvSimpleSFTPClient& c, int port, const std::string& user, const std::string& password) {
  ConfigurePasswordLogin(c, " 127.0.0.1 ", port, user, password);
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
    EXPECT_NE(std::string(e.what()).find("Key validation handler is not assigned"), std::string::npos) << e.what();
  }

  TCvSimpleSFTPClient none;
  try {
    none.Open();
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_STREQ(e.what(), "Address property is not set");
  }
}

TEST(SshdClientPeer, KeepAliveGoesOutOnAnIdleConnection) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  const auto owner = std::this_thread::get_id();
  std::atomic<int> timerWaits{0};  // owner's loop run on the timer's thread: must stay 0
  c.MessageLoop = [&] {
    if (std::this_thread::get_id() != owner) ++timerWaits;
    return true;
  };
  c.Open();
  const std::string home = c.RequestAbsolutePath(".");
  const std::int64_t sent = c.TotalBytesSent(), received = c.TotalBytesReceived();
  // Idle: the owner makes no call; the timer's REALPATHs cross the SSH connection and back.
  c.SetKeepAlivePeriod(150);
  std::int64_t firstKeepAlive = -1;
  for (int i = 0; i < 300; ++i) {
    const std::int64_t now = c.TotalBytesSent();
    if (firstKeepAlive < 0 && now > sent) firstKeepAlive = now;
    if (firstKeepAlive >= 0 && now > firstKeepAlive) break;  // a second one went out
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  c.SetKeepAlivePeriod(0);  // joins the timer thread
  EXPECT_EQ(timerWaits, 0) << "the owner's loop ran on the keep-alive thread";
  ASSERT_GT(firstKeepAlive, sent) << "no keep-alive went out";
  EXPECT_GT(c.TotalBytesSent(), firstKeepAlive) << "only one keep-alive went out";
  EXPECT_GT(c.TotalBytesReceived(), received);
  EXPECT_EQ(c.RequestAbsolutePath("."), home);
  // The session keeps working after the keep-alives, with the timer running again.
  c.SetKeepAlivePeriod(150);
  RoundTrip(c, home);
  c.Close(true);
  EXPECT_FALSE(c.Active());
}

// sshd without a "Subsystem sftp" line refuses the subsystem request (102); Open then runs the
// server program through exec, path by path, asking OnTunnelOpenFailed after each failure.
struct FallbackCase {
  const char* Name;
  std::vector<std::string> Locations;
  std::string AbortAt;                     // OnTunnelOpenFailed aborts for this tunnel; empty = never
  std::vector<std::string> FailedTunnels;  // OnTunnelOpenFailed calls, in order
  bool Opens;
};

class SshdFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SshdFallback, RunsTheServerProgramThroughExec) {
  const FallbackCase& k = GetParam();
  SshdOptions o;
  o.sftpSubsystem = false;
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  if (!k.Locations.empty()) c.SFTPServerExecutableLocations = k.Locations;
  std::vector<std::string> failed;
  c.OnTunnelOpenFailed = [&](const std::string& tunnel, bool& abort) {
    failed.push_back(tunnel);
    abort = tunnel == k.AbortAt;
  };
  if (k.Opens) {
    c.Open();
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(c.GetVersion(), TKvSftpVersion::kvSFTP3);
    EXPECT_EQ(failed, k.FailedTunnels);
    const std::string home = c.RequestAbsolutePath(".");
    ASSERT_FALSE(home.empty());
    std::vector<TCvSftpFileInfo> l;
    c.ListDirectory(home, &l);
    bool dot = false;
    for (const auto& e : l) dot = dot || e.Name == ".";
    EXPECT_TRUE(dot);
    RoundTrip(c, home);
    c.Close(true);
    EXPECT_FALSE(c.Active());
    return;
  }
  try {
    c.Open();
    FAIL() << "opened without any working server program";
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_EQ(std::string(e.what()),
              "Failed to establish SFTP connection (error code is " + std::to_string(e.ErrorCode) + ")");
    if (k.AbortAt == "sftp") {
      EXPECT_EQ(e.ErrorCode, SftpError::TunnelError);
    }
  }
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(failed, k.FailedTunnels);
  // The refused connection leaves the object reusable: with a working path it opens.
  c.SFTPServerExecutableLocations = {SshdPeer::kSftpServerPath};
  c.OnTunnelOpenFailed = nullptr;
  c.Open();
  EXPECT_TRUE(c.FileExists(c.RequestAbsolutePath(".")));
  c.Close(true);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SshdFallback,
    ::testing::Values(FallbackCase{"DefaultFirstPath", {}, "", {"sftp"}, true},
                      FallbackCase{"SecondPath",
                                   {"/nonexistent/sftp-server", SshdPeer::kSftpServerPath},
                                   "",
                                   {"sftp", "/nonexistent/sftp-server"},
                                   true},
                      FallbackCase{"NoPathWorks",
                                   {"/nonexistent/sftp-server", "/nonexistent/libexec/sftp-server"},
                                   "",
                                   {"sftp", "/nonexistent/sftp-server", "/nonexistent/libexec/sftp-server"},
                                   false},
                      FallbackCase{"AbortAtTheSubsystem", {SshdPeer::kSftpServerPath}, "sftp", {"sftp"}, false},
                      FallbackCase{"AbortAfterTheFirstPath",
                                   {"/nonexistent/sftp-server", SshdPeer::kSftpServerPath},
                                   "/nonexistent/sftp-server",
                                   {"sftp", "/nonexistent/sftp-server"},
                                   false}),
    [](const ::testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.Name); });

// Each server flavour and protocol version: round trip, an empty file, and non-ASCII UTF-8
// names that reach the server's disk byte for byte and come back unchanged in listings.
struct FlavourCase {
  const char* Name;
  bool Proftpd;          // ProFTPD mod_sftp, else OpenSSH sshd
  const char* Versions;  // ProFTPD's sftpProtocolVersion range
  TKvSftpVersion Expected;
  bool Utf8OnV3;  // names as UTF-8 at version 3 (the workers set the remote charset)
};

class ServerFlavours : public ::testing::TestWithParam<FlavourCase> {};

TEST_P(ServerFlavours, RoundTripEmptyFileAndUtf8Names) {
  const FlavourCase& k = GetParam();
  std::unique_ptr<TestServer> server;
  std::string root, user, password;
  if (k.Proftpd) {
    ProftpdSftpOptions o;
    o.protocolVersions = k.Versions;
    auto p = std::make_unique<ProftpdSftpPeer>(o);
    if (!p->available()) GTEST_SKIP() << p->reason();
    ASSERT_TRUE(p->start()) << p->reason();
    root = p->rootDir(), user = p->user(), password = p->password();
    server = std::move(p);
  } else {
    auto p = std::make_unique<SshdPeer>();
    if (!p->available()) GTEST_SKIP() << p->reason();
    ASSERT_TRUE(p->start()) << p->reason();
    if (!p->passwordAvailable()) GTEST_SKIP() << p->passwordNote();
    root = p->rootDir(), user = p->user(), password = p->password();
    server = std::move(p);
  }
  TCvSimpleSFTPClient c;
  Configure(c, server->port(), user, password);
  if (k.Utf8OnV3) c.SetRemoteCharset("utf8");
  c.Open();
  EXPECT_EQ(c.GetVersion(), k.Expected);
  const std::string home = c.RequestAbsolutePath(".");  // "/" under ProFTPD's chroot
  ASSERT_FALSE(home.empty());
  const std::string base = home == "/" ? "" : home;  // base + "/name" is the remote path
  RoundTrip(c, base);

  TLocalDir local;
  std::ofstream(local.Path / "empty.bin", std::ios::binary).flush();
  c.UploadFile((local.Path / "empty.bin").string(), base + "/empty.bin");
  EXPECT_EQ(c.GetFileSize(base + "/empty.bin"), 0);
  EXPECT_TRUE(fs::exists(fs::path(root) / "empty.bin"));
  Put(local.Path / "stale.bin", "stale contents");
  c.DownloadFile(base + "/empty.bin", (local.Path / "stale.bin").string());
  EXPECT_EQ(fs::file_size(local.Path / "stale.bin"), 0u);

  const std::vector<std::string> names = {
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x93 na\xC3\xAFve.txt",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"};
  const std::string dir = base + "/utf8_\xC3\xA9t\xC3\xA9";
  c.MakeDirectory(dir);
  for (std::size_t i = 0; i < names.size(); ++i) {
    Put(local.Path / "n.bin", names[i]);
    c.UploadFile((local.Path / "n.bin").string(), dir + "/" + names[i]);
    // On the server's disk under exactly these bytes.
    EXPECT_EQ(Slurp(fs::path(root) / "utf8_\xC3\xA9t\xC3\xA9" / names[i]), names[i]) << i;
  }
  std::vector<TCvSftpFileInfo> l;
  c.ListDirectory(dir, &l, "*", false, true, false);
  std::vector<std::string> listed;
  for (const auto& e : l) listed.push_back(e.Name);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  c.DownloadFiles(dir, "*", (local.Path / "back").string(), ftmOverwrite, false, sccNone, false);
  for (const auto& n : names) EXPECT_EQ(Slurp(local.Path / "back" / n), n);
  c.RenameFile(dir + "/" + names[0], dir + "/\xC3\xA5" + names[0]);
  EXPECT_TRUE(c.FileExists(dir + "/\xC3\xA5" + names[0]));
  c.RemoveDirectory(dir, true);
  EXPECT_FALSE(c.DirExists(dir));
  c.Close(true);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFlavours,
                         ::testing::Values(FlavourCase{"OpenSshV3", false, "", TKvSftpVersion::kvSFTP3, true},
                                           FlavourCase{"ProftpdV3", true, "3", TKvSftpVersion::kvSFTP3, true},
                                           FlavourCase{"ProftpdV6", true, "1-6", TKvSftpVersion::kvSFTP6, false}),
                         [](const ::testing::TestParamInfo<FlavourCase>& i) { return std::string(i.param.Name); });

// Files and folders prepared on sshd's disk directly, some of them out of the test account's
// reach (the server runs as that account; the test runs as root).
class SshdFiles : public ::testing::Test {
protected:
  void SetUp() override {
    Peer = std::make_unique<SshdPeer>();
    if (!Peer->available()) GTEST_SKIP() << Peer->reason();
    ASSERT_TRUE(Peer->start()) << Peer->reason();
    if (!Peer->passwordAvailable()) GTEST_SKIP() << Peer->passwordNote();
    if (geteuid() != 0) GTEST_SKIP() << "files out of the account's reach need root";
    Root = Peer->rootDir();
    const passwd* pw = getpwnam(Peer->user().c_str());
    ASSERT_NE(pw, nullptr);
    Uid = pw->pw_uid, Gid = pw->pw_gid;
    Configure(C, Peer->port(), Peer->user(), Peer->password());
    C.Open();
  }
  void TearDown() override {
    if (C.Active()) C.Close(true);
  }
  // A file (or folder) on the server's disk, given to the test account unless locked.
  void Make(const std::string& rel, const std::string& content, bool locked = false) {
    const fs::path p = fs::path(Root) / rel;
    Give(p.parent_path());
    Put(p, content);
    if (locked) {
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
      return;
    }
    ASSERT_EQ(chown(p.c_str(), Uid, Gid), 0);
  }
  void Give(const fs::path& folder) {
    fs::create_directories(folder);
    for (fs::path f = folder; f != fs::path(Root) && f.has_parent_path(); f = f.parent_path())
      if (!Locked.count(f.string())) {
        ASSERT_EQ(chown(f.c_str(), Uid, Gid), 0);
      }
  }
  std::string Remote(const std::string& rel) const { return Root + "/" + rel; }

  std::unique_ptr<SshdPeer> Peer;
  std::string Root;
  std::set<std::string> Locked;  // folders left to root
  uid_t Uid = 0;                 // the test account
  gid_t Gid = 0;
  TCvSimpleSFTPClient C;
  TLocalDir Local;
};

TEST_F(SshdFiles, StatSizeZeroButContentIsReadToTheEndWithDepthOne) {
  // Pseudo files report size 0 and still have content.
  std::vector<std::int32_t> depths;
  C.Engine().OnBlockTransferPrepared = [&](std::int64_t, std::int64_t, TKvSftpTransferDirection, bool, std::int32_t&,
                                           std::int32_t& depth) { depths.push_back(depth); };
  std::vector<std::int64_t> totals;
  C.OnProgress = [&](std::int64_t total, std::int64_t, bool&) { totals.push_back(total); };
  for (const char* name : {"/proc/version", "/proc/filesystems"}) {
    depths.clear();
    totals.clear();
    ASSERT_EQ(C.GetFileSize(name), 0) << name;
    const fs::path out = Local.Path / fs::path(name).filename();
    C.DownloadFile(name, out.string());
    EXPECT_FALSE(Slurp(out).empty()) << name;
    EXPECT_EQ(Slurp(out), Slurp(name)) << name;
    ASSERT_FALSE(depths.empty());
    for (auto d : depths) EXPECT_EQ(d, 1) << name;
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), -1) << name;
  }
  // The pipeline settings are back afterwards.
  EXPECT_TRUE(C.AutoAdjustTransferBlock());
}

TEST_F(SshdFiles, SparseFilesBeyond4GiBResumeAtTheirSixtyFourBitOffsets) {
  constexpr std::int64_t kHole = 5LL << 30;
  std::string tail(1 << 20, '\0');
  RAND_bytes(reinterpret_cast<std::uint8_t*>(tail.data()), static_cast<int>(tail.size()));
  // Remote: 5 GiB of hole, then 1 MiB of data. Local: the hole only; resume fetches the tail.
  Make("big.bin", "");
  {
    std::fstream f(fs::path(Root) / "big.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kHole);
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  const fs::path down = Local.Path / "big.bin";
  std::ofstream(down, std::ios::binary).flush();
  fs::resize_file(down, kHole);
  C.DownloadFile(Remote("big.bin"), down.string(), ftmResume);
  ASSERT_EQ(fs::file_size(down), static_cast<std::uintmax_t>(kHole) + tail.size());
  {
    std::ifstream in(down, std::ios::binary);
    in.seekg(kHole);
    std::string got(tail.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == tail);
  }
  // Upload: the remote copy holds the hole only; resume sends the tail at 5 GiB.
  Make("up.bin", "");
  fs::resize_file(fs::path(Root) / "up.bin", kHole);
  C.UploadFile(down.string(), Remote("up.bin"), ftmResume);
  EXPECT_EQ(C.GetFileSize(Remote("up.bin")), kHole + static_cast<std::int64_t>(tail.size()));
  {
    std::ifstream in(fs::path(Root) / "up.bin", std::ios::binary);
    in.seekg(kHole);
    std::string got(tail.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == tail);
  }
  // Both sides stayed sparse: only the tail took disk space.
  struct stat st {};
  for (const fs::path& p : {down, fs::path(Root) / "up.bin", fs::path(Root) / "big.bin"}) {
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 64LL << 20) << p;
  }
}

// One remote file the account cannot read, under each error policy of DownloadFiles.
struct PolicyCase {
  const char* Name;
  TKvOperationErrorHandling Policy;
  bool Raises;
  bool OthersTransferred;  // both readable files arrive
};

class SshdPolicies : public SshdFiles, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(SshdPolicies, OneUnreadableFileInADownload) {
  const PolicyCase& k = GetParam();
  Make("d/a.txt", "aaa");
  Make("d/b.txt", "bbb", /*locked=*/true);
  Make("d/c.txt", "ccc");
  C.OperationErrorHandling = k.Policy;
  std::map<std::string, int> results;
  C.OnFileOperationResult = [&](TKvSftpFileOperation op, const std::string& remote, const std::string&, int code,
                                const std::string&, bool&) {
    if (op == sfoDownloadFile) results[fs::path(remote).filename().string()] = code;
  };
  const fs::path out = Local.Path / "out";
  bool raised = false;
  try {
    C.DownloadFiles(Remote("d"), "*.txt", out.string(), ftmOverwrite, false, sccNone, false);
  } catch (const ECorvaneError& e) {
    raised = true;
    EXPECT_EQ(e.ErrorCode, kPermissionDenied) << e.what();
  }
  EXPECT_EQ(raised, k.Raises);
  if (k.Policy == oehStopOnFailure) {
    // The failure ends the call at once: no result event for it, nothing after it.
    EXPECT_EQ(results.count("b.txt"), 0u);
  } else {
    ASSERT_TRUE(results.count("b.txt"));
    EXPECT_EQ(results["b.txt"], kPermissionDenied);
  }
  for (const char* n : {"a.txt", "c.txt"})
    if (results.count(n)) {
      EXPECT_EQ(results[n], 0) << n;
      EXPECT_EQ(Slurp(out / n), std::string(3, n[0])) << n;
    }
  if (k.OthersTransferred) EXPECT_EQ(results.size(), 3u);
  else EXPECT_LE(results.size(), 2u);
  EXPECT_TRUE(C.FileExists(Remote("d/a.txt")));  // the connection goes on
}

INSTANTIATE_TEST_SUITE_P(Policies, SshdPolicies,
                         ::testing::Values(PolicyCase{"TryAllItems", oehTryAllItems, true, true},
                                           PolicyCase{"IgnoreErrors", oehIgnoreErrors, false, true},
                                           PolicyCase{"StopOnFailure", oehStopOnFailure, true, false}),
                         [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.Name); });

// A recursive removal where one file sits in a folder the account cannot write.
class SshdRemoval : public SshdFiles, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(SshdRemoval, TreeWithAFileThatCannotBeRemoved) {
  const PolicyCase& k = GetParam();
  Make("t/a.txt", "a");
  Make("t/b.txt", "b");
  Make("t/sub/c.txt", "c");
  Locked.insert(Root + "/t/locked");
  Make("t/locked/x.txt", "x", /*locked=*/true);
  fs::permissions(fs::path(Root) / "t/locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  C.OperationErrorHandling = k.Policy;
  const std::string x = Remote("t/locked/x.txt");
  try {
    C.RemoveDirectory(Remote("t"), true);
    EXPECT_FALSE(k.Raises);
  } catch (const ECorvaneError& e) {
    EXPECT_TRUE(k.Raises) << e.what();
    EXPECT_EQ(e.ErrorCode, kPermissionDenied);
    if (k.Policy == oehTryAllItems) {
      EXPECT_EQ(std::string(e.what()), "Failed to remove files:\r\n" + x + " (error 3, Permission denied)");
    }
  }
  const fs::path t = fs::path(Root) / "t";
  EXPECT_TRUE(fs::exists(t / "locked/x.txt"));
  EXPECT_TRUE(fs::exists(t / "locked"));
  EXPECT_TRUE(fs::exists(t));
  if (k.OthersTransferred) {
    for (const char* n : {"a.txt", "b.txt", "sub/c.txt"}) EXPECT_FALSE(fs::exists(t / n)) << n;
  }
  if (k.Policy == oehIgnoreErrors) {
    EXPECT_FALSE(fs::exists(t / "sub"));
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, SshdRemoval,
                         ::testing::Values(PolicyCase{"TryAllItems", oehTryAllItems, true, true},
                                           PolicyCase{"IgnoreErrors", oehIgnoreErrors, false, true},
                                           PolicyCase{"StopOnFailure", oehStopOnFailure, true, false}),
                         [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.Name); });
