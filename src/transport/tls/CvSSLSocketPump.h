#pragma once
// Blocking helper that runs a TCvSSLClient over a TCvSocket: the pump carries the engine's output
// to the socket and the socket's bytes into the engine (see the I/O model in CvSSLClient.h).
//
// Time limits are in milliseconds, negative = no limit. Engine failures raise ECvSSLError with the
// engine's text and its TKvSSLErrorKind as ErrorCode; socket failures raise ECvSocketError.
// A time-out is reported by the result, never by raising.

#include <cstddef>
#include <string>

#include "transport/CvSocket.h"
#include "transport/tls/CvSSLClient.h"

class TCvSSLSocketPump {
public:
  // Neither is owned; both must outlive the pump.
  TCvSSLSocketPump(TCvSSLClient& engine, TCvSocket& socket) : FEngine(engine), FSocket(socket) {}

  // Opens the engine (resuming what the engine was told to resume) and pumps until it is active.
  // Returns false on time-out. Raises when the handshake fails or the peer closes.
  bool Handshake(int timeoutMs);
  // One step: send the engine's output, wait at most `waitMs` for the socket, feed what arrived.
  // Returns false when nothing arrived. A peer's TCP close marks the engine closed.
  bool PumpOnce(int waitMs);
  // Sends all pending engine output.
  void Flush(int timeoutMs);
  // Encrypts and sends everything.
  void Write(const void* data, std::size_t length, int timeoutMs);
  void Write(const std::string& data, int timeoutMs) { Write(data.data(), data.size(), timeoutMs); }
  // Returns decrypted bytes (at most `length`), pumping while none are buffered. 0 = the connection
  // closed (close notification or TCP end), TCvSocket::WouldBlock = time-out. Raises on failure.
  std::ptrdiff_t Read(void* buffer, std::size_t length, int timeoutMs);
  // Closes the engine (with or without a close notification) and sends what that produced.
  // Socket errors while sending the notification are ignored; the socket stays open.
  void Close(bool sendCloseNotify, int timeoutMs);

  static constexpr std::size_t ChunkSize = 65536;  // bytes per socket read

private:
  void RaiseIfFailed() const;

  TCvSSLClient& FEngine;  // the TLS state machine
  TCvSocket& FSocket;     // the connected TCP socket
};
