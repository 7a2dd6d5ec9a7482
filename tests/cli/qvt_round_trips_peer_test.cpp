// What qvt sends for get, get -r and put -r over FTP, command by command, against pyftpdlib: one
// MLST (or SIZE) to learn a path's kind and size, MLSD of a folder without changing into it, no
// SIZE for a file the listing sized, MKD before any test of an upload folder, no folder test per
// file, and no CWD to a start folder that is the root. The server lists folders sorted, so that
// the transcripts are exact; variants offer no MLST, or neither MLST nor SIZE. Also what a refused
// MKD does to the files meant for the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Peers.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;
using Lines = std::vector<std::string>;

namespace {

// The server's FEAT reply: as pyftpdlib has it, or a fixed one.
enum class TFeatures { All, NoMlst, NoMlstNoSize };

std::string Script(TFeatures f) {
  std::string s = R"PY(
from pyftpdlib.filesystems import AbstractedFS

class SortedFS(AbstractedFS):
    def listdir(self, path):
        return sorted(AbstractedFS.listdir(self, path))
    def listdirinfo(self, path):
        return sorted(AbstractedFS.listdirinfo(self, path))

def customize(base, args):
    class Handler(base):
        abstracted_fs = SortedFS
)PY";
  if (f == TFeatures::NoMlst)
    s += "        def ftp_FEAT(self, line):\n"
         "            self.push('211-Features supported:\\r\\n SIZE\\r\\n REST STREAM\\r\\n')\n"
         "            self.respond('211 End FEAT.')\n";
  if (f == TFeatures::NoMlstNoSize)
    s += "        def ftp_FEAT(self, line):\n"
         "            self.push('211-Features supported:\\r\\n REST STREAM\\r\\n')\n"
         "            self.respond('211 End FEAT.')\n";
  s += "    return Handler\n";
  return s;
}

class QvtRoundTrips : public ::testing::Test {
protected:
  void Start(TFeatures f) {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    root_ = FreshTestFolder("qvt-round-trips");
    fs::create_directories(root_ / "xdg");
    PyftpdOptions o;
    o.scriptPath = (root_ / "sorted.py").string();
    WriteFileBytes(o.scriptPath, Script(f));
    peer_ = std::make_unique<PyftpdPeer>(o);
    if (!peer_->available()) GTEST_SKIP() << peer_->reason();
    ASSERT_TRUE(peer_->start()) << peer_->reason();
    const fs::path srv = peer_->rootDir();
    WriteFileBytes(srv / "src" / "a.bin", RandomData(70000, 1));
    WriteFileBytes(srv / "src" / "b.bin", RandomData(3000, 2));
    WriteFileBytes(srv / "src" / "sub" / "c.bin", RandomData(100, 3));
  }
  void TearDown() override {
    peer_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }
  std::string Url() const { return "ftp://" + peer_->user() + "@127.0.0.1:" + std::to_string(peer_->port()) + "/"; }
  // Runs qvt -v; the commands it sent after the password, as its session log shows them.
  Lines Sent(const std::vector<std::string>& args, QvtResult* result = nullptr) {
    std::vector<std::string> a = {args.front(), "-v", Url()};
    a.insert(a.end(), args.begin() + 1, args.end());
    QvtResult r = RunQvt(a, {{"XDG_DATA_HOME", (root_ / "xdg").string()}, {"QVT_PASSWORD", peer_->password()}});
    Lines out;
    std::istringstream in(r.err);
    bool loggedIn = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("> ", 0) != 0) continue;
      if (loggedIn) out.push_back(line.substr(2));
      loggedIn = loggedIn || line == "> PASS (not shown)";
    }
    if (result) *result = r;
    else EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return out;
  }
  fs::path Server() const { return peer_->rootDir(); }
  void ExpectSameFile(const fs::path& a, const fs::path& b) {
    ASSERT_TRUE(fs::exists(a)) << a;
    ASSERT_TRUE(fs::exists(b)) << b;
    EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(b)) << a << " " << b;
  }

  std::unique_ptr<PyftpdPeer> peer_;
  fs::path root_;
};

// One file: MLST names it a file and gives its size; the download sends no SIZE of its own.
TEST_F(QvtRoundTrips, GetOfAFile) {
  Start(TFeatures::All);
  const fs::path out = root_ / "a.bin";
  EXPECT_EQ(Sent({"get", "src/a.bin", out.string()}),
            (Lines{"FEAT", "MLST /src/a.bin", "TYPE I", "PASV", "RETR /src/a.bin", "QUIT"}));
  ExpectSameFile(Server() / "src" / "a.bin", out);
}

// One file to a new name: the MLST that finds the name free is the upload's existence test too.
// Onto an existing file the upload keeps its own test (and replaces the file whole).
TEST_F(QvtRoundTrips, PutOfAFile) {
  Start(TFeatures::All);
  const fs::path local = root_ / "new.bin";
  WriteFileBytes(local, RandomData(9000, 9));
  EXPECT_EQ(Sent({"put", local.string(), "new.bin"}),
            (Lines{"FEAT", "MLST /new.bin", "TYPE I", "PASV", "STOR /new.bin", "SIZE /new.bin", "QUIT"}));
  ExpectSameFile(local, Server() / "new.bin");
  WriteFileBytes(local, RandomData(5000, 10));
  const Lines again = Sent({"put", local.string(), "new.bin"});
  ASSERT_GE(again.size(), 4u);
  EXPECT_EQ(again[1], "MLST /new.bin");
  EXPECT_EQ(again[2], "SIZE /new.bin");
  ExpectSameFile(local, Server() / "new.bin");
}

// A folder: MLST names it, MLSD lists each folder by its path, and each file costs PASV and RETR.
TEST_F(QvtRoundTrips, GetOfAFolder) {
  Start(TFeatures::All);
  const fs::path out = root_ / "down";
  EXPECT_EQ(Sent({"get", "-r", "src", out.string()}),
            (Lines{"FEAT", "MLST /src", "TYPE A", "PASV", "MLSD /src", "PASV", "MLSD /src/sub", "TYPE I", "PASV",
                   "RETR /src/a.bin", "PASV", "RETR /src/b.bin", "PASV", "RETR /src/sub/c.bin", "QUIT"}));
  for (const char* f : {"a.bin", "b.bin", "sub/c.bin"}) ExpectSameFile(Server() / "src" / f, out / f);
}

// Without MLST: SIZE names a file (after pyftpdlib's refusal in ASCII teaches TYPE I first); a
// folder, which SIZE refuses, is entered and left; folders are listed with LIST from inside.
TEST_F(QvtRoundTrips, ServerWithoutMlst) {
  Start(TFeatures::NoMlst);
  const fs::path file = root_ / "a.bin";
  EXPECT_EQ(Sent({"get", "src/a.bin", file.string()}),
            (Lines{"FEAT", "SIZE /src/a.bin", "TYPE I", "SIZE /src/a.bin", "PASV", "RETR /src/a.bin", "QUIT"}));
  ExpectSameFile(Server() / "src" / "a.bin", file);
  const fs::path out = root_ / "down";
  EXPECT_EQ(Sent({"get", "-r", "src", out.string()}), (Lines{"FEAT",     "SIZE /src",
                                                             "TYPE I",   "SIZE /src",
                                                             "CWD /src", "CWD /",
                                                             "CWD /src", "TYPE A",
                                                             "PASV",     "LIST",
                                                             "CWD /",    "CWD /src/sub",
                                                             "PASV",     "LIST",
                                                             "CWD /",    "TYPE I",
                                                             "PASV",     "RETR /src/a.bin",
                                                             "PASV",     "RETR /src/b.bin",
                                                             "PASV",     "RETR /src/sub/c.bin",
                                                             "QUIT"}));
  for (const char* f : {"a.bin", "b.bin", "sub/c.bin"}) ExpectSameFile(Server() / "src" / f, out / f);
}

// Neither MLST nor SIZE: the CWD test, then a LIST of the file for its size, which the download
// then takes as known.
TEST_F(QvtRoundTrips, ServerWithoutMlstOrSize) {
  Start(TFeatures::NoMlstNoSize);
  const fs::path file = root_ / "a.bin";
  EXPECT_EQ(Sent({"get", "src/a.bin", file.string()}),
            (Lines{"FEAT", "CWD /src/a.bin", "TYPE A", "PASV", "LIST /src/a.bin", "TYPE I", "PASV", "RETR /src/a.bin",
                   "QUIT"}));
  ExpectSameFile(Server() / "src" / "a.bin", file);
}

// put -r of a tree into a new folder: the folders are made first (MKD, nothing tested), and a file
// bound for a folder this run made is missing there, so each costs PASV, STOR and the size check;
// the first in a new subfolder no more than the next one in the same folder.
TEST_F(QvtRoundTrips, PutOfATree) {
  Start(TFeatures::All);
  const fs::path tree = root_ / "tree";
  WriteFileBytes(tree / "x.bin", RandomData(5000, 4));
  WriteFileBytes(tree / "y.bin", RandomData(6000, 5));
  WriteFileBytes(tree / "sub" / "z.bin", RandomData(7000, 6));
  EXPECT_EQ(
      Sent({"put", "-r", tree.string(), "up"}),
      (Lines{"FEAT", "MLST /up", "MKD /up", "MKD /up/sub", "TYPE I", "PASV", "STOR /up/sub/z.bin", "SIZE /up/sub/z.bin",
             "PASV", "STOR /up/x.bin", "SIZE /up/x.bin", "PASV", "STOR /up/y.bin", "SIZE /up/y.bin", "QUIT"}));
  for (const char* f : {"x.bin", "y.bin", "sub/z.bin"}) ExpectSameFile(tree / f, Server() / "up" / f);

  // Into a folder that is there already: its MKD is refused, one test finds it, and its files go
  // in without a test of the folder each, but with their own existence test.
  const fs::path more = root_ / "more";
  WriteFileBytes(more / "p.bin", RandomData(100, 7));
  WriteFileBytes(more / "q.bin", RandomData(200, 8));
  fs::create_directories(Server() / "up" / "more");
  EXPECT_EQ(Sent({"put", "-r", more.string(), "up/"}),
            (Lines{"FEAT", "MKD /up/more", "PWD", "CWD /up/more", "CWD /", "SIZE /up/more/p.bin", "TYPE I",
                   "SIZE /up/more/p.bin", "PASV", "STOR /up/more/p.bin", "SIZE /up/more/p.bin", "SIZE /up/more/q.bin",
                   "PASV", "STOR /up/more/q.bin", "SIZE /up/more/q.bin", "QUIT"}));
  for (const char* f : {"p.bin", "q.bin"}) ExpectSameFile(more / f, Server() / "up" / "more" / f);
}

// A folder that cannot be made (a file has its name): the MKD is refused and reported, the file
// meant for it fails in words, the file already there is untouched, and the rest goes in.
TEST_F(QvtRoundTrips, RefusedMkdFailsOnlyWhatGoesThere) {
  Start(TFeatures::All);
  const fs::path tree = root_ / "tree";
  WriteFileBytes(tree / "x.bin", RandomData(5000, 4));
  WriteFileBytes(tree / "sub" / "z.bin", RandomData(7000, 6));
  WriteFileBytes(Server() / "up" / "tree" / "sub", "a file, not a folder");
  QvtResult r;
  Sent({"put", "-r", tree.string(), "up/"}, &r);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;  // partial
  EXPECT_NE(r.err.find("qvt: mkdir up/tree/sub: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qvt: put " + (tree / "sub" / "z.bin").string() + ": "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("done " + (tree / "sub" / "z.bin").string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("done " + (tree / "x.bin").string()), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("1 file ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 failed"), std::string::npos) << r.out;
  ExpectSameFile(tree / "x.bin", Server() / "up" / "tree" / "x.bin");
  EXPECT_EQ(ReadFileBytes(Server() / "up" / "tree" / "sub"), "a file, not a folder");
}

}  // namespace
