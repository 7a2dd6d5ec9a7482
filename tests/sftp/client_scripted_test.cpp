// TCvSimpleSFTPClient against a scripted server: hostile entry names in listings, and the
// removal manager's parallel REMOVEs and failure report.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpScriptedServer.h"

namespace fs = std::filesystem;

namespace {

// Builds a version 3 ATTRS blob that carries only size and permissions. The permission bits are
// what tell the client whether an entry is a folder or a file. For example, Attrs(false, 5)
// describes a 5-byte regular file.
TKvBytes Attrs(bool dir, std::int64_t size) {
  TCvSftpFileAttributes a;
  a.Size = size;
  a.Permissions = dir ? 040755 : 0100644;
  a.IncludedAttributes = {saSize, saPermissions};
  return a.SaveToBuffer(3);
}

// Reads the first string field of a request body. For every request this server handles by path or
// handle, that field is the path or handle the test matches on.
std::string StringArg(const TSftpWirePacket& p) {
  TCvSftpReader r(p.Body.data(), p.Body.size());
  return r.String();
}

// A version 3 server with one folder "/d" whose listing the test gives; files are served from
// `Files` by full path.
class Scripted : public ::testing::Test {
protected:
  // Each test gets its own temp root. OnRequest is set before the channel opens and before
  // Sftp.Open, so that even the opening exchange is answered by Answer.
  void SetUp() override {
    char tmpl[] = "/tmp/qv_sftp_names_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The path is made canonical so paths built under Root and Target match what the filesystem
    // reports for them.
    Root = fs::canonical(tmpl);
    Target = Root / "target";
    Server.SoftwareName = "OpenSSH_9.6";
    Server.OnRequest = [this](const TSftpWirePacket& p) { Answer(p); };
    Server.OpenChannel();
    Sftp.SetChannel(&Server);
    Sftp.Open();
  }
  void TearDown() override {
    // Closes the session before deleting the folder it may still be writing into.
    Sftp.Close(true);
    fs::remove_all(Root);
  }
  // Answers each request the client sends, with exactly one reply per request because every branch
  // returns. Anything unknown gets status 8.
  void Answer(const TSftpWirePacket& p) {
    using namespace SftpPacket;
    switch (p.Type) {
      case Init: return Server.ReplyVersion(3, {});
      case OpenDir: {
        std::string path = StringArg(p);
        // The trailing slash is trimmed so "/d/" and "/d" find the same Listing key. A lone "/" is
        // kept as it is.
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        // The handle has the form "<counter>:<path>", so each OPENDIR gets a distinct handle.
        // ReadDir recovers the folder from the text after the first colon; for example, a second
        // OPENDIR of "/d/sub" yields "2:/d/sub".
        return Server.ReplyHandle(p.Id, std::to_string(++Handles) + ":" + path);
      }
      case ReadDir: {
        const std::string h = StringArg(p);
        // The first READDIR on a handle returns the whole listing, and every later one returns
        // EOF, because Served counts calls per handle.
        if (Served[h]++) return Server.ReplyStatus(p.Id, SSH_FX_EOF, "EOF");
        std::vector<std::tuple<std::string, std::string, TKvBytes>> names;
        // Names go out unchanged as both filename and longname, including empty, slash-bearing or
        // NUL-bearing ones. Folders report size 0 and files size 5.
        for (const auto& [name, dir] : Listing[h.substr(h.find(':') + 1)])
          names.emplace_back(name, name, Attrs(dir, dir ? 0 : 5));
        return Server.ReplyName(p.Id, 3, names);
      }
      case Close: return Server.ReplyStatus(p.Id, 0, "OK");
      case Stat:
      case LStat: {
        const std::string path = StringArg(p);
        // STAT and LSTAT are answered alike, always as a regular file sized by its content. A path
        // missing from Files gets NO_SUCH_FILE.
        if (!Files.count(path)) return Server.ReplyStatus(p.Id, SSH_FX_NO_SUCH_FILE, "No such file");
        return Server.ReplyAttrs(p.Id, Attrs(false, static_cast<std::int64_t>(Files[path].size())));
      }
      // The file handle is "F:" plus the path, which is why READ drops the first two characters to
      // find the content.
      case Open: return Server.ReplyHandle(p.Id, "F:" + StringArg(p));
      case Read: {
        TCvSftpReader r(p.Body.data(), p.Body.size());
        const std::string h = r.String();
        const std::uint64_t off = r.UInt64();
        // Files[] inserts an empty entry for an unknown path, so a READ on it answers EOF at
        // offset 0.
        const std::string& content = Files[h.substr(2)];
        // An offset at or past the end gives EOF. Otherwise the reply holds up to the requested
        // length, the READ's third field. For example, "fine!" read at 0 returns all 5 bytes, and
        // the next READ at offset 5 gets EOF.
        if (off >= content.size()) return Server.ReplyStatus(p.Id, SSH_FX_EOF, "EOF");
        return Server.ReplyData(p.Id, content.substr(off, r.UInt32()));
      }
      case Remove: {
        const std::string path = StringArg(p);
        Removed.push_back(path);
        // Outstanding counts REMOVEs since the last progress callback reset it. MaxOutstanding
        // keeps the peak, which is how many the client had in flight at once.
        MaxOutstanding = std::max(MaxOutstanding, ++Outstanding);
        // Scripted failures reply with their code and message. Every REMOVE, failed or not, is
        // still recorded in Removed first.
        if (RemoveFailures.count(path))
          return Server.ReplyStatus(p.Id, RemoveFailures[path].first, RemoveFailures[path].second);
        return Server.ReplyStatus(p.Id, 0, "OK");
      }
      default: return Server.ReplyStatus(p.Id, 8, "Unsupported");
    }
  }

  fs::path Root, Target;
  TSftpScriptedServer Server;
  TCvSimpleSFTPClient Sftp;
  // Each entry is a name and whether it is a folder.
  std::map<std::string, std::vector<std::pair<std::string, bool>>> Listing;  // folder -> entries
  std::map<std::string, int> Served;                                         // READDIR calls per handle
  std::map<std::string, std::string> Files;                                  // path -> content
  std::vector<std::string> Removed;
  // Maps a path to the status code and message its REMOVE must fail with.
  std::map<std::string, std::pair<int, std::string>> RemoveFailures;
  int Outstanding = 0, MaxOutstanding = 0;
  int Handles = 0;  // directory handles given out
};

}  // namespace

TEST_F(Scripted, HostileNamesNeverReachOutsideTheTargetFolder) {
  // The bad names are a parent escape, an empty name, an embedded slash, a backslash escape, an
  // embedded NUL (the length 9 keeps the byte) and an absolute path.
  const std::vector<std::string> bad = {"../escape.txt", "", "a/b.txt", "..\\up.txt", std::string("nul\0x.txt", 9),
                                        "/etc/passwd"};
  // "." and ".." are included to check that they are passed over without being reported at all.
  Listing["/d"] = {{".", true}, {"..", true}, {"ok.txt", false}};
  for (const auto& b : bad) Listing["/d"].emplace_back(b, false);
  Listing["/d"].emplace_back("../sneaky", true);  // a folder that would lead up
  Files["/d/ok.txt"] = "fine!";
  // Each bad name gets content, so a transfer would succeed if the client ever used the name.
  for (const auto& b : bad) Files["/d/" + b] = "evil!";
  fs::create_directories(Target);
  // This file sits just outside Target, where "../escape.txt" would land, so any overwrite can be
  // detected.
  std::ofstream(Root / "escape.txt") << "original";

  std::vector<std::pair<std::string, int>> results;
  Sftp.OnFileOperationResult = [&](TKvSftpFileOperation, const std::string& r, const std::string&, int code,
                                   const std::string&, bool&) { results.emplace_back(r, code); };
  try {
    Sftp.DownloadFiles("/d", "*", Target.string(), ftmOverwrite, false, sccNone, true);
    FAIL() << "the unsafe items must fail";
  } catch (const ECvSimpleSFTPClientError& e) {
    EXPECT_EQ(e.ErrorCode, SftpClientCode::UnsafeName);
    EXPECT_NE(std::string(e.what()).find("Remote entry name is not a valid local file name: "), std::string::npos);
  }
  // Only the good file arrived; nothing outside the target changed.
  std::vector<std::string> inTarget;
  for (const auto& e : fs::recursive_directory_iterator(Target))
    inTarget.push_back(fs::relative(e.path(), Target).string());
  EXPECT_EQ(inTarget, std::vector<std::string>{"ok.txt"});
  std::ifstream in(Target / "ok.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fine!");
  std::ifstream orig(Root / "escape.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(orig), {}), "original");
  EXPECT_FALSE(fs::exists(Root / "up.txt"));
  EXPECT_FALSE(fs::exists(Root / "sneaky"));
  // Every bad entry was reported as a failed item, the good one as done.
  int failed = 0, done = 0;
  for (const auto& [r, code] : results) (code == SftpClientCode::UnsafeName ? failed : done)++;
  // The six bad files plus the "../sneaky" folder make seven failures.
  EXPECT_EQ(failed, static_cast<int>(bad.size()) + 1);
  EXPECT_EQ(done, 1);
  // No READ of a bad name went out.
  for (const auto& p : Server.Received) {
    if (p.Type == SftpPacket::Open) {
      EXPECT_EQ(StringArg(p), "/d/ok.txt");
    }
  }
}

TEST_F(Scripted, RecursiveListingAndRemovalSkipHostileFolders) {
  // "../x" and "/" are folder entries that would lead outside "/d" if walked into.
  Listing["/d"] = {{"sub", true}, {"../x", true}, {"/", true}, {"f.txt", false}};
  Listing["/d/sub"] = {{"g.txt", false}};
  std::vector<TCvSftpFileInfo> l;
  Sftp.ListDirectory("/d", &l, true);
  std::vector<std::string> opened;
  for (const auto& p : Server.Received)
    if (p.Type == SftpPacket::OpenDir) opened.push_back(StringArg(p));
  EXPECT_EQ(opened, (std::vector<std::string>{"/d", "/d/sub"}));
  // The five entries are sub, ../x, /, f.txt and sub/g.txt.
  EXPECT_EQ(l.size(), 5u);  // listed, but not walked into

  Served.clear();
  Sftp.RemoveFiles("/d", "*", false, true);
  // Files inside sub are removed before the top-level file. The hostile folders never get a
  // REMOVE.
  EXPECT_EQ(Removed, (std::vector<std::string>{"/d/sub/g.txt", "/d/f.txt"}));
}

TEST_F(Scripted, RemovalRunsEightAtOnceAndReportsEveryFailure) {
  std::vector<std::string> names;
  // Twenty paths are more than one window's worth of parallel REMOVEs.
  for (int i = 0; i < 20; ++i) names.push_back("/d/f" + std::to_string(i));
  RemoveFailures["/d/f3"] = {3, "Permission denied"};
  // An empty server message appears as "no message" in the report.
  RemoveFailures["/d/f15"] = {4, ""};
  // Replies are queued until the client pumps, so everything sent before counts as outstanding.
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) { Outstanding = 0; };
  try {
    Sftp.RemoveFiles(names);
    FAIL();
  } catch (const ECvSFTPError& e) {
    // The exception carries 4, the code of the last failure, and lists every failure in send
    // order, separated by CRLF.
    EXPECT_EQ(e.ErrorCode, 4);
    EXPECT_STREQ(e.what(),
                 "Failed to remove files:\r\n/d/f3 (error 3, Permission denied)\r\n"
                 "/d/f15 (error 4, no message)");
  }
  EXPECT_EQ(Removed.size(), 20u);
  // No more than eight REMOVEs were ever pending at once.
  EXPECT_EQ(MaxOutstanding, 8);

  Removed.clear();
  MaxOutstanding = Outstanding = 0;
  // Stop-on-failure sends one REMOVE at a time and throws the first failure with the server's
  // message alone.
  Sftp.OperationErrorHandling = oehStopOnFailure;
  try {
    Sftp.RemoveFiles(names);
    FAIL();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 3);
    EXPECT_STREQ(e.what(), "Permission denied");
  }
  // f0 to f3 went out, and f3 failed.
  EXPECT_EQ(Removed.size(), 4u);  // one at a time, stopped at the first failure
  EXPECT_EQ(MaxOutstanding, 1);

  Removed.clear();
  Sftp.OperationErrorHandling = oehIgnoreErrors;
  // With errors ignored nothing is thrown, and all twenty are still sent.
  EXPECT_NO_THROW(Sftp.RemoveFiles(names));
  EXPECT_EQ(Removed.size(), 20u);
}
