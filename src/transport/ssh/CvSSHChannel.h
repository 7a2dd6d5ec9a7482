#pragma once
// One SSH connection-protocol channel (RFC 4254) as the owner sees it: callbacks for what the
// server sends, calls for what to send. The client owns every channel; a channel pointer stays
// valid after the channel closed (calls on it then do nothing, or throw ECvSSHError for requests
// and data), until 16 more channels have closed or the client is opened again or destroyed.
// Outgoing data is queued and sent within the server's window and maximum packet size; the
// receive window is kept open by the client (adjusted when it falls below MinWindowSize).

#include "transport/ssh/CvSSHBuffer.h"

#include <cstdint>
#include <functional>
#include <string>

class TCvSSHClient;

enum class TKvSSHChannelState {
  csOpening,  // CHANNEL_OPEN sent, no answer yet
  csOpen,     // confirmed by the server
  csClosing,  // our CHANNEL_CLOSE sent, waiting for the server's
  csClosed,   // both sides closed (or the open failed)
};

class TCvSSHChannel {
public:
  std::function<void()> OnOpen;                                                              // open confirmed
  std::function<void(uint32_t reason, const std::string& text)> OnOpenFailed;                // open refused
  std::function<void(bool success)> OnRequestResult;                                         // answer to exec/subsystem
  std::function<void(const uint8_t* data, std::size_t size)> OnData;                         // channel data, in order
  std::function<void(uint32_t type, const uint8_t* data, std::size_t size)> OnExtendedData;  // e.g. stderr
  std::function<void()> OnEof;                                                               // server sent EOF
  std::function<void()> OnClose;                                                             // channel closed
  std::function<void(uint32_t status)> OnExitStatus;                                         // "exit-status"
  std::function<void()> OnWindowAdjust;  // the server's window grew; queued data may have left

  // Channel requests with want_reply set; the answer comes through OnRequestResult.
  void RequestSubsystem(const std::string& name);
  void RequestExec(const std::string& command);
  // Queues bytes; they leave as the server's window allows.
  void Send(const uint8_t* data, std::size_t size);
  void Send(const std::string& s) { Send(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // EOF after the queued bytes.
  void SendEof();
  void Close();

  TKvSSHChannelState State() const { return FState; }
  uint32_t LocalId() const { return FLocalId; }
  uint32_t RemoteId() const { return FRemoteId; }
  uint32_t LocalWindow() const { return FLocalWindow; }
  uint32_t RemoteWindow() const { return FRemoteWindow; }
  uint32_t RemoteMaxPacket() const { return FRemoteMaxPacket; }
  std::size_t PendingBytes() const { return FPending.size() - FPendingPos; }

private:
  friend class TCvSSHClient;
  TCvSSHChannel(TCvSSHClient& owner, uint32_t localId) : FOwner(owner), FLocalId(localId) {}

  TCvSSHClient& FOwner;                                       // the connection
  uint32_t FLocalId;                                          // our channel number
  uint32_t FRemoteId = 0;                                     // the server's channel number
  TKvSSHChannelState FState = TKvSSHChannelState::csOpening;  // lifecycle
  uint32_t FLocalWindow = 0;                                  // bytes the server may still send us
  uint32_t FLocalMaxPacket = 0;                               // largest data packet we announced
  uint32_t FRemoteWindow = 0;                                 // bytes we may still send
  uint32_t FRemoteMaxPacket = 0;                              // largest data packet the server accepts
  TKvSecureBytes FPending;                                    // queued outgoing data
  std::size_t FPendingPos = 0;                                // first unsent byte of FPending
  bool FEofQueued = false;                                    // SendEof called
  bool FEofSent = false;                                      // CHANNEL_EOF sent
  bool FEofReceived = false;                                  // server's CHANNEL_EOF seen
  int FRequestsPending = 0;                                   // requests waiting for SUCCESS/FAILURE
};
