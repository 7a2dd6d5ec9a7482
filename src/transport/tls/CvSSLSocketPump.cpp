/*
 * Runs the engine over a blocking socket. PumpOnce is the single step that moves bytes both ways,
 * and Handshake and Read loop over it until their condition holds or the deadline passes, while
 * Write and Close only send what the engine produced. Each loop checks the engine's failed and
 * closed state before pumping, so failures the engine records without raising become ECvSSLError
 * here. Deadlines come from the steady clock, and Left turns them into the wait for each step.
 */
#include "transport/tls/CvSSLSocketPump.h"

#include <algorithm>
#include <chrono>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `end` for a limit (negative limit = for ever, kept negative).
int Left(int timeoutMs, SteadyClock::time_point end) {
  // Example: a 500 ms limit with 120 ms left gives 120; once past the end it gives 0, which the
  // loops treat as a time-out.
  if (timeoutMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

void TCvSSLSocketPump::RaiseIfFailed() const {
  if (FEngine.Failed()) throw ECvSSLError(FEngine.ErrorText(), FEngine.ErrorKind());
}

void TCvSSLSocketPump::Flush(int timeoutMs) {
  const std::string out = FEngine.TakeOutput();
  if (!out.empty()) FSocket.SendAll(out.data(), out.size(), timeoutMs);
}

bool TCvSSLSocketPump::PumpOnce(int waitMs) {
  // Output goes out first, so a ClientHello or a reply is sent before waiting. Sending gets at
  // least 1000 ms even when the wait is shorter, for example a 0 ms poll.
  Flush(waitMs < 0 ? -1 : std::max(waitMs, 1000));
  if (!FSocket.WaitReadable(waitMs)) return false;
  std::string buf(ChunkSize, '\0');
  const std::ptrdiff_t n = FSocket.Receive(buf.data(), buf.size());
  // A socket that was readable but had nothing to read counts as no data.
  if (n == TCvSocket::WouldBlock) return false;
  // 0 is the peer's TCP close. The engine is marked closed, and callers see it through Closed().
  if (n == 0) {
    FEngine.TransportClosed();
    return false;
  }
  try {
    FEngine.DataReceived(buf.data(), static_cast<std::size_t>(n));
  } catch (...) {
    // The handler raised: still tell the server why the handshake ends.
    try {
      // Sends the alert the engine queued for the end of the handshake before rethrowing the
      // handler's exception. A socket error here must not hide that exception.
      Flush(1000);
    } catch (const ECvSocketError&) {
    }
    throw;
  }
  // Handshake replies and alerts go out at once, also after a failure.
  try {
    Flush(waitMs < 0 ? -1 : std::max(waitMs, 1000));
  } catch (const ECvSocketError&) {
    // When the engine has already failed, a socket error while sending its alert is dropped; the
    // engine failure is raised by the caller's next check.
    if (!FEngine.Failed()) throw;
  }
  return true;
}

bool TCvSSLSocketPump::Handshake(int timeoutMs) {
  // With no limit the end is never used, because every use checks timeoutMs first.
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  FEngine.Open();
  RaiseIfFailed();
  while (!FEngine.Active()) {
    RaiseIfFailed();
    if (FEngine.Closed()) throw ECvSSLError("Connection closed during the TLS handshake", seHandshake);
    // An expired deadline returns false without marking the engine failed.
    if (timeoutMs >= 0 && Left(timeoutMs, end) == 0) return false;
    PumpOnce(Left(timeoutMs, end));
  }
  // Sends whatever the last step produced, with at least a second for it.
  Flush(timeoutMs < 0 ? -1 : std::max(Left(timeoutMs, end), 1000));
  return true;
}

void TCvSSLSocketPump::Write(const void* data, std::size_t length, int timeoutMs) {
  FEngine.Write(data, length);
  Flush(timeoutMs);
}

std::ptrdiff_t TCvSSLSocketPump::Read(void* buffer, std::size_t length, int timeoutMs) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // Pumps only while nothing is buffered, so buffered data is returned even after the engine
  // closed or failed.
  while (FEngine.Available() == 0) {
    RaiseIfFailed();
    if (FEngine.Closed()) return 0;
    if (timeoutMs >= 0 && Left(timeoutMs, end) == 0) return TCvSocket::WouldBlock;
    PumpOnce(Left(timeoutMs, end));
  }
  return static_cast<std::ptrdiff_t>(FEngine.Read(buffer, length));
}

void TCvSSLSocketPump::Close(bool sendCloseNotify, int timeoutMs) {
  FEngine.Close(sendCloseNotify);
  try {
    // Nothing is sent on a socket that is no longer connected.
    if (FSocket.Connected()) Flush(timeoutMs);
  } catch (const ECvSocketError&) {
  }
}
