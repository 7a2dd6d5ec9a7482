// The SFTP client's waits and threads over the SSH transport: a peer that stops reading while we
// send ends the send with the socket time-out (ProFTPD mod_sftp behind a relay that stalls the
// upload direction); Interrupt from another thread ends the owner's running transfer by shutting
// the socket down; the keep-alive timer's requests never run the owner's callbacks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "TcpProxy.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpTestSupport.h"
#include "transport/CvSocket.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

void Configure(TCvSimpleSFTPClient& c, int port, const std::string& user, const std::string& password) {
  ConfigurePasswordLogin(c, "127.0.0.1", port, user, password);
}

// Runs f on another thread; when it has not returned after `guard`, interrupts the client so that
// a hang ends the test with a failure instead of never.
template <class F>
void WithHangGuard(TCvSimpleSFTPClient& c, std::chrono::seconds guard, F&& f) {
  auto done = std::async(std::launch::async, std::forward<F>(f));
  if (done.wait_for(guard) != std::future_status::ready) {
    ADD_FAILURE() << "the call hung";
    c.Interrupt();
  }
  done.get();
}

}  // namespace

TEST(SftpThreads, APeerThatStopsReadingEndsTheSendWithTheTimeOut) {
  ProftpdSftpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  TcpProxyOptions o;
  o.stallAfterClientBytes = 1u << 20;
  TcpProxy proxy(o);
  const int port = proxy.addListener(peer.port());
  ASSERT_GT(port, 0) << proxy.error();
  ASSERT_TRUE(proxy.start()) << proxy.error();
  TCvSimpleSFTPClient c;
  Configure(c, port, peer.user(), peer.password());
  c.SocketTimeout = 2000;
  c.Open();
  const std::string home = c.RequestAbsolutePath(".");
  // Deep enough that the requests of one call outgrow the socket buffers of both ends: the send
  // itself must wait for a peer that does not read.
  c.Engine().OnBlockTransferPrepared = [](std::int64_t, std::int64_t, TKvSftpTransferDirection, bool,
                                          std::int32_t& block, std::int32_t& depth) {
    block = 32768;
    depth = 2048;
  };
  const std::string data = RandomBytes(64u << 20, 6);
  const TKvBytes h = c.OpenFile(home + "/sink.bin", TKvSftpFileOpenModes{fmWrite, fmCreate, fmTruncate});
  bool failed = false;
  WithHangGuard(c, std::chrono::seconds(60), [&] {
    try {
      c.Engine().WriteSync(h, 0, reinterpret_cast<const std::uint8_t*>(data.data()),
                           static_cast<std::int32_t>(data.size()));
    } catch (const ECorvaneError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("timeout"), std::string::npos) << e.what();
    }
  });
  EXPECT_TRUE(failed);
  EXPECT_EQ(proxy.stalls(), 1);
  EXPECT_FALSE(c.Active()) << "a connection that timed out is given up";
  c.Close(true);
}

TEST(SftpThreads, InterruptFromAnotherThreadEndsTheRunningDownload) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  char tmpl[] = "/tmp/qv_sftp_threads_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path local = tmpl;
  { std::ofstream(fs::path(peer.rootDir()) / "slow.bin", std::ios::binary) << RandomBytes(8u << 20, 7); }
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  c.IncomingSpeedLimit = 1 << 20;  // eight seconds for the file: the interrupt comes first
  c.Open();
  std::atomic<bool> running{false};
  c.OnProgress = [&](std::int64_t, std::int64_t current, bool&) { running = current > 0; };
  std::thread other([&] {
    for (int i = 0; i < 500 && !running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Interrupt();
  });
  bool lost = false;
  WithHangGuard(c, std::chrono::seconds(60), [&] {
    try {
      c.DownloadFile(peer.rootDir() + "/slow.bin", (local / "slow.bin").string(), ftmOverwrite);
    } catch (const ECorvaneError& e) {
      // Seen by the read ("Connection lost") or by the next send (the tunnel error naming it).
      lost = std::string(e.what()).find("Connection lost") != std::string::npos;
      EXPECT_TRUE(lost) << e.what();
    }
  });
  other.join();
  EXPECT_TRUE(lost) << "the download was not ended by the interrupt";
  EXPECT_FALSE(c.Active());
  c.Close(true);
  // The client opens again after an interrupt.
  c.IncomingSpeedLimit = 0;
  c.Open();
  EXPECT_TRUE(c.FileExists(peer.rootDir() + "/slow.bin"));
  c.Close();
  fs::remove_all(local);
}

TEST(SftpThreads, KeepAlivesNeverRunTheOwnersCallbacks) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  TCvSimpleSFTPClient c;
  Configure(c, peer.port(), peer.user(), peer.password());
  const auto owner = std::this_thread::get_id();
  std::atomic<int> elsewhere{0}, onOwner{0};
  c.MessageLoop = [&] {
    (std::this_thread::get_id() == owner ? onOwner : elsewhere)++;
    return true;
  };
  c.OnError = [&](int) {
    if (std::this_thread::get_id() != owner) ++elsewhere;
  };
  c.OnCloseConnection = [&] {
    if (std::this_thread::get_id() != owner) ++elsewhere;
  };
  c.Open();
  EXPECT_GT(onOwner, 0);
  const std::int64_t sent = c.TotalBytesSent();
  c.SetKeepAlivePeriod(50);
  for (int i = 0; i < 300 && c.TotalBytesSent() == sent; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(c.TotalBytesSent(), sent) << "no keep-alive went out";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The server goes away while keep-alives run: the timer thread learns of it, the owner's
  // handlers do not run there.
  peer.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.SetKeepAlivePeriod(0);
  EXPECT_EQ(elsewhere, 0) << "an owner's callback ran on the keep-alive thread";
  c.Close(true);
}
