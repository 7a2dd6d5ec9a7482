// Interrupt(): another thread cuts the client's running call. A server that answers a listing's
// 150 and then sends nothing would hold the call until the client's time-out; the cut ends it with
// a cancel error, the connection it cut is never used again, and the next call reconnects. The
// server is scripted: no stock server stalls a listing on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ftp/CvSimpleFTPSClient.h"
#include "support/ScriptedFtpClient.h"
#include "support/ScriptedFtpServer.h"

namespace {

// Far above every wait of the test: a call that ends did not end by its time-out.
constexpr int kClientTimeoutMs = 600000;

// Waits for `done` at most `seconds`; false when it has not come.
bool WaitFor(const std::atomic<bool>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done.load()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Answers what a listing sends; LIST and MLSD get their data connection and "150", and then
// nothing more until `release` (only raised when the test has failed, so that it ends). Returns
// when the client has closed the control connection or sent QUIT.
void ServeStalledListing(TScriptSession& s, std::atomic<bool>& listing, const std::atomic<bool>& release) {
  s.Login();
  for (;;) {
    if (!s.CommandWaiting()) {
      if (release.load() && listing.load()) {
        s.CloseData();
        s.Reply("226 done\r\n");
        listing = false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::string cmd;
    try {
      cmd = s.Cmd();
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()).find("closed") != std::string::npos) return;  // the cut connection
      throw;
    }
    const std::string verb = cmd.substr(0, cmd.find(' '));
    if (verb == "TYPE" || verb == "NOOP" || verb == "CWD") {
      s.Reply("200 ok\r\n");
    } else if (verb == "PWD") {
      s.Reply("257 \"/\"\r\n");
    } else if (verb == "PASV") {
      s.Reply(s.ListenPassive());
    } else if (verb == "LIST" || verb == "MLSD") {
      s.AcceptData();
      s.Reply("150 here it comes\r\n");
      listing = true;
    } else if (verb == "QUIT") {
      s.Reply("221 bye\r\n");
      return;
    } else {
      s.Reply("500 not here\r\n");
    }
  }
}

// The second connection: a working session.
void ServeSession(TScriptSession& s) {
  s.Login();
  s.Expect("PWD");
  s.Reply("257 \"/\"\r\n");
  s.Expect("NOOP");
  s.Reply("200 ok\r\n");
  s.Quit();
}

}  // namespace

TEST(Interrupt, StalledListingEndsWithCancelAndTheNextCallReconnects) {
  std::atomic<bool> listing{false}, release{false};
  TScriptedFtpServer srv(std::vector<TScriptedFtpServer::TScript>{
      [&](TScriptSession& s) { ServeStalledListing(s, listing, release); }, ServeSession});
  auto c = ScriptedClient(srv);
  c->TransferTimeout = kClientTimeoutMs;
  c->SocketTimeout = kClientTimeoutMs;
  c->Open();
  c->Login();

  // The call runs on a thread of its own, as in a session tab; this thread is the one that stops.
  std::atomic<bool> ended{false};
  std::string raised;
  bool cancelled = false;
  std::thread call([&] {
    try {
      std::vector<TCvFTPFileInfo> entries;
      c->ListDirectory("", entries, "*", false, true, true);
      raised = "the listing ended without an error";
    } catch (const ECvOperationCancelledError& e) {
      cancelled = true;
      raised = e.what();
    } catch (const std::exception& e) {
      raised = e.what();
    }
    ended = true;
  });
  ASSERT_TRUE(WaitFor(listing, 30)) << "the server never saw the listing command";
  c->Interrupt();
  const bool endedByStop = WaitFor(ended, 30);
  if (!endedByStop) release = true;  // the test has failed: let the call end so the thread can be joined
  call.join();
  EXPECT_TRUE(endedByStop) << "the listing went on after Interrupt()";
  EXPECT_TRUE(cancelled) << raised;
  // The cut connection is not offered for another command.
  EXPECT_FALSE(c->Active());

  // The call has ended: its stop is spent, and the next call reconnects as after a lost connection.
  c->EndInterrupt();
  EXPECT_FALSE(c->Active());
  c->Open();
  c->Login();
  EXPECT_TRUE(c->Active());
  // A stop that came when no call ran and was cleared at the end of that call fails nothing later.
  c->Interrupt();
  c->EndInterrupt();
  EXPECT_EQ(c->GetCurrentDir(), "/");
  c->NOOP();
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  const std::vector<std::string>& cmds = srv.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER u"), 2) << "the second session did not log in anew";
}
