/*
 * Relays loopback TCP connections to a target port and timestamps every chunk read in either
 * direction. The constructor binds a listener on a free port and starts the accept thread, which
 * for each client connects to the target and starts two pump threads. Pumps append to FChunks
 * under FLock; the queries copy it through Chunks() and count flights or waited round trips, or
 * print a timeline. The destructor sets FStop and shuts the sockets down so blocked threads wake,
 * joins every thread, then closes.
 */
#include "support/SftpFlightRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Returns a connected socket, or -1; on a failed connect the socket is closed first.
int ConnectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Without Nagle's delay each small packet leaves at once, so the send times the pumps see stay
// close to the client's; a failing setsockopt is ignored.
void NoDelay(int s) {
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TSftpFlightRecorder::TSftpFlightRecorder(int targetPort) : FTarget(targetPort) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 from the zeroed address lets the kernel choose; getsockname reads the choice back. On
  // any failure FListen and FPort stay -1 and no acceptor starts.
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 8) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(FListen);
    FListen = -1;
    return;
  }
  FPort = ntohs(a.sin_port);
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TSftpFlightRecorder::~TSftpFlightRecorder() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
    // Shut down, not closed: the pumps may be inside a read or write on them.
    for (int s : FSockets) ::shutdown(s, SHUT_RDWR);
  }
  if (FListen >= 0) ::shutdown(FListen, SHUT_RDWR);
  if (FAcceptor.joinable()) FAcceptor.join();
  // Pumps are joined only after the acceptor has ended, so no new thread is added to FPumps during
  // this loop.
  for (auto& t : FPumps)
    if (t.joinable()) t.join();
  for (int s : FSockets) ::close(s);
  if (FListen >= 0) ::close(FListen);
}

void TSftpFlightRecorder::AcceptLoop() {
  for (;;) {
    pollfd p{FListen, POLLIN, 0};
    // The 100 ms timeout bounds how long the destructor waits for FStop to be seen, and FStop is
    // checked before accepting, so a stopping recorder takes no new connection.
    const int r = ::poll(&p, 1, 100);
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FStop) return;
    }
    if (r <= 0) continue;
    const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ConnectLoopback(FTarget);
    if (server < 0) {
      ::close(client);
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    std::lock_guard<std::mutex> g(FLock);
    FSockets.push_back(client);
    FSockets.push_back(server);
    FPumps.emplace_back([this, client, server] { Pump(client, server, true); });
    FPumps.emplace_back([this, client, server] { Pump(server, client, false); });
  }
}

void TSftpFlightRecorder::Pump(int in, int out, bool fromClient) {
  std::vector<char> buf(256 * 1024);
  for (;;) {
    const ssize_t n = ::recv(in, buf.data(), buf.size(), 0);
    // Zero (peer closed) or an error ends this direction; the half-close below passes the end of
    // stream on.
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> g(FLock);
      // Stamped when read, before forwarding, so a slow send does not shift the recorded time.
      FChunks.push_back({std::chrono::steady_clock::now(), fromClient, static_cast<std::size_t>(n)});
    }
    for (ssize_t done = 0; done < n;) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
      const ssize_t k = ::send(out, buf.data() + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
      if (k <= 0) {
        ::shutdown(in, SHUT_RDWR);
        return;
      }
      done += k;
    }
  }
  ::shutdown(out, SHUT_WR);
}

std::vector<TSftpFlightRecorder::TChunk> TSftpFlightRecorder::Chunks() const {
  std::lock_guard<std::mutex> g(FLock);
  return FChunks;
}

std::size_t TSftpFlightRecorder::ClientFlights(std::chrono::steady_clock::time_point from,
                                               std::chrono::steady_clock::time_point to,
                                               std::chrono::milliseconds gap) const {
  std::size_t flights = 0;
  bool any = false;
  std::chrono::steady_clock::time_point last;
  for (const TChunk& c : Chunks()) {
    if (!c.FromClient || c.At < from || c.At > to) continue;
    // With a gap of 20 ms, client chunks at 0, 5 and 40 ms make two flights.
    if (!any || c.At - last >= gap) ++flights;
    any = true;
    last = c.At;
  }
  return flights;
}

std::size_t TSftpFlightRecorder::RoundTrips(std::chrono::steady_clock::time_point from,
                                            std::chrono::steady_clock::time_point to,
                                            std::chrono::milliseconds gap) const {
  std::size_t trips = 0;
  bool open = false;  // a flight is out and no answer came yet
  std::chrono::steady_clock::time_point last;
  for (const TChunk& c : Chunks()) {
    if (c.At < from || c.At > to) continue;
    if (c.FromClient) {
      open = true;
      last = c.At;
    } else if (open && c.At - last >= gap) {
      ++trips;
      open = false;
    }
  }
  return trips;
}

std::string TSftpFlightRecorder::Timeline(std::chrono::steady_clock::time_point from,
                                          std::chrono::steady_clock::time_point to) const {
  std::string out;
  for (const TChunk& c : Chunks()) {
    if (c.At < from || c.At > to) continue;
    char line[96];
    const double ms = std::chrono::duration<double, std::milli>(c.At - from).count();
    std::snprintf(line, sizeof line, "%9.1f ms  %s %zu\n", ms, c.FromClient ? "client ->" : "<- server", c.Size);
    out += line;
  }
  return out;
}
