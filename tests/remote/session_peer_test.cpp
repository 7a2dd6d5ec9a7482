// The session interface behaves alike over every protocol, one table of cases run on each so that
// they cannot drift: connect with the settings value, make a folder, upload, list as data,
// download with a conflict mode that skips and one that overwrites, rename, remove, and a missing
// file failing with its own layer and class. Real servers: pyftpdlib (FTP, FTPS) and OpenSSH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "Peers.h"
#include "remote/RemoteProtocols.h"
#include "remote/RemoteSession.h"

namespace fs = std::filesystem;
using namespace qvremote;
using namespace qvpeers;

namespace {

// Reads the whole file as bytes. Binary mode keeps line endings unchanged, so comparisons with the
// written data are byte-exact.
std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads or uploads it.
void Write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// One row per protocol under test. missingLayer is the error layer each protocol reports for a
// missing file: FTP replies for both FTP variants, SFTP status for SFTP.
struct Kind {
  const char* name;
  int protocol;
  TKvErrorLayer missingLayer;  // the layer of "no such file"
};

// Each test gets a fresh server peer, a private local folder and settings pointing at that server.
// The trust and log callbacks write into this fixture, so it must outlive every session it
// creates.
class RemoteSessionPeer : public ::testing::TestWithParam<Kind> {
protected:
  void SetUp() override {
    // The folder name carries the protocol name and process id, so concurrent runs do not share
    // it. remove_all clears anything left by an earlier run before the folder is recreated.
    local = fs::temp_directory_path() / ("qv-remote-" + std::string(GetParam().name) + "-" + std::to_string(getpid()));
    fs::remove_all(local);
    fs::create_directories(local);
    const int protocol = GetParam().protocol;
    settings.Protocol = protocol;
    settings.Host = "127.0.0.1";
    // SFTP runs against an sshd peer rooted at its own folder. A missing sshd or unusable password
    // login skips the test, while a failed start is a hard failure.
    if (protocol == rpSFTP) {
      sshd = std::make_unique<SshdPeer>();
      if (!sshd->available()) GTEST_SKIP() << sshd->reason();
      ASSERT_TRUE(sshd->start()) << sshd->reason();
      if (!sshd->passwordAvailable()) GTEST_SKIP() << sshd->passwordNote();
      settings.Port = sshd->port();
      settings.User = sshd->user();
      settings.Password = sshd->password();
      settings.Folder = sshd->rootDir();
    } else {
      // The other protocols use an FTP server peer, with explicit TLS turned on only for the
      // explicit FTPS row.
      PyftpdOptions o;
      if (protocol == rpFTPSExplicit) o.tls = PyftpdOptions::Tls::Explicit;
      ftp = std::make_unique<PyftpdPeer>(o);
      if (!ftp->available()) GTEST_SKIP() << ftp->reason();
      ASSERT_TRUE(ftp->start()) << ftp->reason();
      settings.Port = ftp->port();
      settings.User = ftp->user();
      settings.Password = ftp->password();
    }
    // Log lines are guarded by logLock because the callback may run on another thread than the
    // test.
    events.OnLog = [this](TRemoteLogKind kind, const std::string& line) {
      std::lock_guard<std::mutex> lock(logLock);
      log.emplace_back(kind, line);
    };
    // The test's servers are its own: whatever they show is accepted, and counted.
    events.OnCertificate = [this](const std::string&, int, const TCvX509Certificate&) {
      // Every certificate or host-key question is counted, so a test can check how many times
      // trust was asked.
      ++trustQuestions;
      return TRemoteTrustAnswer{true, {}};
    };
    events.OnHostKey = [this](const std::string&, int, const TCvSSHKey&) {
      ++trustQuestions;
      return TRemoteTrustAnswer{true, {}};
    };
  }
  void TearDown() override { fs::remove_all(local); }

  TRemoteSettings settings;
  TRemoteEvents events;
  std::unique_ptr<SshdPeer> sshd;
  std::unique_ptr<PyftpdPeer> ftp;
  fs::path local;
  std::mutex logLock;
  // Holds each log line with its kind. It is read at the end of a test under logLock to check that
  // the password never appears.
  std::vector<std::pair<TRemoteLogKind, std::string>> log;
  int trustQuestions = 0;
};

// Walks one session through connect, folder, upload, list, download, rename and remove, with the
// same expectations for every protocol.
TEST_P(RemoteSessionPeer, FilesAndFoldersRoundTrip) {
  std::unique_ptr<TRemoteSession> s = NewRemoteSession(settings, events);
  s->Connect();
  ASSERT_TRUE(s->Connected());
  const TRemoteProtocolInfo* info = FindProtocol(GetParam().protocol);
  // A TLS or SSH protocol must ask exactly one trust question per connect, and plain FTP none.
  EXPECT_EQ(trustQuestions, info->Can.Tls || info->Can.Ssh ? 1 : 0);

  // The file is over 100 KB, so the byte and progress sums below cover a transfer larger than a
  // few bytes.
  const std::string data = "session data\n" + std::string(100000, 'q');
  Write(local / "a.txt", data);
  // As the checks below show, Kind gives -1 for a missing path, 1 for a folder and 0 for a file.
  EXPECT_EQ(s->Kind("box"), -1);
  s->MakeDir("box");
  // EnsureFolder returns false here, where the folder already exists after MakeDir.
  EXPECT_FALSE(s->EnsureFolder("box"));
  EXPECT_EQ(s->Upload((local / "a.txt").string(), "box/a.txt", ftmOverwrite), TRemoteTransferResult::Done);
  // The upload skips a target that exists, and says so.
  EXPECT_EQ(s->Upload((local / "a.txt").string(), "box/a.txt", ftmSkip), TRemoteTransferResult::Skipped);

  const std::vector<TRemoteEntry> entries = s->List("box");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "a.txt");
  EXPECT_EQ(entries[0].Kind, TRemoteEntryKind::File);
  EXPECT_EQ(entries[0].Size, static_cast<std::int64_t>(data.size()));
  // A non-zero Modified shows that the listing carries the file's time.
  EXPECT_NE(entries[0].Modified, 0);
  EXPECT_EQ(s->Kind("box"), 1);
  EXPECT_EQ(s->Kind("box/a.txt"), 0);

  // A local file that exists is left alone by "skip" and replaced by "overwrite".
  Write(local / "b.txt", "mine");
  EXPECT_EQ(s->Download("box/a.txt", (local / "b.txt").string(), ftmSkip), TRemoteTransferResult::Skipped);
  EXPECT_EQ(Read(local / "b.txt"), "mine");
  // The -2 start values show whether the progress callback ran at all, as distinct from a call
  // that reported 0 or -1.
  std::int64_t moved = 0, lastTotal = -2, lastCurrent = -2;
  // The callbacks are installed through Events() after connect and apply to the overwrite download
  // below. OnBytes sums each chunk; the last progress call must report current equal to the total.
  s->Events().OnBytes = [&moved](std::int64_t n) { moved += n; };
  s->Events().OnProgress = [&](std::int64_t total, std::int64_t current) {
    lastTotal = total;
    lastCurrent = current;
  };
  EXPECT_EQ(s->Download("box/a.txt", (local / "b.txt").string(), ftmOverwrite), TRemoteTransferResult::Done);
  EXPECT_EQ(Read(local / "b.txt"), data);
  EXPECT_EQ(moved, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(lastCurrent, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(lastTotal, static_cast<std::int64_t>(data.size()));

  // After the rename the old name is gone. The folder is removed only after its file.
  s->Rename("box/a.txt", "box/c.txt");
  EXPECT_EQ(s->Kind("box/a.txt"), -1);
  s->RemoveFile("box/c.txt");
  s->RemoveDir("box");
  EXPECT_EQ(s->Kind("box"), -1);

  // A missing file fails as an operation, with its layer and class, in words.
  try {
    // A missing remote file throws an Operation error classed Permanent. The rfind at position 0
    // is a starts-with test for the "get <path>: " prefix. No local file may be left behind.
    s->Download("no-such.txt", (local / "n.txt").string(), ftmOverwrite);
    ADD_FAILURE() << "a missing file downloaded";
  } catch (const ERemoteError& e) {
    EXPECT_EQ(e.Kind, TRemoteFailure::Operation);
    EXPECT_EQ(e.Cause.Layer, GetParam().missingLayer) << e.what();
    EXPECT_EQ(e.Cause.Class, TRemoteErrorClass::Permanent) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("get no-such.txt: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(fs::exists(local / "n.txt"));
  s->Close();

  // The log has the session's steps; the password is never in it.
  std::lock_guard<std::mutex> lock(logLock);
  EXPECT_FALSE(log.empty());
  for (const auto& [kind, line] : log) EXPECT_EQ(line.find(settings.Password), std::string::npos) << line;
}

// A wrong password fails inside Connect with the Authentication kind and layer and a Permanent
// class.
TEST_P(RemoteSessionPeer, AWrongPasswordIsAnAuthenticationFailure) {
  settings.Password = "not-the-password";
  std::unique_ptr<TRemoteSession> s = NewRemoteSession(settings, events);
  try {
    s->Connect();
    ADD_FAILURE() << "logged in with a wrong password";
  } catch (const ERemoteError& e) {
    EXPECT_EQ(e.Kind, TRemoteFailure::Authentication) << e.what();
    EXPECT_EQ(e.Cause.Layer, TKvErrorLayer::elAuthentication) << e.what();
    EXPECT_EQ(e.Cause.Class, TRemoteErrorClass::Permanent) << e.what();
  }
}

// A refused certificate or host key makes Connect fail with kind Trust, and the reason text from
// the callback becomes the exception message verbatim. Plain FTP is skipped because it never asks.
TEST_P(RemoteSessionPeer, ARefusedServerIsATrustFailure) {
  if (GetParam().protocol == rpFTP) GTEST_SKIP() << "plain FTP has nothing to trust";
  events.OnCertificate = [](const std::string&, int, const TCvX509Certificate&) {
    return TRemoteTrustAnswer{false, "not this one"};
  };
  events.OnHostKey = [](const std::string&, int, const TCvSSHKey&) {
    return TRemoteTrustAnswer{false, "not this one"};
  };
  std::unique_ptr<TRemoteSession> s = NewRemoteSession(settings, events);
  try {
    s->Connect();
    ADD_FAILURE() << "connected to a refused server";
  } catch (const ERemoteError& e) {
    EXPECT_EQ(e.Kind, TRemoteFailure::Trust);
    EXPECT_STREQ(e.what(), "not this one");
    EXPECT_EQ(e.Cause.Layer, TKvErrorLayer::elTrust);
  }
}

// The test-name generator uses each row's name, so every test is reported once per protocol under
// FTP, FTPS or SFTP.
INSTANTIATE_TEST_SUITE_P(Protocols, RemoteSessionPeer,
                         ::testing::Values(Kind{"FTP", rpFTP, TKvErrorLayer::elFtpReply},
                                           Kind{"FTPS", rpFTPSExplicit, TKvErrorLayer::elFtpReply},
                                           Kind{"SFTP", rpSFTP, TKvErrorLayer::elSftpStatus}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
