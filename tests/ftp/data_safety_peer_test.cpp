// The user's data against real servers: a refused, failed or cut overwrite leaves the old file
// byte-identical on both sides, a cut download can be resumed to the whole file, resume onto a
// target that is as large or larger, a recursive download past a refused folder, removal of a
// tree holding a link to a folder, links acting on their own names, and UTF-8 names that stay
// byte-exact on disk in both directions (ProFTPD, vsftpd, pyftpdlib; the relay cuts connections).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "ProftpdPeer.h"
#include "PyftpdPeer.h"
#include "TcpProxy.h"
#include "VsftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;
namespace fs = std::filesystem;

namespace {

// Names in a local folder, hidden ones included (a temporary file left behind would show here).
std::set<std::string> LocalNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// One running server of any kind, its account and its tree on disk.
struct TServer {
  std::unique_ptr<TestServer> Peer;
  std::string User, Password, Root;
  int Port = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;

  // A file in the server's tree owned by the server's account.
  void Put(const std::string& rel, const std::string& content) const {
    const std::string path = Root + "/" + rel;
    std::string dir = Root;
    for (const auto& part : fs::path(rel).parent_path()) {
      dir += "/" + part.string();
      if (!fs::exists(dir)) {
        fs::create_directory(dir);
        EXPECT_EQ(chown(dir.c_str(), Uid, Gid), 0);
      }
    }
    WriteWholeFile(path, content);
    EXPECT_EQ(chown(path.c_str(), Uid, Gid), 0);
  }
  std::string Get(const std::string& rel) const { return ReadWholeFile(Root + "/" + rel); }
  bool Has(const std::string& rel) const { return fs::exists(fs::symlink_status(Root + "/" + rel)); }
};

// Starts a peer of type P into s; false, with skip set, when it cannot run here.
template <class P, class O>
bool Launch(TServer& s, O o, int passiveLow, std::string& skip) {
  o.passivePortLow = passiveLow;
  o.passivePortHigh = passiveLow ? passiveLow + 7 : 0;
  auto p = std::make_unique<P>(o);
  if (!p->available()) {
    skip = p->reason();
    return false;
  }
  if (!p->start()) {
    skip = "start failed: " + p->reason();
    return false;
  }
  s.User = p->user();
  s.Password = p->password();
  s.Root = p->rootDir();
  s.Port = p->port();
  s.Peer = std::move(p);
  return true;
}

// Starts the server by name; skip is set when it cannot run here.
TServer Start(const std::string& kind, std::string& skip, int passiveLow = 0) {
  TServer s;
  const bool up = kind == "proftpd"  ? Launch<ProftpdFtpPeer>(s, ProftpdFtpOptions{}, passiveLow, skip)
                  : kind == "vsftpd" ? Launch<VsftpdPeer>(s, VsftpdOptions{}, passiveLow, skip)
                                     : Launch<PyftpdPeer>(s, PyftpdOptions{}, passiveLow, skip);
  if (!up) return s;
  struct stat st {};
  if (stat(s.Root.c_str(), &st) == 0) {
    s.Uid = st.st_uid;
    s.Gid = st.st_gid;
  }
  return s;
}

// The error an operation raises ("" when it raises none).
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
  return "";
}

class DataSafety : public ::testing::Test {
protected:
  void SetUp() override {
    std::string skip;
    srv_ = Start("proftpd", skip);
    if (!srv_.Peer) GTEST_SKIP() << skip;
    local_ = tmp_.subdir("local");
    c_ = PeerClient({"127.0.0.1", srv_.Port, srv_.User, srv_.Password});
    c_->UseSSL = false;
    c_->PassiveMode = true;
    c_->OnControlSendAsString = [this](TCvSimpleFTPSClient&, const std::string& t) { sent_.push_back(t); };
    c_->Open();
    c_->Login();
  }
  void TearDown() override {
    if (c_ && c_->Active()) c_->Close(true);
    if (!HasFailure()) return;
    std::cerr << "commands:\n";
    for (const auto& s : sent_) std::cerr << "  " << s << "\n";
  }
  std::string Local(const std::string& rel) const { return local_ + "/" + rel; }

  TempDir tmp_;
  TServer srv_;
  std::string local_;
  std::unique_ptr<TCvSimpleFTPSClient> c_;
  std::vector<std::string> sent_;
};

// The remote side fails before any byte: the old local file stays as it was in every mode that
// would replace it, and nothing else is left in its folder.
TEST_F(DataSafety, RefusedDownloadLeavesTheOldLocalFile) {
  const std::string old = PeerContent(70000, 1);
  srv_.Put("locked.bin", PeerContent(90000, 2));
  ASSERT_EQ(chmod((srv_.Root + "/locked.bin").c_str(), 0), 0);
  for (const char* remote : {"/missing.bin", "/locked.bin"}) {
    for (TKvFileTransferMode mode : {ftmOverwrite, ftmOverwriteIfDiffSize}) {
      WriteWholeFile(Local("mine.bin"), old);
      const std::string error = Failure([&] { c_->DownloadFile(remote, Local("mine.bin"), mode); });
      EXPECT_NE(error.find("550"), std::string::npos) << remote << " " << mode << ": " << error;
      EXPECT_TRUE(ReadWholeFile(Local("mine.bin")) == old) << remote << " mode " << mode;
      EXPECT_EQ(LocalNames(local_), std::set<std::string>{"mine.bin"}) << remote;
    }
    // A new target is not created for a file that cannot be read.
    EXPECT_FALSE(Failure([&] { c_->DownloadFile(remote, Local("new.bin")); }).empty());
    EXPECT_FALSE(fs::exists(Local("new.bin"))) << remote;
  }
  // A complete overwrite still replaces the file, keeping its permission bits.
  srv_.Put("src.bin", PeerContent(50000, 3));
  WriteWholeFile(Local("mine.bin"), old);
  ASSERT_EQ(chmod(Local("mine.bin").c_str(), 0640), 0);
  c_->DownloadFile("/src.bin", Local("mine.bin"));
  EXPECT_TRUE(ReadWholeFile(Local("mine.bin")) == PeerContent(50000, 3));
  struct stat st {};
  ASSERT_EQ(stat(Local("mine.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(LocalNames(local_), std::set<std::string>{"mine.bin"});
}

// Resume: a target as large as the source is skipped with the skip's code, a larger one fails
// naming both sizes and keeps its bytes, in both directions.
TEST_F(DataSafety, ResumeOntoAnEqualOrLargerTarget) {
  const std::string src = PeerContent(20000, 4);
  srv_.Put("r.bin", src);
  WriteWholeFile(Local("r.bin"), src);
  c_->DownloadFile("/r.bin", Local("r.bin"), ftmResume);
  EXPECT_TRUE(c_->SkippedByMode());
  const std::string larger = PeerContent(30000, 5);
  WriteWholeFile(Local("r.bin"), larger);
  std::string error = Failure([&] { c_->DownloadFile("/r.bin", Local("r.bin"), ftmResume); });
  EXPECT_NE(error.find("30000"), std::string::npos) << error;
  EXPECT_NE(error.find("20000"), std::string::npos) << error;
  EXPECT_TRUE(ReadWholeFile(Local("r.bin")) == larger);
  // Upload: the remote file is the larger one.
  WriteWholeFile(Local("small.bin"), PeerContent(10000, 6));
  error = Failure([&] { c_->UploadFile(Local("small.bin"), "/r.bin", ftmResume); });
  EXPECT_NE(error.find("10000"), std::string::npos) << error;
  EXPECT_NE(error.find("20000"), std::string::npos) << error;
  EXPECT_TRUE(srv_.Get("r.bin") == src);
  WriteWholeFile(Local("same.bin"), src);
  c_->UploadFile(Local("same.bin"), "/r.bin", ftmResume);
  EXPECT_TRUE(c_->SkippedByMode());
}

// An overwrite upload goes to a hidden name and is renamed into place: the server's old file is
// replaced only by a complete one, and no temporary file is left. A file whose permissions refuse
// an overwrite is still refused (the rename does not get round them).
TEST_F(DataSafety, UploadOverwriteReplacesOnlyWhenComplete) {
  srv_.Put("up/t.bin", PeerContent(1000, 7));
  WriteWholeFile(Local("t.bin"), PeerContent(300000, 8));
  c_->UploadFile(Local("t.bin"), "/up/t.bin");
  EXPECT_TRUE(srv_.Get("up/t.bin") == PeerContent(300000, 8));
  bool renamed = false;
  for (const auto& s : sent_) renamed |= s.rfind("RNTO /up/t.bin", 0) == 0;
  EXPECT_TRUE(renamed);
  EXPECT_EQ(std::distance(fs::directory_iterator(srv_.Root + "/up"), fs::directory_iterator()), 1);
  // root's file in the account's folder: refused as an overwrite in place would be.
  WriteWholeFile(srv_.Root + "/up/roots.bin", "root's");
  const std::string error = Failure([&] { c_->UploadFile(Local("t.bin"), "/up/roots.bin"); });
  EXPECT_NE(error.find("550"), std::string::npos) << error;
  EXPECT_EQ(srv_.Get("up/roots.bin"), "root's");
}

// A recursive download goes past a folder the server refuses: that folder fails as its own item
// and every other file arrives.
TEST_F(DataSafety, RecursiveDownloadPastARefusedFolder) {
  for (const char* f : {"t/a.txt", "t/b/c.txt", "t/b/d.txt", "t/e.txt", "t/z/y.txt", "t/z/w/v.txt", "t/zz.txt"})
    srv_.Put(f, f);
  srv_.Put("t/locked/secret.txt", "s");
  ASSERT_EQ(chmod((srv_.Root + "/t/locked").c_str(), 0), 0);
  std::vector<std::pair<std::string, int>> results;
  c_->OnFileOperationResult = [&](TCvSimpleFTPSClient&, TKvFtpFileOperation, const std::string& r, const std::string&,
                                  int code, const std::string&, bool&) { results.emplace_back(r, code); };
  const std::string error =
      Failure([&] { c_->DownloadFiles("/t", "*", Local("t"), ftmOverwrite, false, sccNone, true); });
  EXPECT_FALSE(error.empty());  // the refused folder makes the call fail at its end
  for (const char* f : {"a.txt", "b/c.txt", "b/d.txt", "e.txt", "z/y.txt", "z/w/v.txt", "zz.txt"})
    EXPECT_EQ(ReadWholeFile(Local(std::string("t/") + f)), std::string("t/") + f) << f;
  int failed = 0;
  for (const auto& [remote, code] : results) {
    if (code == 0) continue;
    ++failed;
    EXPECT_EQ(remote, "/t/locked");
  }
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(chmod((srv_.Root + "/t/locked").c_str(), 0755), 0);
}

// Removing a tree that holds a link to a folder elsewhere removes the link, never what it points
// to; a link to a file downloads by its own name.
TEST_F(DataSafety, LinksActOnTheirOwnNames) {
  srv_.Put("keep/precious.txt", "precious");
  srv_.Put("doc.txt", "doc");
  srv_.Put("gone/plain.txt", "x");
  // Relative targets: the server may show its tree under another root (chroot).
  ASSERT_EQ(symlink("../keep", (srv_.Root + "/gone/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("../doc.txt", (srv_.Root + "/gone/filelink").c_str()), 0);
  ASSERT_EQ(lchown((srv_.Root + "/gone/dirlink").c_str(), srv_.Uid, srv_.Gid), 0);
  ASSERT_EQ(lchown((srv_.Root + "/gone/filelink").c_str(), srv_.Uid, srv_.Gid), 0);
  std::vector<TCvFTPFileInfo> listing;
  c_->ListDirectory("/gone", listing, "*", true, true, true);
  std::set<std::string> names;
  std::string raw;
  for (const auto& e : listing) {
    names.insert(e.Name);
    raw += e.RawData + "\n";
  }
  EXPECT_TRUE(names.count("dirlink") && names.count("filelink")) << raw;
  c_->DownloadFile("/gone/filelink", Local("filelink"));
  EXPECT_EQ(ReadWholeFile(Local("filelink")), "doc");
  c_->RemoveFiles("/gone", "*", false, true);
  EXPECT_FALSE(srv_.Has("gone/dirlink"));
  EXPECT_FALSE(srv_.Has("gone/filelink"));
  EXPECT_EQ(srv_.Get("keep/precious.txt"), "precious");
  EXPECT_EQ(srv_.Get("doc.txt"), "doc");
}

// Servers that do not rename onto an existing name, or refuse hidden names, still get the upload:
// delete-then-rename once the new file is complete, or the upload in place (pyftpdlib scripted).
TEST(UploadReplacement, ServersThatRefuseTheRenameOrTheHiddenName) {
  TempDir tmp;
  PyftpdOptions o;
  o.scriptPath = tmp.file("refuse.py");
  WriteWholeFile(o.scriptPath,
                 "import os\n"
                 "def customize(base, args):\n"
                 "    class Handler(base):\n"
                 "        def ftp_STOR(self, file, mode='w'):\n"
                 "            name = os.path.basename(file)\n"
                 "            if name.startswith('.') and 'nodot' in name:\n"
                 "                self.respond('553 Hidden names are not allowed here.')\n"
                 "                return\n"
                 "            return base.ftp_STOR(self, file, mode)\n"
                 "        def ftp_RNTO(self, path):\n"
                 "            if os.path.exists(path):\n"
                 "                self._rnfr = None\n"
                 "                self.respond('550 Target exists.')\n"
                 "                return\n"
                 "            return base.ftp_RNTO(self, path)\n"
                 "    return Handler\n");
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const std::string local = tmp.subdir("local");
  WriteWholeFile(peer.rootDir() + "/plain.bin", "old plain");
  WriteWholeFile(peer.rootDir() + "/nodot.bin", "old nodot");
  WriteWholeFile(local + "/new.bin", PeerContent(200000, 13));
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->UseSSL = false;
  c->PassiveMode = true;
  std::vector<std::string> sent;
  c->OnControlSendAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { sent.push_back(t); };
  c->Open();
  c->Login();
  c->UploadFile(local + "/new.bin", "/plain.bin");
  EXPECT_TRUE(ReadWholeFile(peer.rootDir() + "/plain.bin") == PeerContent(200000, 13));
  bool deleted = false;
  for (const auto& s : sent) deleted |= s == "DELE /plain.bin";
  EXPECT_TRUE(deleted);
  c->UploadFile(local + "/new.bin", "/nodot.bin");
  EXPECT_TRUE(ReadWholeFile(peer.rootDir() + "/nodot.bin") == PeerContent(200000, 13));
  // Nothing left behind under a hidden name.
  EXPECT_EQ(LocalNames(peer.rootDir()), (std::set<std::string>{"nodot.bin", "plain.bin"}));
  c->Close(false);
}

// ---- cut connections -------------------------------------------------------------------------------

// ProFTPD behind the relay, which closes the first connection that has carried `dropAfter` bytes
// from the server (a download's data connection, or the control connection of an upload).
class CutTransfers : public ::testing::Test {
protected:
  void Begin(std::int64_t dropAfterServer, bool dropEveryConnection = false) {
    for (int attempt = 0; attempt < 10 && !proxy_; ++attempt) {
      const int low = 20000 + (getpid() * 7 + attempt * 97) % 30000;
      TcpProxyOptions o;
      o.listenHost = "127.0.0.2";
      o.dropAfterServerBytes = dropAfterServer;
      o.dropEveryConnection = dropEveryConnection;
      auto proxy = std::make_unique<TcpProxy>(o);
      bool ok = true;
      for (int p = low; p < low + 8 && ok; ++p) ok = proxy->addListener(p, p) == p;
      if (!ok) continue;
      std::string skip;
      srv_ = Start("proftpd", skip, low);
      if (!srv_.Peer) GTEST_SKIP() << skip;
      const int control = proxy->addListener(srv_.Port);
      ASSERT_GT(control, 0) << proxy->error();
      ASSERT_TRUE(proxy->start()) << proxy->error();
      port_ = control;
      proxy_ = std::move(proxy);
    }
    ASSERT_TRUE(proxy_) << "no free passive range for the relay";
    local_ = tmp_.subdir("local");
  }
  std::unique_ptr<TCvSimpleFTPSClient> Connect(bool relayed) {
    auto c = PeerClient({relayed ? "127.0.0.2" : "127.0.0.1", relayed ? port_ : srv_.Port, srv_.User, srv_.Password});
    c->UseSSL = false;
    c->PassiveMode = true;
    c->TransferTimeout = 5000;
    c->Open();
    c->Login();
    return c;
  }
  std::string Local(const std::string& rel) const { return local_ + "/" + rel; }

  TempDir tmp_;
  TServer srv_;
  std::unique_ptr<TcpProxy> proxy_;
  int port_ = 0;
  std::string local_;
};

// A download cut in the middle: over an existing file the old bytes stay; onto a new name the
// partial file stays and a resume completes it byte for byte.
TEST_F(CutTransfers, CutDownloadKeepsTheOldFileAndResumes) {
  Begin(600000, true);
  if (IsSkipped()) return;
  const std::string src = PeerContent(3 << 20, 9);
  srv_.Put("big.bin", src);
  const std::string old = PeerContent(100000, 10);
  WriteWholeFile(Local("big.bin"), old);
  {
    auto c = Connect(true);
    const std::string error = Failure([&] { c->DownloadFile("/big.bin", Local("big.bin")); });
    EXPECT_FALSE(error.empty());
    c->Close(true);
  }
  EXPECT_TRUE(ReadWholeFile(Local("big.bin")) == old);
  EXPECT_EQ(LocalNames(local_), std::set<std::string>{"big.bin"});
  {
    auto c = Connect(true);
    EXPECT_FALSE(Failure([&] { c->DownloadFile("/big.bin", Local("new.bin")); }).empty());
    c->Close(true);
  }
  const auto partial = fs::file_size(Local("new.bin"));
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, src.size());
  auto direct = Connect(false);
  direct->DownloadFile("/big.bin", Local("new.bin"), ftmResume);
  EXPECT_TRUE(ReadWholeFile(Local("new.bin")) == src);
}

// An upload over an existing remote file whose connection is cut: the server's old file stays.
TEST_F(CutTransfers, CutUploadKeepsTheServersOldFile) {
  // Cut the control connection once the server has said a little more than the login: the upload
  // is under way (its data connection, relayed too, has carried no server bytes).
  Begin(-1);
  if (IsSkipped()) return;
  const std::string old = PeerContent(4000, 11);
  srv_.Put("keep.bin", old);
  WriteWholeFile(Local("keep.bin"), PeerContent(6 << 20, 12));
  auto c = Connect(true);
  c->OnProgress = [this](TCvSimpleFTPSClient&, std::int64_t, std::int64_t current, bool&) {
    if (current > (2 << 20)) proxy_->stop();  // the network goes away at 2 MiB
  };
  EXPECT_FALSE(Failure([&] { c->UploadFile(Local("keep.bin"), "/keep.bin"); }).empty());
  c->Close(true);
  EXPECT_TRUE(srv_.Get("keep.bin") == old);
}

// Links in LIST ("name -> target", vsftpd and pyftpdlib) act on their own names too.
class ListLinks : public ::testing::TestWithParam<const char*> {};

TEST_P(ListLinks, FetchAndRemoveByTheLinksOwnName) {
  std::string skip;
  TServer srv = Start(GetParam(), skip);
  if (!srv.Peer) GTEST_SKIP() << skip;
  TempDir tmp;
  const std::string local = tmp.subdir("local");
  srv.Put("keep/precious.txt", "precious");
  srv.Put("doc.txt", "doc");
  srv.Put("gone/plain.txt", "x");
  ASSERT_EQ(symlink("../doc.txt", (srv.Root + "/gone/filelink").c_str()), 0);
  ASSERT_EQ(symlink("../keep", (srv.Root + "/gone/dirlink").c_str()), 0);
  ASSERT_EQ(lchown((srv.Root + "/gone/filelink").c_str(), srv.Uid, srv.Gid), 0);
  ASSERT_EQ(lchown((srv.Root + "/gone/dirlink").c_str(), srv.Uid, srv.Gid), 0);
  auto c = PeerClient({"127.0.0.1", srv.Port, srv.User, srv.Password});
  c->UseSSL = false;
  c->PassiveMode = true;
  c->UseFEATCmd = false;  // LIST, not MLSD
  c->Open();
  c->Login();
  std::string home = c->GetCurrentDir();
  if (home.empty() || home.back() != '/') home += '/';
  std::vector<TCvFTPFileInfo> listing;
  c->ListDirectory(home + "gone", listing, "*", true, true, true);
  std::map<std::string, TCvFTPFileInfo> byName;
  for (const auto& e : listing) byName[e.Name] = e;
  ASSERT_TRUE(byName.count("filelink")) << GetParam();
  if (byName.at("filelink").FileType == TKvFileEntryType::fetSymlink) {
    EXPECT_EQ(byName.at("filelink").LinkTarget, "../doc.txt") << GetParam();
  }
  c->DownloadFiles(home + "gone", "filelink", local, ftmOverwrite, false, sccNone, false);
  EXPECT_EQ(ReadWholeFile(local + "/filelink"), "doc") << GetParam();
  if (byName.count("dirlink") && byName.at("dirlink").FileType == TKvFileEntryType::fetSymlink) {
    c->RemoveFiles(home + "gone", "*", false, true);
    EXPECT_FALSE(srv.Has("gone/dirlink")) << GetParam();
    EXPECT_FALSE(srv.Has("gone/filelink")) << GetParam();
  }
  EXPECT_EQ(srv.Get("keep/precious.txt"), "precious") << GetParam();
  EXPECT_EQ(srv.Get("doc.txt"), "doc") << GetParam();
  c->Close(false);
}

INSTANTIATE_TEST_SUITE_P(Servers, ListLinks, ::testing::Values("vsftpd", "pyftpdlib"),
                         [](const auto& i) { return std::string(i.param); });

// ---- names ---------------------------------------------------------------------------------------

// UTF-8 names travel byte-exact both ways with RemoteCharset "utf8" against every server.
class Utf8Names : public ::testing::TestWithParam<const char*> {};

TEST_P(Utf8Names, RoundTripIsByteExactOnDisk) {
  std::string skip;
  TServer srv = Start(GetParam(), skip);
  if (!srv.Peer) GTEST_SKIP() << skip;
  TempDir tmp;
  const std::string local = tmp.subdir("local");
  const std::string name = "Z\xC3\xBCrich-\xE2\x82\xAC,\xE6\x96\x87\xE4\xBB\xB6.txt";  // Zürich-€,文件.txt
  WriteWholeFile(local + "/" + name, "up");
  srv.Put("down-" + name, "down");
  auto c = PeerClient({"127.0.0.1", srv.Port, srv.User, srv.Password});
  c->UseSSL = false;
  c->PassiveMode = true;
  c->Open();
  c->Login();
  c->SetRemoteCharset("utf8");
  std::string home = c->GetCurrentDir();
  if (home.empty() || home.back() != '/') home += '/';
  c->UploadFile(local + "/" + name, home + name);
  EXPECT_EQ(srv.Get(name), "up") << GetParam();
  std::vector<TCvFTPFileInfo> listing;
  c->ListDirectory(home, listing, "*", true, true, false);
  std::set<std::string> names;
  for (const auto& e : listing) names.insert(e.Name);
  EXPECT_TRUE(names.count(name) && names.count("down-" + name)) << GetParam();
  c->DownloadFiles(home, "down-*", local + "/got", ftmOverwrite, false, sccNone, false);
  EXPECT_EQ(ReadWholeFile(local + "/got/down-" + name), "down") << GetParam();
  c->Close(false);
}

INSTANTIATE_TEST_SUITE_P(Servers, Utf8Names, ::testing::Values("proftpd", "vsftpd", "pyftpdlib"),
                         [](const auto& i) { return std::string(i.param); });

}  // namespace
