// The engine against OpenSSH's sftp-server run over pipes in a temporary folder (version 3).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sftp/CvSftpClient.h"
#include "support/SftpTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs OpenSSH's sftp-server over pipes before each test and records every engine callback in
// members, so tests can check what the engine reported as well as what it returned.
class OpenSshPeer : public TSftpPipeEngineTest {
protected:
  void SetUp() override {
    // Each error's code and message are kept, so a test can require exactly one OnError per failed
    // call.
    Sftp.OnError = [this](int code, const std::string& msg) { Errors.emplace_back(code, msg); };
    Sftp.OnOpenConnection = [this] { ++Opened; };
    Sftp.OnCloseConnection = [this] { ++Closed; };
    // Entries are appended, so a directory read in several batches collects all of them, and a
    // readlink answer also lands here.
    Sftp.OnDirectoryListing = [this](const std::vector<TCvSftpFileInfo>& l) {
      for (const auto& e : l) Listing.push_back(e);
    };
    // Each attributes answer overwrites the previous one, so tests read Attrs right after the
    // synchronous call that fetched it.
    Sftp.OnFileAttributes = [this](const TCvSftpFileAttributes& a) { Attrs = a; };
    // The -e and -l DEBUG3 options make sftp-server log to stderr at its most verbose level.
    StartEngine({"-e", "-l", "DEBUG3"});
  }
  // The stream is a temporary, so the file is flushed and closed before the statement ends and
  // before the next request reaches the server.
  void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(Dir / name, std::ios::binary) << content;
  }

  std::vector<std::pair<int, std::string>> Errors;
  std::vector<TCvSftpFileInfo> Listing;
  TCvSftpFileAttributes Attrs;
  int Opened = 0, Closed = 0;
};

// Collects DATA for one READ through the transfer hook, as the transfer manager will.
struct OneRead : TCvSftpTransferHook {
  // The hook holds the client by reference, so the client must outlive it.
  TCvSftpClient& C;
  std::uint32_t Id = 0;
  std::string Data;
  int Code = -1;
  explicit OneRead(TCvSftpClient& c) : C(c) {}
  // Replies to other request ids are left unclaimed. A match copies the data and finishes the
  // transfer with the byte count, which ends the WaitFor in Run.
  bool ClaimData(std::uint32_t id, const std::uint8_t* d, std::size_t n) override {
    if (id != Id) return false;
    Data.assign(reinterpret_cast<const char*>(d), n);
    C.FinishTransfer(this, 0, {}, static_cast<std::int32_t>(n));
    return true;
  }
  // A STATUS reply to this read, such as EOF past the end, finishes the transfer with its code and
  // zero bytes. Code stays -1 if no answer comes.
  bool ClaimStatus(std::uint32_t id, std::uint32_t, int code, const std::string& m) override {
    if (id != Id) return false;
    Code = code;
    C.FinishTransfer(this, code, m, 0);
    return true;
  }
  void Terminate(int code, const std::string&) override { Code = code; }
  // The hook is registered before the READ goes out, and Id is set before WaitFor pumps replies,
  // so ClaimData can match the answer to this request.
  std::string Run(const TKvBytes& handle, std::uint64_t offset, std::uint32_t len) {
    C.AddTransfer(this);
    Id = *C.SendReadRequest(handle, offset, len);
    C.WaitFor(TCvSftpOperation::soRead);
    return Data;
  }
};

}  // namespace

// sftp-server answers version 3, so names use the narrow encoding and the newline is "\n".
TEST_F(OpenSshPeer, NegotiatesVersion3WithNamesInTheNarrowEncoding) {
  EXPECT_TRUE(Sftp.Active());
  EXPECT_EQ(Sftp.Version(), TKvSftpVersion::kvSFTP3);
  EXPECT_EQ(Sftp.SFTPVersion(), 3u);
  EXPECT_FALSE(Sftp.EffectiveUseUTF8());
  EXPECT_EQ(Sftp.NewLineConvention(), "\n");
  EXPECT_TRUE(Sftp.OpenSSHServer());
  EXPECT_FALSE(Sftp.ModSftpServer());
  EXPECT_EQ(Opened, 1);  // the channel-open notice of synchronous mode
  EXPECT_TRUE(Errors.empty());
}

TEST_F(OpenSshPeer, WritesReadsAndStatsAFile) {
  TKvBytes h = Sftp.OpenFileSync(P("a.bin"), {fmWrite, fmCreate, fmTruncate});
  ASSERT_FALSE(h.empty());
  const std::string content = "hello, sftp\nsecond line\n";
  ASSERT_TRUE(Sftp.SendWriteRequest(h, 0, reinterpret_cast<const std::uint8_t*>(content.data()),
                                    static_cast<std::uint32_t>(content.size())));
  Sftp.RequestAttributesSync(h);  // FSTAT answered after the WRITE's status
  EXPECT_EQ(Attrs.Size, static_cast<std::int64_t>(content.size()));
  Sftp.CloseHandleSync(h);
  EXPECT_EQ(Slurp(Dir / "a.bin"), content);

  h = Sftp.OpenFileSync(P("a.bin"), {fmRead});
  OneRead reader(Sftp);
  // Offset 7 of "hello, sftp" starts at "sftp". A read past the end returns no data and reports
  // SSH_FX_EOF through ClaimStatus.
  EXPECT_EQ(reader.Run(h, 7, 4), "sftp");
  EXPECT_EQ(Sftp.LastReadCount(), 4);
  OneRead atEnd(Sftp);
  EXPECT_EQ(atEnd.Run(h, 1000, 10), "");
  EXPECT_EQ(atEnd.Code, SSH_FX_EOF);
  Sftp.CloseHandleSync(h);

  // Passing true follows links, which the symlink test shows by getting a file here where false
  // gives a symlink.
  Sftp.RequestAttributesSync(P("a.bin"), true);
  EXPECT_EQ(Attrs.Size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(Attrs.FileType(), ftFile);
  EXPECT_TRUE(Attrs.IsAttributeIncluded(saUID));
  EXPECT_EQ(Attrs.UID, static_cast<std::int32_t>(getuid()));
}

TEST_F(OpenSshPeer, ListsADirectoryWithAttributes) {
  WriteFile("one.txt", "1");
  WriteFile("two.txt", "22");
  fs::create_directory(Dir / "sub");
  TKvBytes h = Sftp.OpenDirectorySync(Dir.string());
  int batches = 0;
  while (Sftp.ReadDirectorySync(h)) ++batches;
  EXPECT_GE(batches, 1);
  Sftp.CloseHandleSync(h);
  std::map<std::string, TCvSftpFileInfo> byName;
  for (const auto& e : Listing) byName[e.Name] = e;
  ASSERT_EQ(byName.count("one.txt"), 1u);
  EXPECT_EQ(byName["two.txt"].Attributes.Size, 2);
  EXPECT_EQ(byName["two.txt"].Attributes.FileType(), ftFile);
  EXPECT_TRUE(byName["sub"].Attributes.Directory());
  EXPECT_NE(byName["sub"].LongName.find("sub"), std::string::npos);
  EXPECT_EQ(byName["sub"].LongName[0], 'd');
  // The server's listing includes the "." entry, and long names are in ls form with 'd' first for
  // directories.
  EXPECT_EQ(byName.count("."), 1u);
}

TEST_F(OpenSshPeer, DirectoriesRenameRemoveAndSetStat) {
  Sftp.MakeDirectorySync(P("made"));
  EXPECT_TRUE(fs::is_directory(Dir / "made"));
  Sftp.RemoveDirectorySync(P("made"));
  EXPECT_FALSE(fs::exists(Dir / "made"));

  WriteFile("old", "x");
  Sftp.RenameFileSync(P("old"), P("new"));
  EXPECT_TRUE(fs::exists(Dir / "new"));
  EXPECT_FALSE(fs::exists(Dir / "old"));

  TCvSftpFileAttributes a;
  a.Permissions = 0600;
  a.MTimeInt64 = 1000000000;
  a.ATimeInt64 = 999999999;
  a.IncludedAttributes = {saPermissions, saATime, saMTime};
  // The permissions and both times go out in one SETSTAT and are checked against the local file
  // with stat.
  Sftp.SetAttributesSync(P("new"), a);
  struct stat st {};
  ASSERT_EQ(stat(P("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, 999999999);

  Sftp.RemoveFileSync(P("new"));
  EXPECT_FALSE(fs::exists(Dir / "new"));
}

TEST_F(OpenSshPeer, RealpathSymlinkReadlinkAndLstat) {
  EXPECT_EQ(Sftp.RequestAbsolutePathSync("."), Dir.string());
  WriteFile("target", "t");
  fs::create_directory(Dir / "sub");
  EXPECT_EQ(Sftp.RequestAbsolutePathSync(P("sub/../target")), P("target"));
  // The link path comes first and the target second, and the target is stored as a relative name.
  Sftp.CreateSymLinkSync(P("link"), "target");
  ASSERT_TRUE(fs::is_symlink(Dir / "link"));
  EXPECT_EQ(fs::read_symlink(Dir / "link"), "target");
  Sftp.ReadSymLinkSync(P("link"));
  ASSERT_EQ(Listing.size(), 1u);
  EXPECT_EQ(Listing[0].Name, "target");
  Sftp.RequestAttributesSync(P("link"), false);
  EXPECT_EQ(Attrs.FileType(), ftSymblink);
  Sftp.RequestAttributesSync(P("link"), true);
  EXPECT_EQ(Attrs.FileType(), ftFile);
}

struct ErrorCase {
  const char* what;
  int code;
  const char* message;
};

// A server STATUS error throws ECvSFTPError carrying the status code and the server's message,
// fires OnError once and sets LastSyncError, and the engine stays active. The locked folder keeps
// only owner read and execute, so creating a file in it is denied.
TEST_F(OpenSshPeer, ErrorStatusesCarryCodeAndServerMessage) {
  fs::create_directory(Dir / "locked");
  WriteFile("locked/f", "x");
  fs::create_directory(Dir / "full");
  WriteFile("full/f", "x");
  fs::permissions(Dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = geteuid() == 0;
  const ErrorCase cases[] = {
      {"stat missing", 2, "No such file"},
      {"open in locked", 3, "Permission denied"},
      {"rmdir non-empty", 4, "Failure"},
  };
  for (const auto& c : cases) {
    if (c.code == 3 && root) continue;  // root is not denied
    Errors.clear();
    try {
      if (c.code == 2) Sftp.RequestAttributesSync(P("missing"), true);
      if (c.code == 3) Sftp.OpenFileSync(P("locked/new"), {fmWrite, fmCreate});
      if (c.code == 4) Sftp.RemoveDirectorySync(P("full"));
      ADD_FAILURE() << c.what << " succeeded";
    } catch (const ECvSFTPError& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << c.what;
      EXPECT_STREQ(e.what(), c.message) << c.what;
      ASSERT_EQ(Errors.size(), 1u);
      EXPECT_EQ(Errors[0].first, c.code);
      EXPECT_EQ(Sftp.LastSyncError(), c.code);
    }
  }
  EXPECT_TRUE(Sftp.Active());  // server errors leave the engine open
}

TEST_F(OpenSshPeer, ServerDeathWhileWaitingFailsTheCallWith103) {
  // Opening a FIFO blocks the server until a writer comes; it dies while the OPEN waits.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  bool killed = false;
  // The first pump kills the server while the OPEN on the FIFO is blocked, and later pumps drain
  // the closed pipes, so the wait ends with 103. After that the engine is inactive,
  // OnCloseConnection has fired once, and any further call fails with 6.
  Sftp.MessageLoop = [&] {
    if (!killed) {
      killed = true;
      Channel->KillServer();
    }
    return Channel->Pump();
  };
  try {
    Sftp.OpenFileSync(P("fifo"), {fmRead});
    ADD_FAILURE() << "OPEN succeeded after the server went away";
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 103);
    EXPECT_STREQ(e.what(), "Connection closed by lower level protocol");
  }
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].first, 103);
  EXPECT_FALSE(Sftp.Active());
  EXPECT_EQ(Closed, 1);
  try {
    Sftp.RequestAttributesSync(Dir.string(), true);
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 6);
    EXPECT_STREQ(e.what(), "SFTP component not connected");
  }
}
