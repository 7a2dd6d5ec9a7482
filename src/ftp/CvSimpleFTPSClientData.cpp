// Data connections: TYPE and addressing, passive connect watching the control connection, active
// accept, TLS on the data connection, reading, writing, MODE Z and closing.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "ftp/CvSimpleFTPSClient.h"

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int SocketCode(const ECorvaneError& e) { return e.ErrorCode == ETIMEDOUT ? cvftpmsg::kTimeoutCode : e.ErrorCode; }

constexpr std::size_t kMaxTextBuffer = 104857600;
// Replies by which the server tells that it will not connect in active mode.
constexpr int kActiveRefusals[] = {425, 426, 451, 450, 500, 501, 502, 421, 530};

}  // namespace

void TCvSimpleFTPSClient::PrepareDataChannel(bool Binary) {
  if (Binary) {
    SendCmd("TYPE I", {200, 220});
  } else {
    try {
      SendCmd("TYPE A", {200, 220});
    } catch (const ECvFTPSUnacceptedReplyError& e) {
      if (e.ErrorCode != 202) throw;
    }
  }
  if (PassiveMode) {
    TKvFTPPassiveAddress addr;
    if (FControl && FControl->UsingIPv6()) {
      SendCmd("EPSV", {229});
      addr = cvftp::ParseEpsvReply(FLastReply);
      if (addr.Host.empty()) addr.Host = RemoteIP();
    } else {
      SendCmd("PASV", {227});
      addr = cvftp::ParsePasvReply(FLastReply);
    }
    // The server's own address in the reply is not trusted: connecting where the control
    // connection goes keeps a hostile reply from aiming the client at a third host.
    if (AdjustPasvAddress && addr.Host != FAddress) addr.Host = FAddress;
    FPasvHost = addr.Host;
    FPasvPort = addr.Port;
  } else {
    FListener.reset();
    auto listener = std::make_unique<TCvSocket>();
    listener->UseIPv6 = FControl->UsingIPv6();
    listener->SetIncomingSpeedLimit(FInLimit);
    listener->SetOutgoingSpeedLimit(FOutLimit);
    try {
      listener->Listen(FControl->LocalAddress(), 0, 1);
    } catch (const ECvSocketError& e) {
      throw ECvFTPSError(cvftpmsg::kCantEstablishData, SocketCode(e));
    }
    std::string local = listener->LocalAddress();
    std::uint16_t port = listener->LocalPort();
    FListener = std::move(listener);
    if (FControl->UsingIPv6())
      SendCmd(cvftp::FormatEprtCommand(local, port), {200, 220});
    else
      SendCmd(cvftp::FormatPortCommand(local, port), {200, 220});
  }
  FText.clear();
  FPlain.clear();
  if (ModeZOn()) {
    FDeflater.Init(ModeZLevel);
    FInflater.Init();
  }
  FTotalDataBytesSent = FTotalDataBytesReceived = 0;
}

// Takes a reply off the control connection without blocking while none is pending; false when a
// reply outside FPendingReplyCodes arrived.
bool TCvSimpleFTPSClient::TakePendingReply() {
  if (FPendingReply != 0) return true;  // later replies stay queued for their own reader
  int code = ReadReply(false);
  if (code == 0) return true;
  FPendingReply = code;
  return Accepts(FPendingReplyCodes, code);
}

void TCvSimpleFTPSClient::OpenPassiveDataConnection(const TKvReplyCodes& AcceptCodes) {
  FData = std::make_unique<TCvSocket>();
  FData->UseIPv6 = FControl->UsingIPv6();
  FData->SetIncomingSpeedLimit(FInLimit);
  FData->SetOutgoingSpeedLimit(FOutLimit);
  FDataTLS.reset();
  FDataEOF = FDataError = FDataCloseNotify = false;
  FPendingReplyCodes = AcceptCodes;
  bool connected = false;
  try {
    connected = FData->ConnectWatched(FPasvHost, FPasvPort, TransferTimeout > 0 ? TransferTimeout : -1, *FControl,
                                      [this] { return TakePendingReply(); });
  } catch (const ECvSocketError& e) {
    FData.reset();
    throw ECvFTPSError(cvftpmsg::kConnectionFailed, SocketCode(e));
  }
  if (FPendingReply != 0 && (!connected || !Accepts(AcceptCodes, FPendingReply))) FData.reset();
}

void TCvSimpleFTPSClient::AcceptActiveDataConnection() {
  if (!FListener) throw ECvFTPSError(cvftpmsg::kCantEstablishData, 0);
  std::int64_t start = NowMs();
  bool refused = false;
  for (;;) {
    std::unique_ptr<TCvSocket> accepted;
    try {
      accepted = FListener->Accept(500);
    } catch (const ECvSocketError& e) {
      FListener.reset();
      throw ECvFTPSError(cvftpmsg::kSocketError, SocketCode(e));
    }
    if (accepted) {
      FData = std::move(accepted);
      FData->SetIncomingSpeedLimit(FInLimit);
      FData->SetOutgoingSpeedLimit(FOutLimit);
      break;
    }
    if (ControlReadable()) {
      FPendingReply = 0;
      FPendingReplyCodes.clear();
      int code = ReadReply(false);
      if (std::find(std::begin(kActiveRefusals), std::end(kActiveRefusals), code) != std::end(kActiveRefusals)) {
        refused = true;
        FPendingReply = code;  // the transfer's final reply, already consumed
        break;
      }
      FPendingReply = code;  // kept for the transfer as its possible final reply
    }
    if (ListenTimeout != -1 && NowMs() - start > ListenTimeout) {
      FListener.reset();
      throw ECvFTPSError(cvftpmsg::kSocketError, cvftpmsg::kTimeoutCode);
    }
  }
  FListener.reset();
  if (refused) throw ECvFTPSError(cvftpmsg::kCantEstablishData, 0);
  FDataEOF = FDataError = FDataCloseNotify = false;
  EstablishDataChannelTLS();
}

void TCvSimpleFTPSClient::EstablishDataChannelTLS() {
  FDataTLS.reset();
  FDataEOF = FDataError = FDataCloseNotify = false;
  if (!DataChannelProtected()) return;  // a clear channel needs no engine
  FDataTLS = NewEngine();
  if (UseSSLSessionResumption && FControlTLS && FControlTLS->Active())
    FDataTLS->ResumeSession(FControlTLS->Session());
  THandshake result;
  try {
    result = Handshake(*FData, *FDataTLS, TransferTimeout, true);
  } catch (const ECvSSLError&) {
    result = THandshake::Failed;
  }
  if (result == THandshake::Active) {
    FLastDataSessionReused = FDataTLS->SessionReused();
    return;
  }
  if (result == THandshake::Stopped) return;  // the command's reply check fails next
  if (FData) FData->Close();
  if (result == THandshake::TimedOut) throw ECvFTPSError(cvftpmsg::kDataTLSTimeout, cvftpmsg::kTimeoutCode);
  throw ECvFTPSError(cvftpmsg::kDataTLSFailed, 0);
}

std::string TCvSimpleFTPSClient::ReadDataRaw(std::size_t n) {
  if (!FData) return {};
  std::string buf;
  try {
    if (!FDataTLS) {
      if (FDataEOF) return {};
      for (;;) {
        if (!FData->WaitReadable(TransferTimeout > 0 ? TransferTimeout : -1)) {
          FDataEOF = true;
          return {};
        }
        buf.resize(n);
        std::ptrdiff_t got = FData->Receive(buf.data(), n);
        if (got == TCvSocket::WouldBlock) continue;
        if (got == 0) FDataEOF = true;
        buf.resize(static_cast<std::size_t>(got));
        FTotalDataBytesReceived += got;
        return buf;
      }
    }
    TCvSSLClient& tls = *FDataTLS;
    std::int64_t start = NowMs();
    std::string chunk(65536, '\0');
    while (tls.Available() == 0 && !FDataEOF && !FDataError) {
      if (TransferTimeout > 0 && NowMs() - start >= TransferTimeout) break;
      if (!FData->WaitReadable(TransferTimeout > 0 ? 200 : -1)) continue;
      std::ptrdiff_t got = FData->Receive(chunk.data(), chunk.size());
      if (got == TCvSocket::WouldBlock) continue;
      if (got == 0) {
        tls.TransportClosed();
        FDataEOF = true;
      } else {
        FTotalDataBytesReceived += got;
        tls.DataReceived(chunk.data(), static_cast<std::size_t>(got));
        if (tls.HasOutput()) WriteSocket(*FData, tls.TakeOutput(), true);
      }
      if (tls.Failed()) FDataError = true;
      if (tls.CloseNotifyReceived()) FDataCloseNotify = true;
      if (tls.Closed()) FDataEOF = true;
    }
    if (tls.Available() == 0 && FDataError) throw ECvFTPSError(cvftpmsg::kDataTransferError, -1);
    buf.resize(std::min(n, tls.Available()));
    buf.resize(tls.Read(buf.data(), buf.size()));
    return buf;
  } catch (const ECvSocketError& e) {
    FDataError = true;
    throw ECvFTPSError(cvftpmsg::kDataTransferError, SocketCode(e));
  }
}

std::string TCvSimpleFTPSClient::ReadDataBlock(std::size_t n) {
  if (!ModeZOn()) return ReadDataRaw(n);
  // Decompressed bytes beyond n wait in FPlain, so a ranged download never takes more than asked.
  while (FPlain.empty()) {
    std::string raw = ReadDataRaw(static_cast<std::size_t>(FBufferSize));
    if (raw.empty()) return {};
    FPlain = FInflater.Decompress(raw);
    if (FInflater.StreamEnded() && FPlain.empty()) return {};
  }
  std::size_t take = std::min(n, FPlain.size());
  std::string block = FPlain.substr(0, take);
  FPlain.erase(0, take);
  return block;
}

void TCvSimpleFTPSClient::WriteData(const std::string& plain) {
  if (!FData) throw ECvFTPSError(cvftpmsg::kDataTransferError, -1);
  const std::string& bytes = plain;
  if (FDataTLS) {
    try {
      FDataTLS->Write(bytes.data(), bytes.size());
    } catch (const ECvSSLError&) {
      throw ECvFTPSError(cvftpmsg::kDataTransferError, -1);
    }
    WriteSocket(*FData, FDataTLS->TakeOutput(), true);
  } else {
    WriteSocket(*FData, bytes, true);
  }
}

void TCvSimpleFTPSClient::EndModeZ() {
  FInflater.Reset();
  if (!FDeflater.Initialized()) return;
  std::string tail = FDeflater.Finish();
  if (FData && FData->Connected()) WriteData(tail);
}

bool TCvSimpleFTPSClient::ReadDataLine(std::string& Text, std::string& Bytes) {
  for (;;) {
    std::size_t crlf = FText.find("\r\n");
    if (crlf != std::string::npos) {
      Bytes = FText.substr(0, crlf);
      FText.erase(0, crlf + 2);
      Text = FCodec.FromRemote(Bytes);
      return true;
    }
    std::string block = ReadDataBlock(static_cast<std::size_t>(FBufferSize));
    if (block.empty()) break;
    FText += block;
    if (FText.size() > kMaxTextBuffer) throw ECvFTPSError(cvftpmsg::kBufferExceeded, 0);
  }
  Bytes = FText;
  Text = FCodec.FromRemote(Bytes);
  FText.clear();
  return false;
}

void TCvSimpleFTPSClient::CloseDataConnection() {
  FListener.reset();
  try {
    if (FDataTLS && FData) {
      FDataTLS->Close(true);
      if (FDataTLS->HasOutput() && FData->Connected()) WriteSocket(*FData, FDataTLS->TakeOutput(), true);
    }
  } catch (const ECvSocketError&) {
  } catch (const ECvFTPSError&) {
  } catch (const ECvSSLError&) {
  }
  FDataTLS.reset();
  if (FData) FData->CloseGracefully(500);
  FData.reset();
}
