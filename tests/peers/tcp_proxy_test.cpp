// The loopback relay: bytes both ways unchanged, the added delay seen on a round trip, and the
// dropped connection after the set number of bytes, once or on every connection.

#include "PeerProcess.h"
#include "TcpProxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace qvpeers;
using namespace std::chrono_literals;

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

int Connect(int port) {
  const int fd = ConnectTcp("127.0.0.1", port, 2s);
  if (fd >= 0) {
    // ConnectTcp leaves the socket non-blocking; these tests read and write blocking.
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// A server on a free loopback port: echoes what it reads, or sends `blob` to every connection and
// closes. One thread per connection; stopped on destruction.
class TestServerSocket {
public:
  explicit TestServerSocket(std::string blob = {}) : blob_(std::move(blob)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 16);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        workers_.emplace_back([this, c] {
          if (!blob_.empty()) {
            SendAll(c, blob_.data(), blob_.size());
          } else {
            char buf[65536];
            for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;)
              if (!SendAll(c, buf, static_cast<std::size_t>(n))) break;
          }
          close(c);
        });
      }
    });
  }
  ~TestServerSocket() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    for (auto& w : workers_) w.join();
  }
  int port() const { return port_; }

private:
  std::string blob_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// Sends data (then half-closes) while reading everything that comes back.
std::string Exchange(int port, const std::string& data) {
  const int fd = Connect(port);
  if (fd < 0) return "(connect failed)";
  std::thread sender([&] {
    SendAll(fd, data.data(), data.size());
    shutdown(fd, SHUT_WR);
  });
  std::string got = ReadToEnd(fd);
  sender.join();
  close(fd);
  return got;
}

}  // namespace

TEST(TcpProxy, RelaysBothWaysUnchanged) {
  TestServerSocket echo;
  struct Case {
    const char* name;
    std::chrono::microseconds delay;
    std::size_t size;
  };
  const Case cases[] = {{"no delay", 0us, 8u << 20}, {"5 ms each way", 5000us, 8u << 20}, {"empty", 0us, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpProxyOptions o;
    o.delayToServer = o.delayToClient = c.delay;
    TcpProxy proxy(o);
    ASSERT_GT(proxy.addListener(echo.port()), 0) << proxy.error();
    ASSERT_TRUE(proxy.start()) << proxy.error();
    const std::string data = RandomBytes(c.size, 3);
    // Two connections at once, each its own stream.
    std::string second;
    std::thread other([&] { second = Exchange(proxy.port(), data); });
    const std::string first = Exchange(proxy.port(), data);
    other.join();
    EXPECT_TRUE(first == data) << first.size() << " of " << data.size();
    EXPECT_TRUE(second == data) << second.size() << " of " << data.size();
    EXPECT_EQ(proxy.connections(), 2);
    EXPECT_EQ(proxy.drops(), 0);
  }
}

// A one-byte ping-pong takes at least the two one-way delays, and not many times more.
TEST(TcpProxy, AddsTheDelayToARoundTrip) {
  TestServerSocket echo;
  struct Case {
    std::chrono::microseconds toServer, toClient;
  };
  const Case cases[] = {{10ms, 10ms}, {0ms, 25ms}, {0ms, 0ms}};
  for (const Case& c : cases) {
    const auto expected = c.toServer + c.toClient;
    SCOPED_TRACE(std::to_string(expected.count()) + " us");
    TcpProxyOptions o;
    o.delayToServer = c.toServer;
    o.delayToClient = c.toClient;
    TcpProxy proxy(o);
    ASSERT_GT(proxy.addListener(echo.port()), 0) << proxy.error();
    ASSERT_TRUE(proxy.start());
    const int fd = Connect(proxy.port());
    ASSERT_GE(fd, 0);
    std::vector<std::chrono::microseconds> trips;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      char b = 'x';
      ASSERT_TRUE(SendAll(fd, &b, 1));
      ASSERT_EQ(recv(fd, &b, 1, 0), 1);
      trips.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    }
    close(fd);
    std::sort(trips.begin(), trips.end());
    EXPECT_GE(trips.front(), expected);
    // Upper bound on the fastest trip, which a busy machine rarely stretches; a delay applied twice
    // would still show.
    EXPECT_LT(trips.front(), expected + expected / 2 + 10ms) << trips.front().count();
  }
}

// The fault: the client gets exactly the bytes up to the limit, then the end of the stream; once
// means the next connection is relayed whole.
TEST(TcpProxy, DropsAfterServerBytes) {
  const std::string blob = RandomBytes(1u << 20, 5);
  TestServerSocket server(blob);
  struct Case {
    const char* name;
    bool every;
    std::int64_t limit;
    int expectedDrops;
  };
  const Case cases[] = {{"once", false, 100000, 1}, {"every", true, 300000, 3}, {"at zero", false, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpProxyOptions o;
    o.dropAfterServerBytes = c.limit;
    o.dropEveryConnection = c.every;
    TcpProxy proxy(o);
    ASSERT_GT(proxy.addListener(server.port()), 0) << proxy.error();
    ASSERT_TRUE(proxy.start());
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const std::string got = Exchange(proxy.port(), {});
      const bool dropped = c.every || i == 0;
      if (dropped) {
        EXPECT_EQ(got.size(), static_cast<std::size_t>(c.limit));
        EXPECT_TRUE(blob.compare(0, got.size(), got) == 0);
      } else {
        EXPECT_TRUE(got == blob) << got.size();
      }
    }
    EXPECT_EQ(proxy.drops(), c.expectedDrops);
    EXPECT_EQ(proxy.connections(), 3);
  }
}

// Listeners on another loopback address with chosen ports, as for FTP passive ranges.
TEST(TcpProxy, ListensOnAChosenAddressAndPort) {
  TestServerSocket echo;
  TcpProxyOptions o;
  o.listenHost = "127.0.0.2";
  TcpProxy proxy(o);
  ASSERT_TRUE(proxy.start());
  const int port = FreePort();
  // Added while running.
  ASSERT_EQ(proxy.addListener(echo.port(), port), port) << proxy.error();
  const int fd = ConnectTcp("127.0.0.2", port, 2s);
  ASSERT_GE(fd, 0);
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ASSERT_TRUE(SendAll(fd, "ping", 4));
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadToEnd(fd), "ping");
  close(fd);
}
