// Names a server puts in a listing can never lead a download outside its local target folder or a
// removal outside its remote folder: pyftpdlib scripted to list "../evil", "a/b", "a\b", a NUL, an
// empty name and a folder "../updir" (lines ending in a bare LF) beside one ordinary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "PyftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;
namespace fs = std::filesystem;

namespace {

// The handler overrides MLSD, so the listing is the same whatever the folder holds. It lists six
// hostile names as files, ".." both as a file and as a folder, "." as the current folder, a
// "../updir" folder and ok.txt. The lines are joined with a bare LF and pushed in one piece.
const char* kScript = R"PY(
def customize(base, args):
    class Handler(base):
        def ftp_MLSD(self, path):
            names = [b"../evil", b"a/b", b"a\\b", b"x\x00y", b"", b".."]
            lines = [b"type=file;size=5; " + n for n in names]
            lines += [b"type=dir; ..", b"type=cdir; .", b"type=dir; ../updir", b"type=file;size=2; ok.txt"]
            self.push_dtp_data(b"\n".join(lines), isproducer=False, cmd="MLSD")
    return Handler
)PY";

// These are the remote paths the client reports for hostile entries listed under "/". The NUL name
// needs the length-4 constructor, because a C string would end at the NUL. The empty name appears
// as "/" itself. The ".." entries are not here, because the test expects no result event for them.
const std::set<std::string> kHostile = {"/../evil", "/a/b", "/a\\b", std::string("/x\0y", 4), "/", "/../updir"};

class Hostile : public ::testing::Test {
protected:
  void SetUp() override {
    // The script goes into the fixture's own temp folder, so it is still there when the server
    // starts.
    std::ofstream(scripts_.file("hostile.py")) << kScript;
    PyftpdOptions o;
    o.scriptPath = scripts_.file("hostile.py");
    peer_ = std::make_unique<PyftpdPeer>(o);
    if (!peer_->available()) GTEST_SKIP() << peer_->reason();
    ASSERT_TRUE(peer_->start()) << peer_->reason();
    // Only ok.txt exists on the server's disk; every hostile name exists only in the listing.
    WriteWholeFile(peer_->rootDir() + "/ok.txt", "ok");
    c_ = PeerClient({"127.0.0.1", peer_->port(), peer_->user(), peer_->password()});
    c_->UseSSL = false;
    // Every control command is recorded, so a hostile name that reached the server can be
    // detected.
    c_->OnControlSendAsString = [this](TCvSimpleFTPSClient&, const std::string& t) { sent_.push_back(t); };
    c_->OnFileOperationResult = [this](TCvSimpleFTPSClient&, TKvFtpFileOperation, const std::string& r,
                                       const std::string& l, int code, const std::string& comment, bool&) {
      results_.push_back({r, l, code, comment});
    };
    c_->Open();
    c_->Login();
  }

  // Every command that names something from the hostile listing.
  std::vector<std::string> HostileCommands() const {
    std::vector<std::string> hits;
    // The NUL and empty names are not searched for, since they leave no substring that could be
    // told apart.
    for (const auto& s : sent_)
      if (s.find("evil") != std::string::npos || s.find("updir") != std::string::npos ||
          s.find("a/b") != std::string::npos || s.find("a\\b") != std::string::npos)
        hits.push_back(s);
    return hits;
  }

  struct TResult {
    std::string remote, local;
    int code;
    std::string comment;
  };
  // Members are destroyed in reverse order: the client goes first, then the server, then scripts_.
  TempDir scripts_{"qv-hostile"};
  std::unique_ptr<PyftpdPeer> peer_;
  std::unique_ptr<TCvSimpleFTPSClient> c_;
  std::vector<std::string> sent_;
  std::vector<TResult> results_;
};

TEST_F(Hostile, DownloadWritesOnlyInsideTheTarget) {
  TempDir base("qv-hostile-local");
  const std::string target = base.subdir("target");
  try {
    c_->DownloadFiles("/", "*", target, ftmOverwrite, false, sccNone, true);
    ADD_FAILURE() << "no error";
  } catch (const ECvFTPSError& e) {
    EXPECT_EQ(e.ErrorCode, 116741) << e.what();
  }
  std::set<std::string> onDisk;
  // The walk covers base rather than target, so a file that "../evil" placed beside the target
  // would show up here.
  for (const auto& e : fs::recursive_directory_iterator(base.path()))
    onDisk.insert(fs::relative(e.path(), base.path()).string());
  EXPECT_EQ(onDisk, (std::set<std::string>{"target", "target/ok.txt"}));
  EXPECT_EQ(ReadWholeFile(target + "/ok.txt"), "ok");
  // The streamed HostileCommands()[0] is evaluated only when the expectation fails, that is, when
  // the list is not empty.
  EXPECT_TRUE(HostileCommands().empty()) << HostileCommands()[0];

  std::set<std::string> failed;
  for (const auto& r : results_) {
    // Only ok.txt may succeed; every other result must be a refusal of the name.
    if (r.code == 0) {
      EXPECT_EQ(r.remote, "/ok.txt");
      continue;
    }
    EXPECT_EQ(r.code, 116741);
    EXPECT_EQ(r.local, "");
    // rfind at position 0 returns 0 only when the comment starts with the given text.
    EXPECT_EQ(r.comment.rfind("Remote entry name is not a valid local file name: ", 0), 0u) << r.comment;
    failed.insert(r.remote);
  }
  EXPECT_EQ(failed, kHostile);
  // There is one result for ok.txt plus one for each hostile entry: 1 + 6 = 7.
  EXPECT_EQ(results_.size(), kHostile.size() + 1);
}

TEST_F(Hostile, RemovalDeletesOnlyInsideTheFolder) {
  // Errors are ignored so that RemoveFiles returns normally after the hostile entries fail.
  c_->OperationErrorHandling = oehIgnoreErrors;
  c_->RemoveFiles("/", "*", false, true);
  EXPECT_FALSE(fs::exists(peer_->rootDir() + "/ok.txt"));
  EXPECT_TRUE(HostileCommands().empty()) << HostileCommands()[0];
  std::set<std::string> failed;
  for (const auto& r : results_)
    if (r.code == 116741) failed.insert(r.remote);
  EXPECT_EQ(failed, kHostile);
}

}  // namespace
