// Transfers with the fast tuning (continuous pipeline, large window) against real servers: OpenSSH
// sshd and ProFTPD mod_sftp at versions 3 and 6, both directions, straight and through the test
// relay with a 20 ms round trip, byte-identical, with OpenSSH's "limits@openssh.com" figures in
// use; and a connection dropped by the relay in the middle of a download or an upload ends with a
// clear error and resumes to the whole file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>

#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "TcpProxy.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpTestSupport.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

struct Server {
  std::unique_ptr<TestServer> Peer;
  int Port = 0;
  std::string User, Password, Root, Skip;
};

Server Start(const std::string& which) {
  Server s;
  if (which == "openssh") {
    auto p = std::make_unique<SshdPeer>();
    if (!p->available()) return s.Skip = p->reason(), std::move(s);
    if (!p->start()) return s.Skip = "sshd did not start: " + p->reason(), std::move(s);
    if (!p->passwordAvailable()) return s.Skip = p->passwordNote(), std::move(s);
    s.Port = p->port(), s.User = p->user(), s.Password = p->password(), s.Root = p->rootDir();
    s.Peer = std::move(p);
  } else {
    ProftpdSftpOptions o;
    o.protocolVersions = which == "proftpd-v3" ? "3" : "1-6";
    auto p = std::make_unique<ProftpdSftpPeer>(o);
    if (!p->available()) return s.Skip = p->reason(), std::move(s);
    if (!p->start()) return s.Skip = "proftpd did not start: " + p->reason(), std::move(s);
    s.Port = p->port(), s.User = p->user(), s.Password = p->password(), s.Root = p->rootDir();
    s.Peer = std::move(p);
  }
  return s;
}

void Configure(TCvSimpleSFTPClient& c, int port, const Server& s) {
  ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttFast);
  ConfigurePasswordLogin(c, "127.0.0.1", port, s.User, s.Password);
}

struct TLocalDir : TTempFolder {
  TLocalDir() : TTempFolder("qv_sftp_tuning_") {}
};

class Tuned : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Tuned, RoundTripsAreByteIdenticalStraightAndAt20ms) {
  Server s = Start(GetParam());
  if (!s.Skip.empty()) GTEST_SKIP() << s.Skip;
  TLocalDir local;
  const std::string data = RandomBytes((24u << 20) + 4321, 17);
  { std::ofstream(local.Path / "src.bin", std::ios::binary) << data; }
  for (const int rtt : {0, 20}) {
    SCOPED_TRACE(std::to_string(rtt) + " ms");
    TcpProxyOptions o;
    o.delayToServer = o.delayToClient = std::chrono::milliseconds(rtt / 2);
    TcpProxy proxy(o);
    int port = s.Port;
    if (rtt > 0) {
      port = proxy.addListener(s.Port);
      ASSERT_GT(port, 0) << proxy.error();
      ASSERT_TRUE(proxy.start()) << proxy.error();
    }
    TCvSimpleSFTPClient c;
    Configure(c, port, s);
    c.Open();
    const std::string home = c.RequestAbsolutePath(".");
    const std::string name = "tuned_" + std::to_string(rtt) + ".bin";
    c.UploadFile((local.Path / "src.bin").string(), home + "/" + name, ftmOverwrite);
    EXPECT_TRUE(c.Engine().ContinuousPipeline) << "the fast settings were not in force";
    if (std::string(GetParam()) == "openssh") {
      // OpenSSH answers "limits@openssh.com": its 255 KiB blocks are used instead of 32 KiB.
      const TKvSftpServerLimits& limits = c.Engine().ServerLimits();
      EXPECT_TRUE(limits.Known);
      EXPECT_GT(limits.MaxReadLength, 32768u);
      EXPECT_GT(limits.MaxWriteLength, 32768u);
    }
    c.DownloadFile(home + "/" + name, (local.Path / name).string(), ftmOverwrite);
    c.Close();
    EXPECT_TRUE(Slurp(fs::path(s.Root) / name) == data) << "upload differs";
    EXPECT_TRUE(Slurp(local.Path / name) == data) << "download differs";
  }
}

namespace {

// Through a relay that cuts the connection once dropAt bytes came from the server: transfer must
// fail with "Connection lost" and leave a prefix of data at target; resume then completes it.
using TTransferCall = std::function<void(TCvSimpleSFTPClient& c, const std::string& home)>;
void DropThenResume(const Server& s, std::int64_t dropAt, const fs::path& target, const std::string& data,
                    const TTransferCall& transfer, const TTransferCall& resume) {
  TcpProxyOptions o;
  o.dropAfterServerBytes = dropAt;
  TcpProxy proxy(o);
  const int port = proxy.addListener(s.Port);
  ASSERT_GT(port, 0) << proxy.error();
  ASSERT_TRUE(proxy.start()) << proxy.error();
  {
    TCvSimpleSFTPClient c;
    Configure(c, port, s);
    c.Open();
    const std::string home = c.RequestAbsolutePath(".");
    try {
      transfer(c, home);
      FAIL() << "the transfer went through a dropped connection";
    } catch (const ECorvaneError& e) {
      EXPECT_NE(std::string(e.what()).find("Connection lost"), std::string::npos) << e.what();
    }
    c.Close(true);
  }
  EXPECT_EQ(proxy.drops(), 1);
  ASSERT_TRUE(fs::exists(target));
  // Read once: the server's side of the cut connection may still be storing what it received.
  const std::string kept = Slurp(target);
  EXPECT_LT(kept.size(), data.size());
  EXPECT_TRUE(data.compare(0, kept.size(), kept) == 0) << "what was kept is not a prefix";
  TCvSimpleSFTPClient c;
  Configure(c, port, s);
  c.Open();
  resume(c, c.RequestAbsolutePath("."));
  c.Close();
  EXPECT_TRUE(Slurp(target) == data);
}

// What the server sends during the login and up to the end of an upload of source as name, on a
// straight connection: where a relay's cut then lands in the upload. after runs on the same
// connection before it closes.
struct TReplyBytes {
  std::int64_t Login = 0, Whole = 0;
};
TReplyBytes MeasureUpload(const Server& s, const fs::path& source, const std::string& name,
                          const TTransferCall& after = nullptr) {
  TCvSimpleSFTPClient c;
  Configure(c, s.Port, s);
  c.Open();
  const std::string home = c.RequestAbsolutePath(".");
  TReplyBytes b;
  b.Login = c.TotalBytesReceived();
  c.UploadFile(source.string(), home + "/" + name, ftmOverwrite);
  b.Whole = c.TotalBytesReceived();
  if (after) after(c, home);
  c.Close();
  return b;
}

}  // namespace

TEST_P(Tuned, ADroppedDownloadFailsClearlyAndResumesToTheWholeFile) {
  Server s = Start(GetParam());
  if (!s.Skip.empty()) GTEST_SKIP() << s.Skip;
  TLocalDir local;
  const std::string data = RandomBytes(16u << 20, 18);
  { std::ofstream(fs::path(s.Root) / "drop.bin", std::ios::binary) << data; }
  if (std::string(GetParam()) == "openssh") {
    // sshd's account must be able to read what root wrote.
    fs::permissions(fs::path(s.Root) / "drop.bin", fs::perms::others_read, fs::perm_options::add);
  }
  const fs::path target = local.Path / "drop.bin";
  DropThenResume(
      s, 6u << 20, target, data,
      [&](TCvSimpleSFTPClient& c, const std::string& home) {
        c.DownloadFile(home + "/drop.bin", target.string(), ftmOverwrite);
      },
      [&](TCvSimpleSFTPClient& c, const std::string& home) {
        c.DownloadFile(home + "/drop.bin", target.string(), ftmResume);
      });
}

TEST_P(Tuned, ADroppedUploadFailsClearlyAndResumesToTheWholeFile) {
  Server s = Start(GetParam());
  if (!s.Skip.empty()) GTEST_SKIP() << s.Skip;
  TLocalDir local;
  const std::string data = RandomBytes(16u << 20, 19);
  const fs::path source = local.Path / "up.bin";
  { std::ofstream(source, std::ios::binary) << data; }
  // The relay cuts the connection a third of the way into the upload's replies.
  const TReplyBytes b = MeasureUpload(s, source, "measure.bin");
  ASSERT_GT(b.Whole, b.Login);
  DropThenResume(
      s, b.Login + (b.Whole - b.Login) / 3, fs::path(s.Root) / "up.bin", data,
      [&](TCvSimpleSFTPClient& c, const std::string& home) {
        c.UploadFile(source.string(), home + "/up.bin", ftmOverwrite);
      },
      [&](TCvSimpleSFTPClient& c, const std::string& home) {
        c.UploadFile(source.string(), home + "/up.bin", ftmResume);
      });
}

// Uploads first try an exclusive create, which a file that is there refuses: the probe must
// leave such a file untouched at every protocol version (from version 5 on a create with the
// truncate flag would empty it), so an overwrite cut short keeps the old file whole, and a new
// file and a complete overwrite arrive byte for byte.
TEST_P(Tuned, AnOverwriteCutShortKeepsTheOldFileWhole) {
  Server s = Start(GetParam());
  if (!s.Skip.empty()) GTEST_SKIP() << s.Skip;
  TLocalDir local;
  const std::string data = RandomBytes(12u << 20, 29), old = RandomBytes((1u << 20) + 77, 30);
  const fs::path source = local.Path / "new.bin", target = fs::path(s.Root) / "old.bin";
  { std::ofstream(source, std::ios::binary) << data; }
  const TReplyBytes b = MeasureUpload(s, source, "fresh.bin", [&](TCvSimpleSFTPClient& c, const std::string& home) {
    // The old file is written by the account itself, so that it may be replaced.
    { std::ofstream(local.Path / "old.src", std::ios::binary) << old; }
    c.UploadFile((local.Path / "old.src").string(), home + "/old.bin", ftmOverwrite);
  });
  EXPECT_TRUE(Slurp(fs::path(s.Root) / "fresh.bin") == data) << "a new file differs";
  ASSERT_TRUE(Slurp(target) == old);
  TcpProxyOptions o;
  o.dropAfterServerBytes = b.Login + (b.Whole - b.Login) / 3;
  TcpProxy proxy(o);
  const int port = proxy.addListener(s.Port);
  ASSERT_GT(port, 0) << proxy.error();
  ASSERT_TRUE(proxy.start()) << proxy.error();
  {
    TCvSimpleSFTPClient c;
    Configure(c, port, s);
    c.Open();
    const std::string home = c.RequestAbsolutePath(".");
    EXPECT_THROW(c.UploadFile(source.string(), home + "/old.bin", ftmOverwrite), ECorvaneError);
    c.Close(true);
  }
  EXPECT_EQ(proxy.drops(), 1);
  EXPECT_TRUE(Slurp(target) == old) << "the old file was touched by an upload that did not finish";
  TCvSimpleSFTPClient c;
  Configure(c, s.Port, s);
  c.Open();
  c.UploadFile(source.string(), c.RequestAbsolutePath(".") + "/old.bin", ftmOverwrite);
  c.Close();
  EXPECT_TRUE(Slurp(target) == data) << "a complete overwrite differs";
}

INSTANTIATE_TEST_SUITE_P(Servers, Tuned, ::testing::Values("openssh", "proftpd-v3", "proftpd-v6"),
                         [](const auto& testCase) {
                           std::string n = testCase.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });
