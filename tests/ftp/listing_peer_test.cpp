// Listings against real servers: ListDirectory with every mask form over MLSD (ProFTPD with FEAT)
// and LIST (ProFTPD without FEAT), MLST and sizes from listings, the raw-line and event forms, and
// a pyftpdlib listing whose lines end in a bare LF with an unterminated last line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "ProftpdPeer.h"
#include "PyftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;

namespace {

std::set<std::string> Names(const std::vector<TCvFTPFileInfo>& list) {
  std::set<std::string> s;
  for (const auto& e : list) s.insert(e.Name);
  return s;
}

class ProftpdListing : public ::testing::TestWithParam<bool> {  // true: FEAT (MLSD), false: LIST
protected:
  void SetUp() override {
    peer_ = std::make_unique<ProftpdFtpPeer>();
    if (!peer_->available()) GTEST_SKIP() << peer_->reason();
    ASSERT_TRUE(peer_->start()) << peer_->reason();
    const std::string root = peer_->rootDir();
    WriteWholeFile(root + "/a.TXT", "aaaa");
    WriteWholeFile(root + "/b.log", "bb");
    WriteWholeFile(root + "/c.bin", std::string(100, 'c'));
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    WriteWholeFile(root + "/sub/inner.txt", "i");
    c_ = PeerClient({"127.0.0.1", peer_->port(), peer_->user(), peer_->password()});
    c_->UseSSL = false;
    c_->UseFEATCmd = GetParam();
    c_->Open();
    c_->Login();
  }

  std::unique_ptr<ProftpdFtpPeer> peer_;
  std::unique_ptr<TCvSimpleFTPSClient> c_;
};

struct TMaskCase {
  const char* mask;
  bool caseSensitive;
  bool files;
  bool dirs;
  std::set<std::string> expected;
};

TEST_P(ProftpdListing, ListDirectoryAppliesMaskAndKinds) {
  EXPECT_EQ(c_->ExtMLSTSupported(), GetParam());
  const TMaskCase cases[] = {
      {"*", false, true, true, {"a.TXT", "b.log", "c.bin", "sub"}},
      {"*", false, false, true, {"sub"}},
      {"*", false, true, false, {"a.TXT", "b.log", "c.bin"}},
      {"*.txt|*.log", false, true, true, {"a.TXT", "b.log"}},
      {"*.txt|*.log", true, true, true, {"b.log"}},
      {"", false, true, true, {}},
      {"?.bin||", false, true, true, {"c.bin"}},
      {"REGEX:^[ab]\\.", false, true, true, {"a.TXT", "b.log"}},
      {"expr:FileSize > 50", false, true, false, {"c.bin"}},
      {"expr:FileName like '*.log' or FileSize = 4", false, true, false, {"a.TXT", "b.log"}},
  };
  for (const TMaskCase& t : cases) {
    std::vector<TCvFTPFileInfo> list;
    c_->ListDirectory("", list, t.mask, t.caseSensitive, t.files, t.dirs);
    std::set<std::string> expected = t.expected;
    // MLSD's parent entry is named ".." and listed as a directory; LIST without -a has none.
    if (GetParam() && t.dirs && std::string(t.mask) == "*") expected.insert("..");
    EXPECT_EQ(Names(list), expected) << "mask " << t.mask << " case " << t.caseSensitive;
  }
  std::vector<TCvFTPFileInfo> list;
  c_->ListDirectory("", list, "c.bin|sub", false, true, true);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& e : list) {
    if (e.Name == "c.bin") {
      EXPECT_EQ(e.FileType, TKvFileEntryType::fetFile);
      EXPECT_EQ(e.Size, 100);
      EXPECT_GT(e.FileDate, 40000.0);  // a real modification date
    } else {
      EXPECT_EQ(e.FileType, TKvFileEntryType::fetDirectory);
    }
    EXPECT_EQ(e.EntryFormat, GetParam() ? TKvFileEntryFormat::fefMLSD : TKvFileEntryFormat::fefUnix);
  }
}

TEST_P(ProftpdListing, ListDirectoryOfAnotherFolderReturnsToTheCurrentOne) {
  c_->Cwd("/sub");
  std::vector<TCvFTPFileInfo> list;
  c_->ListDirectory("/", list, "*.bin", false, true, true);
  EXPECT_EQ(Names(list), std::set<std::string>{"c.bin"});
  EXPECT_EQ(c_->GetCurrentDir(), "/sub");
  // A failing listing still returns, and its own error is the one raised.
  EXPECT_THROW(c_->ListDirectory("/missing", list, "*", false, true, true), ECvFTPSUnacceptedReplyError);
  EXPECT_EQ(c_->GetCurrentDir(), "/sub");
}

TEST_P(ProftpdListing, SizesFromSizeMlstOrList) {
  // Without FEAT neither SIZE nor MLST is known, so sizes come from "LIST name".
  for (bool useSize : {true, false}) {
    c_->UseSIZECmd = useSize;
    EXPECT_EQ(c_->GetFileSize("c.bin"), 100) << useSize;
    EXPECT_TRUE(c_->FileExists("a.TXT"));
    EXPECT_FALSE(c_->FileExists("nothing.here"));
  }
  // After a listing the type is ASCII, where ProFTPD refuses SIZE.
  std::vector<std::string> lines;
  c_->GetFileList("", lines);
  c_->UseSIZECmd = true;
  EXPECT_EQ(c_->GetFileSize("b.log"), 2);
  EXPECT_GE(lines.size(), 4u);

  TKvFTPFileInfo info;
  if (GetParam()) {
    ASSERT_TRUE(c_->MLST("c.bin", info));
    EXPECT_EQ(info.FileName, "/c.bin");  // ProFTPD names the entry by its full path
    EXPECT_EQ(info.FileSize, 100);
    EXPECT_EQ(info.FileType, TKvFileEntryType::fetFile);
    EXPECT_THROW(c_->MLST("nothing.here", info), ECvFTPSUnacceptedReplyError);
  }
}

TEST_P(ProftpdListing, RawLinesEventsAndNameList) {
  std::vector<std::string> events;
  c_->OnTextDataLineAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { events.push_back(t); };
  c_->GetNameList("");
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"a.TXT", "b.log", "c.bin", "sub"}));
  events.clear();
  std::vector<TCvFTPFileInfo> entries;
  c_->GetFileList("-l sub", entries);
  ASSERT_EQ(entries.size(), 1u) << "the total line is left out";
  EXPECT_EQ(entries[0].Name, "inner.txt");
  c_->GetFileList("sub");
  ASSERT_EQ(events.size(), 1u);  // raw lines are delivered as they came
  EXPECT_NE(events[0].find("inner.txt"), std::string::npos);
  if (GetParam()) {
    events.clear();
    c_->MLSD("/sub");
    EXPECT_EQ(events.size(), 3u);  // cdir, pdir, file
    entries.clear();
    c_->MLSD("/sub", entries);
    EXPECT_EQ(entries.size(), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ProftpdListing, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? std::string("Mlsd") : std::string("List"); });

// pyftpdlib scripted to answer LIST with bare-LF lines (the last one unterminated) and to hide MLST.
TEST(PyftpdListing, BareLineFeedsAndUnterminatedLastLine) {
  TempDir scripts("qv-listing");
  const std::string script = scripts.file("bare_lf.py");
  std::ofstream(script) << R"PY(
def customize(base, args):
    class Handler(base):
        def ftp_FEAT(self, line):
            self.push("211-Features:\r\n SIZE\r\n211 End\r\n")
        def ftp_LIST(self, path):
            data = ("total 3\n"
                    "-rw-r--r-- 1 owner group 5 Jan  1  2021 one.txt\n"
                    "drwxr-xr-x 2 owner group 4096 Feb  2  2022 folder\n"
                    "-rw-r--r-- 1 owner group 77 Mar  3  2023 last.txt")
            self.push_dtp_data(data.encode(), isproducer=False, cmd="LIST")
    return Handler
)PY";
  PyftpdOptions o;
  o.scriptPath = script;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->UseSSL = false;
  c->Open();
  c->Login();
  EXPECT_FALSE(c->ExtMLSTSupported());
  std::vector<TCvFTPFileInfo> list;
  c->ListDirectory("", list, "*", false, true, true);
  ASSERT_EQ(Names(list), (std::set<std::string>{"one.txt", "folder", "last.txt"}));
  for (const auto& e : list)
    if (e.Name == "last.txt") {
      EXPECT_EQ(e.Size, 77);
    }
}

}  // namespace
