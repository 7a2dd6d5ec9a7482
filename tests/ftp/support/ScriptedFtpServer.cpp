/*
 * Runs hand-written FTP server scripts on loopback. TScriptedFtpServer binds its listener in the
 * constructor, so Port() is known before any client connects. A thread then accepts one connection
 * per script and hands each one a TScriptSession. The session splits control bytes into lines,
 * records each line, and owns the passive listener and data socket the script opens. A script's
 * exception stops the thread, and its message becomes what Join() returns.
 */
#include "support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Every blocking wait gives up after 20 s, so a silent client turns into a failure message instead
// of a hung test.
constexpr int kWaitMs = 20000;

void WaitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  // A time-out (0) and a poll error (-1) both throw here; the server thread catches the exception
  // and reports it through Join().
  if (poll(&p, 1, kWaitMs) <= 0) throw std::runtime_error("script: time-out waiting on a socket");
}

int ListenLoopback(bool v6, int& port) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 4) != 0)
    throw std::runtime_error("script: cannot listen");
  // The address was zeroed, so port 0 was bound and the kernel chose the port; getsockname reads
  // it back in network order.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    // Partial sends loop until every byte is out.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("script: send failed");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

TScriptSession::~TScriptSession() {
  CloseData();
  if (FListenFd >= 0) close(FListenFd);
  close(FFd);
}

void TScriptSession::Reply(const std::string& raw) { WriteAll(FFd, raw); }

std::string TScriptSession::Cmd() {
  for (;;) {
    // Only CRLF ends a line. Bytes after it stay in FIn, so two commands that arrive in one recv
    // come out one per call.
    std::size_t crlf = FIn.find("\r\n");
    if (crlf != std::string::npos) {
      std::string line = FIn.substr(0, crlf);
      FIn.erase(0, crlf + 2);
      Commands.push_back(line);
      return line;
    }
    WaitFd(FFd, POLLIN);
    char buf[4096];
    ssize_t n = recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("script: client closed the control connection");
    FIn.append(buf, static_cast<std::size_t>(n));
  }
}

bool TScriptSession::CommandWaiting() {
  // Buffered bytes count as waiting even if they are only part of a line.
  if (!FIn.empty()) return true;
  pollfd p{FFd, POLLIN, 0};
  // A zero time-out makes poll return at once, so this never blocks.
  return poll(&p, 1, 0) > 0;
}

void TScriptSession::Expect(const std::string& expected) {
  std::string got = Cmd();
  if (got != expected) throw std::runtime_error("script: expected \"" + expected + "\", got \"" + got + "\"");
}

void TScriptSession::Login() {
  Reply("220 scripted\r\n");
  Expect("USER u");
  Reply("331 pass\r\n");
  Expect("PASS p");
  Reply("230 in\r\n");
}

void TScriptSession::Quit() {
  Expect("QUIT");
  Reply("221 bye\r\n");
}

void TScriptSession::Noop() {
  Expect("NOOP");
  Reply("200 ok\r\n");
}

void TScriptSession::Pasv() {
  Expect("PASV");
  Reply(ListenPassive());
}

void TScriptSession::ExpectTransfer(const std::string& command) {
  Expect(command);
  AcceptData();
  Reply("150 go\r\n");
}

void TScriptSession::TypeAndPasv(const char* type) {
  Expect(type);
  Reply("200 ok\r\n");
  Pasv();
}

std::string TScriptSession::ListenPassive(bool v6) {
  // Each PASV replaces the previous listener, so only the latest advertised port accepts.
  if (FListenFd >= 0) close(FListenFd);
  FListenFd = ListenLoopback(v6, FPassivePort);
  // The port is split into a high and a low byte, e.g. 50001 gives "195,81" (195*256+81). The
  // address shown is always 127,0,0,1, even for a v6 listener.
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(FPassivePort / 256) + "," +
         std::to_string(FPassivePort % 256) + ")\r\n";
}

void TScriptSession::AcceptData() {
  // Waiting first makes a client that never connects fail the script after 20 s instead of
  // blocking in accept.
  WaitFd(FListenFd, POLLIN);
  FDataFd = accept(FListenFd, nullptr, nullptr);
  if (FDataFd < 0) throw std::runtime_error("script: accept failed");
}

void TScriptSession::ConnectData(const std::string& host, int port) {
  // As in PeerClient, a colon marks an IPv6 literal.
  bool v6 = host.find(':') != std::string::npos;
  FDataFd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  }
  if (connect(FDataFd, reinterpret_cast<sockaddr*>(&ss), len) != 0) throw std::runtime_error("script: connect failed");
}

void TScriptSession::SendData(const std::string& bytes) { WriteAll(FDataFd, bytes); }

std::string TScriptSession::ReceiveData() {
  std::string all;
  char buf[65536];
  for (;;) {
    WaitFd(FDataFd, POLLIN);
    ssize_t n = recv(FDataFd, buf, sizeof buf, 0);
    // A return of 0 is the client's orderly close and marks the end of the data. An error also
    // just ends the read, while 20 s of silence throws from WaitFd.
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

void TScriptSession::ResetData() {
  if (FDataFd < 0) return;
  linger reset{1, 0};
  // Linger enabled with a time of 0 makes the following close send RST instead of FIN.
  setsockopt(FDataFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  CloseData();
}

std::size_t TScriptSession::DrainData(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    // The remaining time is recomputed on each pass, so the whole drain stays within ms. A
    // time-out, an error or the end of the stream stops the count without throwing.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{FDataFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(FDataFd, buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void TScriptSession::CloseData() {
  if (FDataFd >= 0) close(FDataFd);
  FDataFd = -1;
}

TScriptedFtpServer::TScriptedFtpServer(TScript script, bool v6)
    : TScriptedFtpServer(std::vector<TScript>{std::move(script)}, v6) {}

TScriptedFtpServer::TScriptedFtpServer(std::vector<TScript> scripts, bool v6) {
  FListenFd = ListenLoopback(v6, FPort);
  // The scripts are moved into the thread, so the caller's vector need not outlive it. The thread
  // uses this, and the destructor's Join keeps the object alive until the thread ends.
  FThread = std::thread([this, scripts = std::move(scripts)] {
    for (const TScript& script : scripts) {
      try {
        WaitFd(FListenFd, POLLIN);
        int fd = accept(FListenFd, nullptr, nullptr);
        // The session closes fd when it goes out of scope, before the next connection is accepted.
        TScriptSession session(fd);
        try {
          script(session);
        } catch (const std::exception& e) {
          // The failure is recorded, but the commands the script did read are still appended
          // below.
          FFailure = e.what();
        }
        FCommands.insert(FCommands.end(), session.Commands.begin(), session.Commands.end());
      } catch (const std::exception& e) {
        FFailure = e.what();
      }
      // The first failure skips the remaining scripts, so they never accept.
      if (!FFailure.empty()) return;
    }
  });
}

TScriptedFtpServer::~TScriptedFtpServer() {
  // Joining before closing the listener keeps the thread from polling a closed descriptor.
  Join();
  close(FListenFd);
}

std::string TScriptedFtpServer::Join() {
  // FJoined lets the test call Join and the destructor call it again without a second join.
  if (!FJoined && FThread.joinable()) FThread.join();
  FJoined = true;
  return FFailure;
}
