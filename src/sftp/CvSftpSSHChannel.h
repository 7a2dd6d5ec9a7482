#pragma once
// The engine's channel over the SSH transport: a "session" channel that asks for the "sftp"
// subsystem (or execs an SFTP server program for the fallback), on the internal TCP socket.
//
// Who feeds and who drains: PumpTransport waits for the socket (200 ms at most), feeds what came
// to the transport, which delivers channel data to the engine's TCvSftpChannelEvents; whatever
// the transport queued (our requests, window adjustments) is then written to the socket. Send
// hands engine bytes to the SSH channel and flushes at once, or at Release while held (a batch
// of READs then leaves in one socket write).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sftp/CvSftpChannel.h"

class TCvSSHClient;
class TCvSSHChannel;
class TCvSocket;
class TCvSimpleSFTPClient;

class TCvSftpSSHChannel : public TCvSftpChannel {
public:
  TCvSftpSSHChannel(TCvSimpleSFTPClient& owner, TCvSSHClient& client, TCvSocket& socket);

  // Opens a session channel asking for the "sftp" subsystem (command empty) or exec of command.
  void Start(const std::string& command);
  bool Failed() const { return FFailed; }
  // The server refused the subsystem or exec request (or closed the channel before answering).
  bool Refused() const { return FFailed && !FAccepted; }

  void SetEvents(TCvSftpChannelEvents* events) override { FEvents = events; }
  bool IsOpen() const override { return FOpen; }
  void Send(const std::uint8_t* data, std::size_t size) override;
  void Close() override;
  void Hold() override { ++FHold; }
  void Release() override;
  bool Pump() override;
  std::string ServerSoftwareName() const override;
  std::size_t QueuedBytes() const override;

  // One pump step of the transport (see the file comment); false = stop waiting.
  bool PumpTransport(TCvSimpleSFTPClient& owner);
  void Flush();
  void CloseTransport(bool silent);
  void InterruptSocket();  // any thread: ends the owner's waits (shutdown, not close)
  std::int64_t TotalBytesSent() const;
  std::int64_t TotalBytesReceived() const;

private:
  static constexpr std::size_t kMaxEarlyBytes = 1u << 20;  // most data held before the answer

  [[noreturn]] void TimedOut();  // gives the connection up and raises the time-out

  TCvSimpleSFTPClient& FOwner;              // the client object: error codes, timeouts
  TCvSSHClient& FClient;                    // the transport
  TCvSocket& FSocket;                       // the internal socket
  TCvSSHChannel* FChannel = nullptr;        // current session channel, owned by the transport
  TCvSftpChannelEvents* FEvents = nullptr;  // the attached engine
  bool FOpen = false;                       // the engine may send: subsystem or exec requested
  bool FAccepted = false;                   // the server accepted that request
  bool FFailed = false;                     // the channel or its request was refused
  std::vector<std::uint8_t> FEarly;         // data that came before the request's answer
  int FHold = 0;                            // Hold depth: Send leaves the flush to Release
  std::vector<std::uint8_t> FReceive;       // socket read buffer
};
