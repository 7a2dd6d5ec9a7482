/*
 * Drives the client over a nonblocking socket. Each Step moves the client's queued output into
 * FOut and polls for input, adding a wait for writability only while bytes are pending. It sends
 * what the socket takes and feeds received bytes to the client with Feed. RunUntil repeats Step
 * until the predicate holds, then flushes once more. FWhy records why pumping stopped, and a
 * non-empty FWhy makes Step return false.
 */
#include "SshPump.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TSshPump::~TSshPump() {
  if (FFd >= 0) close(FFd);
}

int TSshPump::Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Disables Nagle, so small handshake packets go out without delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void TSshPump::Flush() {
  TKvBytes more = FClient.TakeOutput();
  FOut.insert(FOut.end(), more.begin(), more.end());
  while (!FOut.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    ssize_t n = send(FFd, FOut.data(), FOut.size(), MSG_NOSIGNAL);
    if (n > 0) {
      FOut.erase(FOut.begin(), FOut.begin() + n);
      continue;
    }
    // A full send buffer is not an error; the unsent bytes stay in FOut for the next Step.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    FWhy = std::string("send: ") + strerror(errno);
    return;
  }
}

bool TSshPump::Step() {
  TKvBytes more = FClient.TakeOutput();
  FOut.insert(FOut.end(), more.begin(), more.end());
  // POLLOUT is requested only with pending output, since an idle writable socket would wake poll
  // at once on every call.
  pollfd p{FFd, short(POLLIN | (FOut.empty() ? 0 : POLLOUT)), 0};
  // Waits at most 60000 ms; a timeout counts as a hang.
  int rc = poll(&p, 1, 60000);
  if (rc == 0) {
    FWhy = "no bytes moved for a minute";
    return false;
  }
  if (rc < 0) {
    FWhy = std::string("poll: ") + strerror(errno);
    return false;
  }
  if (p.revents & POLLOUT) Flush();
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
    uint8_t buf[65536];
    ssize_t n = recv(FFd, buf, sizeof buf, 0);
    if (n == 0) {
      FWhy = "connection closed by peer";
      return false;
    }
    if (n < 0) {
      // A readiness report with no data yet keeps the pump running.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      FWhy = std::string("recv: ") + strerror(errno);
      return false;
    }
    FClient.Feed(buf, std::size_t(n));
  }
  // A send error recorded by Flush in this step also ends pumping.
  return FWhy.empty();
}

bool TSshPump::RunUntil(const std::function<bool()>& done) {
  while (!done()) {
    // Checked before each step, so a client that disconnected on its own ends the loop instead of
    // polling for a minute.
    if (FClient.State() == TKvSSHState::ssDisconnected) {
      FWhy = "client disconnected";
      return false;
    }
    if (!Step()) return false;
  }
  // Sends the bytes queued by the step that made done() true.
  Flush();
  return true;
}

bool SshLogin(TCvSSHClient& client, TSshPump& pump) {
  client.Open();
  return pump.RunUntil([&] { return client.Active(); });
}
