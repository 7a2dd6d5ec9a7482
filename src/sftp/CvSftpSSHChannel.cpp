#include "sftp/CvSftpSSHChannel.h"

#include <algorithm>
#include <chrono>

#include "sftp/CvSimpleSFTPClient.h"
#include "transport/CvSocket.h"
#include "transport/ssh/CvSSHClient.h"

TCvSftpSSHChannel::TCvSftpSSHChannel(TCvSimpleSFTPClient& owner, TCvSSHClient& client, TCvSocket& socket)
    : FOwner(owner), FClient(client), FSocket(socket) {}

void TCvSftpSSHChannel::Start(const std::string& command) {
  FOpen = false;
  FAccepted = false;
  FFailed = false;
  FHold = 0;
  FEarly.clear();
  FChannel = FClient.OpenSessionChannel();
  TCvSSHChannel* ch = FChannel;
  auto fail = [this] {
    FFailed = true;
    FOpen = false;
    FEarly.clear();
    FOwner.FErrorCode = SftpError::TunnelError;
    if (FEvents) FEvents->ChannelError(SftpError::TunnelError);
  };
  ch->OnOpen = [this, ch, command] {
    if (command.empty()) ch->RequestSubsystem("sftp");
    else ch->RequestExec(command);
    // RFC 4254 5.4: "The client is allowed to send further messages without waiting for the
    // response to the request." The server takes the channel's messages in order, so the SFTP
    // INIT reaches the program the request starts; one that refuses the request runs nothing
    // that could read it. The engine may send at once; what comes back is held until the answer.
    FOpen = true;
    if (FEvents) FEvents->ChannelOpened();
  };
  ch->OnOpenFailed = [fail](std::uint32_t, const std::string&) { fail(); };
  ch->OnRequestResult = [this, fail](bool success) {
    if (!success) return fail();
    FAccepted = true;
    if (FEarly.empty()) return;
    std::vector<std::uint8_t> early;
    early.swap(FEarly);
    if (FEvents && FOpen) FEvents->ChannelData(early.data(), early.size());
  };
  ch->OnData = [this, fail](const std::uint8_t* d, std::size_t n) {
    if (!FOpen) return;
    if (!FAccepted) {
      // Before the answer to our request (no server sends it so): kept in order, within a bound.
      if (FEarly.size() + n > kMaxEarlyBytes) return fail();
      FEarly.insert(FEarly.end(), d, d + n);
      return;
    }
    if (FEvents) FEvents->ChannelData(d, n);
  };
  ch->OnWindowAdjust = [this] {
    if (FEvents && FOpen) FEvents->ChannelWritable();
  };
  ch->OnExtendedData = [this](std::uint32_t, const std::uint8_t* d, std::size_t n) {
    if (FEvents && FOpen && FAccepted) FEvents->ChannelExtendedData(d, n);
  };
  ch->OnClose = [this, fail] {
    const bool wasAccepted = FAccepted && FOpen;
    if (!wasAccepted) {
      // An exec of a missing program closes the channel before any SFTP byte.
      if (!FFailed) fail();
      return;
    }
    FOpen = false;
    if (FEvents) FEvents->ChannelClosed();
  };
  Flush();
}

void TCvSftpSSHChannel::Send(const std::uint8_t* data, std::size_t size) {
  if (!FChannel || !FOpen) throw ECvSFTPError(SftpError::TunnelError, SftpError::TunnelErrorText);
  FChannel->Send(data, size);
  if (FHold == 0) Flush();
}

void TCvSftpSSHChannel::Release() {
  if (FHold > 0 && --FHold == 0) Flush();
}

void TCvSftpSSHChannel::Flush() {
  // Sending loops until everything is out; the limiter may hand out only part at a time. Only
  // bytes that left count as activity: a peer that stops reading ends the wait after the socket
  // time-out, like a peer that stops sending. The bytes go straight from the transport's buffer,
  // which keeps its memory: no copy and no allocation per burst.
  while (FClient.HasOutput()) {
    if (!FSocket.Connected()) {
      FSocket.Close();
      throw ECvSimpleSFTPClientError("Connection lost", 10058);
    }
    std::size_t n = 0;
    try {
      n = FSocket.Send(FClient.OutputData(), FClient.OutputSize());
    } catch (const ECorvaneError& e) {
      throw CvInLayer(TKvErrorLayer::elSocket, ECvSimpleSFTPClientError("Connection lost", e.ErrorCode));
    }
    if (n > 0) {
      FOwner.FLastOpTick = FOwner.Now();
      FClient.ConsumeOutput(n);
      continue;
    }
    FSocket.WaitWritable(FOwner.SocketTimeout == 0 ? 200 : std::min(200, FOwner.SocketTimeout));
    if (FOwner.SocketTimeout > 0 &&
        FOwner.Now() - FOwner.FLastOpTick.load() > static_cast<std::uint64_t>(FOwner.SocketTimeout))
      TimedOut();
  }
}

void TCvSftpSSHChannel::TimedOut() {
  // A peer that went silent leaves the connection unusable: it ends here, so that nothing
  // (closing the file's handle, the next call) waits for it a second time.
  FSocket.Close();
  if (FEvents && FOpen) {
    FOpen = false;
    FEvents->ChannelError(10060);
  }
  throw ECvSocketError("Connection timeout", 10060);
}

void TCvSftpSSHChannel::Close() {
  FOpen = false;
  if (FChannel) {
    try {
      FChannel->Close();
      Flush();
    } catch (...) {
    }
  }
}

bool TCvSftpSSHChannel::Pump() { return FOwner.PumpStep(); }

std::string TCvSftpSSHChannel::ServerSoftwareName() const { return FClient.ServerSoftwareName(); }

std::size_t TCvSftpSSHChannel::QueuedBytes() const { return FChannel ? FChannel->PendingBytes() : 0; }

bool TCvSftpSSHChannel::PumpTransport(TCvSimpleSFTPClient& owner) {
  if (!FSocket.Connected()) return false;
  const int wait = owner.SocketTimeout == 0 ? -1 : 200;
  if (FSocket.WaitReadable(wait)) {
    if (FReceive.empty()) FReceive.resize(256 * 1024);
    std::uint8_t* buf = FReceive.data();
    owner.FLastOpTick = owner.Now();
    std::ptrdiff_t n = 0;
    try {
      n = FSocket.Receive(buf, FReceive.size());
    } catch (const ECorvaneError& e) {
      FSocket.Close();
      throw CvInLayer(TKvErrorLayer::elSocket, ECvSimpleSFTPClientError("Connection lost", e.ErrorCode));
    }
    owner.FLastOpTick = owner.Now();
    if (n == 0) {
      FSocket.Close();
      if (FEvents && FOpen) {
        FOpen = false;
        FEvents->ChannelError(SftpError::ConnectionClosed);
      }
      throw CvInLayer(TKvErrorLayer::elSocket, ECvSimpleSFTPClientError("Connection lost", 10054));
    }
    if (n > 0) {
      try {
        FClient.Feed(buf, static_cast<std::size_t>(n));
      } catch (const ECorvaneError& e) {
        owner.FErrorCode = e.ErrorCode != 0 ? e.ErrorCode : -1;
        try {
          Flush();  // the DISCONNECT, when the socket is still there
        } catch (const ECorvaneError&) {
        }
        FSocket.Close();
        if (FEvents && FOpen) {
          FOpen = false;
          FEvents->ChannelError(owner.FErrorCode);
        }
        return false;
      }
    }
  }
  FClient.Poll();
  Flush();
  if (owner.SocketTimeout > 0 &&
      owner.Now() - owner.FLastOpTick.load() > static_cast<std::uint64_t>(owner.SocketTimeout))
    TimedOut();
  return true;
}

void TCvSftpSSHChannel::CloseTransport(bool silent) {
  if (FClient.Active()) {
    try {
      FClient.Close();
      Flush();
    } catch (...) {
    }
  }
  if (FSocket.Connected()) {
    if (silent) FSocket.Close();
    else FSocket.CloseGracefully();
  }
  if (FOpen && FEvents) {
    FOpen = false;
    FEvents->ChannelTunnelClosed();
  }
  FOpen = false;
}

void TCvSftpSSHChannel::InterruptSocket() {
  // From another thread: the owner may be inside a wait or a send on this descriptor, so it is
  // shut down, not closed; the owner's wait ends with "Connection lost" and the owner closes it.
  FSocket.Shutdown();
}

std::int64_t TCvSftpSSHChannel::TotalBytesSent() const { return static_cast<std::int64_t>(FClient.TotalBytesSent()); }

std::int64_t TCvSftpSSHChannel::TotalBytesReceived() const {
  return static_cast<std::int64_t>(FClient.TotalBytesReceived());
}
