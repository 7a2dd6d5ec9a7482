/*
 * Implements the TCP socket over POSIX calls on a descriptor that is always non-blocking, so every
 * wait is a poll() bounded by a TDeadline. Connect resolves the host with getaddrinfo and tries
 * each address in turn within one overall deadline, while Listen and Accept serve incoming
 * connections. Send and Receive pass through the per-direction speed limiters and byte counters.
 * When a TCvSocketStop is attached, waits are cut into slices of StopPollMs so a raised stop is
 * seen, the socket shut down and ECvOperationCancelledError raised. Close is where the descriptor
 * is closed and the state flags reset.
 */
#include "transport/CvSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string SystemText(int code) { return std::strerror(code); }

// Takes the code as an argument so callers can save errno before Close() or another call
// overwrites it.
[[noreturn]] void RaiseErrno(int code) { throw ECvSocketError(SystemText(code), code); }

// Deadline for a limit in ms; a negative limit never ends.
struct TDeadline {
  // The end point is fixed at construction, so each later Left() shrinks; with a negative limit
  // End is simply now and never consulted.
  explicit TDeadline(int timeoutMs)
      : Forever(timeoutMs < 0), End(SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
  // Milliseconds left for poll(): -1 for ever, 0 when passed.
  int Left() const {
    if (Forever) return -1;
    // Example: 1.8 ms left gives 1, and 0.6 ms gives 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(End - SteadyClock::now()).count();
    // Whole milliseconds, truncated: less than 1 ms left counts as passed.
    if (left <= 0) return 0;
    return static_cast<int>(left);
  }
  // Compares exact time points, so it can still be false while Left() already gives 0 for a
  // sub-millisecond remainder.
  bool Passed() const { return !Forever && SteadyClock::now() >= End; }
  bool Forever;
  SteadyClock::time_point End;
};

// poll() on one descriptor, restarting after signals; returns revents (0 on time-out).
short PollOne(int fd, short events, int timeoutMs) {
  // Each restart after EINTR polls only for what the deadline still leaves, so signals do not
  // stretch the limit.
  TDeadline deadline(timeoutMs);
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, deadline.Left());
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) RaiseErrno(errno);
  }
}

// A poll limit of at most `slice` ms out of what the deadline leaves (-1: for ever).
int Sliced(int left, int slice) { return left < 0 || left > slice ? slice : left; }

// An unknown family leaves the zeroed buffer, so the result is an empty string.
std::string AddressText(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, text, sizeof text);
  } else if (sa.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, text, sizeof text);
  }
  return text;
}

std::uint16_t AddressPort(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(sa).sin_port);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(sa).sin6_port);
  return 0;
}

// Lets unique_ptr free the getaddrinfo list on every exit path, including throws.
struct TAddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

ECvSocketError::ECvSocketError(const std::string& text, int errorCode)
    : ECorvaneError(errorCode != 0 ? text + " (error code is " + std::to_string(errorCode) + ")" : text, errorCode) {}

TCvSocket::TCvSocket(TCvClock& clock) : FClock(clock), FInLimiter(clock), FOutLimiter(clock) {}

TCvSocket::~TCvSocket() { Close(); }

// in6_addr is used as the buffer because it is large enough for either family's binary form.
bool TCvSocket::IsIPAddress(const std::string& text) {
  in6_addr buf{};
  return inet_pton(AF_INET, text.c_str(), &buf) == 1 || inet_pton(AF_INET6, text.c_str(), &buf) == 1;
}

void TCvSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs) {
  DoConnect(host, port, timeoutMs, nullptr, nullptr);
}

bool TCvSocket::ConnectWatched(const std::string& host, std::uint16_t port, int timeoutMs, const TCvSocket& watched,
                               const TCvWatchHandler& onReadable) {
  return DoConnect(host, port, timeoutMs, &watched, &onReadable);
}

bool TCvSocket::DoConnect(const std::string& host, std::uint16_t port, int timeoutMs, const TCvSocket* watched,
                          const TCvWatchHandler* onReadable) {
  // Closing first means a reused object never keeps its previous descriptor.
  Close();
  addrinfo hints{};
  // AF_UNSPEC lets the list hold both IPv6 and IPv4 addresses; they are tried in the list's order.
  hints.ai_family = UseIPv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  if (gai != 0) {
    // EAI_SYSTEM means errno holds the reason.
    if (gai == EAI_SYSTEM) RaiseErrno(errno);
    // The getaddrinfo code itself becomes ErrorCode.
    throw ECvSocketError(std::string("Cannot resolve ") + host + ": " + gai_strerror(gai), gai);
  }
  std::unique_ptr<addrinfo, TAddrInfoFree> list(raw);

  // One deadline for all addresses: time spent on a failing address shortens the wait for the
  // next.
  TDeadline deadline(timeoutMs);
  // Watching needs an open watched socket and a non-empty handler; -1 turns it off, and poll then
  // gets only the first entry.
  int watchedFd = watched && watched->FFd >= 0 && onReadable && *onReadable ? watched->FFd : -1;
  // Reason raised at the end if no address records an error of its own.
  int lastError = ECONNREFUSED;
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    // FFd is set before connecting so Close() on each failure path below releases this descriptor.
    FFd = fd;
    FFamilyV6 = ai->ai_family == AF_INET6;
    const int one = 1;
    // Disables Nagle's delay of small writes; the result is not checked.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc == 0) {
      FConnected = true;
      return true;
    }
    // Anything but EINPROGRESS is a final failure for this address; the loop moves on to the next
    // one.
    if (errno != EINPROGRESS) {
      lastError = errno;
      Close();
      continue;
    }
    // Wait for the connect to finish, serving the watched socket meanwhile.
    for (;;) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {watchedFd, POLLIN, 0}};
      // The stop is looked at before every poll, so a raised stop ends the attempt within one
      // slice.
      if (FStop && FStop->Raised()) {
        Close();
        FStop->NoteCut();
        throw ECvOperationCancelledError("Stopped while connecting", ECANCELED);
      }
      const int left = deadline.Left();
      // With a stop attached the poll lasts at most StopPollMs, so the check above runs again; for
      // example, 2000 ms left polls 50.
      rc = ::poll(p, watchedFd >= 0 ? 2 : 1, FStop ? Sliced(left, StopPollMs) : left);
      // With 30 ms left the poll uses 30 and times out; the loop runs again, Left() is now 0, that
      // poll returns at once and falls through to the time-out below.
      if (rc == 0 && left != 0 && FStop) continue;  // a slice ended, the deadline has not
      if (rc < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        Close();
        RaiseErrno(code);
      }
      // Reached without a stop, or with left already 0: the deadline is over.
      if (rc == 0) {
        Close();
        throw ECvSocketError("Connection timed out", ETIMEDOUT);
      }
      // POLLHUP and POLLERR count too, so the handler also runs when the watched socket is closed
      // or failing.
      if (watchedFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        bool goOn;
        try {
          goOn = (*onReadable)();
        } catch (...) {
          Close();  // no half-open descriptor behind the handler's error
          throw;
        }
        if (!goOn) {
          Close();
          return false;
        }
        // A handler that did not drain the watched socket would make every poll return at once.
        if (PollOne(watchedFd, POLLIN, 0) != 0) watchedFd = -1;
      }
      // Any event on the connecting socket, POLLERR or POLLHUP included, ends the wait; SO_ERROR
      // below tells success from failure.
      if (p[0].revents != 0) break;
    }
    int error = 0;
    socklen_t len = sizeof error;
    // SO_ERROR holds the outcome of the pending connect.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error == 0) {
      FConnected = true;
      return true;
    }
    lastError = error;
    Close();
    // Once the deadline has passed, a failed address ends everything with a time-out instead of
    // trying the rest.
    if (deadline.Passed()) throw ECvSocketError("Connection timed out", ETIMEDOUT);
  }
  // Every address failed: the last recorded error is raised.
  RaiseErrno(lastError);
}

void TCvSocket::Listen(const std::string& localAddress, std::uint16_t port, int backlog) {
  Close();
  sockaddr_storage sa{};
  socklen_t len = 0;
  in_addr a4{};
  in6_addr a6{};
  // The literal's family picks the socket family, and an empty address means the any-address of
  // the UseIPv6 family; other text is refused because names are not resolved here.
  if (!localAddress.empty() && inet_pton(AF_INET, localAddress.c_str(), &a4) == 1) {
    auto& s = reinterpret_cast<sockaddr_in&>(sa);
    s.sin_family = AF_INET;
    s.sin_addr = a4;
    s.sin_port = htons(port);
    len = sizeof s;
  } else if (!localAddress.empty() && inet_pton(AF_INET6, localAddress.c_str(), &a6) == 1) {
    auto& s = reinterpret_cast<sockaddr_in6&>(sa);
    s.sin6_family = AF_INET6;
    s.sin6_addr = a6;
    s.sin6_port = htons(port);
    len = sizeof s;
  } else if (localAddress.empty()) {
    if (UseIPv6) {
      auto& s = reinterpret_cast<sockaddr_in6&>(sa);
      s.sin6_family = AF_INET6;
      s.sin6_addr = in6addr_any;
      s.sin6_port = htons(port);
      len = sizeof s;
    } else {
      auto& s = reinterpret_cast<sockaddr_in&>(sa);
      s.sin_family = AF_INET;
      s.sin_addr.s_addr = htonl(INADDR_ANY);
      s.sin_port = htons(port);
      len = sizeof s;
    }
  } else {
    throw ECvSocketError("Not an IP address: " + localAddress, EINVAL);
  }
  const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) RaiseErrno(errno);
  FFd = fd;
  FFamilyV6 = sa.ss_family == AF_INET6;
  const int one = 1;
  // Lets bind take a port that still has connections lingering from an earlier use; the result is
  // not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // bind and listen share one failure path; errno is saved before Close can change it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, backlog) != 0) {
    const int code = errno;
    Close();
    RaiseErrno(code);
  }
  FListening = true;
}

std::unique_ptr<TCvSocket> TCvSocket::Accept(int timeoutMs) {
  if (!Listening()) throw ECvSocketError("Socket is not listening", EINVAL);
  // A 0 from Poll means the limit ran out, reported as null rather than raised.
  if (Poll(POLLIN, timeoutMs) == 0) return nullptr;
  // The new descriptor gets its own non-blocking and close-on-exec flags from accept4.
  const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // The waiting connection may have gone again (reset before accept).
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) return nullptr;
    RaiseErrno(errno);
  }
  // Clock, family, IPv6 choice, speed limits and stop carry over; the byte counters start at 0.
  auto accepted = std::make_unique<TCvSocket>(FClock);
  accepted->FFd = fd;
  accepted->FConnected = true;
  accepted->FFamilyV6 = FFamilyV6;
  accepted->UseIPv6 = UseIPv6;
  accepted->SetIncomingSpeedLimit(IncomingSpeedLimit());
  accepted->SetOutgoingSpeedLimit(OutgoingSpeedLimit());
  accepted->FStop = FStop;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return accepted;
}

bool TCvSocket::WaitReadable(int timeoutMs) const {
  if (FFd < 0) throw ECvSocketError("Socket is not open", ENOTCONN);
  return Poll(POLLIN, timeoutMs) != 0;
}

bool TCvSocket::WaitWritable(int timeoutMs) const {
  if (FFd < 0) throw ECvSocketError("Socket is not open", ENOTCONN);
  return Poll(POLLOUT, timeoutMs) != 0;
}

void TCvSocket::CheckStop() const {
  if (!FStop || !FStop->Raised()) return;
  // Shut down, not closed: the owner closes the descriptor; nothing more goes over this one.
  ::shutdown(FFd, SHUT_RDWR);
  FStop->NoteCut();
  throw ECvOperationCancelledError("Stopped", ECANCELED);
}

// Without a stop, one PollOne covers the whole limit; with one, the wait is cut into slices with a
// stop check before and after each.
short TCvSocket::Poll(short events, int timeoutMs) const {
  if (!FStop) return PollOne(FFd, events, timeoutMs);
  TDeadline deadline(timeoutMs);
  for (;;) {
    CheckStop();
    const int left = deadline.Left();
    const short revents = PollOne(FFd, events, Sliced(left, StopPollMs));
    if (revents != 0) {
      // A socket shut down by the stop reads as ready: the stop is what ended the wait.
      CheckStop();
      return revents;
    }
    // Example: a 120 ms limit polls about 50, 50 and 20 ms; a negative limit keeps slicing, since
    // Left() stays -1 and Passed() stays false.
    if (left == 0 || deadline.Passed()) return 0;
  }
}

std::size_t TCvSocket::Send(const void* data, std::size_t length) {
  if (!Connected()) throw ECvSocketError("Socket is not connected", ENOTCONN);
  if (length == 0) return 0;
  // Acquire may sleep before anything is sent and caps the size passed to send; limit 1000, 600
  // moved in the window and a request of 4096 gives 400.
  const std::size_t allowed = FOutLimiter.Acquire(length);
  for (;;) {
    const ssize_t n = ::send(FFd, data, allowed, MSG_NOSIGNAL);
    if (n >= 0) {
      FBytesSent += static_cast<std::uint64_t>(n);
      // Only bytes the kernel took are charged, so a partial send leaves the rest of the window's
      // budget.
      FOutLimiter.Moved(static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    RaiseErrno(errno);
  }
}

// Each round waits up to timeoutMs afresh, so the whole call can take longer; a Send returning 0
// after readiness just loops back to wait.
void TCvSocket::SendAll(const void* data, std::size_t length, int timeoutMs) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    if (!WaitWritable(timeoutMs)) throw ECvSocketError("Timed out waiting to send", ETIMEDOUT);
    const std::size_t n = Send(p, length);
    p += n;
    length -= n;
  }
}

std::ptrdiff_t TCvSocket::Receive(void* buffer, std::size_t length) {
  if (!Connected()) throw ECvSocketError("Socket is not connected", ENOTCONN);
  if (length == 0) return 0;
  const std::size_t allowed = FInLimiter.Acquire(length);
  for (;;) {
    const ssize_t n = ::recv(FFd, buffer, allowed, 0);
    if (n >= 0) {
      FBytesReceived += static_cast<std::uint64_t>(n);
      FInLimiter.Moved(static_cast<std::size_t>(n));
      return n;
    }
    if (errno == EINTR) continue;
    // WouldBlock (-1) keeps "nothing yet" apart from 0, the peer's close.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return WouldBlock;
    RaiseErrno(errno);
  }
}

void TCvSocket::Shutdown() {
  // FFd is read once so the check and the call use the same value.
  const int fd = FFd;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TCvSocket::CloseGracefully(int lingerMs) {
  if (FFd < 0) return;
  // Draining happens only on a connected socket whose write side shut down without error;
  // otherwise it closes at once.
  if (FConnected && ::shutdown(FFd, SHUT_WR) == 0) {
    TDeadline deadline(lingerMs);
    char scratch[4096];
    for (;;) {
      pollfd p{FFd, POLLIN, 0};
      const int rc = ::poll(&p, 1, deadline.Left());
      if (rc < 0 && errno == EINTR) continue;
      // A time-out or a poll error ends the linger.
      if (rc <= 0) break;
      const ssize_t n = ::recv(FFd, scratch, sizeof scratch, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) break;  // peer closed, or failed: nothing more to wait for
      FBytesReceived += static_cast<std::uint64_t>(n);
      // Checked after each read so a peer that keeps sending cannot hold the close past lingerMs.
      if (deadline.Passed()) break;
    }
  }
  Close();
}

// Resets all state even when already closed, so a second call does nothing harmful.
void TCvSocket::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FConnected = false;
  FListening = false;
}

std::string TCvSocket::LocalAddress() const {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return AddressText(sa);
}

std::uint16_t TCvSocket::LocalPort() const {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return AddressPort(sa);
}

std::string TCvSocket::RemoteAddress() const {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  // getpeername fails on a listening or unconnected socket, which gives the empty text.
  if (FFd < 0 || getpeername(FFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return AddressText(sa);
}

std::uint16_t TCvSocket::RemotePort() const {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (FFd < 0 || getpeername(FFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return AddressPort(sa);
}
