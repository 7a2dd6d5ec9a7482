// Listings and stream transfers over one data connection: RetrieveLines, Receive (RETR) and Send
// (STOR, APPE, STOU) with restart offsets, progress, cancellation, keep-alive and final replies.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "ftp/CvSimpleFTPSClient.h"
#include "transport/CvClock.h"

namespace {

const TKvReplyCodes kPreliminary{125, 150};
const TKvReplyCodes kTransferDone{226, 250};

// Unacknowledged bytes up to which an upload closes its data connection at once: even the slowest
// reader we know (ProFTPD's mod_deflate, 16 KiB per 200 ms) takes them well within a reply wait.
constexpr int kCloseAtOnceBytes = 128 * 1024;

// Bytes written on the socket that the peer has not acknowledged yet; 0 when unknown.
int UnacknowledgedBytes(const TCvSocket* socket) {
  int queued = 0;
  if (!socket || socket->Handle() < 0 || ioctl(socket->Handle(), SIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

// Whether a transfer failed because its data connection broke (the server may have ended it on
// purpose, in which case its final reply says why).
bool DataConnectionBroke(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ECvFTPSUnacceptedReplyError&) {
    return false;
  } catch (const ECvFTPSError& e) {
    // The data connection's own failures (kDataTransferError) are the ones raised in the socket
    // layer; the client tags no other.
    return e.Layer == TKvErrorLayer::elSocket;
  } catch (...) {
    return false;
  }
}

// Runs f, dropping every non-critical error.
template <class F>
void IgnoringErrors(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

// The server's reply as one line for a message: line ends become "; ", control bytes are dropped.
std::string ReplyForMessage(const std::string& reply) {
  std::string out;
  for (char c : reply) {
    if (c == '\n') {
      if (!out.empty()) out += "; ";
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out += c;
    }
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace

void TCvSimpleFTPSClient::ThrowTransferReply(int code) const {
  throw ECvFTPSUnacceptedReplyError(std::string(cvftpmsg::kUnacceptedReply) + ": " + ReplyForMessage(FLastReply), code);
}

void TCvSimpleFTPSClient::ThrowShortTransfer(const char* what, std::int64_t got, std::int64_t expected) const {
  throw ECvFTPSError(std::string(what) + ": " + std::to_string(got) + " of " + std::to_string(expected) +
                         " bytes (server: " + ReplyForMessage(FLastReply) + ")",
                     cvftpmsg::kShortTransferCode);
}

// A transfer command that fails before its data moves: a final reply that follows an accepted
// preliminary one is read, the compressor is ended, and a refusal names the server's reason
// ("550 f: Permission denied").
void TCvSimpleFTPSClient::StartTransfer(const std::string& Command) {
  try {
    SendDataCmd(Command, kPreliminary);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (PassiveMode && FPendingReply != 0 && Accepts(kPreliminary, FPendingReply))
      IgnoringErrors([this] { ReadReply(true); });
    IgnoringErrors([this] { EndModeZ(); });
    if (const auto* refusal = dynamic_cast<const ECvFTPSUnacceptedReplyError*>(&e))
      ThrowTransferReply(refusal->ErrorCode);
    throw;
  }
}

int TCvSimpleFTPSClient::AcceptTransferConnection() {
  if (PassiveMode) return 0;
  AcceptActiveDataConnection();
  return std::exchange(FPendingReply, 0);  // a reply taken while waiting for the server's connection
}

void TCvSimpleFTPSClient::Progress(std::int64_t total, std::int64_t current) {
  if (!OnProgress) return;
  bool cancel = false;
  OnProgress(*this, total, current, cancel);
  if (cancel) throw ECvOperationCancelledError(cvftpmsg::kCancelled, 0);
}

// Looks for the transfer's final reply without blocking; one other than 226/250 fails the transfer.
bool TCvSimpleFTPSClient::PollFinal(int& final) {
  if (final != 0) return true;
  int code = ReadReply(false);
  if (code == 0) return false;
  final = code;
  if (!Accepts(kTransferDone, code)) ThrowTransferReply(code);
  return true;
}

void TCvSimpleFTPSClient::KeepAlive(int& final, std::int64_t remaining, std::int64_t& clockMs) {
  if (TransferKeepAliveInterval < 1 || final != 0 || remaining == 0) return;
  if (CvNowMs() - clockMs <= TransferKeepAliveInterval) return;
  int code = SendCmd("NOOP", {});
  if (code != 200) {
    // The transfer's final reply came before the NOOP's; the NOOP's own reply follows it.
    final = code;
    ReadReply(true);
  }
  clockMs = CvNowMs();
}

void TCvSimpleFTPSClient::RetrieveLines(const std::string& Command, bool DeliverToEvents,
                                        std::vector<std::string>* List) {
  PrepareDataChannel(false);
  FPlain.clear();
  FPendingReply = 0;
  try {
    SendDataCmd(Command, kPreliminary);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (PassiveMode && FPendingReply != 0 && Accepts(kPreliminary, FPendingReply))
      IgnoringErrors([this] { ReadReply(true); });
    throw;
  }
  try {
    if (!PassiveMode) AcceptActiveDataConnection();
    std::string text;
    std::string bytes;
    for (bool terminated = true; terminated;) {
      terminated = ReadDataLine(text, bytes);
      if (!terminated && bytes.empty()) break;  // the unterminated last line is an entry too
      if (DeliverToEvents) {
        if (OnTextDataLine) OnTextDataLine(*this, bytes);
        if (OnTextDataLineAsString) OnTextDataLineAsString(*this, text);
      } else if (List) {
        List->push_back(text);
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A broken listing still ends with the server's final reply, checked below.
  }
  // The listing has been read whole; a server that already closed its side may refuse the
  // compressor's end, which must not fail the listing.
  IgnoringErrors([this] { EndModeZ(); });
  CloseDataConnection();
  const char typeSet = std::exchange(FTypeSet, 0);  // known again only when the listing ends well
  int final = FPendingReply != 0 ? FPendingReply : ReadReply(true);
  FPendingReply = 0;
  if (!Accepts(kTransferDone, final)) {
    ForgetFolders();
    throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, final);
  }
  FTypeSet = typeSet;
}

void TCvSimpleFTPSClient::Receive(const std::string& Filename, std::ostream& Stream, std::int64_t StartPos,
                                  std::int64_t EndPos) {
  ReceiveFile(Filename, Stream, StartPos, EndPos, TSizeAnswer{});
}

void TCvSimpleFTPSClient::ReceiveFile(const std::string& Filename, std::ostream& Stream, std::int64_t StartPos,
                                      std::int64_t EndPos, const TSizeAnswer& Known) {
  FPlain.clear();
  PrepareDataChannel(TransferType == ttBinary);
  std::int64_t start = StartPos < 1 ? 0 : StartPos;
  std::int64_t size = -1;
  std::int64_t remaining;
  // A size from the caller's listing is a floor, not a bound: the data is read to its end (the file
  // may have grown since), and a download that ends short of it has failed.
  const std::int64_t listed = Known.Listed && TransferType == ttBinary ? Known.Size : -1;
  if (Known.Listed && (EndPos < 1 || EndPos < start)) {
    remaining = -1;
  } else if (EndPos < 1 || EndPos < start) {
    // The caller's SIZE of this very file, sent in this transfer, is the answer a second one would get.
    if (Known.Asked && FFeatures.ExtSIZESupported && UseSIZECmd) {
      size = Known.Size;
    } else if (FFeatures.ExtSIZESupported && UseSIZECmd) {
      if (SendCmd("SIZE " + Param(Filename), {200, 213, 500, 501, 550}) == 213)
        size = cvftp::ParseSizeReply(FLastReply);
    }
    remaining = size > 0 ? size - start : -1;
  } else {
    remaining = EndPos - start;
  }
  if (StartPos > 0) SendCmd("REST " + std::to_string(StartPos), {350});
  const std::int64_t total = remaining;
  StartTransfer("RETR " + Param(Filename));

  int final = 0;
  std::exception_ptr failure;
  std::int64_t short_ = -1;  // bytes of a download that ended short of its listed size
  try {
    final = AcceptTransferConnection();
    std::int64_t clock = CvNowMs();
    std::int64_t received = 0;
    const std::int64_t bufferSize = FBufferSize;
    if (TransferType == ttBinary) {
      std::string block;
      for (;;) {
        std::int64_t blockSize = (remaining < 0 || remaining > bufferSize) ? bufferSize : remaining;
        if (blockSize == 0) break;  // everything expected has arrived; extra bytes are not read
        ReadDataBlock(static_cast<std::size_t>(blockSize), block);
        if (block.empty()) break;
        Stream.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!Stream) throw ECvFTPSError("Cannot write to the local stream", 0);
        if (OnBinaryData) OnBinaryData(*this, block);
        auto length = static_cast<std::int64_t>(block.size());
        if (remaining == -1) {
          received += length;
          Progress(size > 0 ? size : listed > 0 ? listed : 0, received);
        } else {
          Progress(total, total - remaining);
        }
        if (remaining > 0) remaining -= length;
        PollFinal(final);
        KeepAlive(final, remaining, clock);
      }
    } else {
      std::string text;
      std::string bytes;
      for (;;) {
        bool terminated = ReadDataLine(text, bytes);
        if (!terminated && bytes.empty()) break;
        Stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (terminated) Stream << LocalNewLineConvention;
        if (!Stream) throw ECvFTPSError("Cannot write to the local stream", 0);
        if (OnTextDataLine) OnTextDataLine(*this, bytes);
        if (OnTextDataLineAsString) OnTextDataLineAsString(*this, text);
        received += static_cast<std::int64_t>(bytes.size());
        Progress(total, received);
        if (!terminated) break;
        PollFinal(final);
        KeepAlive(final, remaining, clock);
      }
    }
    Progress(total, total);
    if (listed > start && received < listed - start) short_ = received;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (final == 0) final = std::exchange(FPendingReply, 0);  // e.g. the refusal of an active connection
  // The type is known again only when the transfer ends well: after a failure, a cancel or an
  // abort the server's state is not assumed.
  const char typeSet = std::exchange(FTypeSet, 0);

  // The data connection is never left open and the final reply is always consumed. The server may
  // have closed the download connection already, so a refused compressor end is no failure.
  IgnoringErrors([this] { EndModeZ(); });
  bool closeNotify = FDataCloseNotify;
  // Left while the server still sends: cancelled, failed locally, or a range short of the file's end.
  const bool ranged = EndPos >= 1 && EndPos >= start;
  bool aborSent = false;
  if (final == 0 && (failure || ranged) && FData && FData->Connected() && !FDataEOF && !FDataError)
    aborSent = AbortDownload();
  else IgnoringErrors([this] { CloseDataConnection(); });
  if (final == 0) {
    try {
      final = ReadReply(true);
    } catch (const ECvFTPSError& e) {
      if (failure) std::rethrow_exception(failure);
      if (e.ErrorCode == 0 && closeNotify)
        throw ECvFTPSError(cvftpmsg::kServerStoppedResponding, cvftpmsg::kStoppedRespondingCode);
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      if (failure) std::rethrow_exception(failure);
      throw;
    }
  }
  if (aborSent) {
    // ABOR's own reply (226 or 225, whether or not the transfer was still running).
    try {
      ReadReply(true);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      if (failure) std::rethrow_exception(failure);
      throw;
    }
  }
  if (failure) {
    ForgetFolders();
    // The server ending the data connection on purpose says why in its reply.
    if (!aborSent && !Accepts(kTransferDone, final) && DataConnectionBroke(failure)) ThrowTransferReply(final);
    std::rethrow_exception(failure);
  }
  // A range left early was aborted by us: the server's reply to that abort (426, 451) is expected.
  const bool abortedRange = ranged && aborSent && remaining == 0;
  if (!Accepts(kTransferDone, final) && !abortedRange) {
    ForgetFolders();
    ThrowTransferReply(final);
  }
  if (!aborSent) FTypeSet = typeSet;
  if (short_ >= 0) ThrowShortTransfer(cvftpmsg::kShortDownload, short_, listed - start);
  // A data connection that ends early looks like the end of the file; the size known beforehand
  // (SIZE, or the range asked for) tells them apart. Text mode changes line ends, so only binary.
  if (TransferType == ttBinary && total > 0 && remaining > 0)
    ThrowShortTransfer(cvftpmsg::kShortDownload, total - remaining, total);
}

void TCvSimpleFTPSClient::Send(std::istream& Stream, const std::string& FileName, std::int64_t StartPos,
                               std::int64_t EndPos, bool Append, std::int64_t RestartFrom) {
  if (RestartFrom > 0) SendCmd("REST " + std::to_string(RestartFrom), {350});
  std::string command = FileName.empty() ? std::string("STOU")
                        : Append         ? "APPE " + Param(FileName)
                                         : "STOR " + Param(FileName);
  std::int64_t start = StartPos > 0 ? StartPos : 0;
  Stream.clear();
  std::int64_t size = -1;
  if (Stream.seekg(0, std::ios::end)) size = static_cast<std::int64_t>(Stream.tellg());
  Stream.clear();
  Stream.seekg(start, std::ios::beg);
  std::int64_t end = EndPos;
  if (size >= 0 && (EndPos < start || EndPos > size || EndPos == 0)) end = size - 1;
  if (size == -1 && EndPos >= 0 && EndPos < start) end = -1;

  PrepareDataChannel(TransferType == ttBinary);
  const std::int64_t total = end < 0 ? -1 : end - start + 1;
  std::int64_t remaining = total;
  StartTransfer(command);

  int final = 0;
  std::exception_ptr failure;
  try {
    final = AcceptTransferConnection();
    std::int64_t clock = CvNowMs();
    std::string block;
    for (;;) {
      std::int64_t blockSize;
      if (total < 0) {
        blockSize = FBufferSize;
      } else {
        if (remaining <= 0) break;
        blockSize = std::min<std::int64_t>(FBufferSize, remaining);
      }
      block.resize(static_cast<std::size_t>(blockSize));
      Stream.read(block.data(), static_cast<std::streamsize>(blockSize));
      block.resize(static_cast<std::size_t>(Stream.gcount()));
      if (block.empty()) break;
      WriteData(ModeZOn() ? FDeflater.Compress(block) : block);
      PollFinal(final);
      Progress(total, total - remaining);
      if (total >= 0) remaining -= static_cast<std::int64_t>(block.size());
      KeepAlive(final, remaining, clock);
    }
    Progress(total, total);
    EndModeZ();
    // A server may still be reading what the socket buffers hold (ProFTPD's mod_deflate takes one
    // 16 KiB read per 200 ms), and its final reply only follows that. Waiting here while it makes
    // progress keeps the reply wait from timing out on an upload that is still moving; only
    // TransferTimeout without progress, or a reply on the control connection, ends the wait.
    // The pause between looks starts short and grows to 10 ms for a slow reader.
    std::int64_t lastProgress = CvNowMs();
    std::chrono::microseconds pause{100};
    for (int queued = UnacknowledgedBytes(FData.get()); queued > kCloseAtOnceBytes && final == 0;) {
      if (ControlReadable()) {
        PollFinal(final);
        break;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
      int now = UnacknowledgedBytes(FData.get());
      if (now < queued) lastProgress = CvNowMs();
      else if (TransferTimeout > 0 && CvNowMs() - lastProgress >= TransferTimeout) break;
      queued = now;
    }
    // Closing the data connection is the end-of-file signal to the server.
    CloseDataConnection();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
    if (final == 0) final = std::exchange(FPendingReply, 0);
    IgnoringErrors([this] { EndModeZ(); });
    IgnoringErrors([this] { CloseDataConnection(); });
  }
  // The type is known again only when the upload ends well.
  const char typeSet = std::exchange(FTypeSet, 0);
  if (final == 0) {
    if (failure) IgnoringErrors([this, &final] { final = ReadReply(true); });
    else final = ReadReply(true);
  }
  if (failure) {
    ForgetFolders();
    // A server that refuses the upload after the data connection opened (disk full, a size
    // limit, a refused file) closes the connection under the client: its reply is the reason.
    if (final != 0 && !Accepts(kTransferDone, final) && DataConnectionBroke(failure)) ThrowTransferReply(final);
    std::rethrow_exception(failure);
  }
  if (!Accepts(kTransferDone, final)) {
    ForgetFolders();
    ThrowTransferReply(final);
  }
  FTypeSet = typeSet;
  // A 226 does not prove that every byte arrived (a connection cut on the way looks like the end
  // of the file to the server): where the server tells sizes, the stored file must have the size
  // this upload makes. Appends leave the resulting size to the server, so they are not checked.
  if (TransferType == ttBinary && total >= 0 && !FileName.empty() && !Append && FFeatures.ExtSIZESupported &&
      UseSIZECmd) {
    const std::string finalReply = FLastReply;
    const std::int64_t expected = (RestartFrom > 0 ? RestartFrom : 0) + total;
    std::int64_t stored = -1;
    if (SendCmd("SIZE " + Param(FileName), {200, 213, 500, 501, 502, 550}) == 213)
      stored = cvftp::ParseSizeReply(FLastReply);
    if (stored >= 0 && stored != expected) {
      ForgetFolders();
      FLastReply = finalReply;
      ThrowShortTransfer(cvftpmsg::kShortUpload, stored, expected);
    }
  }
}
