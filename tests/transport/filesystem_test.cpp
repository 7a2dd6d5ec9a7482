/*
 * Tests for the disk adapter TCvDiskFileSystemAdapter: errno-to-code mapping, error messages,
 * opening streams with flags and share modes, 64-bit sizes, moves and folders, entry facts and
 * times, and enumeration by mask. Each fixture test gets its own folder from mkdtemp, which
 * TearDown deletes. P builds paths under that folder, and Put and Get read and write whole files
 * with standard streams, so the adapter's effects are checked by independent I/O. Result-returning
 * calls (GetFileStream, DirectoryMake, FileMove) yield a TKvFsResult that converts to bool and
 * carries Code and SystemMessage. OpenFileStream, MakeDirectory and ListEntries throw instead.
 */
#include "transport/CvDiskFileSystemAdapter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each constant adds to kCvFsErrorBase the number the mapping test below expects for the matching
// errno: ENOENT maps to 2 there, and a missing file yields kNotFound here.
constexpr int kNotFound = kCvFsErrorBase + 2;
constexpr int kPathNotFound = kCvFsErrorBase + 3;
constexpr int kAccessDenied = kCvFsErrorBase + 5;
constexpr int kSharingViolation = kCvFsErrorBase + 32;
constexpr int kDirNotEmpty = kCvFsErrorBase + 145;
constexpr int kAlreadyExists = kCvFsErrorBase + 183;

// A fresh folder per test, removed afterwards.
class FileSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it gets the string's writable buffer and
    // FRoot is copied only afterwards.
    std::string tmpl = ::testing::TempDir() + "qvfs-XXXXXX";
    // A failed assertion in SetUp skips the test body.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FRoot = tmpl;
  }
  // The quotes keep the path as one shell word. This runs after failed tests too, which is why the
  // permission test restores the folder mode before it ends.
  void TearDown() override { std::system(("rm -rf '" + FRoot + "'").c_str()); }

  // Plain concatenation with no normalisation: P("x/y/z/") keeps its trailing slash.
  std::string P(const std::string& rel) const { return FRoot + "/" + rel; }

  // Writes through a temporary ofstream, creating or truncating the file. If a folder on the way
  // is missing, nothing is written and no error is raised.
  void Put(const std::string& rel, const std::string& data) { std::ofstream(P(rel), std::ios::binary) << data; }
  // Reads the whole file in binary. A file that cannot be opened gives an empty string.
  std::string Get(const std::string& rel) {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // One adapter per test, default-constructed and shared by all calls in that test.
  TCvDiskFileSystemAdapter FFs;
  std::string FRoot;
};

// The last pair checks that errno 0 maps to 0.
TEST(FileSystemErrors, ErrnoMapsToSystemCodes) {
  const struct {
    int Errno;
    int Code;
  } kMap[] = {{ENOENT, 2},   {ENOTDIR, 3},  {EACCES, 5},      {EPERM, 5},          {EISDIR, 5},
              {EROFS, 19},   {EEXIST, 183}, {ENOTEMPTY, 145}, {EWOULDBLOCK, 32},   {ETXTBSY, 32},
              {EBUSY, 170},  {ENOSPC, 112}, {EDQUOT, 112},    {ENAMETOOLONG, 206}, {EMFILE, 4},
              {ENFILE, 4},   {ENOMEM, 8},   {EXDEV, 17},      {EINVAL, 87},        {EIO, 1117},
              {ELOOP, 1921}, {EFBIG, 223},  {EBADF, 6},       {ECONNRESET, 31},    {0, 0}};
  // Streaming the errno names the failing row in the report.
  for (const auto& m : kMap) EXPECT_EQ(CvErrnoToSystemCode(m.Errno), m.Code) << "errno " << m.Errno;
}

TEST(FileSystemErrors, MessageFormat) {
  // With an empty system message, only the first sentence is produced.
  EXPECT_EQ(ECvVFSAdapterError::FormatMessage("/x/y", ""),
            "File system operation failed with error. Requested path is /x/y");
  // A system message adds "\r\n", then the original text and the path again. The code is kept in
  // ErrorCode.
  ECvVFSAdapterError e("/x/y", TKvFsResult{kNotFound, "No such file or directory"});
  EXPECT_STREQ(e.what(),
               "File system operation failed with error. Requested path is /x/y\r\n"
               "Original error message: No such file or directory, Path: /x/y");
  EXPECT_EQ(e.ErrorCode, kNotFound);
}

TEST_F(FileSystemTest, FailedOpenRaisesWithSystemMessage) {
  const std::string missing = P("missing.bin");
  try {
    // The returned stream is discarded. Reaching FAIL means nothing was thrown.
    FFs.OpenFileStream(missing, kCvOpenRead, TKvFileShareMode::fsmDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const ECvVFSAdapterError& e) {
    EXPECT_EQ(e.ErrorCode, kNotFound);
    EXPECT_EQ(std::string(e.what()), "File system operation failed with error. Requested path is " + missing +
                                         "\r\nOriginal error message: No such file or directory, Path: " + missing);
  }
  // Failures without a system message carry only the first sentence.
  try {
    // Flags of 0 ask for neither reading nor writing. This gives kCvFsOpenFailed with no system
    // text, so the message stops after the first sentence.
    FFs.OpenFileStream(P("x"), 0, TKvFileShareMode::fsmDenyNone);
    FAIL() << "opened without access flags";
  } catch (const ECorvaneError& e) {
    EXPECT_EQ(e.ErrorCode, kCvFsOpenFailed);
    EXPECT_EQ(std::string(e.what()), "File system operation failed with error. Requested path is " + P("x"));
  }
}

// GetFileStream reports failure through its result and must leave the stream null on every failing
// row.
TEST_F(FileSystemTest, OpenFailureCodes) {
  Put("file.txt", "abc");
  ASSERT_TRUE(FFs.DirectoryMake(P("dir")));
  const struct {
    std::string Path;
    uint32_t Flags;
    int Code;
  } kCases[] = {
      {P("missing"), kCvOpenRead, kNotFound},
      {P("missing"), kCvOpenWrite, kNotFound},  // write alone does not create
      {P("missing"), kCvOpenWrite | kCvOpenSeekEnd, kNotFound},
      {P("nodir/new.txt"), kCvOpenCreate, kPathNotFound},  // folder on the way missing
      {P("file.txt/x"), kCvOpenRead, kPathNotFound},       // a file used as a folder
      {P("dir"), kCvOpenRead, kAccessDenied},              // a folder is not a file
      {P("dir"), kCvOpenCreate, kAccessDenied},
      {P("file.txt"), 0, kCvFsOpenFailed},  // neither read nor write
      {P("file.txt"), kCvOpenSeekEnd, kCvFsOpenFailed},
      {P("file.txt"), kCvOpenRead | 0x20, kCvFsOpenFailed},  // unknown flag
      {"", kCvOpenRead, kNotFound},
  };
  for (const auto& c : kCases) {
    std::unique_ptr<TCvStream> s;
    // fsmDenyNone is used so that share locks play no part in these codes.
    TKvFsResult r = FFs.GetFileStream(c.Path, c.Flags, TKvFileShareMode::fsmDenyNone, s);
    EXPECT_EQ(r.Code, c.Code) << c.Path << " flags " << c.Flags;
    EXPECT_EQ(s, nullptr);
  }
  std::unique_ptr<TCvStream> s;
  // A share mode outside the enumerators is rejected as an open failure. Get shows the existing
  // file was not touched.
  EXPECT_EQ(FFs.GetFileStream(P("file.txt"), kCvOpenRead, TKvFileShareMode(9), s).Code, kCvFsOpenFailed);
  EXPECT_EQ(Get("file.txt"), "abc");
}

// Each block's closing brace destroys the stream, so the file is closed before Get reads it back.
TEST_F(FileSystemTest, OpenModes) {
  Put("f.txt", "hello");
  {  // read
    auto s = FFs.OpenFileStream(P("f.txt"), kCvOpenRead, TKvFileShareMode::fsmDenyWrite);
    char buf[16] = {};
    // Only 5 of 16 bytes exist. The next Read returns 0 because the position is at the end.
    EXPECT_EQ(s->Read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(s->Read(buf, sizeof buf), 0);  // at the end
    EXPECT_EQ(FFs.FileGetSize(*s), 5);
    // A stream opened only for reading throws on Write.
    EXPECT_THROW(s->Write("x", 1), ECvVFSAdapterError);  // not opened for writing
  }
  {  // write at the end
    auto s = FFs.OpenFileStream(P("f.txt"), kCvOpenWrite | kCvOpenSeekEnd, TKvFileShareMode::fsmDenyWrite);
    // kCvOpenSeekEnd starts at the size, 5, so " world" appends and gives 11 bytes.
    EXPECT_EQ(s->GetPosition(), 5);
    s->Write(" world", 6);
  }
  EXPECT_EQ(Get("f.txt"), "hello world");
  {  // write from the start without emptying
    // Writing without truncation overwrites only the first byte: "hello world" becomes "Jello
    // world".
    auto s = FFs.OpenFileStream(P("f.txt"), kCvOpenWrite, TKvFileShareMode::fsmDenyNone);
    EXPECT_EQ(s->GetPosition(), 0);
    s->Write("J", 1);
  }
  EXPECT_EQ(Get("f.txt"), "Jello world");
  {  // truncate empties an existing file
    auto s = FFs.OpenFileStream(P("f.txt"), kCvOpenWrite | kCvOpenTruncate, TKvFileShareMode::fsmDenyNone);
    EXPECT_EQ(s->GetSize(), 0);
    s->Write("t", 1);
  }
  EXPECT_EQ(Get("f.txt"), "t");
  {  // create empties an existing file too
    // kCvOpenCreate on an existing file empties it, the same as kCvOpenTruncate.
    auto s = FFs.OpenFileStream(P("f.txt"), kCvOpenCreate, TKvFileShareMode::fsmDenyWrite);
    EXPECT_EQ(s->GetSize(), 0);
    s->Write("new", 3);
  }
  EXPECT_EQ(Get("f.txt"), "new");
  {  // create a new file, read and write
    // Trace: writing "abcdef" gives size 6. Reading from 2 returns "cd" and leaves the position at
    // 4. Seek(-1, end) gives 6-1=5, and Seek(-2, current) gives 5-2=3. SetSize(4) cuts the file
    // but keeps the position at 3.
    auto s = FFs.OpenFileStream(P("n.bin"), kCvOpenCreate | kCvOpenRead, TKvFileShareMode::fsmExclusive);
    s->Write("abcdef", 6);
    s->SetPosition(2);
    char buf[2];
    EXPECT_EQ(s->Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(s->Seek(-1, TKvSeekOrigin::soEnd), 5);
    EXPECT_EQ(s->Seek(-2, TKvSeekOrigin::soCurrent), 3);
    s->SetSize(4);  // truncate an open file
    EXPECT_EQ(s->GetSize(), 4);
    EXPECT_EQ(s->GetPosition(), 3);
  }
  EXPECT_EQ(Get("n.bin"), "abcd");
  EXPECT_TRUE(FFs.FileExists(P("n.bin")));
}

// Offsets and sizes beyond 4 GiB, on a sparse file.
TEST_F(FileSystemTest, SixtyFourBitOffsets) {
  // 5 × 1073741824 + 123 = 5368709243, past both the 32-bit signed and unsigned ranges.
  const int64_t kFar = (int64_t(5) << 30) + 123;  // 5 GiB + 123
  {
    auto s = FFs.OpenFileStream(P("big.bin"), kCvOpenCreate | kCvOpenRead, TKvFileShareMode::fsmDenyWrite);
    // SetSize grows the file without writing data. The gap reads back as zero bytes, as the read
    // below shows.
    s->SetSize(kFar);
    EXPECT_EQ(s->GetSize(), kFar);
    EXPECT_EQ(s->Seek(kFar, TKvSeekOrigin::soBeginning), kFar);
    s->Write("tail", 4);
    // Writing 4 bytes at kFar makes the size kFar+4. FileGetSize on the open stream agrees with
    // GetSize.
    EXPECT_EQ(FFs.FileGetSize(*s), kFar + 4);
    s->SetPosition(kFar - 2);
    char buf[8] = {};
    // Reading from kFar-2 into 8 bytes returns 6: two zero bytes from the gap plus "tail", then
    // end of file.
    EXPECT_EQ(s->Read(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), std::string("\0\0tail", 6));
  }
  TKvFileEntryInformation info;
  ASSERT_TRUE(FFs.GetEntryInformation(P("big.bin"), info));
  EXPECT_EQ(info.Size, kFar + 4);
  {  // append at a 64-bit end
    auto s = FFs.OpenFileStream(P("big.bin"), kCvOpenWrite | kCvOpenSeekEnd, TKvFileShareMode::fsmDenyWrite);
    // Appending must find the end beyond 4 GiB, not a truncated position.
    EXPECT_EQ(s->GetPosition(), kFar + 4);
    s->Write("!", 1);
    // Exactly 2^32 = 4294967296 bytes, the first size a 32-bit count cannot hold. The listing and
    // the expr mask below both check it.
    s->SetSize(int64_t(4) << 30);  // cut back to exactly 4 GiB
  }
  // In the fresh folder, "big.*" matches only big.bin.
  std::vector<TKvFileSystemEntry> entries = FFs.ListEntries(FRoot, "big.*", false);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Size, int64_t(4) << 30);
  // The lambda builds the facts in place. This checks that the expression reads the literal
  // 4294967296 and compares it with a 64-bit FileSize.
  EXPECT_TRUE(TCvFileMask("expr:FileSize = 4294967296").Matches("x", [] {
    TKvFileFacts f;
    f.FileSize = int64_t(4) << 30;
    return f;
  }()));
}

// One pair of opens of the same file. SecondOpens says whether the second must succeed while the
// first stream is still held.
struct TShareCase {
  uint32_t FirstFlags;
  TKvFileShareMode FirstShare;
  uint32_t SecondFlags;
  TKvFileShareMode SecondShare;
  bool SecondOpens;
};

// Advisory share modes between two openers of one file.
TEST_F(FileSystemTest, ShareModes) {
  using M = TKvFileShareMode;
  const uint32_t R = kCvOpenRead, W = kCvOpenWrite;
  const TShareCase kCases[] = {
      {R, M::fsmDenyWrite, R, M::fsmDenyWrite, true},  // readers share
      {R, M::fsmDenyWrite, R, M::fsmDenyNone, true},
      {R, M::fsmDenyWrite, W, M::fsmDenyNone, false},  // no writer while denied
      {R, M::fsmDenyWrite, R | W, M::fsmDenyWrite, false},
      {R, M::fsmDenyWrite, R, M::fsmExclusive, false},
      {R, M::fsmExclusive, R, M::fsmDenyNone, false},
      {R, M::fsmExclusive, R, M::fsmDenyWrite, false},
      {W, M::fsmDenyRead, R, M::fsmDenyNone, false},
      {R, M::fsmDenyNone, W, M::fsmDenyNone, true},  // nothing denied
      {W, M::fsmDenyNone, W, M::fsmDenyNone, true},
      {W, M::fsmCompat, R, M::fsmExclusive, true},  // an open that denies nothing holds no lock
      // Advisory approximation: a writer that denies writing holds a shared lock, which another
      // reader that denies writing does not conflict with.
      {W, M::fsmDenyWrite, R, M::fsmDenyWrite, true},
  };
  Put("s.bin", "data");
  for (const auto& c : kCases) {
    std::unique_ptr<TCvStream> first, second;
    // The first open must always succeed. first and second are destroyed at the end of each
    // iteration, so no lock carries into the next row.
    ASSERT_TRUE(FFs.GetFileStream(P("s.bin"), c.FirstFlags, c.FirstShare, first));
    TKvFsResult r = FFs.GetFileStream(P("s.bin"), c.SecondFlags, c.SecondShare, second);
    EXPECT_EQ(r.Ok(), c.SecondOpens) << "first " << c.FirstFlags << "/" << int(c.FirstShare) << " second "
                                     << c.SecondFlags << "/" << int(c.SecondShare);
    if (!c.SecondOpens) {
      EXPECT_EQ(r.Code, kSharingViolation);
      // After releasing the first stream, the same second open must succeed. This shows the
      // refusal came from the first holder, not from the flags.
      first.reset();  // the lock goes with the first stream
      EXPECT_TRUE(FFs.GetFileStream(P("s.bin"), c.SecondFlags, c.SecondShare, second));
    }
  }
  // A refused create leaves the file as it was.
  std::unique_ptr<TCvStream> reader, writer;
  ASSERT_TRUE(FFs.GetFileStream(P("s.bin"), R, M::fsmDenyWrite, reader));
  // The create is refused before anything is truncated, so the reader's data survives.
  EXPECT_EQ(FFs.GetFileStream(P("s.bin"), kCvOpenCreate, M::fsmDenyNone, writer).Code, kSharingViolation);
  EXPECT_EQ(Get("s.bin"), "data");
}

TEST_F(FileSystemTest, MoveDeleteAndFolders) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  // A move onto an existing file is refused, and both files keep their content.
  EXPECT_EQ(FFs.FileMove(P("a.txt"), P("b.txt")).Code, kAlreadyExists);  // never replaces
  EXPECT_EQ(Get("a.txt"), "A");
  EXPECT_EQ(Get("b.txt"), "B");
  EXPECT_TRUE(FFs.FileMove(P("a.txt"), P("c.txt")));
  EXPECT_FALSE(FFs.FileExists(P("a.txt")));
  EXPECT_EQ(Get("c.txt"), "A");
  EXPECT_EQ(FFs.FileMove(P("a.txt"), P("d.txt")).Code, kNotFound);
  // A missing source gives kNotFound, while a missing target folder gives kPathNotFound.
  EXPECT_EQ(FFs.FileMove(P("c.txt"), P("nodir/c.txt")).Code, kPathNotFound);

  EXPECT_TRUE(FFs.FileDelete(P("c.txt")));
  TKvFsResult missing = FFs.FileDelete(P("c.txt"));
  EXPECT_EQ(missing.Code, kNotFound);
  // SystemMessage carries the system's own text for the failure.
  EXPECT_EQ(missing.SystemMessage, "No such file or directory");
  EXPECT_EQ(FFs.FileDelete(P("nodir/c.txt")).Code, kPathNotFound);

  // Every missing level is created.
  EXPECT_TRUE(FFs.DirectoryMake(P("x/y/z/")));  // all missing levels, trailing "/" allowed
  EXPECT_TRUE(FFs.DirectoryExists(P("x/y/z")));
  // Making a folder that already exists counts as success.
  EXPECT_TRUE(FFs.DirectoryMake(P("x/y")));                           // existing folder
  // A regular file at any level of the path gives kAlreadyExists. MakeDirectory throws for the
  // same case.
  EXPECT_EQ(FFs.DirectoryMake(P("b.txt/sub")).Code, kAlreadyExists);  // a file in the way
  EXPECT_EQ(FFs.DirectoryMake(P("b.txt")).Code, kAlreadyExists);
  EXPECT_THROW(FFs.MakeDirectory(P("b.txt")), ECvVFSAdapterError);
  // FileDelete refuses folders, and DirectoryRemove refuses folders that still have content.
  EXPECT_EQ(FFs.FileDelete(P("x")).Code, kAccessDenied);  // a folder is not a file
  EXPECT_EQ(FFs.DirectoryRemove(P("x")).Code, kDirNotEmpty);
  EXPECT_TRUE(FFs.DirectoryRemove(P("x/y/z")));
  EXPECT_FALSE(FFs.DirectoryExists(P("x/y/z")));
  EXPECT_EQ(FFs.DirectoryRemove(P("x/y/z")).Code, kNotFound);
  // FileMove renames a folder together with its content.
  EXPECT_TRUE(FFs.FileMove(P("x"), P("w")));  // folders move too
  EXPECT_TRUE(FFs.DirectoryExists(P("w/y")));
  EXPECT_FALSE(FFs.DirectoryExists(P("b.txt")));
  EXPECT_FALSE(FFs.FileExists(P("w")));
  EXPECT_FALSE(FFs.FileExists(""));
  EXPECT_EQ(FFs.PathSeparator(), '/');
}

TEST_F(FileSystemTest, EntryInformationAndTimes) {
  Put("f.bin", "12345");
  ASSERT_TRUE(FFs.DirectoryMake(P("d")));
  // Symlink targets are relative to the link's own folder, so "link" resolves to f.bin.
  ASSERT_EQ(::symlink("f.bin", P("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", P("dangling").c_str()), 0);
  const struct {
    const char* Rel;
    TKvFileType Type;
    int64_t Size;
  } kCases[] = {
      {"f.bin", TKvFileType::sftFile, 5},
      {"d", TKvFileType::sftDirectory, 0},
      {"link", TKvFileType::sftSymLink, 5},
      {"dangling", TKvFileType::sftSymLink, 0},
  };
  for (const auto& c : kCases) {
    TKvFileEntryInformation info;
    ASSERT_TRUE(FFs.GetEntryInformation(P(c.Rel), info)) << c.Rel;
    EXPECT_EQ(info.FileType, c.Type) << c.Rel;
    EXPECT_EQ(info.Size, c.Size) << c.Rel;
  }
  TKvFileEntryInformation info;
  EXPECT_EQ(FFs.GetEntryInformation(P("none"), info).Code, kNotFound);
  // FileExists follows links: true for a link to a file, false when the target is missing.
  EXPECT_TRUE(FFs.FileExists(P("link")));
  EXPECT_FALSE(FFs.FileExists(P("dangling")));

  // 2021-01-31 10:30:00 and 2020-02-29 12:00:00 UTC
  const double modified = 44227.4375, accessed = 43890.5;
  // The creation time passed in is not compared afterwards. The test checks only that some
  // positive value comes back.
  ASSERT_TRUE(FFs.FileSetTimes(P("f.bin"), 40000.0, modified, accessed));
  double c = 0, m = 0, a = 0;
  ASSERT_TRUE(FFs.FileGetTimes(P("f.bin"), c, m, a));
  // Times are doubles compared within 1e-9, so setting and reading them back must not lose
  // precision.
  EXPECT_NEAR(m, modified, 1e-9);
  EXPECT_NEAR(a, accessed, 1e-9);
  EXPECT_GT(c, 0.0);
  // 0 leaves a time as it is.
  ASSERT_TRUE(FFs.FileSetTimes(P("f.bin"), 0, 0, 43000.25));
  ASSERT_TRUE(FFs.FileGetTimes(P("f.bin"), c, m, a));
  EXPECT_NEAR(m, modified, 1e-9);
  EXPECT_NEAR(a, 43000.25, 1e-9);
  EXPECT_EQ(FFs.FileGetTimes(P("none"), c, m, a).Code, kNotFound);
  EXPECT_EQ(FFs.FileSetTimes(P("none"), 0, modified, 0).Code, kNotFound);
}

// Folders get a trailing "/" so expected lists tell them apart from files. FullName is relative to
// the enumerated folder, for example "sub/d.txt".
std::vector<std::string> Names(const std::vector<TKvFileSystemEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.FullName + (e.FileType == TKvFileType::sftDirectory ? "/" : ""));
  return out;
}

TEST_F(FileSystemTest, EnumerationByMask) {
  Put("a.txt", "aa");
  Put("B.TXT", "bbbb");
  Put("c.log", "c");
  Put(".hidden", "");
  ASSERT_TRUE(FFs.DirectoryMake(P("sub/deep")));
  // A folder named like a .txt file shows that masks are applied to folders as well.
  ASSERT_TRUE(FFs.DirectoryMake(P("empty.txt")));
  Put("sub/d.txt", "d");
  Put("sub/deep/e.txt", "eeeee");
  Put("sub/deep/f.bin", "f");
  // The link to the parent is listed as an entry but never descended into.
  ASSERT_EQ(::symlink("..", P("sub/up").c_str()), 0);  // not followed, so no loop

  const struct {
    const char* Mask;
    bool Recursive;
    std::vector<std::string> Expected;
  } kCases[] = {
      {"*", false, {".hidden", "B.TXT", "a.txt", "c.log", "empty.txt/", "sub/"}},
      {"*.txt", false, {"B.TXT", "a.txt", "empty.txt/"}},
      {"*.txt|*.log", false, {"B.TXT", "a.txt", "c.log", "empty.txt/"}},
      {"*.txt", true, {"B.TXT", "a.txt", "empty.txt/", "sub/d.txt", "sub/deep/e.txt"}},
      {"*",
       true,
       {".hidden", "B.TXT", "a.txt", "c.log", "empty.txt/", "sub/", "sub/d.txt", "sub/deep/", "sub/deep/e.txt",
        "sub/deep/f.bin", "sub/up"}},
      {"", true, {}},
      {"nothing", true, {}},
      {"regex:^[a-c]\\.", true, {"a.txt", "c.log"}},
      {"expr:FileSize > 3", true, {"B.TXT", "sub/deep/e.txt"}},
      {"expr:FileMTime <= CurrentTime and FileName like '?.txt'", false, {"B.TXT", "a.txt"}},
  };
  for (const auto& c : kCases) {
    std::vector<TKvFileSystemEntry> entries;
    TKvFsResult r = FFs.EnumDirectoryEntries(FRoot, TCvFileMask(c.Mask), c.Recursive, entries);
    EXPECT_TRUE(r) << c.Mask << ": " << r.Code;
    EXPECT_EQ(Names(entries), c.Expected) << c.Mask << (c.Recursive ? " recursive" : "");
    for (const auto& e : entries) {
      EXPECT_NE(e.Name, ".");
      EXPECT_NE(e.Name, "..");
    }
  }
  // Names from ListEntries are relative to the listed folder.
  std::vector<TKvFileSystemEntry> entries = FFs.ListEntries(FRoot + "/sub", "*", false);
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"d.txt", "deep/", "up"}));
  EXPECT_EQ(entries[0].Name, "d.txt");
  EXPECT_EQ(entries[0].FileType, TKvFileType::sftFile);
  EXPECT_EQ(entries[0].Size, 1);
  // The modified time is given in the same day-number units that FileSetTimes takes.
  EXPECT_GT(entries[0].ModifiedTime, 44000.0);
  EXPECT_EQ(entries[2].FileType, TKvFileType::sftSymLink);
  // Case-sensitive wildcard enumeration.
  EXPECT_EQ(Names(FFs.ListEntries(FRoot, "*.txt", false, true)), (std::vector<std::string>{"a.txt", "empty.txt/"}));
}

TEST_F(FileSystemTest, EnumerationFailures) {
  Put("file", "x");
  std::vector<TKvFileSystemEntry> entries;
  TKvFsResult r = FFs.EnumDirectoryEntries(P("missing"), TCvFileMask("*"), false, entries);
  // A missing folder is reported with its own folder code, not kNotFound.
  EXPECT_EQ(r.Code, kCvFsFolderNotFound);
  EXPECT_EQ(r.SystemMessage, "No such file or directory");
  // A path that names a file fails the same way, and entries stays empty.
  EXPECT_EQ(FFs.EnumDirectoryEntries(P("file"), TCvFileMask("*"), false, entries).Code, kCvFsFolderNotFound);
  EXPECT_TRUE(entries.empty());
  try {
    FFs.ListEntries(P("missing"), "*", true);
    FAIL();
  } catch (const ECvVFSAdapterError& e) {
    EXPECT_EQ(e.ErrorCode, kCvFsFolderNotFound);
    EXPECT_EQ(std::string(e.what()),
              "File system operation failed with error. Requested path is " + P("missing") +
                  "\r\nOriginal error message: No such file or directory, Path: " + P("missing"));
  }
  // A bad mask is the mask's own error.
  EXPECT_THROW(FFs.ListEntries(FRoot, "regex:(", false), ECvMaskError);
  // A mask that fails on one entry (here a regular expression over its matching limit) drops
  // that entry only.
  Put("aaaa", "");
  // Against the 41-byte name, the nested quantifier exceeds the regex matching limit. Only that
  // entry is skipped; "aaaa" is still listed, and "file" does not match.
  Put(std::string(40, 'a') + "b", "");
  EXPECT_EQ(Names(FFs.ListEntries(FRoot, "regex:^(a+)+$", false)), (std::vector<std::string>{"aaaa"}));
}

TEST_F(FileSystemTest, UnreadableSubfolderFailsEnumeration) {
  // For root, permission bits do not block reading, so the expected failure cannot happen.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop reading a folder";
  ASSERT_TRUE(FFs.DirectoryMake(P("locked")));
  Put("locked/x", "x");
  // Mode 0 makes the folder unreadable. Recursive enumeration from the root then fails as a whole
  // instead of skipping the folder.
  ASSERT_EQ(::chmod(P("locked").c_str(), 0), 0);
  std::vector<TKvFileSystemEntry> entries;
  TKvFsResult r = FFs.EnumDirectoryEntries(FRoot, TCvFileMask("*"), true, entries);
  EXPECT_EQ(r.Code, kCvFsEnumerationFailed);
  EXPECT_EQ(r.SystemMessage, "Permission denied");
  ::chmod(P("locked").c_str(), 0700);
  r = FFs.EnumDirectoryEntries(P("locked"), TCvFileMask("*"), false, entries);
  EXPECT_TRUE(r);
}

}  // namespace
