// qvt against ProFTPD where the server's tree or a profile is hostile or odd: a name holding escape
// sequences is printed inert, rm -r of a link to a folder removes the link and leaves the folder's
// contents, and a profile whose integers are absent (they read as INT_MIN) is used without
// overflow (UBSan aborts the run on a signed overflow).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Peers.h"
#include "profiles/UProfiles.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

// Each test starts its own ProFTPD and a fresh local folder; TearDown removes only that folder,
// and only when SetUp got far enough to make it.
class QvtFtpHostile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    peer_ = std::make_unique<ProftpdFtpPeer>();
    if (!peer_->available()) GTEST_SKIP() << peer_->reason();
    ASSERT_TRUE(peer_->start()) << peer_->reason();
    // The owner of the server's root folder is recorded so that files and folders the test creates
    // there can be given the same owner.
    struct stat st {};
    ASSERT_EQ(stat(peer_->rootDir().c_str(), &st), 0);
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    root_ = FreshTestFolder("qvt-ftp-hostile");
    fs::create_directories(root_ / "xdg");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  // XDG_DATA_HOME points into the test folder, so profiles and trust data qvt reads or writes stay
  // there; the password comes from QVT_PASSWORD.
  QvtResult Qvt(std::vector<std::string> args) {
    return RunQvt(args, {{"XDG_DATA_HOME", (root_ / "xdg").string()}, {"QVT_PASSWORD", peer_->password()}});
  }
  std::string Url() const { return "ftp://" + peer_->user() + "@127.0.0.1:" + std::to_string(peer_->port()) + "/"; }
  void Put(const std::string& rel, const std::string& content) {
    const fs::path p = fs::path(peer_->rootDir()) / rel;
    fs::create_directories(p.parent_path());
    // Walks up from the file's folder, stopping before the root itself: for "keep/precious.txt"
    // only root/keep is chowned.
    for (fs::path d = p.parent_path(); d.string().size() > peer_->rootDir().size(); d = d.parent_path())
      ASSERT_EQ(chown(d.c_str(), uid_, gid_), 0);
    WriteFileBytes(p, content);
    ASSERT_EQ(chown(p.c_str(), uid_, gid_), 0);
  }

  std::unique_ptr<ProftpdFtpPeer> peer_;
  fs::path root_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(QvtFtpHostile, NameWithEscapeSequencesIsPrintedInert) {
  // An OSC title sequence ended by BEL, then colour codes, inside an otherwise plain file name.
  const std::string evil = "a\x1b]0;owned\x07\x1b[31mred\x1b[0m.txt";
  Put(evil, "x");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", Url()}, std::vector<std::string>{"ls", "-l", Url()},
        std::vector<std::string>{"get", "-v", Url(), "/missing\x1b[2J", (root_ / "m").string()}}) {
    const QvtResult r = Qvt(args);
    // No raw ESC byte may reach either stream, for any of the three commands.
    for (const std::string* text : {&r.out, &r.err})
      for (char c : *text) EXPECT_NE(static_cast<unsigned char>(c), 0x1b) << args[0] << ": " << *text;
    if (args[0] == "ls") {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // Plain output shows each control byte as a \x escape.
      EXPECT_NE(r.out.find("a\\x1b]0;owned\\x07\\x1b[31mred\\x1b[0m.txt"), std::string::npos) << r.out;
    }
  }
  // JSON keeps the name exact, escaped for JSON.
  const QvtResult j = Qvt({"ls", "--json", Url()});
  EXPECT_EQ(j.exitCode, 0) << j.err;
  EXPECT_NE(j.out.find("a\\u001b]0;owned\\u0007\\u001b[31mred\\u001b[0m.txt"), std::string::npos) << j.out;
}

TEST_F(QvtFtpHostile, RmRecursiveOfALinkRemovesTheLinkOnly) {
  Put("keep/precious.txt", "precious");
  Put("tree/plain.txt", "x");
  // Both links are relative: "../keep" is resolved from tree, "keep" from the root.
  ASSERT_EQ(symlink("../keep", (peer_->rootDir() + "/tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("keep", (peer_->rootDir() + "/toplink").c_str()), 0);
  // lchown changes the links themselves rather than the folder they point to.
  ASSERT_EQ(lchown((peer_->rootDir() + "/tree/dirlink").c_str(), uid_, gid_), 0);
  ASSERT_EQ(lchown((peer_->rootDir() + "/toplink").c_str(), uid_, gid_), 0);
  QvtResult r = Qvt({"rm", "-r", Url(), "/toplink"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // symlink_status does not follow the link, so a link left dangling would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(peer_->rootDir() + "/toplink")));
  r = Qvt({"rm", "-r", Url(), "/tree"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(peer_->rootDir() + "/tree")));
  // Neither removal may reach through a link into keep.
  EXPECT_EQ(ReadFileBytes(fs::path(peer_->rootDir()) / "keep" / "precious.txt"), "precious");
}

TEST_F(QvtFtpHostile, ProfileWithAbsentIntegersIsUsable) {
  Put("f.bin", RandomData(300000, 3));
  TServerProfile p;
  p.SetName("bare");
  p.SetProtocol(0);
  p.SetServerAddr("127.0.0.1");
  p.SetServerPort(peer_->port());
  p.SetUsername(QString::fromStdString(peer_->user()));
  p.SetRoot("/");
  // The profile is saved where the test's XDG_DATA_HOME puts it, so -p can find it by name.
  const fs::path folder = root_ / "xdg" / "quillvane" / "Transfer" / "Profiles";
  fs::create_directories(folder);
  const fs::path file = folder / "bare.qtprof";
  p.SaveToFile(QString::fromStdString(file.string()));
  // Drop the speed limits from the file: absent integers read as INT_MIN.
  std::string xml = ReadFileBytes(file);
  const std::string before = xml;
  for (const char* attribute : {" ULSpeedLimit=\"", " DLSpeedLimit=\""})
    for (std::size_t at = xml.find(attribute); at != std::string::npos; at = xml.find(attribute, at)) {
      const std::size_t close = xml.find('"', at + std::strlen(attribute));
      if (close == std::string::npos) break;
      xml.erase(at, close + 1 - at);
    }
  // Guards against a save format that never wrote the attributes, which would make the test prove
  // nothing.
  ASSERT_NE(xml, before) << "the profile file names no speed limit";
  WriteFileBytes(file, xml);
  TServerProfile reread;
  reread.LoadFromFile(QString::fromStdString(file.string()));
  ASSERT_EQ(reread.DLSpeedLimit(), INT_MIN) << xml;
  ASSERT_EQ(reread.ULSpeedLimit(), INT_MIN) << xml;
  const QvtResult r = Qvt({"get", "-p", "bare", "/f.bin", (root_ / "f.bin").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The expected bytes come from a second RandomData call with the same size and seed as the
  // upload.
  EXPECT_TRUE(ReadFileBytes(root_ / "f.bin") == RandomData(300000, 3));
}

}  // namespace
