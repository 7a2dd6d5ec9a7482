// What a transfer may do to files that existed before it, against OpenSSH's sftp-server run on
// pipes: a failed, cut or cancelled overwrite leaves the old local file byte-identical and no
// temporary file behind; a download that comes short of the size the server reported fails; a
// local read error fails an upload; resume onto an equal or larger target; removal never follows
// a symbolic link; walks are bounded; the root stays "/"; a full disk names its cause.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpTestSupport.h"
#include "transport/CvDiskFileSystemAdapter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNoSuchFile = 2;  // SSH_FX_NO_SUCH_FILE

// Returns the names of the direct entries of dir, sorted so a comparison with an expected list
// does not depend on the iteration order; an empty folder gives an empty vector, and a missing one
// throws std::filesystem::filesystem_error.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives every test below one fixture type; all connection setup comes from TSftpPipeClientTest.
class Safety : public TSftpPipeClientTest {};

// How an overwrite goes wrong after the user's file existed.
enum class Fault { RemoteMissing, RemoteRefused, ServerDies, Cancelled, RemoteShrinks };

// One row of the overwrite table; Name becomes the test's name suffix through the lambda of the
// instantiation.
struct OverwriteCase {
  const char* Name;
  Fault How;
  TKvFileTransferMode Mode;
  int Code;  // ErrorCode of the raised error
};

class FailedOverwrite : public Safety, public ::testing::WithParamInterface<OverwriteCase> {};

// The local f.bin exists before the download in every row, so each fault must leave those 300000
// bytes untouched.
TEST_P(FailedOverwrite, LeavesTheOldFileByteIdenticalAndNothingBeside) {
  const OverwriteCase& k = GetParam();
  const std::string old = RandomBytes(300000, 7);
  // The replacement is more than ten times the old size, so any of its bytes landing in place
  // would show in the comparison at the end.
  const std::string fresh = RandomBytes(3u << 20, 8);
  Put(L / "f.bin", old);
  // With RemoteMissing the remote file is never made, so the download fails before any data moves.
  if (k.How != Fault::RemoteMissing) Put(R / "f.bin", fresh);
  // sftp-server's -P option refuses the listed requests, so here every OPEN is refused while STAT
  // still works.
  if (k.How == Fault::RemoteRefused) Connect({"-P", "open"});
  int calls = 0;
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool& cancel) {
    // The fault fires once, on the third progress callback, while data is already moving; later
    // callbacks return at once.
    if (++calls != 3) return;
    if (k.How == Fault::ServerDies) Channel->KillServer();
    if (k.How == Fault::Cancelled) cancel = true;
    // Shrinking the remote file to 1 MiB after its 3 MiB size was reported makes the download end
    // short, which must raise Incomplete.
    if (k.How == Fault::RemoteShrinks) fs::resize_file(R / "f.bin", 1u << 20);
  };
  try {
    Sftp.DownloadFile(Rp("f.bin"), Lp("f.bin"), k.Mode);
    // Reached only if DownloadFile returned without throwing.
    FAIL() << "the download did not fail";
  } catch (const ECorvaneError& e) {
    // Rows with Code 0 (the server dies) pin no error code; they only require a non-empty message.
    if (k.Code != 0) {
      EXPECT_EQ(e.ErrorCode, k.Code) << e.what();
    }
    EXPECT_NE(std::string(e.what()), "") << "a failure says why";
  }
  // EXPECT_TRUE on == keeps megabytes of bytes out of the failure output; the message gives the
  // size instead.
  EXPECT_TRUE(Slurp(L / "f.bin") == old) << "the old file was changed: " << fs::file_size(L / "f.bin");
  // Exactly one entry: a partial or temporary file left in the folder fails the test.
  EXPECT_EQ(Entries(L), std::vector<std::string>{"f.bin"}) << "a temporary file stayed behind";
}

// Each row's Name must stay a valid test-name suffix (letters and digits only), as gtest requires
// of the name generator's result.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedOverwrite,
    ::testing::Values(OverwriteCase{"Missing", Fault::RemoteMissing, ftmOverwrite, kNoSuchFile},
                      OverwriteCase{"MissingDiffSize", Fault::RemoteMissing, ftmOverwriteIfDiffSize, kNoSuchFile},
                      OverwriteCase{"Refused", Fault::RemoteRefused, ftmOverwrite, 3},
                      OverwriteCase{"ServerDies", Fault::ServerDies, ftmOverwrite, 0},
                      OverwriteCase{"ServerDiesDiffSize", Fault::ServerDies, ftmOverwriteIfDiffSize, 0},
                      OverwriteCase{"Cancelled", Fault::Cancelled, ftmOverwrite, 106},
                      OverwriteCase{"Shrinks", Fault::RemoteShrinks, ftmOverwrite, SftpClientCode::Incomplete}),
    [](const auto& testCase) { return testCase.param.Name; });

TEST_F(Safety, ACompleteOverwriteReplacesTheFileAndKeepsItsPermissions) {
  const std::string fresh = RandomBytes(1u << 20, 9);
  Put(R / "f.bin", fresh);
  Put(L / "f.bin", "old");
  // Mode 0640 is set on the old file so the check below shows whether the replacement carries it
  // over.
  fs::permissions(L / "f.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Sftp.DownloadFile(Rp("f.bin"), Lp("f.bin"), ftmOverwrite);
  EXPECT_TRUE(Slurp(L / "f.bin") == fresh);
  // Masking with perms::all drops the set-id and sticky bits, so only the nine rwx bits are
  // compared.
  EXPECT_EQ(fs::status(L / "f.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(L), std::vector<std::string>{"f.bin"});
}

// With no local file before it, a cut download keeps its partial bytes so that a later resume can
// finish it.
TEST_F(Safety, ACutDownloadOfANewFileStaysThereAndResumeCompletesIt) {
  const std::string fresh = RandomBytes(3u << 20, 10);
  Put(R / "f.bin", fresh);
  int calls = 0;
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) {
    // Killing the server on the fourth callback cuts the transfer after some data has been
    // written.
    if (++calls == 4) Channel->KillServer();
  };
  EXPECT_THROW(Sftp.DownloadFile(Rp("f.bin"), Lp("f.bin"), ftmOverwrite), ECorvaneError);
  ASSERT_TRUE(fs::exists(L / "f.bin"));
  // Strictly between 0 and the full size, the partial file must be a prefix of the remote content.
  const auto partial = fs::file_size(L / "f.bin");
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, fresh.size());
  // Compares the first partial bytes of fresh with the whole local file.
  EXPECT_TRUE(fresh.compare(0, partial, Slurp(L / "f.bin")) == 0);
  // Cleared so the resumed download is not killed again.
  Sftp.OnProgress = nullptr;
  // The server died above, so a new connection is made before resuming.
  Connect({});
  // Resume continues from the partial file's size; the final content must equal the remote file
  // byte for byte.
  Sftp.DownloadFile(Rp("f.bin"), Lp("f.bin"), ftmResume);
  EXPECT_EQ(Sftp.ErrorCode(), 0);
  EXPECT_TRUE(Slurp(L / "f.bin") == fresh);
}

// The same for uploads over a remote file: OpenSSH renames over it in one step
// ("posix-rename@openssh.com"), so the upload goes to a hidden file beside it first.
enum class UploadFault { LocalReadFails, Cancelled, ServerDies };

struct UploadCase {
  const char* Name;
  UploadFault How;
};

class FailedUpload : public Safety, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(FailedUpload, LeavesTheOldRemoteFileByteIdentical) {
  const UploadCase& k = GetParam();
  const std::string old = RandomBytes(200000, 21);
  Put(R / "f.bin", old);
  Put(L / "f.bin", RandomBytes(3u << 20, 22));
  // For LocalReadFails the source is /proc/self/mem, which opens but fails on read, so the upload
  // fails while reading.
  const std::string source = k.How == UploadFault::LocalReadFails ? "/proc/self/mem" : Lp("f.bin");
  int calls = 0;
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool& cancel) {
    if (++calls != 3) return;
    if (k.How == UploadFault::Cancelled) cancel = true;
    if (k.How == UploadFault::ServerDies) Channel->KillServer();
  };
  EXPECT_THROW(Sftp.UploadFile(source, Rp("f.bin"), ftmOverwrite), ECorvaneError);
  EXPECT_TRUE(Slurp(R / "f.bin") == old) << "the old remote file was changed: " << fs::file_size(R / "f.bin");
  // After the server dies no removal request can reach it, so a leftover hidden file is not
  // checked for.
  if (k.How != UploadFault::ServerDies) {
    EXPECT_EQ(Entries(R), std::vector<std::string>{"f.bin"}) << "the hidden file stayed behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FailedUpload,
                         ::testing::Values(UploadCase{"LocalReadFails", UploadFault::LocalReadFails},
                                           UploadCase{"Cancelled", UploadFault::Cancelled},
                                           UploadCase{"ServerDies", UploadFault::ServerDies}),
                         [](const auto& testCase) { return testCase.param.Name; });

TEST_F(Safety, ACompleteUploadReplacesTheRemoteFileAndKeepsItsPermissions) {
  const std::string fresh = RandomBytes(1u << 20, 23);
  Put(L / "f.bin", fresh);
  Put(R / "f.bin", "old");
  // Mode 0604 on the old remote file must survive the rename of the uploaded file over it.
  fs::permissions(R / "f.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  Sftp.UploadFile(Lp("f.bin"), Rp("f.bin"), ftmOverwrite);
  EXPECT_TRUE(Slurp(R / "f.bin") == fresh);
  EXPECT_EQ(fs::status(R / "f.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(Entries(R), std::vector<std::string>{"f.bin"});
  // A link is written through, as before: its target gets the data and the link stays.
  Put(R / "real.bin", "old");
  fs::create_symlink(R / "real.bin", R / "link.bin");
  // Uploading to the link writes into real.bin; the link itself must stay a link.
  Sftp.UploadFile(Lp("f.bin"), Rp("link.bin"), ftmOverwrite);
  EXPECT_TRUE(fs::is_symlink(R / "link.bin"));
  EXPECT_TRUE(Slurp(R / "real.bin") == fresh);
}

TEST_F(Safety, AMissingRemoteFileCreatesNoLocalFile) {
  // The failure comes as ECvSFTPError, and no local file is created for the missing source.
  EXPECT_THROW(Sftp.DownloadFile(Rp("none.bin"), Lp("none.bin"), ftmOverwrite), ECvSFTPError);
  EXPECT_TRUE(Entries(L).empty());
}

TEST_F(Safety, ADownloadThatComesShortOfItsKnownSizeFailsInDownloadStream) {
  Put(R / "f.bin", RandomBytes(3u << 20, 11));
  int calls = 0;
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) {
    // On the second callback the remote file is cut to 100000 bytes, far below the 3 MiB size
    // reported at the start.
    if (++calls == 2) fs::resize_file(R / "f.bin", 100000);
  };
  auto stream = TCvDiskFileSystemAdapter().OpenFileStream(Lp("s.bin"), kCvOpenCreate, TKvFileShareMode::fsmDenyWrite);
  try {
    Sftp.DownloadStream(Rp("f.bin"), *stream, ftmOverwrite);
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_EQ(e.ErrorCode, SftpClientCode::Incomplete);
    // The message must name the expected full size, here "of 3145728 bytes".
    EXPECT_NE(std::string(e.what()).find("of " + std::to_string(3u << 20) + " bytes"), std::string::npos) << e.what();
  }
  // After the Incomplete error the same connection still answers requests.
  EXPECT_TRUE(Sftp.FileExists(Rp("f.bin"))) << "the connection goes on";
}

TEST_F(Safety, ALocalReadErrorFailsTheUpload) {
  // Reading /proc/self/mem at offset 0 fails with EIO: a real read error of an opened file.
  try {
    Sftp.UploadFile("/proc/self/mem", Rp("mem.bin"), ftmOverwrite);
    FAIL() << "the upload succeeded";
  } catch (const ECorvaneError& e) {
    EXPECT_NE(std::string(e.what()).find("/proc/self/mem"), std::string::npos) << e.what();
    // The message names the local path and the error carries a non-zero code, while the session
    // stays up.
    EXPECT_NE(e.ErrorCode, 0);
  }
  EXPECT_TRUE(Sftp.Active());
}

// Raises picks which branch of the test must run; Code is checked against ErrorCode() when nothing
// is raised, else against the error's code.
struct ResumeCase {
  const char* Name;
  std::size_t Remote, Local;
  int Code;  // ErrorCode() afterwards (skip) or of the error
  bool Raises;
};

class ResumeOnto : public Safety, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeOnto, EqualSkipsLargerFailsNamingBothSizes) {
  const ResumeCase& k = GetParam();
  // Different seeds give different content even at equal sizes, so the Equal row shows that the
  // skip is decided by size alone.
  const std::string remote = RandomBytes(k.Remote, 12), local = RandomBytes(k.Local, 13);
  Put(R / "f.bin", remote);
  Put(L / "f.bin", local);
  try {
    Sftp.DownloadFile(Rp("f.bin"), Lp("f.bin"), ftmResume);
    EXPECT_FALSE(k.Raises);
    EXPECT_EQ(Sftp.ErrorCode(), k.Code);
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_TRUE(k.Raises) << e.what();
    EXPECT_EQ(e.ErrorCode, k.Code);
    const std::string m = e.what();
    // Both sizes must appear in decimal, e.g. "30000" for the local file and "20000" for the
    // remote one.
    EXPECT_NE(m.find(std::to_string(k.Local)), std::string::npos) << m;
    EXPECT_NE(m.find(std::to_string(k.Remote)), std::string::npos) << m;
  }
  // Neither the skip nor the failure may touch the local file.
  EXPECT_TRUE(Slurp(L / "f.bin") == local);
}

INSTANTIATE_TEST_SUITE_P(Table, ResumeOnto,
                         ::testing::Values(ResumeCase{"Equal", 20000, 20000, SftpClientCode::SkippedByMode, false},
                                           ResumeCase{"Larger", 20000, 30000, SftpClientCode::TargetLarger, true}),
                         [](const auto& testCase) { return testCase.param.Name; });

TEST_F(Safety, AResumedDownloadIntoMultiFileReportsTheSkip) {
  Put(R / "d/f.bin", "0123456789");
  Put(L / "d/f.bin", "0123456789");
  // Starts at -1 so a callback that never ran cannot pass for code 0.
  int code = -1;
  Sftp.OnFileOperationResult = [&](TKvSftpFileOperation, const std::string&, const std::string&, int c,
                                   const std::string&, bool&) { code = c; };
  Sftp.DownloadFiles(Rp("d"), "*", Lp("d"), ftmResume, false, sccNone, false);
  // The skip of an equal-sized file reaches the per-file result callback as SkippedByMode.
  EXPECT_EQ(code, SftpClientCode::SkippedByMode);
}

TEST_F(Safety, RemovingALinkToAFolderRemovesTheLinkOnly) {
  Put(R / "target/keep.txt", "keep");
  Put(R / "target/sub/deep.txt", "deep");
  // link points at target; tree holds a file of its own plus a second link to target, to test a
  // link inside a recursive removal.
  fs::create_directory_symlink(R / "target", R / "link");
  Put(R / "tree/own.txt", "own");
  fs::create_directory_symlink(R / "target", R / "tree/inner-link");
  Sftp.RemoveDirectory(Rp("link"), true);
  // symlink_status checks the link itself, so a dangling or removed link is told apart from its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(R / "link")));
  // The trailing slash must not make the removal follow inner-link into target.
  Sftp.RemoveDirectory(Rp("tree/"), true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(R / "tree")));
  // Both the file in target and the one in its subfolder survive both removals.
  EXPECT_EQ(Slurp(R / "target/keep.txt"), "keep");
  EXPECT_EQ(Slurp(R / "target/sub/deep.txt"), "deep");
}

TEST_F(Safety, WalksStopAtTheDepthBoundWithAClearError) {
  fs::path deep = R / "deep";
  // Builds kMaxWalkDepth + 1 nested "d" folders under deep, e.g. four for a bound of 3, so the
  // file lies past the bound.
  for (int i = 0; i <= SftpClientCode::kMaxWalkDepth; ++i) deep /= "d";
  Put(deep / "f.txt", "x");
  std::vector<TCvSftpFileInfo> listing;
  try {
    Sftp.ListDirectory(Rp("deep"), &listing, true);
    FAIL();
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_EQ(e.ErrorCode, SftpClientCode::TooDeep);
    EXPECT_NE(std::string(e.what()).find("deeper than"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Sftp.RemoveDirectory(Rp("deep"), true), ECvSimpleSFTPClientError);
  // The recursive removal fails at the bound and the deepest file is still there.
  EXPECT_TRUE(fs::exists(deep / "f.txt")) << "nothing removed past the bound";
  // Even when errors on single items are tolerated, crossing the depth bound still raises.
  Sftp.OperationErrorHandling = oehTryAllItems;
  EXPECT_THROW(Sftp.DownloadFiles(Rp("deep"), "*", Lp("deep"), ftmOverwrite, false, sccNone, true),
               ECvSimpleSFTPClientError);
  EXPECT_TRUE(Sftp.Active());
}

TEST_F(Safety, TheRootStaysTheRoot) {
  EXPECT_TRUE(Sftp.DirExists("/"));
  // A path ending in a slash still counts as an existing folder.
  EXPECT_TRUE(Sftp.DirExists(Rp("") + "/"));
  EXPECT_FALSE(Sftp.DirExists(Rp("missing/")));
}

TEST_F(Safety, AFullDiskNamesItsCauseAndTheConnectionGoesOn) {
  // Writes to /dev/full fail with ENOSPC; the test is skipped where the device is missing or not
  // writable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Put(R / "f.bin", RandomBytes(2u << 20, 14));
  auto stream = TCvDiskFileSystemAdapter().OpenFileStream("/dev/full", kCvOpenWrite, TKvFileShareMode::fsmCompat);
  try {
    Sftp.DownloadStream(Rp("f.bin"), *stream, ftmOverwrite);
    FAIL();
  } catch (const ECorvaneError& e) {
    // The cause must show as the system's ENOSPC text.
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Sftp.Active());
  // 2 << 20 is 2097152, the size written to the remote file above; the connection still serves
  // requests after the local write error.
  EXPECT_EQ(Sftp.GetFileSize(Rp("f.bin")), 2 << 20);
}

}  // namespace
