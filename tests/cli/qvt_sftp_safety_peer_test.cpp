// qvt over SFTP against OpenSSH sshd when things go wrong: a relay that stalls in the middle of a
// get or a put (exit 2 with the time-out, no crash: the binary runs under ASan), a get whose remote
// file is missing or refused (the local file is kept), resume onto an equal or larger file, a
// recursive get past a folder the account may not read, rm -r of a link to a folder, and the
// root folder as the URL's path.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "Peers.h"
#include "TcpProxy.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

// Each test gets its own sshd with a password login for its account, and must run as root. The
// fixture keeps that account's uid and gid so that files this root process writes can be handed
// over to it. It also keeps an environment that moves qvt's data folder into the test folder and
// supplies the password.
class QvtSftpSafety : public ::testing::Test {
protected:
  // The password check runs only after the server has started. The root check comes before any
  // file is made, because Make's chown and the locked folders need root.
  void SetUp() override {
    Peer = std::make_unique<SshdPeer>();
    if (!Peer->available()) GTEST_SKIP() << Peer->reason();
    ASSERT_TRUE(Peer->start()) << Peer->reason();
    if (!Peer->passwordAvailable()) GTEST_SKIP() << Peer->passwordNote();
    if (geteuid() != 0) GTEST_SKIP() << "files out of the account's reach need root";
    const passwd* pw = getpwnam(Peer->user().c_str());
    ASSERT_NE(pw, nullptr);
    Uid = pw->pw_uid, Gid = pw->pw_gid;
    Root = FreshTestFolder("qvt-sftp-safety");
    // Keeping XDG_DATA_HOME under Root means whatever qvt stores in one test is gone after
    // TearDown and never reaches another test.
    Env = {{"XDG_DATA_HOME", (Root / "xdg").string()}, {"QVT_PASSWORD", Peer->password()}};
  }
  void TearDown() override {
    if (!Root.empty()) fs::remove_all(Root);
  }
  std::string Url(int port, const std::string& path) const {
    return "sftp://" + Peer->user() + "@127.0.0.1:" + std::to_string(port) + path;
  }
  std::string Url() const { return Url(Peer->port(), Peer->rootDir()); }
  // A file on the server's disk that belongs to the test account (its folders too).
  void Make(const std::string& rel, const std::string& content) {
    const fs::path p = fs::path(Peer->rootDir()) / rel;
    WriteFileBytes(p, content);
    // The walk goes from the file up to the server root, leaving the root itself out. For
    // "t/a/2.txt" it chowns 2.txt, then t/a, then t. The has_parent_path test ends the walk if the
    // path never meets the root.
    for (fs::path f = p; f != fs::path(Peer->rootDir()) && f.has_parent_path(); f = f.parent_path())
      ASSERT_EQ(chown(f.c_str(), Uid, Gid), 0) << f;
  }
  fs::path Server(const std::string& rel) const { return fs::path(Peer->rootDir()) / rel; }
  QvtResult Qvt(std::vector<std::string> args) {
    // The option goes right after the subcommand in args[0], so args must not be empty.
    args.insert(args.begin() + 1, "--accept-new");
    return RunQvt(args, Env);
  }

  std::unique_ptr<SshdPeer> Peer;
  fs::path Root;
  std::map<std::string, std::string> Env;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// An 8 MiB file goes through a proxy that stalls after 2 MiB. That leaves the transfer in
// mid-flight, so the 6-second time-out has to end it.
TEST_F(QvtSftpSafety, AStalledGetOrPutEndsWithExit2AndNoCrash) {
  const std::string data = RandomData(8u << 20, 31), old = RandomData(50000, 32);
  Make("big.bin", data);
  for (const bool get : {true, false}) {
    SCOPED_TRACE(get ? "get" : "put");
    TcpProxyOptions o;
    (get ? o.stallAfterServerBytes : o.stallAfterClientBytes) = 2u << 20;
    TcpProxy proxy(o);
    // The returned port is the proxy's own listener forwarding to sshd, and qvt must use it; a
    // port of 0 or less means failure, and error() says why.
    const int port = proxy.addListener(Peer->port());
    ASSERT_GT(port, 0) << proxy.error();
    ASSERT_TRUE(proxy.start()) << proxy.error();
    const fs::path local = Root / "big.bin";
    WriteFileBytes(local, get ? old : data);
    // The time-out also bounds each step of the login, which under ASan on a loaded machine can
    // take a few seconds; the stall comes only after 2 MiB.
    const QvtResult r = get ? Qvt({"get", "--timeout", "6", Url(port, Peer->rootDir()), "big.bin", local.string()})
                            : Qvt({"put", "--timeout", "6", Url(port, Peer->rootDir()), local.string(), "up.bin"});
    // Exactly one stall shows that the proxy, and not a slow login, caused the time-out.
    EXPECT_EQ(proxy.stalls(), 1) << r.err;
    EXPECT_EQ(r.exitCode, 2) << "a crash or a hang instead of the item's failure:\n" << r.out << r.err;
    EXPECT_NE(r.err.find("timeout"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
    // Only the get has an older local file to keep, 50000 bytes of other data; the put only reads
    // its local file.
    if (get) {
      EXPECT_TRUE(ReadFileBytes(local) == old) << "the old local file was changed";
    }
  }
}

TEST_F(QvtSftpSafety, AFailedGetKeepsTheLocalFile) {
  Make("readable.bin", "new content");
  Make("refused.bin", "secret");
  // The test runs as root, but qvt logs in as the account, which cannot open a file with no
  // permissions at all.
  fs::permissions(Server("refused.bin"), fs::perms::none);
  const std::string old = RandomData(4096, 33);
  for (const char* name : {"missing.bin", "refused.bin"}) {
    SCOPED_TRACE(name);
    const fs::path local = Root / name;
    WriteFileBytes(local, old);
    const QvtResult r = Qvt({"get", Url(), name, local.string()});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFileBytes(local) == old) << fs::file_size(local);
  }
  // The same local name, still holding the old bytes from the loop, is now replaced. So the
  // earlier keep was a choice, not a local file qvt could not write.
  EXPECT_EQ(Qvt({"get", Url(), "readable.bin", (Root / "missing.bin").string()}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(Root / "missing.bin"), "new content");
}

TEST_F(QvtSftpSafety, ResumeOntoAnEqualFileSkipsAndOntoALargerOneFails) {
  const std::string data = RandomData(200000, 34);
  // A 200000-byte file is used both times: an equal local copy gives "1 skipped" and exit 0, and a
  // local copy 4 bytes longer gives exit 2.
  Make("r.bin", data);
  const fs::path local = Root / "r.bin";
  WriteFileBytes(local, data);
  QvtResult r = Qvt({"get", "--if-exists", "resume", Url(), "r.bin", local.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1 skipped"), std::string::npos) << r.out;
  const std::string larger = data + "more";
  WriteFileBytes(local, larger);
  r = Qvt({"get", "--if-exists", "resume", Url(), "r.bin", local.string()});
  EXPECT_EQ(r.exitCode, 2) << r.out;
  // The error must name both sizes, 200004 local and 200000 remote, and the longer local file
  // stays as it was.
  EXPECT_NE(r.err.find(std::to_string(larger.size())), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::to_string(data.size())), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFileBytes(local) == larger);
}

TEST_F(QvtSftpSafety, ARecursiveGetGoesPastARefusedFolder) {
  // Each file's content is its own path, so the check below compares every downloaded file to its
  // name.
  for (const char* f : {"t/1.txt", "t/a/2.txt", "t/b-locked/x.txt", "t/c/3.txt", "t/c/d/4.txt", "t/z.txt"}) Make(f, f);
  // Owned by root with mode 0700, the folder is closed to the account while the entries around it
  // stay open.
  ASSERT_EQ(chown(Server("t/b-locked").c_str(), 0, 0), 0);
  fs::permissions(Server("t/b-locked"), fs::perms::owner_all);
  const fs::path out = Root / "out";
  fs::create_directories(out);
  const QvtResult r = Qvt({"get", "-r", Url(), "t", out.string()});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("b-locked"), std::string::npos) << r.err;
  // Five files arrive and the locked folder counts as the one failure.
  EXPECT_NE(r.out.find("5 files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
  for (const char* f : {"t/1.txt", "t/a/2.txt", "t/c/3.txt", "t/c/d/4.txt", "t/z.txt"})
    EXPECT_EQ(ReadFileBytes(out / f), f) << f;
}

// Both "link" and "link/" must remove only the link; the files under target, including the nested
// one, must survive.
TEST_F(QvtSftpSafety, RmOfALinkToAFolderLeavesItsTarget) {
  Make("target/keep.txt", "keep");
  Make("target/sub/deep.txt", "deep");
  fs::create_directory_symlink(Server("target"), Server("link"));
  ASSERT_EQ(lchown(Server("link").c_str(), Uid, Gid), 0);
  for (const char* arg : {"link", "link/"}) {
    SCOPED_TRACE(arg);
    // The first pass removes the link, so it is made again and given to the account before the
    // second form is tried.
    if (!fs::exists(fs::symlink_status(Server("link")))) {
      fs::create_directory_symlink(Server("target"), Server("link"));
      ASSERT_EQ(lchown(Server("link").c_str(), Uid, Gid), 0);
    }
    const QvtResult r = Qvt({"rm", "-r", Url(), arg});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(Server("link"))));
    EXPECT_EQ(ReadFileBytes(Server("target/keep.txt")), "keep");
    EXPECT_EQ(ReadFileBytes(Server("target/sub/deep.txt")), "deep");
  }
}

// With "/" as the URL path the listing is of the server's own root; folders are expected with a
// trailing slash.
TEST_F(QvtSftpSafety, TheRootFolderAsTheUrlPathListsTheRoot) {
  const QvtResult r = Qvt({"ls", Url(Peer->port(), "/")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("tmp/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("etc/"), std::string::npos) << r.out;
}

}  // namespace
