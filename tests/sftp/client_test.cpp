// TCvSimpleSFTPClient over OpenSSH's sftp-server run on pipes in a temporary folder: listings,
// directory creation and removal, paths, existence tests, single and multi-file transfers with
// their conflict modes, progress and cancellation, and the keep-alive rules on an injected clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The names are sorted so expectations do not depend on the server's listing order. With withPath,
// Path and Name are joined as they stand.
std::vector<std::string> Names(const std::vector<TCvSftpFileInfo>& l, bool withPath = false) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back(withPath ? e.Path + e.Name : e.Name);
  std::sort(out.begin(), out.end());
  return out;
}

class Client : public TSftpPipeClientTest {};

}  // namespace

// A second Open on an active session throws with ErrorCode 0. Version 3 and the server's software
// name come from the handshake.
TEST_F(Client, OpenTwiceRaisesAndVersionIsNegotiated) {
  EXPECT_TRUE(Sftp.Active());
  EXPECT_EQ(Sftp.GetVersion(), TKvSftpVersion::kvSFTP3);
  EXPECT_EQ(Sftp.ServerSoftwareName(), "OpenSSH_9.2p1 Debian-2");
  try {
    Sftp.Open();
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_STREQ(e.what(), "SFTP Connection already established");
    EXPECT_EQ(e.ErrorCode, 0);
  }
}

TEST_F(Client, ListingForms) {
  Put(R / "a" / "alpha.txt", "1");
  Put(R / "a" / "beta.log", "22");
  Put(R / "a" / "ABC.TXT", "333");
  Put(R / "a" / "sub" / "deep.txt", "4444");
  std::vector<TCvSftpFileInfo> l;
  Sftp.ListDirectory(Rp("a"), &l);
  // The plain form is not recursive (deep.txt is absent) and keeps "." and "..".
  EXPECT_EQ(Names(l), (std::vector<std::string>{".", "..", "ABC.TXT", "alpha.txt", "beta.log", "sub"}));

  l.clear();
  // The recursive form drops "." and "..", and lists "sub" itself as well as its contents.
  Sftp.ListDirectory(Rp("a"), &l, true);
  EXPECT_EQ(Names(l, true), (std::vector<std::string>{Rp("a/ABC.TXT"), Rp("a/alpha.txt"), Rp("a/beta.log"), Rp("a/sub"),
                                                      Rp("a/sub/deep.txt")}));

  l.clear();
  // "|" separates masks. As the expectations show, false here matches case-insensitively (ABC.TXT
  // is kept), the next two flags include files and folders, and "sub" is absent because it fails
  // both masks.
  Sftp.ListDirectory(Rp("a"), &l, "a*.txt|b*.log", false, true, true);
  EXPECT_EQ(Names(l), (std::vector<std::string>{"ABC.TXT", "alpha.txt", "beta.log"}));
  l.clear();
  // Case-sensitive matching drops ABC.TXT, and with folders excluded only alpha.txt remains.
  Sftp.ListDirectory(Rp("a"), &l, "*.txt", true, true, false);
  EXPECT_EQ(Names(l), (std::vector<std::string>{"alpha.txt"}));
  l.clear();
  // With files excluded, only the folders that match "*" remain, including "." and "..".
  Sftp.ListDirectory(Rp("a"), &l, "*", false, false, true);
  EXPECT_EQ(Names(l), (std::vector<std::string>{".", "..", "sub"}));
  l.clear();
  // The last flag makes the listing recursive, so the mask also reaches deep.txt inside sub.
  Sftp.ListDirectory(Rp("a"), &l, "*.txt", false, true, false, true);
  EXPECT_EQ(Names(l, true), (std::vector<std::string>{Rp("a/ABC.TXT"), Rp("a/alpha.txt"), Rp("a/sub/deep.txt")}));
  l.clear();
  // The "expr:" prefix filters by expression instead of mask. FileSize > 2 keeps ABC.TXT (3 bytes)
  // and deep.txt (4) but drops beta.log (2).
  Sftp.ListDirectory(Rp("a"), &l, "expr:FileSize > 2", false, true, false, true);
  EXPECT_EQ(Names(l), (std::vector<std::string>{"ABC.TXT", "deep.txt"}));

  try {
    Sftp.ListDirectory(Rp("a"), nullptr);
    FAIL();
  } catch (const ECorvaneError& e) {
    EXPECT_STREQ(e.what(), "Listing argument shouldn't be equal to null");
  }
  try {
    // A missing folder surfaces as an ECvSFTPError carrying the server's status code.
    Sftp.ListDirectory(Rp("missing"), &l);
    FAIL();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, SSH_FX_NO_SUCH_FILE);
  }
}

TEST_F(Client, PathsAndExistence) {
  Put(R / "f.bin", "12345");
  EXPECT_TRUE(Sftp.FileExists(Rp("f.bin")));
  EXPECT_FALSE(Sftp.FileExists(Rp("nope")));
  EXPECT_TRUE(Sftp.DirExists(Rp("f.bin")));  // any type counts
  // A trailing slash on an existing folder is accepted, but one on a missing path is not.
  EXPECT_TRUE(Sftp.DirExists(R.string() + "/"));
  EXPECT_FALSE(Sftp.DirExists(Rp("nope/")));
  EXPECT_EQ(Sftp.GetFileSize(Rp("f.bin")), 5);
  // A missing file gives -1 rather than an exception.
  EXPECT_EQ(Sftp.GetFileSize(Rp("nope")), -1);
  EXPECT_EQ(Sftp.RequestAbsolutePath("."), R.string());
  Sftp.RenameFile(Rp("f.bin"), Rp("g.bin"));
  EXPECT_TRUE(fs::exists(R / "g.bin"));
  EXPECT_FALSE(fs::exists(R / "f.bin"));
}

TEST_F(Client, CreateAndRemoveTrees) {
  // Every missing level is created, and the trailing slash is allowed.
  Sftp.CreateDirectoryPath(Rp("x/y/z/"));
  EXPECT_TRUE(fs::is_directory(R / "x/y/z"));
  Sftp.CreateDirectoryPath(Rp("x/y"));  // existing: nothing happens
  Put(R / "x/one.txt", "1");
  Put(R / "x/y/two.log", "2");
  Put(R / "x/y/z/three.txt", "3");
  // Recursive removal by mask deletes only the matching files; the folders stay.
  Sftp.RemoveFiles(Rp("x"), "*.txt", false, true);
  EXPECT_FALSE(fs::exists(R / "x/one.txt"));
  EXPECT_FALSE(fs::exists(R / "x/y/z/three.txt"));
  EXPECT_TRUE(fs::exists(R / "x/y/two.log"));
  Sftp.RemoveDirectory(Rp("x"), true);
  EXPECT_FALSE(fs::exists(R / "x"));
  // An empty path sends nothing and raises nothing.
  Sftp.RemoveDirectory("", true);  // nothing
}

struct DownloadCase {
  const char* Name;
  TKvFileTransferMode Mode;
  const char* Local;  // existing local content; nullptr = none
  // Restart -1 means resume from the local file's size; any other value is the explicit offset.
  std::int64_t Restart;
  const char* Expected;  // local content afterwards
  int Code;              // ErrorCode() afterwards
};

class DownloadModes : public Client, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadModes, ConflictModes) {
  const auto& c = GetParam();
  Put(R / "f.txt", "0123456789");
  if (c.Local) Put(L / "f.txt", c.Local);
  // The remote file is always "0123456789". For example, Resume with "0123" continues at 4, and
  // ResumeAt with "01xx" at offset 2 rewrites bytes 2 and on.
  Sftp.DownloadFile(Rp("f.txt"), Lp("f.txt"), c.Mode, c.Restart);
  EXPECT_EQ(Slurp(L / "f.txt"), c.Expected);
  EXPECT_EQ(Sftp.ErrorCode(), c.Code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadModes,
    ::testing::Values(DownloadCase{"Overwrite", ftmOverwrite, "old", -1, "0123456789", 0},
                      DownloadCase{"OverwriteNew", ftmOverwrite, nullptr, -1, "0123456789", 0},
                      DownloadCase{"Skip", ftmSkip, "old", -1, "old", 120837},
                      DownloadCase{"Append", ftmAppendToEnd, "old", -1, "old0123456789", 0},
                      DownloadCase{"Resume", ftmResume, "0123", -1, "0123456789", 0},
                      // A larger local file fails (data_safety_test, ResumeOnto); one resumed
                      // at an offset inside it is still rewritten from there.
                      DownloadCase{"ResumeAtInsideLarger", ftmResume, "01xx456789AB", 2, "0123456789AB", 0},
                      DownloadCase{"ResumeAt", ftmResume, "01xx", 2, "0123456789", 0},
                      DownloadCase{"DiffSizeSame", ftmOverwriteIfDiffSize, "abcdefghij", -1, "abcdefghij", 120837},
                      DownloadCase{"DiffSizeOther", ftmOverwriteIfDiffSize, "abc", -1, "0123456789", 0}),
    [](const auto& testCase) { return testCase.param.Name; });

// Offset 5 lies past the 2-byte local file, so the call raises 120833 instead of leaving a gap.
TEST_F(Client, DownloadResumeOffsetBeyondLocalFileRaises) {
  Put(R / "f.txt", "0123456789");
  Put(L / "f.txt", "01");
  try {
    Sftp.DownloadFile(Rp("f.txt"), Lp("f.txt"), ftmResume, 5);
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_EQ(e.ErrorCode, 120833);
    EXPECT_STREQ(e.what(), "Resume offset is too large (error code is 120833)");
  }
}

// A folder in place of the local file raises 120836 under ftmOverwriteIfDiffSize.
TEST_F(Client, DownloadOntoAFolderWithDiffSizeRaises120836) {
  Put(R / "f.txt", "0123456789");
  fs::create_directories(L / "f.txt");
  try {
    Sftp.DownloadFile(Rp("f.txt"), Lp("f.txt"), ftmOverwriteIfDiffSize);
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_EQ(e.ErrorCode, 120836);
  }
}

TEST_F(Client, NewNameAndRenameExistingTarget) {
  Put(R / "f.txt", "new");
  Put(L / "f.txt", "old");
  Put(L / "f1.txt", "taken");
  std::vector<std::string> asked;
  // The handler gets the proposed name and replaces it. While the returned name exists, it is
  // asked again, so here f1 is refused and f2 is used.
  Sftp.OnFileNameChangeNeeded = [&](std::string& name, bool&) {
    asked.push_back(name);
    name = Lp(asked.size() == 1 ? "f1.txt" : "f2.txt");
  };
  Sftp.DownloadFile(Rp("f.txt"), Lp("f.txt"), ftmSaveWithNewName);
  EXPECT_EQ(asked.size(), 2u);  // f1 exists, so asked again
  EXPECT_EQ(Slurp(L / "f2.txt"), "new");
  EXPECT_EQ(Slurp(L / "f.txt"), "old");

  asked.clear();
  Sftp.OnFileNameChangeNeeded = [&](std::string& name, bool&) { name = Lp("moved.txt"); };
  // The existing local file is moved to the name the handler returns, and the download then writes
  // the original path.
  Sftp.DownloadFile(Rp("f.txt"), Lp("f.txt"), ftmRenameExistingTarget);
  EXPECT_EQ(Slurp(L / "moved.txt"), "old");
  EXPECT_EQ(Slurp(L / "f.txt"), "new");

  Sftp.OnFileNameChangeNeeded = nullptr;
  Put(L / "f.txt", "keep");
  // Without a handler, save-with-new-name leaves the existing file as it is.
  Sftp.DownloadFile(Rp("f.txt"), Lp("f.txt"), ftmSaveWithNewName);  // no handler: skipped
  EXPECT_EQ(Slurp(L / "f.txt"), "keep");
}

struct UploadCase {
  const char* Name;
  TKvFileTransferMode Mode;
  const char* Remote;
  const char* Expected;
  int Code;
};

class UploadModes : public Client, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadModes, ConflictModes) {
  const auto& c = GetParam();
  Put(L / "f.txt", "0123456789");
  if (c.Remote) Put(R / "f.txt", c.Remote);
  Sftp.UploadFile(Lp("f.txt"), Rp("f.txt"), c.Mode);
  EXPECT_EQ(Slurp(R / "f.txt"), c.Expected);
  // Only a skip by mode leaves 120837 (a target that "skip" left alone is one, as in downloads);
  // other codes seen on the way (a STAT's "no such file") may remain.
  EXPECT_EQ(Sftp.ErrorCode() == 120837, c.Code == 120837);
}

INSTANTIATE_TEST_SUITE_P(Table, UploadModes,
                         ::testing::Values(UploadCase{"Overwrite", ftmOverwrite, "old-and-longer", "0123456789", 0},
                                           UploadCase{"Skip", ftmSkip, "old", "old", 120837},
                                           UploadCase{"SkipMissing", ftmSkip, nullptr, "0123456789", 0},
                                           UploadCase{"Append", ftmAppendToEnd, "old", "old0123456789", 0},
                                           UploadCase{"Resume", ftmResume, "0123", "0123456789", 0},
                                           UploadCase{"DiffSizeSame", ftmOverwriteIfDiffSize, "abcdefghij",
                                                      "abcdefghij", 120837},
                                           UploadCase{"DiffSizeOther", ftmOverwriteIfDiffSize, "ab", "0123456789", 0}),
                         [](const auto& testCase) { return testCase.param.Name; });

TEST_F(Client, UploadCreatesTheRemoteFolderWithEvents) {
  Put(L / "f.txt", "x");
  std::vector<std::string> ops;
  Sftp.OnFileOperation = [&](TKvSftpFileOperation op, const std::string& r, const std::string&, bool&, bool&) {
    ops.push_back(std::to_string(op) + ":" + r);
  };
  // Both missing folders are created, yet only one sfoMakeDir event is reported, for the full
  // folder path with a trailing slash.
  Sftp.UploadFile(Lp("f.txt"), Rp("n1/n2/f.txt"));
  EXPECT_EQ(Slurp(R / "n1/n2/f.txt"), "x");
  EXPECT_EQ(ops, (std::vector<std::string>{std::to_string(sfoMakeDir) + ":" + Rp("n1/n2") + "/"}));
}

TEST_F(Client, BigFilesRoundTripWithProgress) {
  // 3 MiB plus 17 bytes makes the last block partial. Seed 42 keeps the data reproducible.
  const std::string content = RandomBytes(3 * 1024 * 1024 + 17, 42);
  Put(L / "big.bin", content);
  std::vector<std::pair<std::int64_t, std::int64_t>> up, down;
  Sftp.OnProgress = [&](std::int64_t t, std::int64_t c, bool&) { up.emplace_back(t, c); };
  Sftp.UploadFile(Lp("big.bin"), Rp("big.bin"));
  ASSERT_EQ(Slurp(R / "big.bin"), content);
  Sftp.OnProgress = [&](std::int64_t t, std::int64_t c, bool&) { down.emplace_back(t, c); };
  Sftp.DownloadFile(Rp("big.bin"), Lp("back.bin"));
  EXPECT_EQ(Slurp(L / "back.bin"), content);
  const auto n = static_cast<std::int64_t>(content.size());
  // In both directions the first report is (total, 0), the last is (total, total), and the
  // transferred count never goes down.
  for (const auto* p : {&up, &down}) {
    ASSERT_FALSE(p->empty());
    EXPECT_EQ(p->front(), std::make_pair(n, std::int64_t{0}));
    EXPECT_EQ(p->back(), std::make_pair(n, n));
    for (std::size_t i = 1; i < p->size(); ++i) EXPECT_LE((*p)[i - 1].second, (*p)[i].second);
  }
}

TEST_F(Client, CancelInProgressEndsWith106AndKeepsTheData) {
  Put(R / "big.bin", RandomBytes(1 << 20, 1));
  int calls = 0;
  // Cancels on the tenth progress report, well before 1 MiB has arrived.
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool& cancel) { cancel = ++calls == 10; };
  try {
    Sftp.DownloadFile(Rp("big.bin"), Lp("big.bin"));
    FAIL();
  } catch (const ECorvaneError& e) {
    EXPECT_EQ(e.ErrorCode, 106);
    EXPECT_STREQ(e.what(), "Synchronous operation has been cancelled");
  }
  const auto kept = fs::file_size(L / "big.bin");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 1u << 20);
  // The partial local file is exactly a prefix of the remote file.
  EXPECT_EQ(Slurp(L / "big.bin"), Slurp(R / "big.bin").substr(0, kept));
  Sftp.OnProgress = nullptr;
  EXPECT_TRUE(Sftp.FileExists(Rp("big.bin")));  // the connection is still usable

  Sftp.OnProgress = [](std::int64_t, std::int64_t, bool& cancel) { cancel = true; };
  // Cancelling on the first upload report raises ECvOperationCancelledError.
  EXPECT_THROW(Sftp.UploadFile(Lp("big.bin"), Rp("up.bin")), ECvOperationCancelledError);
}

TEST_F(Client, DownloadFilesWithCopyModesAndCaseConversion) {
  Put(R / "d/One.TXT", "1");
  Put(R / "d/two.txt", "22");
  Put(R / "d/skip.log", "3");
  Put(R / "d/sub/Three.txt", "333");
  Put(L / "out/one.txt", "x");  // same size as One.TXT: skipped by mode
  std::vector<std::pair<std::string, int>> results;
  Sftp.OnFileOperationResult = [&](TKvSftpFileOperation op, const std::string& r, const std::string&, int code,
                                   const std::string&, bool&) {
    if (op == sfoDownloadFile) results.emplace_back(fs::path(r).filename().string(), code);
  };
  // Names are lowercased locally, *.txt excludes skip.log, and the walk recurses into sub. One.TXT
  // becomes one.txt, which has the same 1-byte size as "x", so it is skipped with 120837.
  Sftp.DownloadFiles(Rp("d"), "*.txt", Lp("out"), ftmOverwriteIfDiffSize, fcmCopyAndDeleteOnCompletion, false, sccLower,
                     true);
  EXPECT_EQ(Slurp(L / "out/one.txt"), "x");
  EXPECT_EQ(Slurp(L / "out/two.txt"), "22");
  EXPECT_EQ(Slurp(L / "out/sub/three.txt"), "333");
  EXPECT_FALSE(fs::exists(L / "out/skip.log"));
  std::sort(results.begin(), results.end());
  // Results are keyed by the remote name in its original case.
  EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"One.TXT", 120837}, {"Three.txt", 0}, {"two.txt", 0}}));
  // Deleted on completion: the transferred ones only.
  EXPECT_TRUE(fs::exists(R / "d/One.TXT"));
  EXPECT_FALSE(fs::exists(R / "d/two.txt"));
  EXPECT_FALSE(fs::exists(R / "d/sub/Three.txt"));
  EXPECT_TRUE(fs::exists(R / "d/skip.log"));
}

TEST_F(Client, DownloadFilesCancelFromAnEventIsQuiet) {
  Put(R / "d/a.txt", "1");
  Put(R / "d/b.txt", "2");
  // Cancelling from the per-file event ends the whole call without an exception, before any file
  // is written.
  Sftp.OnFileOperation = [&](TKvSftpFileOperation, const std::string&, const std::string&, bool&, bool& cancel) {
    cancel = true;
  };
  Sftp.DownloadFiles(Rp("d"), "*", Lp("out"), ftmOverwrite, false, sccNone, false);
  EXPECT_FALSE(fs::exists(L / "out/a.txt"));
}

TEST_F(Client, UploadFilesWithPolicyAndDeleteImmediate) {
  Put(L / "in/a.txt", "a");
  Put(L / "in/sub/b.txt", "bb");
  Put(L / "in/c.bin", "c");
  // Uppercasing applies to folder names too ("SUB"). Each uploaded local source is deleted, while
  // c.bin, outside the mask, stays.
  Sftp.UploadFiles(Lp("in"), "*.txt", Rp("up"), ftmOverwrite, fcmCopyAndDeleteImmediate, false, sccUpper, true);
  EXPECT_EQ(Slurp(R / "up/A.TXT"), "a");
  EXPECT_EQ(Slurp(R / "up/SUB/B.TXT"), "bb");
  EXPECT_FALSE(fs::exists(L / "in/a.txt"));
  EXPECT_FALSE(fs::exists(L / "in/sub/b.txt"));
  EXPECT_TRUE(fs::exists(L / "in/c.bin"));
}

TEST_F(Client, MultiFileFailuresFollowThePolicy) {
  Put(R / "d/a.txt", "1");
  Put(R / "d/b.txt", "2");
  fs::create_directories(L / "out/a.txt");  // a folder where a file must go: that item fails
  std::vector<int> codes;
  Sftp.OnFileOperationResult = [&](TKvSftpFileOperation, const std::string&, const std::string&, int code,
                                   const std::string&, bool&) { codes.push_back(code); };
  try {
    // Under the default policy the remaining items still run, both are reported, and the call then
    // throws, naming the failed local path.
    Sftp.DownloadFiles(Rp("d"), "*.txt", Lp("out"), ftmOverwrite, false, sccNone, false);
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_NE(std::string(e.what()).find(Lp("out/a.txt")), std::string::npos);
  }
  EXPECT_EQ(Slurp(L / "out/b.txt"), "2");  // the others went on
  ASSERT_EQ(codes.size(), 2u);

  Sftp.OperationErrorHandling = oehIgnoreErrors;
  // The same failing download passes silently with errors ignored and throws under
  // stop-on-failure.
  EXPECT_NO_THROW(Sftp.DownloadFiles(Rp("d"), "*.txt", Lp("out"), ftmOverwrite, false, sccNone, false));
  Sftp.OperationErrorHandling = oehStopOnFailure;
  EXPECT_THROW(Sftp.DownloadFiles(Rp("d"), "*.txt", Lp("out"), ftmOverwrite, false, sccNone, false), ECorvaneError);
}

// --- keep-alive ------------------------------------------------------------------------------

// A tick sends REALPATH(".") only when the connection is active, no keep-alive is running, and
// the whole period has passed since the last operation; the periods are long enough that the
// timer thread itself never fires during the test.
struct KeepAliveCase {
  const char* Name;
  std::int64_t Period;   // ms
  // The idle time is added to the clock after the call that sets the last-operation time.
  std::uint64_t IdleMs;  // since the last call
  bool Sends;
};

class KeepAliveRules : public Client, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeepAliveRules, TickSendsOnlyWhenThePeriodHasPassed) {
  const KeepAliveCase& k = GetParam();
  std::atomic<std::uint64_t> now{1'000'000};
  // The injected clock replaces real time, so each tick's decision depends only on `now`.
  Sftp.SetClock([&] { return now.load(); });
  Sftp.SetKeepAlivePeriod(k.Period);
  EXPECT_EQ(Sftp.RequestAbsolutePath("."), R.string());  // the last call, at `now`
  now += k.IdleMs;
  std::size_t before = Channel->BytesSent();
  // KeepAliveTick's result and a growth in bytes sent must agree. A tick is due once idle time
  // reaches the period, so 29999 of 30000 does not send and 30000 does.
  EXPECT_EQ(Sftp.KeepAliveTick(), k.Sends);
  EXPECT_EQ(Channel->BytesSent() > before, k.Sends);
  if (!k.Sends) return;
  // The keep-alive is an operation itself: the next tick at the same time sends nothing, one a
  // whole period later sends again, and the connection goes on answering.
  before = Channel->BytesSent();
  EXPECT_FALSE(Sftp.KeepAliveTick());
  EXPECT_EQ(Channel->BytesSent(), before);
  // A keep-alive resets the last-operation time, so the next one is due one full period after it.
  now += static_cast<std::uint64_t>(k.Period);
  EXPECT_TRUE(Sftp.KeepAliveTick());
  EXPECT_GT(Channel->BytesSent(), before);
  EXPECT_TRUE(Sftp.DirExists(R.string()));
  // Closed: nothing goes out, however long the wait.
  Sftp.Close(true);
  now += 10 * static_cast<std::uint64_t>(k.Period);
  EXPECT_FALSE(Sftp.KeepAliveTick());
}

INSTANTIATE_TEST_SUITE_P(Ticks, KeepAliveRules,
                         ::testing::Values(KeepAliveCase{"CallMade10sAgoWith30sPeriod", 30000, 10000, false},
                                           KeepAliveCase{"OneMsShortOfThePeriod", 30000, 29999, false},
                                           KeepAliveCase{"ExactlyThePeriod", 30000, 30000, true},
                                           KeepAliveCase{"SeveralPeriods", 60000, 185000, true},
                                           KeepAliveCase{"Off", 0, 3600000, false}),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& i) { return std::string(i.param.Name); });

TEST_F(Client, KeepAliveTickDuringARunningKeepAliveSendsNothing) {
  std::atomic<std::uint64_t> now{5000};
  Sftp.SetClock([&] { return now.load(); });
  Sftp.SetKeepAlivePeriod(30000);
  int nested = 0, nestedSent = 0;
  bool inKeepAlive = false;
  // MessageLoop runs while the keep-alive waits for its reply. A nested tick there finds the
  // period passed again but must send nothing.
  Sftp.MessageLoop = [&] {
    // Runs inside the keep-alive's own wait: the period has passed again, but one is running.
    if (inKeepAlive) {
      now += 30000;
      ++nested;
      nestedSent += Sftp.KeepAliveTick() ? 1 : 0;
    }
    return true;
  };
  now += 30000;
  inKeepAlive = true;
  EXPECT_TRUE(Sftp.KeepAliveTick());
  inKeepAlive = false;
  EXPECT_GE(nested, 1);
  EXPECT_EQ(nestedSent, 0);
  // Once it has ended, the next due tick sends again.
  now += 30000;
  EXPECT_TRUE(Sftp.KeepAliveTick());
}

TEST_F(Client, KeepAliveWaitsForTheOwnersCallToEnd) {
  // The timer thread's keep-alive takes FSR: while the owner is inside a call, it waits.
  for (int i = 0; i < 50; ++i) Put(R / "many" / ("f" + std::to_string(i)), "x");
  std::atomic<std::uint64_t> now{5000};
  Sftp.SetClock([&] { return now.load(); });
  Sftp.SetKeepAlivePeriod(30000);
  std::atomic<bool> started{false}, finished{false}, sent{false};
  bool finishedInsideTheCall = true;
  std::thread timer;
  Sftp.MessageLoop = [&] {
    // On the first pump inside ListDirectory, the clock is pushed past two periods and a tick is
    // started on another thread. The owner then sleeps 200 ms and records whether that tick got
    // through during the call.
    if (!started) {
      started = true;
      now += 60000;
      timer = std::thread([&] {
        sent = Sftp.KeepAliveTick();
        finished = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      finishedInsideTheCall = finished;
    }
    return true;
  };
  std::vector<TCvSftpFileInfo> l;
  Sftp.ListDirectory(Rp("many"), &l);
  ASSERT_TRUE(started);
  // The tick on the other thread is not the client's own timer: its request reads the loop.
  timer.join();
  Sftp.MessageLoop = nullptr;
  EXPECT_FALSE(finishedInsideTheCall);
  EXPECT_TRUE(sent);
  // The 52 entries are the fifty files plus "." and "..".
  EXPECT_EQ(l.size(), 52u);
  EXPECT_TRUE(Sftp.FileExists(Rp("many/f49")));
}

TEST_F(Client, KeepAliveTimerThreadTicksUntilStopped) {
  std::atomic<std::uint64_t> now{5000};
  Sftp.SetClock([&] { return now.load(); });
  const auto owner = std::this_thread::get_id();
  std::atomic<int> timerWaits{0};  // the owner's loop run on the timer's thread: never
  Sftp.MessageLoop = [&] {
    if (std::this_thread::get_id() != owner) ++timerWaits;
    return true;
  };
  const std::size_t before = Channel->BytesSent();
  // A nonzero period starts the timer thread. The clock is held still, so no tick finds a
  // keep-alive due.
  Sftp.SetKeepAlivePeriod(20);
  // The clock stands still: the timer ticks every 20 ms but nothing is due.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Channel->BytesSent(), before);
  now += 20;
  // After the clock reaches a full period, this polls up to about 5 seconds for the timer to send.
  for (int i = 0; i < 500 && Channel->BytesSent() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(Channel->BytesSent(), before) << "no keep-alive went out";
  // Period 0 stops the timer. A later jump of 100000 ms sends nothing, and a final call checks the
  // connection still answers.
  Sftp.SetKeepAlivePeriod(0);
  const std::size_t bytes = Channel->BytesSent();
  now += 100000;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Channel->BytesSent(), bytes);
  EXPECT_EQ(timerWaits, 0) << "the owner's loop ran on the keep-alive thread";
  EXPECT_EQ(Sftp.RequestAbsolutePath("."), R.string());
}
