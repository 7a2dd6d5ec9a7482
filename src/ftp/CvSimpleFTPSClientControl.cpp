// Control connection: writing commands, pulling bytes, assembling replies, the command exchange.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <utility>

#include "ftp/CvSimpleFTPSClient.h"
#include "transport/CvClock.h"

namespace {

// Whether a command sets or resets the server's transfer type (TYPE, a new login, REIN).
bool ChangesType(const std::string& command) {
  const std::string verb = cvftp::CommandVerb(command);
  return verb == "TYPE" || verb == "USER" || verb == "REIN";
}

// Socket codes as the client reports them: a time-out is 10060 whatever the platform calls it.
int SocketCode(const ECorvaneError& e) { return e.ErrorCode == ETIMEDOUT ? cvftpmsg::kTimeoutCode : e.ErrorCode; }

}  // namespace

bool TCvSimpleFTPSClient::Accepts(const TKvReplyCodes& codes, int code) {
  if (codes.empty() || codes.front() == 999) return true;
  for (int c : codes)
    if (c == code) return true;
  return false;
}

int TCvSimpleFTPSClient::ReplyWaitMs() const {
  int limit = FSSLState == fsEncrypted ? SocketTimeout : TransferTimeout;
  return limit > 0 ? limit : -1;
}

// Writes all bytes, waiting for the socket before each chance to write.
void TCvSimpleFTPSClient::WriteSocket(TCvSocket& socket, const std::string& bytes, bool data) {
  const char* message = data ? cvftpmsg::kDataTransferError : cvftpmsg::kControlTransferError;
  int wait = TransferTimeout > 0 ? TransferTimeout : -1;
  std::size_t done = 0;
  try {
    while (done < bytes.size()) {
      if (!socket.WaitWritable(wait)) throw ECvFTPSError(cvftpmsg::kTimeout, cvftpmsg::kTimeoutCode);
      done += socket.Send(bytes.data() + done, bytes.size() - done);
    }
  } catch (const ECvSocketError& e) {
    // A data connection's failure is told apart from the control connection's by its layer.
    throw CvInLayer(data ? TKvErrorLayer::elSocket : TKvErrorLayer::elUnknown, ECvFTPSError(message, SocketCode(e)));
  }
  (data ? FTotalDataBytesSent : FTotalBytesSent) += static_cast<std::int64_t>(bytes.size());
}

void TCvSimpleFTPSClient::WriteControl(const std::string& bytes) {
  if (FSSLState == fsEncrypted && FControlTLS) {
    try {
      FControlTLS->Write(bytes.data(), bytes.size());
    } catch (const ECvSSLError&) {
      throw ECvFTPSError(cvftpmsg::kControlTransferError, -1);
    }
    WriteSocket(*FControl, FControlTLS->TakeOutput(), false);
  } else {
    WriteSocket(*FControl, bytes, false);
  }
}

// One pull of at most FTPBufferSize bytes into the reply buffer; returns the count. A blocking
// pull waits at most limitMs (< 0: the connection's own time-out alone).
std::size_t TCvSimpleFTPSClient::PullControl(bool blocking, int limitMs) {
  auto capped = [limitMs](int wait) { return limitMs < 0 ? wait : wait < 0 ? limitMs : std::min(wait, limitMs); };
  if (!FControl) throw ECvFTPSError(cvftpmsg::kControlTransferError, 0);
  std::string& buf = FPullBuffer;
  buf.resize(static_cast<std::size_t>(FBufferSize));
  std::size_t got = 0;
  try {
    if (FSSLState == fsEncrypted && FControlTLS) {
      TCvSSLClient& tls = *FControlTLS;
      if (tls.Available() == 0 && (tls.Failed() || tls.Closed()))
        throw ECvFTPSError(cvftpmsg::kControlTransferError, -1);
      std::int64_t start = CvNowMs();
      while (tls.Available() == 0 && !tls.Failed() && !tls.Closed()) {
        int wait = 0;
        if (blocking) {
          if (SocketTimeout > 0) {
            std::int64_t left = SocketTimeout - (CvNowMs() - start);
            if (left <= 0) break;
            wait = static_cast<int>(left);
          } else {
            wait = -1;
          }
          wait = capped(wait);
        }
        if (!FControl->WaitReadable(wait)) break;
        std::ptrdiff_t n = FControl->Receive(buf.data(), buf.size());
        if (n > 0) {
          FTotalBytesReceived += n;
          tls.DataReceived(buf.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
          tls.TransportClosed();
        }
        if (tls.HasOutput()) WriteSocket(*FControl, tls.TakeOutput(), false);
        if (!blocking) break;
      }
      got = tls.Read(buf.data(), buf.size());
      if (got == 0 && (tls.Failed() || tls.Closed())) throw ECvFTPSError(cvftpmsg::kControlTransferError, -1);
    } else {
      int wait = blocking ? capped(TransferTimeout > 0 ? TransferTimeout : -1) : 0;
      if (FControl->WaitReadable(wait)) {
        std::ptrdiff_t n = FControl->Receive(buf.data(), buf.size());
        if (n > 0) {
          got = static_cast<std::size_t>(n);
          FTotalBytesReceived += n;
        }
      }
    }
  } catch (const ECvSocketError& e) {
    throw ECvFTPSError(cvftpmsg::kControlTransferError, SocketCode(e));
  }
  if (got == 0 && blocking) {
    FControlFailed = true;
    throw ECvFTPSError(cvftpmsg::kControlTransferError, 0);
  }
  FReplies.Append(buf.data(), got);
  return got;
}

// Takes one reply; a non-blocking call pulls at most once and returns 0 when none is complete.
// A blocking call has one deadline for the whole reply (the reply wait), so a server that drips
// bytes or continuation lines cannot keep the client waiting longer than that.
int TCvSimpleFTPSClient::ReadReply(bool blocking) {
  bool pulled = false;
  bool trickled = false;  // some bytes of this reply arrived
  const int limit = ReplyWaitMs();
  const std::int64_t deadline = limit > 0 ? CvNowMs() + limit : -1;
  for (;;) {
    if (std::optional<std::string> bytes = FReplies.TakeReply()) {
      FLastReply = FCodec.FromRemote(*bytes);
      if (OnControlReceive) OnControlReceive(*this, *bytes);
      if (OnControlReceiveAsString) OnControlReceiveAsString(*this, FLastReply);
      int code = TCvFTPReplyAssembler::ParseCode(FLastReply);
      if (FLastReply.size() < 4 || code <= 0) throw ECvFTPSError(cvftpmsg::kInvalidReply, 0);
      return code;
    }
    if (!blocking && pulled) return 0;
    int left = -1;
    if (blocking && deadline >= 0) {
      const std::int64_t rest = deadline - CvNowMs();
      if (rest <= 0) {
        FControlFailed = true;
        throw ECvFTPSError(cvftpmsg::kReplyTimeout, cvftpmsg::kTimeoutCode);
      }
      left = static_cast<int>(rest);
    }
    try {
      if (PullControl(blocking, left) > 0) trickled = true;
    } catch (const ECvFTPSError& e) {
      // Bytes came but no complete reply before the deadline: say so rather than "no data".
      if (blocking && trickled && e.ErrorCode == 0 && deadline >= 0 && CvNowMs() >= deadline - 50)
        throw ECvFTPSError(cvftpmsg::kReplyTimeout, cvftpmsg::kTimeoutCode);
      throw;
    }
    pulled = true;
  }
}

// Something to read on the control connection now: a buffered reply, decrypted bytes or socket data.
bool TCvSimpleFTPSClient::ControlReadable() {
  if (!FControl || !FControl->Connected()) return false;
  if (FReplies.Buffered() > 3) return true;
  if (FControlTLS && FSSLState == fsEncrypted && FControlTLS->Available() > 0) return true;
  return FControl->WaitReadable(0);
}

// The wire form of a command: encoded, and refused (nothing sent) when it would carry a line break
// or NUL, which the server would take as the end of this command and the start of another.
std::string TCvSimpleFTPSClient::CommandBytes(const std::string& Command) const {
  std::string bytes = FCodec.ToRemote(Command);
  if (bytes.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ECvFTPSError(cvftpmsg::kUnsafeCommand, 0);
  return bytes;
}

int TCvSimpleFTPSClient::InternalSendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes,
                                         const TKvReplyCodes& IntermediateAcceptCodes, bool DataCmd) {
  if (!Active()) throw ECvFTPSError(cvftpmsg::kNotConnected, 0);  // also after a cut
  const std::string bytes = CommandBytes(Command);
  if (ChangesType(Command)) FTypeSet = 0;
  FoldersBeforeCommand(Command);
  if (OnControlSend) OnControlSend(*this, bytes);
  if (OnControlSendAsString) OnControlSendAsString(*this, Command);
  try {
    WriteControl(bytes + "\r\n");
    int code = 0;
    if (DataCmd) {
      FPendingReply = 0;
      if (PassiveMode) {
        try {
          OpenPassiveDataConnection(AcceptCodes);
        } catch (const ECvFTPSError& e) {
          // Reset as soon as it was made: the server had the connection and is refusing the
          // command, whose replies are on their way.
          if (e.ErrorCode != ECONNRESET) throw;
          DataConnectionFailed(AcceptCodes);
        }
        if (FPendingReply != 0 && !Accepts(AcceptCodes, FPendingReply))
          throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, FPendingReply);
        if (DataChannelProtected()) {
          try {
            EstablishDataChannelTLS();
          } catch (const ECvFTPSError&) {
            DataConnectionFailed(AcceptCodes);
          }
        }
        // A reply that arrived meanwhile is this command's reply and is used up as such.
        code = FPendingReply;
        FPendingReply = 0;
      }
    }
    if (code == 0) {
      if (!IntermediateAcceptCodes.empty() && IntermediateAcceptCodes.front() != 999) {
        code = ReadReply(true);
        if (!Accepts(IntermediateAcceptCodes, code))
          throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, code);
      }
      code = ReadReply(true);
    }
    if (code == 421) FTypeSet = 0;  // the server is closing the connection
    // A refused reply is noted by the handler below, like the refusals thrown above.
    if (!Accepts(AcceptCodes, code)) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, code);
    FoldersAfterReply(Command, code, DataCmd);
    return code;
  } catch (const ECvFTPSUnacceptedReplyError& e) {
    // A refused query (SIZE of a missing file, CWD) leaves the server's state as it was; a refused
    // data command ends a transfer attempt, after which nothing is assumed.
    FoldersAfterReply(Command, e.ErrorCode, DataCmd);
    if (DataCmd) {
      ForgetServerState();
      CloseDataConnection();
    }
    throw;
  } catch (...) {
    ForgetServerState();  // no reply or a broken one: the server's state is unknown
    if (DataCmd) CloseDataConnection();
    throw;
  }
}

// The data connection of a command failed after the server had it (ProFTPD refusing a STOR resets
// it right after the TLS handshake). The command's reply still comes and is read here, so that the
// next command does not take it; after a preliminary reply the final one follows. A refusal is the
// server's reason and is raised as such, except the replies that only say the data connection
// failed (425, 426): the client's own error says more.
void TCvSimpleFTPSClient::DataConnectionFailed(const TKvReplyCodes& AcceptCodes) {
  const std::exception_ptr failure = std::current_exception();
  CloseDataConnection();
  int code = std::exchange(FPendingReply, 0);
  try {
    if (code == 0) code = ReadReply(true);
    if (Accepts(AcceptCodes, code)) code = ReadReply(true);  // the final reply after the preliminary one
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    std::rethrow_exception(failure);
  }
  if (code >= 400 && code != 425 && code != 426) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, code);
  std::rethrow_exception(failure);
}

// A command whose reply the caller reads later, after other replies (ABOR during a download).
void TCvSimpleFTPSClient::SendCmdWithoutReply(const std::string& Command) {
  if (!FActive) throw ECvFTPSError(cvftpmsg::kNotConnected, 0);
  const std::string bytes = CommandBytes(Command);
  if (OnControlSend) OnControlSend(*this, bytes);
  if (OnControlSendAsString) OnControlSendAsString(*this, Command);
  WriteControl(bytes + "\r\n");
}

int TCvSimpleFTPSClient::SendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes) {
  return InternalSendCmd(Command, AcceptCodes, {}, false);
}

int TCvSimpleFTPSClient::SendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes,
                                 const TKvReplyCodes& IntermediateAcceptCodes) {
  return InternalSendCmd(Command, AcceptCodes, IntermediateAcceptCodes, false);
}

int TCvSimpleFTPSClient::SendDataCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes) {
  return InternalSendCmd(Command, AcceptCodes, {}, true);
}
