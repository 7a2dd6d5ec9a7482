#pragma once
// A loopback TCP relay in front of a server, for latency and dropped connections on demand.
// Each listener accepts on listenHost (a random free port, or a chosen one) and relays every
// connection to targetHost:targetPort. One thread moves the bytes of all connections with poll().
//
// Delay is a delay line: each chunk read from one side is stamped "due = now + delay" and written
// to the other side once due, while reading goes on; so a delay of 10 ms each way adds about 20 ms
// to a round trip without capping throughput (up to kMaxQueued bytes in flight per direction).
//
// FTP data connections bypass a relay of the control port. To take them through it too, give the
// server a passive port range, listen on another loopback address (127.0.0.2) on the same range
// with addListener(p, p), and connect the client to 127.0.0.2: a client that opens passive
// connections to the control host (EPSV, or PASV with the reply's address ignored) then goes
// through the relay for both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvpeers {

struct TcpProxyOptions {
  std::string listenHost = "127.0.0.1";        // IPv4 loopback address the listeners bind
  std::string targetHost = "127.0.0.1";        // where connections are relayed to
  std::chrono::microseconds delayToServer{0};  // one-way delay, client to server
  std::chrono::microseconds delayToClient{0};  // one-way delay, server to client
  // Fault: once this many bytes went from server to client on one connection, both of its sides
  // are closed (the bytes up to the limit are delivered first). -1: never.
  std::int64_t dropAfterServerBytes = -1;
  bool dropEveryConnection = false;  // false: only the first connection that gets there
  // Fault: on the first connection, once this many bytes went from server to client (or from
  // client to server), that direction stops: nothing more is written or read for it, so the
  // sender's socket buffers fill, while the connection stays open (a peer gone silent). -1: never.
  std::int64_t stallAfterServerBytes = -1;
  std::int64_t stallAfterClientBytes = -1;
};

class TcpProxy {
public:
  explicit TcpProxy(TcpProxyOptions options = {});
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  // Listens on listenHost:listenPort (0 = a free one) for targetPort; returns the bound port or -1
  // (error() says why). Listeners may be added before or after start().
  int addListener(int targetPort, int listenPort = 0);
  // Starts the relay thread. False with error() when it cannot.
  bool start();
  // Closes every listener and connection and joins the thread.
  void stop();

  // Port of the first listener.
  int port() const { return firstPort_; }
  const std::string& host() const { return options_.listenHost; }
  const std::string& error() const { return error_; }
  // Connections accepted and connections closed by the fault, so far.
  int connections() const { return connections_.load(); }
  int drops() const { return drops_.load(); }
  // Directions stopped by the stall fault so far.
  int stalls() const { return stalls_.load(); }

  // Most bytes read ahead of the other side per direction; reading pauses beyond it.
  static constexpr std::size_t kMaxQueued = 32u << 20;

private:
  struct Listener;
  struct Connection;
  void run();
  void wake();

  TcpProxyOptions options_;
  std::mutex lock_;                                      // guards newListeners_
  std::vector<std::unique_ptr<Listener>> newListeners_;  // added, not yet taken by the thread
  std::vector<std::unique_ptr<Listener>> listeners_;     // owned by the thread once running
  std::vector<std::unique_ptr<Connection>> conns_;       // relay thread only
  int wakePipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> drops_{0};
  std::atomic<int> stalls_{0};
  bool stallUsed_ = false;  // relay thread only: the stall's connection was chosen
  bool dropUsed_ = false;   // relay thread only
  int firstPort_ = -1;
  std::string error_;
};

}  // namespace qvpeers
