// The replacement file of the local adapter: an overwrite that fails or is abandoned leaves the old
// file as it was; a completed one takes its place with its permission bits.
#include "transport/CvDiskFileSystemAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Fixture that gives each test a fresh folder under the gtest temporary directory, plus one disk
// adapter that every replacement file opened in the test goes through.
class ReplacementFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the writable tmpl.data() is
    // passed; a null result means no folder was made, and the test stops before FRoot is set.
    std::string tmpl = ::testing::TempDir() + "qvrep-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FRoot = tmpl;
  }
  // chmod runs before rm because one test leaves a subfolder at mode 0555, whose entries rm could
  // not delete; the path is single-quoted for the shell.
  void TearDown() override { std::system(("chmod -R u+w '" + FRoot + "'; rm -rf '" + FRoot + "'").c_str()); }

  std::string P(const std::string& rel) const { return FRoot + "/" + rel; }
  void Put(const std::string& rel, const std::string& data) { std::ofstream(P(rel), std::ios::binary) << data; }
  std::string Get(const std::string& rel) {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Lists the test folder's entries sorted, without . and ..; tests compare the result against the
  // exact expected set, so any temporary file left behind makes them fail.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    DIR* d = ::opendir(FRoot.c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  TCvDiskFileSystemAdapter FFs;
  std::string FRoot;
};

TEST_F(ReplacementFileTest, CommitReplacesTargetAndKeepsItsMode) {
  Put("t.txt", "old content");
  ASSERT_EQ(::chmod(P("t.txt").c_str(), 0640), 0);
  TCvReplacementFile out;
  ASSERT_TRUE(out.Open(FFs, P("t.txt")).Ok());
  // The temporary sits in the target's own folder, hidden by a leading dot, so the final rename
  // does not cross folders; rfind at position 0 acts as a prefix test.
  EXPECT_EQ(out.TemporaryPath().rfind(FRoot + "/.t.txt.", 0), 0u) << out.TemporaryPath();
  out.Stream().Write("new", 3);
  EXPECT_EQ(Get("t.txt"), "old content");  // untouched until complete
  ASSERT_TRUE(out.Commit().Ok());
  EXPECT_EQ(Get("t.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(P("t.txt").c_str(), &st), 0);
  // 0640 was set on the old file before Open, so this checks that the old mode carried over, not
  // the default mode of a newly created file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only the target remains, so the temporary was renamed into place.
  EXPECT_EQ(Names(), std::vector<std::string>{"t.txt"});
}

TEST_F(ReplacementFileTest, CommitCreatesMissingTarget) {
  TCvReplacementFile out;
  ASSERT_TRUE(out.Open(FFs, P("new.bin")).Ok());
  out.Stream().Write("abc", 3);
  ASSERT_TRUE(out.Commit().Ok());
  EXPECT_EQ(Get("new.bin"), "abc");
  EXPECT_EQ(Names(), std::vector<std::string>{"new.bin"});
}

TEST_F(ReplacementFileTest, AbandonedOrDiscardedLeavesOldFileAndNoTemporary) {
  Put("t.txt", "precious");
  {
    TCvReplacementFile out;
    ASSERT_TRUE(out.Open(FFs, P("t.txt")).Ok());
    out.Stream().Write("partial", 7);
    // leaves scope as an exception or a cancel would
  }
  // Leaving scope without Commit ran the destructor: the target keeps its old bytes and the
  // temporary holding "partial" is gone.
  EXPECT_EQ(Get("t.txt"), "precious");
  EXPECT_EQ(Names(), std::vector<std::string>{"t.txt"});
  TCvReplacementFile again;
  ASSERT_TRUE(again.Open(FFs, P("t.txt")).Ok());
  // The second Discard on an already discarded file must do nothing and leave no entry behind.
  again.Discard();
  again.Discard();
  EXPECT_EQ(Names(), std::vector<std::string>{"t.txt"});
}

TEST_F(ReplacementFileTest, FailedCommitKeepsTargetAndRemovesTemporary) {
  // The target is a non-empty folder: rename over it fails, nothing may be lost.
  ASSERT_EQ(::mkdir(P("dir").c_str(), 0755), 0);
  Put("dir/inside", "keep");
  TCvReplacementFile out;
  ASSERT_TRUE(out.Open(FFs, P("dir")).Ok());
  out.Stream().Write("x", 1);
  // Commit reports failure through TKvFsResult rather than by throwing; SystemMessage carries the
  // system's text for the failed rename.
  TKvFsResult r = out.Commit();
  EXPECT_FALSE(r.Ok());
  EXPECT_FALSE(r.SystemMessage.empty());
  EXPECT_EQ(Get("dir/inside"), "keep");
  // The temporary was removed even though the rename failed.
  EXPECT_EQ(Names(), std::vector<std::string>{"dir"});
}

TEST_F(ReplacementFileTest, OpenFailsInReadOnlyFolderWithSystemText) {
  ASSERT_EQ(::mkdir(P("ro").c_str(), 0755), 0);
  Put("ro/t.txt", "old");
  ASSERT_EQ(::chmod(P("ro").c_str(), 0555), 0);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TCvReplacementFile out;
  TKvFsResult r = out.Open(FFs, P("ro/t.txt"));
  // Open fails while creating the temporary, because the folder forbids new entries; the old
  // content is checked afterwards to show it was not touched.
  EXPECT_EQ(r.Code, kCvFsErrorBase + 5);
  EXPECT_FALSE(out.IsOpen());
  EXPECT_EQ(Get("ro/t.txt"), "old");
}

TEST_F(ReplacementFileTest, CreateNewNeverOpensAnExistingEntry) {
  Put("taken", "mine");
  ASSERT_EQ(::symlink(P("nowhere").c_str(), P("dangling").c_str()), 0);
  for (const char* name : {"taken", "dangling"}) {
    std::unique_ptr<TCvStream> s;
    TKvFsResult r = FFs.GetFileStream(P(name), kCvOpenCreateNew | kCvOpenWrite, TKvFileShareMode::fsmDenyWrite, s);
    // The regular file and the dangling link both give this code, and no stream is handed back.
    EXPECT_EQ(r.Code, kCvFsErrorBase + 183) << name;
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(Get("taken"), "mine");
  struct stat st {};
  EXPECT_NE(::stat(P("nowhere").c_str(), &st), 0);  // the link's target was not created
}

TEST(ReplacementFileName, HiddenBesideTargetAndCutToFit) {
  // Folder part kept, then a dot, the leaf name, a dot, the 32-bit value as eight zero-padded
  // lowercase hex digits and ".qvpart": 0xabcdef01 gives "abcdef01", 1 gives "00000001".
  EXPECT_EQ(TCvReplacementFile::TemporaryNameFor("/a/b/f.txt", '/', 0xabcdef01u), "/a/b/.f.txt.abcdef01.qvpart");
  // A path with no separator yields a bare leaf with no folder part.
  EXPECT_EQ(TCvReplacementFile::TemporaryNameFor("f", '/', 1u), ".f.00000001.qvpart");
  // 300 bytes of two-byte characters: the name is cut to at most 255 bytes, whole characters only.
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xBC";
  const std::string t = TCvReplacementFile::TemporaryNameFor("/x/" + longName, '/', 2u);
  // substr(3) drops the "/x/" folder part.
  const std::string leaf = t.substr(3);
  EXPECT_LE(leaf.size(), 255u);
  EXPECT_EQ(leaf.substr(leaf.size() - 16), ".00000002.qvpart");
  // Skips the leading dot and the 17 bytes of the suffix, leaving the cut original name: at most
  // 255 - 17 = 238 bytes, and an even length shows that no two-byte character was split.
  const std::string kept = leaf.substr(1, leaf.size() - 17);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(kept, longName.substr(0, kept.size()));
}

TEST_F(ReplacementFileTest, TwoOpenReplacementsGetDistinctNames) {
  TCvReplacementFile a, b;
  ASSERT_TRUE(a.Open(FFs, P("t")).Ok());
  ASSERT_TRUE(b.Open(FFs, P("t")).Ok());
  // Two replacements of one target open at once must not share a temporary, or each would write
  // into the other's file.
  EXPECT_NE(a.TemporaryPath(), b.TemporaryPath());
}

}  // namespace
