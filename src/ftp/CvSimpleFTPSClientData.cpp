// Data connections: TYPE and addressing, passive connect watching the control connection, active
// accept, TLS on the data connection, reading, writing, MODE Z and closing.
#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

#include <openssl/ssl.h>

#include "ftp/CvSimpleFTPSClient.h"
#include "transport/CvClock.h"

namespace {

// Whether two address texts name the same host (an IPv4-mapped IPv6 form equals its IPv4 form).
bool SameHost(std::string a, std::string b) {
  auto plain = [](std::string& s) {
    if (s.rfind("::ffff:", 0) == 0 && s.find('.') != std::string::npos) s.erase(0, 7);
  };
  plain(a);
  plain(b);
  return !a.empty() && a == b;
}

int SocketCode(const ECorvaneError& e) { return e.ErrorCode == ETIMEDOUT ? cvftpmsg::kTimeoutCode : e.ErrorCode; }

constexpr std::size_t kMaxTextBuffer = 104857600;
// How long after its handshake a resumed TLS 1.3 data connection may still wait, at close, for the
// ticket servers send right after the handshake: a server sends it on our Finished, so it is one
// round trip away, and the handshake's own duration (at least one round trip) measures that. A
// few times that, within these bounds.
constexpr int kTicketWaitMinMs = 50;
constexpr int kTicketWaitMaxMs = 1000;
constexpr int kTicketWaitPerHandshake = 3;
// Longest wait, after ABOR, for the server to end a download it is still sending.
constexpr int kAbortDrainMs = 3000;
// Replies by which the server tells that it will not connect in active mode.
constexpr int kActiveRefusals[] = {425, 426, 451, 450, 500, 501, 502, 421, 530};

// Feeds what the data socket holds now into the data engine, so that a TLS 1.3 ticket sent after
// the handshake is seen; a resumed TLS 1.3 connection without one yet waits for it until
// deadlineMs. The deadline counts from the handshake: a connection that has been open longer than
// a ticket takes to arrive has it already or gets none (ProFTPD sends none after a resumption),
// so only a transfer that ends within that time waits at all. Returns the bytes read.
std::int64_t TakeDataTicket(TCvSocket& socket, TCvSSLClient& engine, std::int64_t deadlineMs) {
  if (!socket.Connected() || !engine.Active()) return 0;
  const bool resumed13 = engine.SessionReused() && engine.NegotiatedVersion() == svTLS13;
  std::int64_t total = 0;
  std::string chunk(16384, '\0');
  while (total < (1 << 20)) {  // a cancelled download may still be streaming: look, don't drain
    int wait = 0;
    if (resumed13 && engine.Session().Empty())
      wait = static_cast<int>(std::max<std::int64_t>(0, deadlineMs - CvNowMs()));
    if (!socket.WaitReadable(wait)) break;
    std::ptrdiff_t got = socket.Receive(chunk.data(), chunk.size());
    if (got == TCvSocket::WouldBlock) {
      if (wait == 0) break;
      continue;
    }
    if (got <= 0) break;
    total += got;
    engine.DataReceived(chunk.data(), static_cast<std::size_t>(got));
    if (engine.Failed() || engine.Closed()) break;
  }
  return total;
}

}  // namespace

// TYPE goes out only when the server is not known to have the wanted type on this connection:
// FTypeSet holds what it last accepted and is forgotten wherever that may no longer hold.
void TCvSimpleFTPSClient::SetType(bool Binary) {
  const char wanted = Binary ? 'I' : 'A';
  if (FTypeSet == wanted) return;
  if (Binary) {
    SendCmd("TYPE I", {200, 220});
  } else {
    try {
      SendCmd("TYPE A", {200, 220});
    } catch (const ECvFTPSUnacceptedReplyError& e) {
      if (e.ErrorCode != 202) throw;
      return;  // not implemented: the type stays unknown
    }
  }
  FTypeSet = wanted;
}

void TCvSimpleFTPSClient::PrepareDataChannel(bool Binary) {
  SetType(Binary);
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
    listener->SetStop(FStop);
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
    if (FControl->UsingIPv6()) SendCmd(cvftp::FormatEprtCommand(local, port), {200, 220});
    else SendCmd(cvftp::FormatPortCommand(local, port), {200, 220});
  }
  FText = TCvListingLineSplitter();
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
  FData->SetStop(FStop);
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
    const int code = SocketCode(e);
    // Never reached (refused, timed out): the command is on its way and the server answers it only
    // when it stops waiting for us, long after this. Any later command would read that answer as
    // its own and each reply after it as the one before, so the connection ends here. A reset is
    // the server refusing the command, whose reply the caller reads.
    if (code != ECONNRESET && FPendingReply == 0) Close(true);
    throw ECvFTPSError(cvftpmsg::kConnectionFailed, code);
  }
  if (FPendingReply != 0 && (!connected || !Accepts(AcceptCodes, FPendingReply))) FData.reset();
}

void TCvSimpleFTPSClient::AcceptActiveDataConnection() {
  if (!FListener) throw ECvFTPSError(cvftpmsg::kCantEstablishData, 0);
  std::int64_t start = CvNowMs();
  bool refused = false;
  for (;;) {
    std::unique_ptr<TCvSocket> accepted;
    try {
      accepted = FListener->Accept(500);
    } catch (const ECvSocketError& e) {
      FListener.reset();
      throw ECvFTPSError(cvftpmsg::kSocketError, SocketCode(e));
    }
    // Only the server may connect: anyone else who reaches the listening port first (another
    // host, another local user) is turned away and the wait goes on.
    if (accepted && !SameHost(accepted->RemoteAddress(), FControl ? FControl->RemoteAddress() : std::string())) {
      accepted.reset();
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
    if (ListenTimeout != -1 && CvNowMs() - start > ListenTimeout) {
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
  // TLS 1.3 tickets are often single-use (vsftpd with require_ssl_reuse refuses a second use), so
  // each data connection offers the newest ticket: one a resumed data connection brought, else the
  // control connection's.
  if (UseSSLSessionResumption && FControlTLS && FControlTLS->Active())
    FDataTLS->ResumeSession(!FDataSession.Empty() ? FDataSession : FControlTLS->Session());
  THandshake result;
  const std::int64_t started = CvNowMs();
  try {
    result = Handshake(*FData, *FDataTLS, TransferTimeout, true);
  } catch (const ECvSSLError&) {
    result = THandshake::Failed;
  }
  if (result == THandshake::Active) {
    FDataTLSReadyMs = CvNowMs();
    FDataTicketWaitMs = std::clamp<std::int64_t>((FDataTLSReadyMs - started) * kTicketWaitPerHandshake,
                                                 kTicketWaitMinMs, kTicketWaitMaxMs);
    FLastDataSessionReused = FDataTLS->SessionReused();
    return;
  }
  if (result == THandshake::Stopped) return;  // the command's reply check fails next
  if (FData) FData->Close();
  if (result == THandshake::TimedOut)
    throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kDataTLSTimeout, cvftpmsg::kTimeoutCode));
  throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kDataTLSFailed, 0));
}

void TCvSimpleFTPSClient::ReadDataRaw(std::size_t n, std::string& buf) {
  buf.clear();
  if (!FData) return;
  try {
    if (!FDataTLS) {
      if (FDataEOF) return;
      for (;;) {
        if (!FData->WaitReadable(TransferTimeout > 0 ? TransferTimeout : -1)) {
          FDataEOF = true;
          return;
        }
        buf.resize(n);
        std::ptrdiff_t got = FData->Receive(buf.data(), n);
        if (got == TCvSocket::WouldBlock) continue;
        if (got == 0) FDataEOF = true;
        buf.resize(static_cast<std::size_t>(got));
        FTotalDataBytesReceived += got;
        return;
      }
    }
    TCvSSLClient& tls = *FDataTLS;
    std::int64_t start = CvNowMs();
    std::string& chunk = FDataChunk;
    chunk.resize(std::max<std::size_t>(n, 65536));
    while (tls.Available() == 0 && !FDataEOF && !FDataError) {
      if (TransferTimeout > 0 && CvNowMs() - start >= TransferTimeout) break;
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
    if (tls.Available() == 0 && FDataError)
      throw CvInLayer(TKvErrorLayer::elSocket, ECvFTPSError(cvftpmsg::kDataTransferError, -1));
    buf.resize(std::min(n, tls.Available()));
    buf.resize(tls.Read(buf.data(), buf.size()));
  } catch (const ECvSocketError& e) {
    FDataError = true;
    throw CvInLayer(TKvErrorLayer::elSocket, ECvFTPSError(cvftpmsg::kDataTransferError, SocketCode(e)));
  }
}

void TCvSimpleFTPSClient::ReadDataBlock(std::size_t n, std::string& out) {
  if (!ModeZOn()) return ReadDataRaw(n, out);
  out.clear();
  // Decompressed bytes beyond n wait in FPlain, so a ranged download never takes more than asked.
  while (FPlain.empty()) {
    ReadDataRaw(static_cast<std::size_t>(FBufferSize), FRawBlock);
    if (FRawBlock.empty()) return;
    FPlain = FInflater.Decompress(FRawBlock);
    if (FInflater.StreamEnded() && FPlain.empty()) return;
  }
  std::size_t take = std::min(n, FPlain.size());
  out.assign(FPlain, 0, take);
  FPlain.erase(0, take);
}

void TCvSimpleFTPSClient::WriteData(const std::string& plain) {
  if (!FData) throw CvInLayer(TKvErrorLayer::elSocket, ECvFTPSError(cvftpmsg::kDataTransferError, -1));
  const std::string& bytes = plain;
  if (FDataTLS) {
    try {
      FDataTLS->Write(bytes.data(), bytes.size());
    } catch (const ECvSSLError&) {
      throw CvInLayer(TKvErrorLayer::elSocket, ECvFTPSError(cvftpmsg::kDataTransferError, -1));
    }
    FDataTLS->TakeOutput(FTLSOut);
    WriteSocket(*FData, FTLSOut, true);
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

// Lines end at CR LF or at a bare LF, and an unterminated last line is handed back with false:
// Unix servers send LF-only listings, and many omit the final line end, so splitting at CR LF alone
// would drop whole listings or their last entry.
bool TCvSimpleFTPSClient::ReadDataLine(std::string& Text, std::string& Bytes) {
  for (;;) {
    if (FText.TakeLine(Bytes)) {
      Text = FCodec.FromRemote(Bytes);
      return true;
    }
    ReadDataBlock(static_cast<std::size_t>(FBufferSize), FRawText);
    const std::string& block = FRawText;
    if (block.empty()) break;
    FText.Append(block);
    if (FText.Pending() > kMaxTextBuffer) throw ECvFTPSError(cvftpmsg::kBufferExceeded, 0);
  }
  FText.TakeRest(Bytes);
  Text = FCodec.FromRemote(Bytes);
  return false;
}

void TCvSimpleFTPSClient::CloseDataConnection() {
  FListener.reset();
  try {
    if (FDataTLS && FData) {
      FTotalDataBytesReceived += TakeDataTicket(*FData, *FDataTLS, FDataTLSReadyMs + FDataTicketWaitMs);
      // A copy: OpenSSL marks the engine's own session not resumable when the engine goes away
      // after the server's close notification without one of ours.
      if (FDataTLS->SessionReused() && !FDataTLS->Session().Empty())
        FDataSession = TCvSSLSession::Adopt(SSL_SESSION_dup(FDataTLS->Session().Handle()));
      FDataTLS->Close(true);
      if (FDataTLS->HasOutput() && FData->Connected()) WriteSocket(*FData, FDataTLS->TakeOutput(), true);
    }
  } catch (const ECvSocketError&) {
  } catch (const ECvFTPSError&) {
  } catch (const ECvSSLError&) {
  } catch (const ECvOperationCancelledError&) {
    // stopped: the connection goes without its close notification
  }
  FDataTLS.reset();
  if (FData) FData->CloseGracefully(500);
  FData.reset();
}

// A reset right away (SO_LINGER 0): the server's next write fails with ECONNRESET. A graceful
// close would half-close our side first, and a reset that meets the server's socket after our FIN
// fails its write with EPIPE instead.
void TCvSimpleFTPSClient::AbandonDataConnection() {
  FListener.reset();
  if (FDataTLS && FDataTLS->SessionReused() && !FDataTLS->Session().Empty())
    FDataSession = TCvSSLSession::Adopt(SSL_SESSION_dup(FDataTLS->Session().Handle()));
  FDataTLS.reset();
  if (FData && FData->Handle() >= 0) {
    linger reset{1, 0};
    setsockopt(FData->Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  if (FData) FData->Close();
  FData.reset();
}

bool TCvSimpleFTPSClient::DrainData(int waitMs) {
  const std::int64_t deadline = CvNowMs() + waitMs;
  std::string chunk(65536, '\0');
  try {
    while (FData && FData->Connected() && !FDataEOF && !FDataError) {
      const std::int64_t left = deadline - CvNowMs();
      if (left <= 0 || !FData->WaitReadable(static_cast<int>(left))) return false;
      std::ptrdiff_t got = FData->Receive(chunk.data(), chunk.size());
      if (got == TCvSocket::WouldBlock) continue;
      if (got <= 0) {
        if (FDataTLS) FDataTLS->TransportClosed();
        FDataEOF = true;
        break;
      }
      FTotalDataBytesReceived += got;
      if (!FDataTLS) continue;
      TCvSSLClient& tls = *FDataTLS;
      tls.DataReceived(chunk.data(), static_cast<std::size_t>(got));
      while (tls.Available() > 0) tls.Read(chunk.data(), chunk.size());
      if (tls.HasOutput()) WriteSocket(*FData, tls.TakeOutput(), true);
      if (tls.Failed()) FDataError = true;
      if (tls.CloseNotifyReceived()) FDataCloseNotify = true;
      if (tls.Closed()) FDataEOF = true;
    }
  } catch (const ECorvaneError&) {
    FDataError = true;
  }
  return FDataEOF;
}

// A download left while the server still sends (cancelled, failed locally, or a range short of the
// file's end) is ended by the server itself: ABOR, and the data read and dropped until the server
// closes the connection. Our own reset in mid-stream is not safe: ProFTPD's mod_deflate writes the
// end of its stream after the failed write, that second write fails with EPIPE, and mod_tls ends
// the whole session on it, control connection included. A server that does not act on ABOR during
// a transfer (vsftpd's default) gets the reset after kAbortDrainMs. Returns whether ABOR went out;
// its reply follows the transfer's final reply.
bool TCvSimpleFTPSClient::AbortDownload() {
  bool sent = false;
  try {
    SendCmdWithoutReply("ABOR");
    sent = true;
  } catch (const ECorvaneError&) {
  }
  const bool ended = sent && DrainData(kAbortDrainMs);
  try {
    if (ended) {
      CloseDataConnection();
      return sent;
    }
  } catch (const ECorvaneError&) {
  }
  AbandonDataConnection();
  return sent;
}
