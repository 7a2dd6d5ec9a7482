/*
 * Relays loopback TCP connections on one background thread. Listeners may be added from any
 * thread: they go into a mutex-guarded pending list, and a byte on a self-pipe wakes poll() so the
 * thread adopts them. Each pass polls the listeners and, for each connection, the reading and
 * writing side of both directions. Read bytes are queued as chunks stamped with a due time, and
 * only due chunks are written; the drop and stall faults are applied at write time. stop() sets a
 * flag, wakes and joins the thread, then frees what the thread owned; the counters are atomics so
 * other threads can read them.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace qvpeers {

namespace {

using Clock = std::chrono::steady_clock;

// A recv that fills the whole buffer is followed by another recv; a shorter one ends the read for
// this pass.
constexpr std::size_t kReadSize = 256 * 1024;

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Disabling Nagle keeps small writes such as protocol replies from being held back, so the only
// added latency is the configured delay.
void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The result is IPv4 only: inet_pton returns 1 only for a dotted address, so "::1" or a host name
// gives false.
bool MakeAddress(const std::string& host, int port, sockaddr_in& sa) {
  sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1;
}

}  // namespace

// Owns its socket; the destructor closes it, including on the error paths in addListener().
struct TcpProxy::Listener {
  int fd = -1;
  int targetPort = 0;
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// One relayed connection: two directions, each a queue of stamped chunks.
struct TcpProxy::Connection {
  struct Chunk {
    Clock::time_point due;  // when it may be written to the other side
    std::vector<char> data;
    std::size_t offset = 0;  // bytes of data already written
  };
  struct Direction {
    int from = -1;
    int to = -1;
    std::chrono::microseconds delay{0};
    std::deque<Chunk> queue;
    // Rises by each read size and falls by each written byte; readSide pauses once it reaches
    // kMaxQueued.
    std::size_t queued = 0;     // bytes in queue not yet written
    bool eof = false;           // from ended its stream
    bool shut = false;          // to was shut down for writing after eof
    std::int64_t relayed = 0;   // bytes written to `to`
    // stallAt -1 means no stall limit; relayed is compared against it before each write.
    std::int64_t stallAt = -1;  // the stall fault: bytes after which this direction stops
    bool stalled = false;       // stopped by the stall fault
  };
  int client = -1;
  int server = -1;
  Direction up;    // client to server
  Direction down;  // server to client
  bool dead = false;
  // Direction from/to fields are copies of client and server, so only these two are closed.
  ~Connection() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

TcpProxy::TcpProxy(TcpProxyOptions options) : options_(std::move(options)) {
  // On failure both ends are -1, and start() then refuses with "pipe failed".
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

// The thread is stopped first so it no longer polls the pipe when the pipe is closed.
TcpProxy::~TcpProxy() {
  stop();
  if (wakePipe_[0] >= 0) close(wakePipe_[0]);
  if (wakePipe_[1] >= 0) close(wakePipe_[1]);
}

// A listen port of 0 resolves to a kernel-chosen port, which is read back with getsockname. The
// listener is queued under lock_ and the thread is woken; before start() it stays in newListeners_
// until run() adopts it.
int TcpProxy::addListener(int targetPort, int listenPort) {
  sockaddr_in sa{};
  if (!MakeAddress(options_.listenHost, listenPort, sa)) {
    error_ = "not an IPv4 address: " + options_.listenHost;
    return -1;
  }
  auto l = std::make_unique<Listener>();
  l->targetPort = targetPort;
  l->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (l->fd < 0 || setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(l->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l->fd, 64) != 0 ||
      !SetNonBlocking(l->fd)) {
    error_ = "listen on " + options_.listenHost + ":" + std::to_string(listenPort) + ": " + std::strerror(errno);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(l->fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const int port = ntohs(sa.sin_port);
  // Only the first successful listener sets port().
  if (firstPort_ < 0) firstPort_ = port;
  {
    std::lock_guard<std::mutex> g(lock_);
    newListeners_.push_back(std::move(l));
  }
  wake();
  return port;
}

bool TcpProxy::start() {
  if (wakePipe_[0] < 0) {
    error_ = "pipe failed";
    return false;
  }
  // A second start() while the thread runs is a no-op that returns true.
  if (thread_.joinable()) return true;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

// conns_ and listeners_ are cleared only after join, because until then the relay thread uses them
// unlocked.
void TcpProxy::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
  conns_.clear();
  listeners_.clear();
  std::lock_guard<std::mutex> g(lock_);
  newListeners_.clear();
}

// The write is non-blocking and its result ignored: if the pipe is full, unread bytes are already
// pending, so poll still wakes.
void TcpProxy::wake() {
  if (wakePipe_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = write(wakePipe_[1], &c, 1);
  }
}

void TcpProxy::run() {
  std::vector<char> buf(kReadSize);
  std::vector<pollfd> fds;
  // What each pollfd entry stands for: a listener, or a direction's reading or writing side.
  struct Slot {
    Listener* listener = nullptr;
    Connection* conn = nullptr;
    Connection::Direction* dir = nullptr;
    bool reading = false;
  };
  std::vector<Slot> slots;

  // Reads until the socket is drained, the queue cap is hit, EOF or error. For example, 300 KiB
  // pending gives a 256 KiB chunk and then a 44 KiB short read that returns. EAGAIN, EWOULDBLOCK
  // and EINTR leave the connection alive, while other errors mark it dead.
  auto readSide = [&](Connection& c, Connection::Direction& d) {
    if (d.eof || d.queued >= kMaxQueued || d.stalled) return;
    for (;;) {
      const ssize_t n = recv(d.from, buf.data(), buf.size(), 0);
      if (n > 0) {
        Connection::Chunk ch;
        ch.due = Clock::now() + d.delay;
        ch.data.assign(buf.data(), buf.data() + n);
        d.queue.push_back(std::move(ch));
        d.queued += static_cast<std::size_t>(n);
        if (d.queued >= kMaxQueued || static_cast<std::size_t>(n) < buf.size()) return;
      } else if (n == 0) {
        d.eof = true;
        return;
      } else {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
        return;
      }
    }
  };
  // Writes the chunks that are due; applies the fault on the server-to-client side.
  auto writeSide = [&](Connection& c, Connection::Direction& d) {
    // Identifies the server-to-client direction, the only one the drop fault applies to.
    const bool toClient = &d == &c.down;
    const auto now = Clock::now();
    // Chunks are written strictly in order, and only while the head chunk is due.
    while (!d.stalled && !d.queue.empty() && d.queue.front().due <= now) {
      Connection::Chunk& ch = d.queue.front();
      std::size_t len = ch.data.size() - ch.offset;
      if (d.stallAt >= 0) {
        // The write is cut to the bytes left before the stall. With stallAt 1000 and 900 relayed,
        // only 100 go out; the next pass finds 0, so the direction stalls and is counted once.
        len = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(len), d.stallAt - d.relayed));
        if (len == 0) {
          d.stalled = true;
          ++stalls_;
          return;
        }
      }
      // The drop is armed on the down side when a limit is set, and either every connection takes
      // it or none has yet.
      const bool armed = toClient && options_.dropAfterServerBytes >= 0 && (options_.dropEveryConnection || !dropUsed_);
      if (armed)
        len = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(len), options_.dropAfterServerBytes - d.relayed));
      // len can be 0 under the drop limit, for example with a limit of 0. n then stays 0 and the
      // check below still kills the connection before any byte.
      ssize_t n = 0;
      if (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        n = send(d.to, ch.data.data() + ch.offset, len, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
          return;
        }
      }
      ch.offset += static_cast<std::size_t>(n);
      d.queued -= static_cast<std::size_t>(n);
      d.relayed += n;
      if (armed && d.relayed >= options_.dropAfterServerBytes) {
        dropUsed_ = true;
        ++drops_;
        c.dead = true;
        return;
      }
      // A partial write leaves the offset inside the chunk; the rest goes out on a later POLLOUT.
      if (ch.offset < ch.data.size()) return;  // the socket is full
      d.queue.pop_front();
    }
  };
  // EOF is forwarded as a write shutdown only after every queued byte was written, and only once.
  auto finishSide = [&](Connection::Direction& d) {
    if (d.eof && d.queue.empty() && !d.shut) {
      shutdown(d.to, SHUT_WR);
      d.shut = true;
    }
  };

  while (!stopping_) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // The relay thread adopts listeners added from other threads.
      for (auto& l : newListeners_) listeners_.push_back(std::move(l));
      newListeners_.clear();
    }
    fds.clear();
    slots.clear();
    // Entry 0 is always the wake pipe; slots is kept index-parallel to fds.
    fds.push_back({wakePipe_[0], POLLIN, 0});
    slots.push_back({});
    for (auto& l : listeners_) {
      fds.push_back({l->fd, POLLIN, 0});
      slots.push_back({l.get(), nullptr, nullptr, false});
    }
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& c : conns_) {
      for (Connection::Direction* d : {&c->up, &c->down}) {
        // The read interest mirrors readSide's early-return conditions.
        if (!d->eof && d->queued < kMaxQueued && !d->stalled) {
          fds.push_back({d->from, POLLIN, 0});
          slots.push_back({nullptr, c.get(), d, true});
        }
        // POLLOUT is asked only for a due head chunk; a head chunk not yet due only sets the
        // timeout.
        if (!d->queue.empty() && !d->stalled) {
          if (d->queue.front().due <= now) {
            fds.push_back({d->to, POLLOUT, 0});
            slots.push_back({nullptr, c.get(), d, false});
          } else {
            next = std::min(next, d->queue.front().due);
          }
        }
      }
    }
    // With nothing pending a timer, poll waits until socket activity or wake().
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
      // The timeout is rounded up to whole milliseconds, so 1500 µs gives 2 ms. poll then never
      // returns before the chunk is due and the loop does not spin.
      timeout = static_cast<int>((us + 999) / 1000);
    }
    const int rc = poll(fds.data(), fds.size(), timeout);
    // Any poll error other than EINTR ends the relay thread.
    if (rc < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const Slot& s = slots[i];
      if (s.listener) {
        if (!(fds[i].revents & POLLIN)) continue;
        for (;;) {
          // All pending connections are accepted. accept4 makes the client socket non-blocking and
          // close-on-exec.
          const int cfd = accept4(s.listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (cfd < 0) break;
          ++connections_;
          sockaddr_in sa{};
          MakeAddress(options_.targetHost, s.listener->targetPort, sa);
          const int sfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          // A blocking connect is immediate on loopback; a refused one closes the client too.
          if (sfd < 0 || connect(sfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (sfd >= 0) close(sfd);
            close(cfd);
            continue;
          }
          // The server socket becomes non-blocking only after the blocking connect has returned.
          SetNonBlocking(sfd);
          SetNoDelay(sfd);
          SetNoDelay(cfd);
          auto c = std::make_unique<Connection>();
          c->client = cfd;
          c->server = sfd;
          c->up.from = cfd;
          c->up.to = sfd;
          c->up.delay = options_.delayToServer;
          c->down.from = sfd;
          c->down.to = cfd;
          c->down.delay = options_.delayToClient;
          // stallUsed_ is never reset, so only the first connection accepted after either stall
          // option is set gets stall limits, one per direction.
          if (!stallUsed_ && (options_.stallAfterServerBytes >= 0 || options_.stallAfterClientBytes >= 0)) {
            stallUsed_ = true;
            c->down.stallAt = options_.stallAfterServerBytes;
            c->up.stallAt = options_.stallAfterClientBytes;
          }
          conns_.push_back(std::move(c));
        }
        continue;
      }
      // A connection killed earlier in this pass is skipped, even when it has events.
      if (!fds[i].revents || s.conn->dead) continue;
      if (s.reading) readSide(*s.conn, *s.dir);
      else writeSide(*s.conn, *s.dir);
    }
    // Chunks that became due while polling, zero-delay relays, half-closes, and cleanup.
    for (auto& c : conns_) {
      // The second pass writes chunks that became due during poll and data read this pass, without
      // waiting for another poll.
      for (Connection::Direction* d : {&c->up, &c->down}) {
        if (c->dead) break;
        writeSide(*c, *d);
        finishSide(*d);
      }
      // A connection is closed once both directions have half-closed.
      if (c->up.shut && c->down.shut) c->dead = true;
    }
    // Erasing destroys dead connections and closes their sockets. It runs after both passes, so
    // the raw pointers in slots stay valid while in use.
    std::erase_if(conns_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
  }
}

}  // namespace qvpeers
