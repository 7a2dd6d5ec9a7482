// File transfers and multi-file operations against ProFTPD: every conflict mode in both directions
// with and without a target, the error policies with a failing file in the middle, Cancel from
// either event, removal of a tree with a refused deletion, and folder creation on both sides; the
// single-file, multi-file and removal operations again over each connection mode (plain, explicit
// TLS with PROT P, MODE Z, and both).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "ProftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;
namespace fs = std::filesystem;

namespace {

// Both callbacks append to one vector in call order, so tests can check how operation and result
// events interleave. Operation events carry code 0 and an empty comment.
struct TEvent {
  bool result;  // false: OnFileOperation, true: OnFileOperationResult
  TKvFtpFileOperation op;
  std::string remote;
  std::string local;
  int code;
  std::string comment;
};

// How the client talks to the server: control and data protection, compression.
struct TConnection {
  const char* name = "Plain";
  bool tls = false;  // explicit TLS with PROT P
  bool modeZ = false;
};

class FileOps : public ::testing::Test {
protected:
  // ConnectionModes overrides this; SetUp runs after construction, so the call dispatches to the
  // override.
  virtual TConnection Connection() const { return {}; }

  void SetUp() override {
    const TConnection conn = Connection();
    ProftpdFtpOptions o;
    o.tls = conn.tls ? ProftpdFtpOptions::Tls::Explicit : ProftpdFtpOptions::Tls::None;
    peer_ = std::make_unique<ProftpdFtpPeer>(o);
    if (!peer_->available()) GTEST_SKIP() << peer_->reason();
    // MODE Z cases are skipped, not failed, where the server lacks the compression module.
    if (conn.modeZ && !ProftpdFtpPeer::DeflateModuleAvailable()) GTEST_SKIP() << "mod_deflate not packaged";
    ASSERT_TRUE(peer_->start()) << peer_->reason();
    // The owner of the server root is recorded so that test files can be handed to the server's
    // account. Files left with the test process's ownership are ones the server is expected to be
    // unable to change.
    struct stat st {};
    ASSERT_EQ(stat(peer_->rootDir().c_str(), &st), 0);
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    local_ = local_tmp_.subdir("local");
    c_ = PeerClient({"127.0.0.1", peer_->port(), peer_->user(), peer_->password()});
    c_->UseSSL = conn.tls;
    c_->SSLMode = smExplicit;
    c_->EncryptDataChannel = conn.tls;
    c_->UseSSLSessionResumption = true;
    c_->SetModeZ(conn.modeZ);
    c_->OnControlSendAsString = [this](TCvSimpleFTPSClient&, const std::string& t) { sent_.push_back(t); };
    // The record is made first and then passed to onOperation_, so a test can set skip or cancel
    // from it. The reference to back() is valid only during the call, because a later push_back
    // may reallocate.
    c_->OnFileOperation = [this](TCvSimpleFTPSClient&, TKvFtpFileOperation op, const std::string& r,
                                 const std::string& l, bool& skip, bool& cancel) {
      events_.push_back({false, op, r, l, 0, ""});
      if (onOperation_) onOperation_(events_.back(), skip, cancel);
    };
    c_->OnFileOperationResult = [this](TCvSimpleFTPSClient&, TKvFtpFileOperation op, const std::string& r,
                                       const std::string& l, int code, const std::string& comment, bool& cancel) {
      events_.push_back({true, op, r, l, code, comment});
      if (onResult_) onResult_(events_.back(), cancel);
    };
    c_->Open();
    c_->Login();
  }

  // On failure, the dump shows every command sent and the server logs.
  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "commands:\n";
    for (const auto& s : sent_) std::cerr << "  " << s << "\n";
    if (peer_) std::cerr << "server logs:\n" << peer_->logs();
  }

  // A file in the server's tree that the server's account owns.
  void Remote(const std::string& rel, const std::string& content) {
    // A missing parent folder is created through RemoteDir, so it too belongs to the server's
    // account. An ASSERT failure here returns only from this helper.
    std::string path = peer_->rootDir() + "/" + rel;
    if (rel.find('/') != std::string::npos) RemoteDir(fs::path(rel).parent_path().string());
    WriteWholeFile(path, content);
    ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
  }
  void RemoteDir(const std::string& rel, bool owned = true) {
    std::string path = peer_->rootDir();
    // Folders are created one path component at a time. Existing components keep their owner. With
    // owned false, new folders stay with the test process.
    for (const auto& part : fs::path(rel)) {
      path += "/" + part.string();
      if (fs::exists(path)) continue;
      fs::create_directory(path);
      if (owned) {
        ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
      }
    }
  }
  std::string RemoteContent(const std::string& rel) { return ReadWholeFile(peer_->rootDir() + "/" + rel); }
  bool RemoteExists(const std::string& rel) { return fs::exists(peer_->rootDir() + "/" + rel); }
  std::string Local(const std::string& rel) { return local_ + "/" + rel; }
  // This is a prefix match, so "RETR" matches "RETR /f.bin" and "REST 50000" matches only that
  // exact offset.
  bool Sent(const std::string& prefix) {
    for (const auto& s : sent_)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<TEvent> Results() {
    std::vector<TEvent> r;
    for (const auto& e : events_)
      if (e.result) r.push_back(e);
    return r;
  }

  std::unique_ptr<ProftpdFtpPeer> peer_;
  std::unique_ptr<TCvSimpleFTPSClient> c_;
  TempDir local_tmp_{"qv-fileops"};
  std::string local_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<std::string> sent_;
  std::vector<TEvent> events_;
  // Both hooks are empty by default; tests set and reset them between calls within one test.
  std::function<void(const TEvent&, bool& skip, bool& cancel)> onOperation_;
  std::function<void(const TEvent&, bool& cancel)> onResult_;
};

// What the target holds before the transfer and after it.
enum class TBefore { None, Prefix, Full, SameSizeOther };
// PrefixPlusSource is what an append leaves: the old prefix followed by the whole source.
enum class TAfter { Source, Prefix, PrefixPlusSource, SameSizeOther };
enum class THandler { None, NewName };

struct TModeCase {
  const char* name;
  TKvFileTransferMode mode;
  TBefore before;
  THandler handler;
  TAfter after;
  int code;           // of the item's result event
  bool transfers;     // RETR / STOR / APPE sent
  // This reuses TAfter: Source means no aside file, and AsideExpected maps the other values.
  TAfter asideAfter;  // content of target + ".new" when the handler gave that name (Source = none)
};

// kSource is 300000 bytes and kPrefix is its first 100000, so a resume fetches the remaining
// 200000. kOther has the source's size but different bytes, so only a size comparison calls it
// equal.
const std::string kSource = PeerContent(300000, 11);
const std::string kPrefix = kSource.substr(0, 100000);
const std::string kOther(300000, 'z');

// None yields an empty string, but callers never write a target for None.
std::string Content(TBefore b) {
  return b == TBefore::Prefix ? kPrefix : b == TBefore::Full ? kSource : b == TBefore::SameSizeOther ? kOther : "";
}
// Every value not matched earlier is PrefixPlusSource.
std::string Content(TAfter a) {
  return a == TAfter::Source          ? kSource
         : a == TAfter::Prefix        ? kPrefix
         : a == TAfter::SameSizeOther ? kOther
                                      : kPrefix + kSource;
}

// Shared by both directions; the upload column differs only where the table says so.
const TModeCase kDownloadCases[] = {
    {"OverwriteExisting", ftmOverwrite, TBefore::Prefix, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    {"OverwriteMissing", ftmOverwrite, TBefore::None, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    {"SkipExisting", ftmSkip, TBefore::Prefix, THandler::None, TAfter::Prefix, 116740, false, TAfter::Source},
    {"SkipMissing", ftmSkip, TBefore::None, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    {"AppendExisting", ftmAppendToEnd, TBefore::Prefix, THandler::None, TAfter::PrefixPlusSource, 0, true,
     TAfter::Source},
    {"AppendMissing", ftmAppendToEnd, TBefore::None, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    {"ResumePartial", ftmResume, TBefore::Prefix, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    // A target as large as the source is complete: skipped, with the skip's code.
    {"ResumeComplete", ftmResume, TBefore::Full, THandler::None, TAfter::Source, 116740, false, TAfter::Source},
    {"ResumeMissing", ftmResume, TBefore::None, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    {"DiffSizeDifferent", ftmOverwriteIfDiffSize, TBefore::Prefix, THandler::None, TAfter::Source, 0, true,
     TAfter::Source},
    {"DiffSizeEqual", ftmOverwriteIfDiffSize, TBefore::SameSizeOther, THandler::None, TAfter::SameSizeOther, 116740,
     false, TAfter::Source},
    {"DiffSizeMissing", ftmOverwriteIfDiffSize, TBefore::None, THandler::None, TAfter::Source, 0, true, TAfter::Source},
    {"NewNameNoHandler", ftmSaveWithNewName, TBefore::Prefix, THandler::None, TAfter::Prefix, 0, false, TAfter::Source},
    {"NewNameHandler", ftmSaveWithNewName, TBefore::Prefix, THandler::NewName, TAfter::Prefix, 0, true,
     TAfter::PrefixPlusSource},
    {"NewNameMissing", ftmSaveWithNewName, TBefore::None, THandler::NewName, TAfter::Source, 0, true, TAfter::Source},
    {"RenameNoHandler", ftmRenameExistingTarget, TBefore::Prefix, THandler::None, TAfter::Prefix, 0, false,
     TAfter::Source},
    {"RenameHandler", ftmRenameExistingTarget, TBefore::Prefix, THandler::NewName, TAfter::Source, 0, true,
     TAfter::Prefix},
    {"RenameMissing", ftmRenameExistingTarget, TBefore::None, THandler::NewName, TAfter::Source, 0, true,
     TAfter::Source},
};

class ModeTable : public FileOps, public ::testing::WithParamInterface<TModeCase> {
protected:
  void SetUpHandler() {
    // Without the handler, the two new-name modes transfer nothing and keep the target as it was.
    if (GetParam().handler == THandler::NewName)
      c_->OnFileNameChangeNeeded = [](TCvSimpleFTPSClient&, std::string& name, bool&) { name += ".new"; };
  }
  // The new-name handler's file: with SaveWithNewName it gets the source; "PrefixPlusSource" in
  // the table stands for that, "Prefix" for the moved old target.
  std::string AsideExpected() const {
    const TModeCase& t = GetParam();
    // For NewNameHandler the aside file gets kSource and the target keeps kPrefix. For
    // RenameHandler the old kPrefix moves aside and the target gets kSource.
    if (t.asideAfter == TAfter::PrefixPlusSource) return kSource;
    if (t.asideAfter == TAfter::Prefix) return kPrefix;
    return "";
  }
};

TEST_P(ModeTable, Download) {
  const TModeCase& t = GetParam();
  SetUpHandler();
  Remote("f.bin", kSource);
  if (t.before != TBefore::None) WriteWholeFile(Local("f.bin"), Content(t.before));
  c_->DownloadFiles("/", "f.bin", local_, t.mode, false, sccNone, false);
  // EXPECT_TRUE on == avoids printing 300000-byte strings on failure; only the actual size is
  // printed.
  EXPECT_TRUE(ReadWholeFile(Local("f.bin")) == Content(t.after)) << ReadWholeFile(Local("f.bin")).size();
  auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, t.code) << results[0].comment;
  EXPECT_EQ(results[0].op, ffoDownloadFile);
  EXPECT_EQ(results[0].remote, "/f.bin");
  EXPECT_EQ(results[0].local, Local("f.bin"));
  EXPECT_EQ(Sent("RETR"), t.transfers);
  std::string aside = AsideExpected();
  EXPECT_EQ(fs::exists(Local("f.bin.new")), !aside.empty());
  if (!aside.empty()) {
    EXPECT_TRUE(ReadWholeFile(Local("f.bin.new")) == aside);
  }
  // SkippedByMode is true exactly for the rows whose result carries the skip code 116740.
  EXPECT_EQ(c_->SkippedByMode(), t.code == 116740);
}

TEST_P(ModeTable, Upload) {
  const TModeCase& t = GetParam();
  SetUpHandler();
  WriteWholeFile(Local("f.bin"), kSource);
  if (t.before != TBefore::None) Remote("f.bin", Content(t.before));
  c_->UploadFiles(local_, "f.bin", "/", t.mode, false, sccNone, false);
  // A skipped upload sets no criteria mark, so its result is a plain success.
  int code = t.mode == ftmSkip ? 0 : t.code;
  EXPECT_TRUE(RemoteContent("f.bin") == Content(t.after)) << RemoteContent("f.bin").size();
  auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, code) << results[0].comment;
  EXPECT_EQ(results[0].op, ffoUploadFile);
  EXPECT_EQ(results[0].remote, "/f.bin");
  EXPECT_EQ(Sent("STOR") || Sent("APPE"), t.transfers);
  // APPE appears only for append. REST appears only when resuming onto a partial target;
  // ResumeComplete and ResumeMissing send none.
  EXPECT_EQ(Sent("APPE"), t.mode == ftmAppendToEnd);
  EXPECT_EQ(Sent("REST"), t.mode == ftmResume && t.before == TBefore::Prefix);
  std::string aside = AsideExpected();
  EXPECT_EQ(RemoteExists("f.bin.new"), !aside.empty());
  if (!aside.empty()) {
    EXPECT_TRUE(RemoteContent("f.bin.new") == aside);
  }
}

// The row's name becomes the test name, for example Modes/ModeTable.Download/ResumePartial.
INSTANTIATE_TEST_SUITE_P(Modes, ModeTable, ::testing::ValuesIn(kDownloadCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FileOps, SingleFileResumeAndStreamErrors) {
  Remote("r.bin", kSource);
  WriteWholeFile(Local("r.bin"), kPrefix);
  c_->DownloadFile("/r.bin", Local("r.bin"), ftmResume);
  EXPECT_TRUE(ReadWholeFile(Local("r.bin")) == kSource);
  // An offset beyond the local data.
  WriteWholeFile(Local("r.bin"), kPrefix);
  try {
    // An explicit offset of 200000 with a local file of 100000 bytes exceeds the local data and is
    // refused with 116739.
    c_->DownloadFile("/r.bin", Local("r.bin"), ftmResume, 200000);
    ADD_FAILURE() << "no error";
  } catch (const ECvFTPSError& e) {
    EXPECT_STREQ(e.what(), "Resume offset is too large");
    EXPECT_EQ(e.ErrorCode, 116739);
  }
  // A local folder where the file should go.
  fs::create_directories(Local("dir.bin"));
  Remote("dir.bin", "x");
  try {
    c_->DownloadFile("/dir.bin", Local("dir.bin"), ftmOverwriteIfDiffSize);
    ADD_FAILURE() << "no error";
  } catch (const ECvFTPSError& e) {
    EXPECT_STREQ(e.what(), "Destination entry exists and is not a file - can not override");
    EXPECT_EQ(e.ErrorCode, 116738);
  }
  try {
    // The same local folder used as an upload source is refused with a different code, 116737.
    c_->UploadFile(Local("dir.bin"), "/dir.bin", ftmOverwriteIfDiffSize);
    ADD_FAILURE() << "no error";
  } catch (const ECvFTPSError& e) {
    EXPECT_STREQ(e.what(), "Source entry exists and is not a file - can not read");
    EXPECT_EQ(e.ErrorCode, 116737);
  }
  // A local file that cannot be opened.
  EXPECT_THROW(c_->UploadFile(Local("absent.bin"), "/absent.bin"), ECvVFSAdapterError);
}

// raises tells whether the multi-file call throws. thirdDone tells whether c.bin is still
// transferred after b.bin fails.
struct TPolicyCase {
  const char* name;
  TKvOperationErrorHandling policy;
  bool raises;
  bool thirdDone;
};

class Policies : public FileOps, public ::testing::WithParamInterface<TPolicyCase> {};

TEST_P(Policies, DownloadWithAnUnreadableFileInTheMiddle) {
  c_->OperationErrorHandling = GetParam().policy;
  Remote("d/a.bin", "first");
  Remote("d/b.bin", "second");
  Remote("d/c.bin", "third");
  // With mode 0 the server's account cannot read b.bin, so its RETR is refused with 550.
  ASSERT_EQ(chmod((peer_->rootDir() + "/d/b.bin").c_str(), 0), 0);
  bool raised = false;
  try {
    c_->DownloadFiles("/d", "*", local_, ftmOverwrite, false, sccNone, false);
  } catch (const ECvFTPSError& e) {
    raised = true;
    EXPECT_EQ(e.ErrorCode, 550) << e.what();
  }
  EXPECT_EQ(raised, GetParam().raises);
  EXPECT_EQ(ReadWholeFile(Local("a.bin")), "first");
  EXPECT_EQ(fs::exists(Local("c.bin")), GetParam().thirdDone);
  auto results = Results();
  // oehStopOnFailure raises out of the failed item: no result event for it.
  ASSERT_EQ(results.size(), GetParam().policy == oehStopOnFailure ? 1u : 3u);
  // With three results the order is a, b, c: b.bin carries the 550 and c.bin succeeds afterwards.
  if (results.size() == 3) {
    EXPECT_EQ(results[1].code, 550);
    EXPECT_EQ(results[1].remote, "/d/b.bin");
    EXPECT_EQ(results[2].code, 0);
  }
}

TEST_P(Policies, UploadWithARefusedFileInTheMiddle) {
  c_->OperationErrorHandling = GetParam().policy;
  RemoteDir("u");
  WriteWholeFile(Local("a.bin"), "first");
  WriteWholeFile(Local("b.bin"), "second");
  WriteWholeFile(Local("c.bin"), "third");
  // The server's account cannot replace a file that root owns.
  WriteWholeFile(peer_->rootDir() + "/u/b.bin", "root's");
  bool raised = false;
  try {
    c_->UploadFiles(local_, "*.bin", "/u", ftmOverwrite, false, sccNone, false);
  } catch (const ECvFTPSError& e) {
    raised = true;
    EXPECT_EQ(e.ErrorCode, 550) << e.what();
  }
  EXPECT_EQ(raised, GetParam().raises);
  EXPECT_EQ(RemoteContent("u/a.bin"), "first");
  // b.bin keeps root's content under every policy; the policy decides only what happens next.
  EXPECT_EQ(RemoteContent("u/b.bin"), "root's");
  EXPECT_EQ(RemoteExists("u/c.bin"), GetParam().thirdDone);
}

// TryAll raises after trying every file, Stop raises at b.bin and leaves c.bin undone, and Ignore
// finishes without raising.
INSTANTIATE_TEST_SUITE_P(Policies, Policies,
                         ::testing::Values(TPolicyCase{"TryAll", oehTryAllItems, true, true},
                                           TPolicyCase{"Stop", oehStopOnFailure, true, false},
                                           TPolicyCase{"Ignore", oehIgnoreErrors, false, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FileOps, CancelFromEitherEventEndsQuietly) {
  Remote("d/a.bin", "1");
  Remote("d/b.bin", "2");
  Remote("d/c.bin", "3");
  ASSERT_EQ(chmod((peer_->rootDir() + "/d/a.bin").c_str(), 0), 0);  // a failed item before the Cancel
  // From the result event of the first item.
  onResult_ = [](const TEvent&, bool& cancel) { cancel = true; };
  // a.bin fails first and its result event sets cancel, so nothing further runs. No exception is
  // raised even though an item failed.
  EXPECT_NO_THROW(c_->DownloadFiles("/d", "*", local_, ftmOverwrite, false, sccNone, false));
  EXPECT_FALSE(fs::exists(Local("b.bin")));
  EXPECT_EQ(Results().size(), 1u);
  // From the operation event of the second item.
  onResult_ = nullptr;
  events_.clear();
  int seen = 0;
  // seen is shared across calls; the second operation event, for b.bin, cancels. The single result
  // is a.bin's failure.
  onOperation_ = [&seen](const TEvent&, bool&, bool& cancel) { cancel = ++seen == 2; };
  EXPECT_NO_THROW(c_->DownloadFiles("/d", "*", local_, ftmOverwrite, false, sccNone, false));
  EXPECT_FALSE(fs::exists(Local("b.bin")));
  EXPECT_FALSE(fs::exists(Local("c.bin")));
  EXPECT_EQ(Results().size(), 1u);
  // Skip from the operation event: the next items go on.
  events_.clear();
  onOperation_ = [](const TEvent& e, bool& skip, bool&) { skip = e.remote == "/d/b.bin"; };
  c_->OperationErrorHandling = oehIgnoreErrors;
  // Errors are ignored, so a.bin's failure does not stop the loop. The skipped b.bin gets no
  // result event, leaving a.bin's and c.bin's: 2.
  c_->DownloadFiles("/d", "*", local_, ftmOverwrite, false, sccNone, false);
  EXPECT_FALSE(fs::exists(Local("b.bin")));
  EXPECT_EQ(ReadWholeFile(Local("c.bin")), "3");
  EXPECT_EQ(Results().size(), 2u);
  // Cancel deep inside a recursive call ends the outer one too.
  Remote("t/s/x.bin", "x");
  Remote("t/y.bin", "y");
  events_.clear();
  onOperation_ = [](const TEvent&, bool&, bool& cancel) { cancel = true; };
  // The very first operation event cancels. The client is back in "/" afterwards, so cancelling
  // also restores the working folder.
  EXPECT_NO_THROW(c_->DownloadFiles("/t", "*", local_ + "/t", ftmOverwrite, false, sccNone, true));
  EXPECT_FALSE(fs::exists(local_ + "/t/y.bin"));
  EXPECT_EQ(c_->GetCurrentDir(), "/");
}

TEST_F(FileOps, RecursiveDownloadCopyModesAndCaseConversion) {
  Remote("tree/A.txt", "a");
  Remote("tree/Sub/B.txt", "b");
  Remote("tree/Sub/skip.log", "l");
  RemoteDir("tree/Empty");
  // The *.txt mask filters files only: folders are still walked and created, and skip.log is
  // neither copied nor deleted. Lower case applies to folder names too, giving "sub" and "empty".
  c_->DownloadFiles("/tree", "*.txt", local_ + "/out", ftmOverwrite, fcmCopyAndDeleteOnCompletion, false, sccLower,
                    true);
  EXPECT_EQ(ReadWholeFile(local_ + "/out/a.txt"), "a");
  EXPECT_EQ(ReadWholeFile(local_ + "/out/sub/b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(local_ + "/out/empty"));  // CopyEmptyDirs
  EXPECT_FALSE(fs::exists(local_ + "/out/sub/skip.log"));
  // Remote sources are deleted once copied, but only the files that matched the mask.
  EXPECT_FALSE(RemoteExists("tree/A.txt"));
  EXPECT_FALSE(RemoteExists("tree/Sub/B.txt"));
  EXPECT_TRUE(RemoteExists("tree/Sub/skip.log"));
  // Immediate deletion of uploaded sources, upper-case names, folders created remotely.
  c_->UploadFiles(local_ + "/out", "*", "/up", ftmOverwrite, fcmCopyAndDeleteImmediate, false, sccUpper, true);
  EXPECT_EQ(RemoteContent("up/A.TXT"), "a");
  EXPECT_EQ(RemoteContent("up/SUB/B.TXT"), "b");
  EXPECT_TRUE(fs::is_directory(peer_->rootDir() + "/up/EMPTY"));
  EXPECT_FALSE(fs::exists(local_ + "/out/a.txt"));
  EXPECT_FALSE(fs::exists(local_ + "/out/sub/b.txt"));
}

TEST_F(FileOps, RemoveTreeWithARefusedDeletion) {
  Remote("t/x.txt", "x");
  Remote("t/s/y.txt", "y");
  RemoteDir("t/s/locked", false);  // root's folder: the server cannot delete inside it
  WriteWholeFile(peer_->rootDir() + "/t/s/locked/z.txt", "z");
  try {
    // The refusal of z.txt inside the root-owned folder makes the call throw with the server's
    // 550.
    c_->RemoveFiles("/t", "*", false, true);
    ADD_FAILURE() << "no error";
  } catch (const ECvFTPSError& e) {
    EXPECT_EQ(e.ErrorCode, 550) << e.what();
  }
  EXPECT_TRUE(RemoteExists("t/s/locked/z.txt"));
  // The folder whose content could not be removed is never sent an RMD.
  EXPECT_FALSE(Sent("RMD /t/s/locked"));
  auto results = Results();
  ASSERT_FALSE(results.empty());
  // The refused file is the last item tried.
  EXPECT_EQ(results.back().remote, "/t/s/locked/z.txt");
  EXPECT_EQ(results.back().code, 550);
  // The working folder is restored even though the call raised.
  EXPECT_EQ(c_->GetCurrentDir(), "/");
  // A tree the server may delete is emptied bottom-up; the caller removes the top.
  Remote("v/a.txt", "a");
  Remote("v/w/b.txt", "b");
  Remote("v/w/q/c.txt", "c");
  c_->RemoveFiles("/v", "*", false, true);
  c_->RemoveDir("/v");
  EXPECT_FALSE(RemoteExists("v"));
}

class ConnectionModes : public FileOps, public ::testing::WithParamInterface<TConnection> {
protected:
  // Overriding Connection makes SetUp configure encryption and compression from the parameter.
  TConnection Connection() const override { return GetParam(); }
};

// Single files with overwrite, resume and skip in both directions, a tree up and back down, and
// its removal, all over one connection mode.
TEST_P(ConnectionModes, FileOperations) {
  EXPECT_EQ(c_->SSLState(), GetParam().tls ? fsEncrypted : fsPlain);
  EXPECT_EQ(Sent("PROT P"), GetParam().tls);
  EXPECT_EQ(Sent("MODE Z"), GetParam().modeZ);
  if (GetParam().modeZ) {
    // The last reply is printed if the server did not accept MODE Z.
    ASSERT_TRUE(c_->ModeZSupported()) << c_->LastReceivedReply();
  }
  // mod_deflate reads compressed uploads slowly (16 KiB per 200 ms): the files stay small.
  const std::string full = PeerContent(120000, 5);
  const std::string head = full.substr(0, 50000);

  // Upload, into folders that do not exist yet; then resume a partial upload.
  WriteWholeFile(Local("a.bin"), full);
  c_->UploadFile(Local("a.bin"), "/m/a.bin", ftmOverwrite);
  EXPECT_TRUE(RemoteContent("m/a.bin") == full) << RemoteContent("m/a.bin").size();
  Remote("m/r.bin", head);
  // sent_ is cleared so the REST check covers only this call. head is 50000 bytes, hence "REST
  // 50000".
  sent_.clear();
  c_->UploadFile(Local("a.bin"), "/m/r.bin", ftmResume);
  EXPECT_TRUE(RemoteContent("m/r.bin") == full) << RemoteContent("m/r.bin").size();
  EXPECT_TRUE(Sent("REST 50000"));

  // Download, overwriting; resume a partial download; skip an existing file.
  WriteWholeFile(Local("d.bin"), "old");
  c_->DownloadFile("/m/a.bin", Local("d.bin"), ftmOverwrite);
  EXPECT_TRUE(ReadWholeFile(Local("d.bin")) == full);
  WriteWholeFile(Local("p.bin"), head);
  sent_.clear();
  c_->DownloadFile("/m/a.bin", Local("p.bin"), ftmResume);
  EXPECT_TRUE(ReadWholeFile(Local("p.bin")) == full) << ReadWholeFile(Local("p.bin")).size();
  EXPECT_TRUE(Sent("REST 50000"));
  WriteWholeFile(Local("s.bin"), head);
  c_->DownloadFile("/m/a.bin", Local("s.bin"), ftmSkip);
  // s.bin already exists, so ftmSkip leaves its 50000 bytes untouched and reports the skip.
  EXPECT_TRUE(c_->SkippedByMode());
  EXPECT_TRUE(ReadWholeFile(Local("s.bin")) == head);

  // A tree up and back down.
  const std::string tree = local_ + "/tree";
  fs::create_directories(tree + "/sub/deeper");
  WriteWholeFile(Local("tree/one.txt"), "one");
  WriteWholeFile(Local("tree/sub/two.bin"), head);
  WriteWholeFile(Local("tree/sub/deeper/three.txt"), "three");
  // Events are cleared so that Results covers only the tree upload.
  events_.clear();
  c_->UploadFiles(tree, "*", "/up", ftmOverwrite, false, sccNone, true);
  EXPECT_EQ(RemoteContent("up/one.txt"), "one");
  EXPECT_TRUE(RemoteContent("up/sub/two.bin") == head);
  EXPECT_EQ(RemoteContent("up/sub/deeper/three.txt"), "three");
  for (const auto& e : Results()) EXPECT_EQ(e.code, 0) << e.remote << ": " << e.comment;
  c_->DownloadFiles("/up", "*", local_ + "/back", ftmOverwrite, false, sccNone, true);
  EXPECT_EQ(ReadWholeFile(local_ + "/back/one.txt"), "one");
  EXPECT_TRUE(ReadWholeFile(local_ + "/back/sub/two.bin") == head);
  EXPECT_EQ(ReadWholeFile(local_ + "/back/sub/deeper/three.txt"), "three");

  // Removal of the tree's files; the folders then go bottom-up.
  c_->RemoveFiles("/up", "*", false, true);
  EXPECT_FALSE(RemoteExists("up/one.txt"));
  EXPECT_FALSE(RemoteExists("up/sub/two.bin"));
  EXPECT_FALSE(RemoteExists("up/sub/deeper/three.txt"));
  c_->RemoveDir("/up");
  EXPECT_FALSE(RemoteExists("up"));
  EXPECT_EQ(c_->GetCurrentDir(), "/");
  // The session is closed explicitly at the end of the test.
  c_->Close(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConnectionModes,
                         ::testing::Values(TConnection{"Plain", false, false},
                                           TConnection{"ExplicitProtP", true, false},
                                           TConnection{"PlainModeZ", false, true},
                                           TConnection{"ExplicitProtPModeZ", true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FileOps, CreateCompletePathAndUploadIntoMissingFolders) {
  RemoteDir("a");
  // Only b and c are missing here; the trailing slash marks the whole path as folders, and the
  // working folder stays "/".
  c_->CreateCompletePath("/a/b/c/");
  EXPECT_TRUE(fs::is_directory(peer_->rootDir() + "/a/b/c"));
  EXPECT_EQ(c_->GetCurrentDir(), "/");
  WriteWholeFile(Local("x.bin"), "x");
  c_->UploadFile(Local("x.bin"), "/p/q/x.bin");
  EXPECT_EQ(RemoteContent("p/q/x.bin"), "x");
  // Exactly two events are recorded. The first is one folder creation for "/p/q/", covering both
  // missing levels; the second carries code 0.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].op, ffoMakeDir);
  EXPECT_EQ(events_[0].remote, "/p/q/");
  EXPECT_EQ(events_[1].code, 0);
  // Skip from the folder event: nothing is created or uploaded.
  events_.clear();
  // Skipping the folder event leaves both the folders and the upload undone, without an exception.
  onOperation_ = [](const TEvent&, bool& skip, bool&) { skip = true; };
  c_->UploadFile(Local("x.bin"), "/m/n/x.bin");
  EXPECT_FALSE(RemoteExists("m"));
  // Local side: missing folders of a download are made with their events.
  onOperation_ = nullptr;
  events_.clear();
  c_->DownloadFile("/p/q/x.bin", local_ + "/k/l/x.bin");
  EXPECT_EQ(ReadWholeFile(local_ + "/k/l/x.bin"), "x");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].op, ffoMakeDir);
  // On the local side the folder event names the local path without a trailing slash and leaves
  // the remote path empty.
  EXPECT_EQ(events_[0].local, local_ + "/k/l");
  EXPECT_EQ(events_[0].remote, "");
}

}  // namespace
