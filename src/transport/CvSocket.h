#pragma once
// TCP socket of the FTP and SFTP clients: IPv4 and IPv6, connect and readiness waits with time
// limits, listen/accept for active FTP, a graceful close with a short linger, byte counters and a
// speed limiter per direction.
//
// The descriptor is always non-blocking; every wait is a poll(). Time limits are in milliseconds:
// a negative limit waits for ever, 0 only looks. Sends use MSG_NOSIGNAL, so a peer that went away
// gives EPIPE instead of killing the process with SIGPIPE.
//
// Failures raise ECvSocketError with the system's error code (errno) in ErrorCode. Time-outs of
// Connect raise ECvSocketError with ETIMEDOUT; name resolution failures carry the (negative)
// getaddrinfo code. Readiness waits and Accept report a time-out by their result, not by raising.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/CvError.h"
#include "transport/CvClock.h"
#include "transport/CvSpeedLimiter.h"

class ECvSocketError : public ECorvaneError {
public:
  // With a non-zero code the message is `text` + " (error code is " + code + ")".
  explicit ECvSocketError(const std::string& text, int errorCode = 0);
};

// Cuts the waits of the sockets it is attached to from another thread. Raise() may be called from
// any thread; the owner's thread sees it at its next look (at most StopPollMs into a wait), its
// wait raises ECvOperationCancelledError and the socket that saw it is shut down, so nothing of
// an exchange cut halfway is read or written on it again. Clear() (owner's thread, between calls)
// lets the next call's waits run.
class TCvSocketStop {
public:
  void Raise() { FRaised.store(true); }
  void Clear() {
    FRaised.store(false);
    FCut.store(false);
  }
  bool Raised() const { return FRaised.load(); }
  // A wait of an attached socket ended because of Raise() since the last Clear().
  bool Cut() const { return FCut.load(); }
  void NoteCut() { FCut.store(true); }

private:
  std::atomic<bool> FRaised{false};  // a stop was asked for
  std::atomic<bool> FCut{false};     // a wait was ended by it
};

class TCvSocket {
public:
  // Longest slice of a wait between two looks at the attached stop.
  static constexpr int StopPollMs = 50;
  // Result of Receive when nothing is available yet (the peer has not closed).
  static constexpr std::ptrdiff_t WouldBlock = -1;
  // Linger of CloseGracefully: how long to drain the peer's data after shutting down writing.
  static constexpr int GracefulCloseMs = 500;

  // Called while ConnectWatched waits, each time the watched socket is readable. Returning false
  // stops the connect attempt.
  using TCvWatchHandler = std::function<bool()>;

  explicit TCvSocket(TCvClock& clock = TCvSystemClock::Instance());
  ~TCvSocket();  // closes abruptly
  TCvSocket(const TCvSocket&) = delete;
  TCvSocket& operator=(const TCvSocket&) = delete;

  // Allow IPv6 addresses when resolving and connecting (IPv4 only when false).
  bool UseIPv6 = false;

  // Waits of this socket (and of sockets it accepts) end when `stop` is raised; null = never.
  void SetStop(std::shared_ptr<TCvSocketStop> stop) { FStop = std::move(stop); }

  // Bytes per second, 0 = none; take effect at once, also while connected.
  void SetIncomingSpeedLimit(int bytesPerSecond) { FInLimiter.SetLimit(bytesPerSecond); }
  void SetOutgoingSpeedLimit(int bytesPerSecond) { FOutLimiter.SetLimit(bytesPerSecond); }
  int IncomingSpeedLimit() const { return FInLimiter.Limit(); }
  int OutgoingSpeedLimit() const { return FOutLimiter.Limit(); }

  // Resolves `host` (name or IP text) and connects to the first address that accepts within
  // `timeoutMs` overall. Raises ECvSocketError on failure or time-out.
  void Connect(const std::string& host, std::uint16_t port, int timeoutMs);
  // Connect that also watches `watched` (e.g. the FTP control connection): whenever it is readable
  // `onReadable` runs; false from it stops the attempt, closes this socket and returns false.
  // If the handler leaves the watched socket readable, watching stops (no busy loop).
  // Returns true when connected; raises like Connect.
  bool ConnectWatched(const std::string& host, std::uint16_t port, int timeoutMs, const TCvSocket& watched,
                      const TCvWatchHandler& onReadable);

  // Binds to `localAddress` (IP text; empty = any of the family of UseIPv6) and `port` (0 = any)
  // and listens.
  void Listen(const std::string& localAddress, std::uint16_t port = 0, int backlog = 1);
  // Waits at most `timeoutMs` for a connection on a listening socket; null when none came.
  // The accepted socket inherits clock and speed limits.
  std::unique_ptr<TCvSocket> Accept(int timeoutMs);

  // Readiness with a time limit; true when ready (a peer's close or an error counts as readable).
  bool WaitReadable(int timeoutMs) const;
  bool WaitWritable(int timeoutMs) const;

  // Sends what the outgoing limiter allows (sleeping in 100 ms steps while it allows nothing) and
  // the kernel takes now; returns the bytes sent, 0 when the socket buffer is full.
  std::size_t Send(const void* data, std::size_t length);
  // Sends everything, waiting at most `timeoutMs` for each chance to write (time-out: ETIMEDOUT).
  void SendAll(const void* data, std::size_t length, int timeoutMs);
  // Receives at most `length` bytes (fewer when the incoming limiter says so). Returns the byte
  // count, 0 when the peer closed its side, WouldBlock when nothing is there yet.
  std::ptrdiff_t Receive(void* buffer, std::size_t length);

  // Shuts writing down, reads and drops what the peer still sends until it closes or `lingerMs`
  // passed, then closes. Errors are not raised. Safe on a closed socket.
  void CloseGracefully(int lingerMs = GracefulCloseMs);
  // Closes at once; safe on a closed socket.
  void Close();
  // Shuts both directions down without closing the descriptor: another thread may call it to end
  // the owner's waits (they see the socket readable, and reads end), while the owner, which may
  // still be using the descriptor, stays the one that closes it.
  void Shutdown();

  bool Connected() const { return FFd >= 0 && FConnected; }
  bool Listening() const { return FFd >= 0 && FListening; }
  int Handle() const { return FFd; }
  bool UsingIPv6() const { return FFamilyV6; }

  std::uint64_t TotalBytesSent() const { return FBytesSent; }
  std::uint64_t TotalBytesReceived() const { return FBytesReceived; }
  void ResetCounters() { FBytesSent = FBytesReceived = 0; }

  // Addresses of the open socket as IP text ("" and 0 when closed or unknown).
  std::string LocalAddress() const;
  std::uint16_t LocalPort() const;
  std::string RemoteAddress() const;
  std::uint16_t RemotePort() const;

  // True when `text` is an IPv4 or IPv6 address literal rather than a host name.
  static bool IsIPAddress(const std::string& text);

private:
  // One connect attempt over all resolved addresses; `watched` may be null.
  bool DoConnect(const std::string& host, std::uint16_t port, int timeoutMs, const TCvSocket* watched,
                 const TCvWatchHandler* onReadable);

  // poll() on this socket's descriptor with the stop looked at in slices; returns revents (0 on
  // time-out). Raises ECvOperationCancelledError (and shuts the socket down) when stopped.
  short Poll(short events, int timeoutMs) const;
  // Raises the stop's error after shutting this socket down, when the stop is raised.
  void CheckStop() const;

  TCvClock& FClock;                      // time source for limits and the limiters
  int FFd = -1;                          // descriptor, -1 when closed
  bool FConnected = false;               // connected stream socket (not listening)
  bool FListening = false;               // listening socket
  bool FFamilyV6 = false;                // the socket is AF_INET6
  std::uint64_t FBytesSent = 0;          // bytes sent since creation or ResetCounters
  std::uint64_t FBytesReceived = 0;      // bytes received since creation or ResetCounters
  TCvSpeedLimiter FInLimiter;            // throttle of Receive
  TCvSpeedLimiter FOutLimiter;           // throttle of Send
  std::shared_ptr<TCvSocketStop> FStop;  // stop of the owner's running call; null = none
};
