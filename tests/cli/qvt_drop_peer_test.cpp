// qvt when the server's side goes away in the middle of a download: a relay in front of the
// server closes the connection after a set number of bytes; the get fails with a clear message and
// a non-zero exit code, and a get with --if-exists resume afterwards completes the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "Peers.h"
#include "TcpProxy.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

constexpr std::size_t kFileSize = 6u << 20;
constexpr std::int64_t kDropAfter = 2u << 20;

// A running server with the relay in front of it, and the URL qvt uses through the relay.
struct RelayedServer {
  std::unique_ptr<TestServer> server;
  std::unique_ptr<TcpProxy> proxy;
  std::string url;
  std::string remoteDir;  // where the test file goes on the server's disk
  std::string skip;       // set when the server cannot run here
  std::string error;      // set when it should have run and did not
};

TcpProxyOptions DropOnce() {
  TcpProxyOptions o;
  // Passive data connections go to the control host: 127.0.0.2 is the relay's, 127.0.0.1 the server's.
  o.listenHost = "127.0.0.2";
  o.dropAfterServerBytes = kDropAfter;
  return o;
}

// ProFTPD with a passive range that the relay also listens on, so the data connections pass through
// it as well as the control connection.
RelayedServer StartFtp(bool tls) {
  RelayedServer r;
  for (int attempt = 0; attempt < 10 && r.url.empty(); ++attempt) {
    const int low = FreePort();
    auto proxy = std::make_unique<TcpProxy>(DropOnce());
    bool ok = true;
    for (int p = low; p < low + 8 && ok; ++p) ok = proxy->addListener(p, p) == p;
    if (!ok) continue;
    ProftpdFtpOptions o;
    o.tls = tls ? ProftpdFtpOptions::Tls::Explicit : ProftpdFtpOptions::Tls::None;
    o.passivePortLow = low;
    o.passivePortHigh = low + 7;
    auto peer = std::make_unique<ProftpdFtpPeer>(o);
    if (!peer->available()) {
      r.skip = peer->reason();
      return r;
    }
    if (!peer->start()) {
      r.error = peer->reason();
      return r;
    }
    const int control = proxy->addListener(peer->port());
    if (control < 0 || !proxy->start()) {
      r.error = proxy->error();
      return r;
    }
    r.url = std::string(tls ? "ftps" : "ftp") + "://" + peer->user() + "@127.0.0.2:" + std::to_string(control) + "/";
    r.remoteDir = peer->rootDir();
    r.server = std::move(peer);
    r.proxy = std::move(proxy);
  }
  if (r.url.empty() && r.error.empty()) r.error = "no free passive port range for the relay";
  return r;
}

RelayedServer StartSftp() {
  RelayedServer r;
  auto peer = std::make_unique<SshdPeer>();
  if (!peer->available()) {
    r.skip = peer->reason();
    return r;
  }
  if (!peer->start()) {
    r.error = peer->reason();
    return r;
  }
  if (!peer->passwordAvailable()) {
    r.skip = peer->passwordNote();
    return r;
  }
  r.proxy = std::make_unique<TcpProxy>(DropOnce());
  const int port = r.proxy->addListener(peer->port());
  if (port < 0 || !r.proxy->start()) {
    r.error = r.proxy->error();
    return r;
  }
  r.url = "sftp://" + peer->user() + "@127.0.0.2:" + std::to_string(port) + peer->rootDir();
  r.remoteDir = peer->rootDir();
  r.server = std::move(peer);
  return r;
}

}  // namespace

TEST(QvtDrop, DroppedDownloadFailsThenResumes) {
  struct Case {
    const char* name;
    RelayedServer (*start)();
  };
  const Case cases[] = {
      {"ftp", [] { return StartFtp(false); }},
      {"ftps", [] { return StartFtp(true); }},
      {"sftp", [] { return StartSftp(); }},
  };
  const fs::path root = FreshTestFolder("qvt-drop");
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (root / "xdg").string()},
                                                  {"QVT_PASSWORD", kTestAccountPassword}};
  const std::string data = RandomData(kFileSize, 21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayedServer s = c.start();
    if (!s.skip.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << s.skip << "\n";
      continue;
    }
    ASSERT_TRUE(s.error.empty()) << s.error;
    WriteFileBytes(fs::path(s.remoteDir) / "big.bin", data);
    const fs::path local = root / (std::string(c.name) + ".bin");

    QvtResult r = RunQvt({"get", "--accept-new", s.url, "big.bin", local.string()}, env);
    EXPECT_EQ(s.proxy->drops(), 1) << r.err;
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 2) << "connected, then the item failed: " << r.err;
    // The message names the file and says why, and the summary counts the failure.
    EXPECT_NE(r.err.find("big.bin"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(local)) << "the part already received stays for a resume";
    const std::uintmax_t partial = fs::file_size(local);
    EXPECT_LT(partial, kFileSize);
    EXPECT_TRUE(data.compare(0, partial, ReadFileBytes(local)) == 0) << "the part on disk is a prefix";

    // The relay passes the next connections whole.
    r = RunQvt({"get", "--if-exists", "resume", "--accept-new", s.url, "big.bin", local.string()}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 file "), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFileBytes(local) == data) << fs::file_size(local);
    EXPECT_EQ(s.proxy->drops(), 1);
  }
  fs::remove_all(root);
}
