/*
 * Runs an SFTP client over a TCvSftpChannel. It frames requests with increasing ids and records
 * each one by id. It cuts replies out of an input buffer and dispatches them by type and state to
 * handlers that report through the On* callbacks. SetChannel attaches the engine. In async mode
 * ChannelOpened starts it; in sync mode the owner calls Open. Start sends INIT, and HandleVersion
 * negotiates the version and moves the engine to the open state. In synchronous mode each call
 * waits in WaitFor, pumping the channel until a handler calls CompleteWait, and the *Sync wrappers
 * turn FLastSyncError/FLastSyncComment into exceptions. Registered transfer hooks claim READ,
 * WRITE and REMOVE replies, and CloseEngine terminates them.
 */
#include "sftp/CvSftpClient.h"

#include <algorithm>
#include <thread>

namespace {

using P = TKvSftpEngineState;
namespace Pk = SftpPacket;

// A frame length of 8388352 (0x7FFF00) or more is refused before anything is buffered for it.
constexpr std::uint32_t kMaxFrameLength = 8388352;

// For example, a state whose value is 3 gives the mask 8; every state value must be below 32 to
// fit the 32-bit masks.
constexpr std::uint32_t StateBit(P s) { return 1u << static_cast<unsigned>(s); }

// A length-prefixed SFTP string, used as the body for path-only requests and as the start of
// longer bodies.
TKvBytes StringBody(const std::string& s) {
  TKvBytes b;
  TCvSftpWriter(b).String(s);
  return b;
}

// A handle goes on the wire with the same string encoding as a path.
TKvBytes HandleBody(const TKvBytes& h) {
  TKvBytes b;
  TCvSftpWriter(b).String(h);
  return b;
}

void Append(TKvBytes& to, const TKvBytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// Which reply types are legal in which states; a known type outside its states is an invalid
// packet, an unknown type is dropped.
struct TCvSftpClient::TDispatchEntry {
  // The reply packet type that this entry matches.
  std::uint8_t Type;
  // A bit mask of StateBit values for the states in which this reply type is accepted.
  std::uint32_t LegalStates;
  void (TCvSftpClient::*Handler)(TCvSftpReader&);
};

// VERSION is legal only while awaiting it. STATUS and EXTENDED_REPLY are also legal during
// negotiation, because the internal extension requests sent from HandleVersion are answered then.
// Every other reply needs the open state.
const TCvSftpClient::TDispatchEntry TCvSftpClient::kDispatch[] = {
    {Pk::Version, StateBit(P::esAwaitVersion), &TCvSftpClient::HandleVersion},
    {Pk::Status, StateBit(P::esNegotiating) | StateBit(P::esOpen), &TCvSftpClient::HandleStatus},
    {Pk::Handle, StateBit(P::esOpen), &TCvSftpClient::HandleHandle},
    {Pk::Data, StateBit(P::esOpen), &TCvSftpClient::HandleData},
    {Pk::Name, StateBit(P::esOpen), &TCvSftpClient::HandleName},
    {Pk::Attrs, StateBit(P::esOpen), &TCvSftpClient::HandleAttrs},
    {Pk::ExtendedReply, StateBit(P::esNegotiating) | StateBit(P::esOpen), &TCvSftpClient::HandleExtendedReply},
};

TCvSftpClient::TCvSftpClient() = default;

TCvSftpClient::~TCvSftpClient() {
  // Detaches so that the channel cannot call into a destroyed engine.
  if (FChannel) FChannel->SetEvents(nullptr);
}

// --- attachment ------------------------------------------------------------------------------

void TCvSftpClient::SetChannel(TCvSftpChannel* channel) {
  // Switching channels drops the old one's events and resets the engine to detached. A channel
  // that is already open is treated as if its opened event had just arrived.
  if (FChannel) FChannel->SetEvents(nullptr);
  FChannel = channel;
  FActive = false;
  SetState(P::esDetached);
  if (FChannel) {
    FChannel->SetEvents(this);
    if (FChannel->IsOpen()) ChannelOpened();
  }
}

void TCvSftpClient::Close() {
  // Does nothing when already closed or detached. Otherwise the engine ends with code 0, so
  // OnError does not fire, and the channel is closed as well.
  if (FState == P::esClosed || FState == P::esDetached) return;
  CloseEngine(0, {}, true);
}

void TCvSftpClient::SetState(TKvSftpEngineState s) { FState = s; }

// --- settings --------------------------------------------------------------------------------

void TCvSftpClient::SetSftpBufferSize(int value) {
  // Ignores an unchanged value, any change while active, and sizes below 65536; a valid value also
  // pre-reserves the input buffer.
  if (value == FSftpBufferSize || Active() || value < 65536) return;
  FSftpBufferSize = value;
  FInBuffer.reserve(static_cast<std::size_t>(value));
}

void TCvSftpClient::SetRemoteCharset(const std::string& value) {
  // An empty name removes the explicit charset, so ToWire and FromWire fall back to UTF-8 or to
  // the system narrow charset.
  if (value.empty()) {
    FRemoteEncodingToLocal.reset();
    FRemoteEncodingFromLocal.reset();
    FRemoteCharset.clear();
    return;
  }
  // Both converters are built before anything is assigned, so an unknown charset throws from the
  // constructor and leaves the previous setting in force.
  auto to = std::make_unique<TCvCharsetConverter>(value, "UTF-8");
  auto from = std::make_unique<TCvCharsetConverter>("UTF-8", value);
  FRemoteEncodingToLocal = std::move(to);
  FRemoteEncodingFromLocal = std::move(from);
  FRemoteCharset = value;
}

void TCvSftpClient::SetNewLineConvention(const std::string& value) {
  // Stored only while the negotiated version is 3 or lower (0 before any VERSION). Start later
  // resets the value and HandleVersion may replace it.
  if (FSFTPVersion <= 3) FNewLineConvention = value;
}

const TCvSftpExtension* TCvSftpClient::SFTPExt(int index) const {
  // Out-of-range indexes, negative ones included, give nullptr instead of throwing.
  return index >= 0 && index < SFTPExtCount() ? FSFTPExt[static_cast<std::size_t>(index)].get() : nullptr;
}

// A linear search over the handles opened in text mode; it returns nullptr when the handle is not
// one of them.
const TKvSftpTextHandleInfo* TCvSftpClient::FindTextHandle(const TKvBytes& handle) const {
  for (const auto& t : FTextHandles)
    if (t.Handle == handle) return &t;
  return nullptr;
}

// --- names -----------------------------------------------------------------------------------

std::string TCvSftpClient::ToWire(const std::string& name) {
  // Order of choice: an explicit remote charset first, then UTF-8 passed through when the
  // connection uses it, then the system narrow charset. An empty name returns empty without any
  // conversion.
  if (name.empty()) return {};
  if (FRemoteEncodingFromLocal) return FRemoteEncodingFromLocal->Convert(name);
  if (FConnUseUTF8) return name;
  // Both narrow converters are created together the first time either direction needs one.
  if (!FNarrowFromLocal) {
    std::string narrow = SftpSystemNarrowCharset();
    FNarrowFromLocal = std::make_unique<TCvCharsetConverter>("UTF-8", narrow);
    FNarrowToLocal = std::make_unique<TCvCharsetConverter>(narrow, "UTF-8");
  }
  return FNarrowFromLocal->Convert(name);
}

std::string TCvSftpClient::FromWire(const std::string& bytes) {
  if (bytes.empty()) return {};
  // Mirrors ToWire, so the charset names are chosen the same way in both directions.
  if (FRemoteEncodingToLocal) return FRemoteEncodingToLocal->Convert(bytes);
  if (FConnUseUTF8) return bytes;
  if (!FNarrowToLocal) {
    std::string narrow = SftpSystemNarrowCharset();
    FNarrowFromLocal = std::make_unique<TCvCharsetConverter>("UTF-8", narrow);
    FNarrowToLocal = std::make_unique<TCvCharsetConverter>(narrow, "UTF-8");
  }
  return FNarrowToLocal->Convert(bytes);
}

// --- reporting and waiting -------------------------------------------------------------------

bool TCvSftpClient::WaitTouchable() const {
  // Pipelined reads and writes finish through their transfer manager, not through each status.
  return FSyncRequest != TCvSftpOperation::soRead && FSyncRequest != TCvSftpOperation::soWrite;
}

// The callback always fires. The sync result is set and the wait completed only when touchWait is
// set and the pending wait is not a pipelined READ or WRITE.
void TCvSftpClient::ReportError(int code, const std::string& message, bool touchWait) {
  if (OnError) OnError(code, message);
  if (SynchronousMode && touchWait && WaitTouchable()) {
    FLastSyncError = code;
    FLastSyncComment = message;
    CompleteWait();
  }
}

void TCvSftpClient::ReportSuccess(const std::string& message, bool touchWait) {
  if (OnSuccess) OnSuccess(message);
  if (SynchronousMode && touchWait && WaitTouchable()) {
    FLastSyncError = 0;
    FLastSyncComment = message;
    CompleteWait();
  }
}

bool TCvSftpClient::DefaultLoop() {
  // Returns false once the wait is complete or there is no channel, which makes WaitFor stop;
  // otherwise it returns whatever Pump returns.
  if (FSyncRequestComplete == FSyncRequest) return false;
  if (!FChannel) return false;
  return FChannel->Pump();
}

void TCvSftpClient::WaitFor(TCvSftpOperation operation) {
  // A wait started inside a reply handler nests inside the one that is pumping; the outer wait
  // is restored afterwards (and completed when the connection ended meanwhile).
  const TCvSftpOperation outerRequest = FSyncRequest;
  const TCvSftpOperation outerComplete = FSyncRequestComplete;
  // Its destructor puts back the outer wait even when the loop throws, for example when the
  // channel times out.
  struct Restore {
    TCvSftpClient& c;
    TCvSftpOperation req, done;
    ~Restore() {
      c.FSyncRequest = req;
      c.FSyncRequestComplete = done;
      // If the connection closed during the inner wait, the outer wait is completed as well, so it
      // does not go on pumping a dead channel.
      if (req != TCvSftpOperation::soNone && c.FState == P::esClosed) c.CompleteWait();
    }
  } restore{*this, outerRequest, outerComplete};
  FSyncRequest = operation;
  FSyncRequestComplete = TCvSftpOperation::soNone;
  // Ends when a handler completes this wait, or when the loop reports that nothing more can
  // arrive. In the second case the result is whatever was last stored, for instance by
  // CloseEngine.
  while (FSyncRequestComplete != FSyncRequest) {
    bool more = MessageLoop ? MessageLoop() : DefaultLoop();
    if (!more) break;
    // Yields between passes, so a pump that returns at once does not hog the CPU.
    std::this_thread::yield();
  }
}

template <typename F>
void TCvSftpClient::SyncCall(F&& asyncForm) {
  // The Sync forms work only in synchronous mode. The result is cleared first, so any failure
  // thrown comes from this call.
  if (!SynchronousMode) throw ECvSFTPError(SftpError::NotSynchronous, SftpError::NotSynchronousText);
  FLastSyncError = 0;
  FLastSyncComment.clear();
  if (!asyncForm()) throw ECvSFTPError(FLastSyncError, FLastSyncComment);
}

// --- sending ---------------------------------------------------------------------------------

std::optional<std::uint32_t> TCvSftpClient::SendPacket(std::uint8_t type, const TKvBytes& body,
                                                       const std::string& extType, TKvSftpFileOpenModes modes,
                                                       const std::uint8_t* extra, std::size_t extraSize) {
  // Without a channel nothing is sent, no record is made and no id is used.
  if (!FChannel) return std::nullopt;
  const std::uint32_t id = FCurrentID;
  TKvBytes out;
  out.reserve(9 + body.size());
  TCvSftpWriter w(out);
  // INIT is the only packet without an id. For example, a 10-byte body with no extra gives a
  // payload of 14, a length field of 15 and 19 bytes on the wire.
  const bool hasId = type != Pk::Init;
  const std::size_t payload = (hasId ? 4 : 0) + body.size() + extraSize;
  w.UInt32(static_cast<std::uint32_t>(payload + 1));
  w.Byte(type);
  if (hasId) w.UInt32(id);
  w.Raw(body.data(), body.size());
  // The record is stored before sending so that a reply can always find it. Because Start resets
  // the counter, INIT is recorded under id 0.
  FRequests[id] = TKvSftpRequestInfo{id, type, extType, modes};
  ++FCurrentID;
  // Header and WRITE data leave in one socket write.
  FChannel->Hold();
  bool held = true;
  try {
    FChannel->Send(out.data(), out.size());
    if (extraSize > 0) FChannel->Send(extra, extraSize);  // WRITE data straight from the caller
    held = false;
    FChannel->Release();
  } catch (const ECorvaneError& e) {
    // A failed Send still gets its Release, so Hold and Release stay paired; a second failure
    // during that Release is ignored.
    if (held) {
      try {
        FChannel->Release();
      } catch (const ECorvaneError&) {
      }
    }
    // The transfer's error names the cause (a lost connection, a time-out), not only the tunnel.
    CloseEngine(SftpError::TunnelError, std::string(SftpError::TunnelErrorText) + ": " + e.what(), false);
    // The engine is closed without closing the channel. The caller sees nullopt; in sync mode
    // CloseEngine has already stored the error.
    return std::nullopt;
  }
  return id;
}

bool TCvSftpClient::Request(TCvSftpOperation wait, std::uint8_t type, const TKvBytes& body, const std::string& extType,
                            TKvSftpFileOpenModes modes, bool eofIsSuccess) {
  // In sync mode ReportError also sets the result and completes any wait that is pending.
  if (!Active()) {
    ReportError(SftpError::NotConnected, SftpError::NotConnectedText);
    return false;
  }
  // The result is cleared before sending, so the value read after the wait belongs to this
  // request.
  if (SynchronousMode) {
    FLastSyncError = 0;
    FLastSyncComment.clear();
  }
  // A failed send has already closed the engine and stored its error.
  if (!SendPacket(type, body, extType, modes)) {
    return false;
  }
  if (!SynchronousMode) return true;
  WaitFor(wait);
  // EOF counts as success only for callers that ask for it, which here are the extension commands.
  return FLastSyncError == 0 || (eofIsSuccess && FLastSyncError == SSH_FX_EOF);
}

// With auto-adjust on, each version range gets a fixed flag set. Otherwise the caller's requested
// attributes are converted to flags and masked to the ones that version allows.
std::uint32_t TCvSftpClient::StatFlags() const {
  const auto& p = FExtendedProperties;
  if (p.FAutoAdjustRequestAttributes) return FSFTPVersion >= 6 ? 0x83FD : FSFTPVersion == 5 ? 0x3FD : 0x1FD;
  const std::uint32_t mask = FSFTPVersion >= 6 ? 0x8000FFFDu : FSFTPVersion == 5 ? 0x800003FDu : 0x800001FDu;
  return SftpAttributesToRequestFlags(p.FRequestAttributes) & mask;
}

TKvBytes TCvSftpClient::StatBody(TKvBytes pathOrHandle) const {
  // Version 4 and later append the attribute flags after the path or handle; version 3 sends the
  // path or handle alone.
  if (FSFTPVersion >= 4) TCvSftpWriter(pathOrHandle).UInt32(StatFlags());
  return pathOrHandle;
}

// Builds an OPEN body: the file name, then the mode words the negotiated version expects, then the
// attributes.
TKvBytes TCvSftpClient::OpenBody(const std::string& filename, TKvSftpFileOpenModes m, TKvSftpFileOpenAccess access,
                                 const TCvSftpFileAttributes* attributes) {
  TKvBytes b;
  TCvSftpWriter w(b);
  w.String(ToWire(filename));
  // Before version 5 a single pflags word is sent. Truncate and exclusive count only together with
  // create, open-or-create sets the create bit too, and the text bit exists only in version 4.
  if (FSFTPVersion < 5) {
    std::uint32_t pflags = 0;
    if (m.Contains(fmRead)) pflags |= 0x1;
    if (m.Contains(fmWrite)) pflags |= 0x2;
    if (m.Contains(fmAppend)) pflags |= 0x4;
    if (m.Contains(fmCreate)) {
      pflags |= 0x8;
      if (m.Contains(fmTruncate)) pflags |= 0x10;
      if (m.Contains(fmExcl)) pflags |= 0x20;
    }
    if (m.Contains(fmOpenOrCreate)) pflags |= 0x8;
    if (FSFTPVersion == 4 && m.Contains(fmText)) pflags |= 0x40;
    w.UInt32(pflags);
  } else {
    // Version 5 and later send a desired-access word, either built from the modes or taken as
    // configured, followed by a flags word.
    std::uint32_t desired = 0;
    if (FExtendedProperties.FAutoAdjustDesiredAccess) {
      if (m.Contains(fmRead)) desired |= 0x1;
      if (m.Contains(fmWrite)) desired |= 0x2;
      if (m.Contains(fmAppend)) desired |= 0x4;
    } else {
      desired = FExtendedProperties.FDesiredAccess;
    }
    const bool trunc = m.Contains(fmTruncate);
    std::uint32_t flags;
    // The disposition goes in the low bits: open-or-create gives 3, or 1 with truncate; create
    // gives 0, or 1 with truncate; a plain open gives 2, or 4 with truncate.
    if (m.Contains(fmOpenOrCreate)) flags = trunc ? 1 : 3;
    else if (m.Contains(fmCreate)) flags = trunc ? 1 : 0;
    else flags = trunc ? 4 : 2;
    if (m.Contains(fmAppend)) flags |= 0x8;
    if (m.Contains(fmAppendAtomic)) flags |= 0x10;
    if (m.Contains(fmText)) flags |= 0x20;
    if (access.Contains(faReadLock)) flags |= 0x40;
    if (access.Contains(faWriteLock)) flags |= 0x80;
    if (access.Contains(faDeleteLock)) flags |= 0x100;
    if (FSFTPVersion >= 6) {
      if (access.Contains(faBlockAdvisory)) flags |= 0x200;
      if (m.Contains(fmNoFollow)) flags |= 0x400;
      if (m.Contains(fmDeleteOnClose)) flags |= 0x800;
    }
    w.UInt32(desired);
    w.UInt32(flags);
  }
  TCvSftpFileAttributes attrs;
  if (attributes) attributes->CopyTo(&attrs);
  // The attributes are copied so the caller's object is untouched, and the file type is always set
  // to a regular file.
  attrs.SetFileType(ftFile);
  Append(b, attrs.SaveToBuffer(static_cast<int>(FSFTPVersion)));
  return b;
}

// --- channel events --------------------------------------------------------------------------

void TCvSftpClient::ChannelOpened() {
  SetState(P::esChannelOpen);
  // In sync mode the owner only learns that the channel is up and starts the engine itself through
  // Open. In async mode INIT goes out at once.
  if (SynchronousMode) {
    // The owner learns that the channel is up, then calls Open itself.
    FActive = true;
    if (OnOpenConnection) OnOpenConnection();
  } else {
    Start();
  }
}

void TCvSftpClient::ChannelData(const std::uint8_t* data, std::size_t size) {
  if (FState == P::esClosed || FState == P::esDetached) return;
  // Consumed bytes leave the front in one move, not one per packet.
  if (FInPos > 0 && (FInPos == FInBuffer.size() || FInPos >= FInBuffer.size() / 2)) {
    FInBuffer.erase(FInBuffer.begin(), FInBuffer.begin() + static_cast<std::ptrdiff_t>(FInPos));
    FInPos = 0;
  }
  FInBuffer.insert(FInBuffer.end(), data, data + size);
  ProcessInput();
}

void TCvSftpClient::ChannelExtendedData(const std::uint8_t*, std::size_t) {
  // stderr is not protocol data; it only prompts another look at the input.
  if (FState == P::esClosed || FState == P::esDetached) return;
  // Does nothing with the bytes themselves; it only lets a frame that is already complete be
  // dispatched.
  ProcessInput();
}

void TCvSftpClient::ChannelClosed() {
  // A close by the peer is an error (ConnectionClosed). A tunnel shutdown without error uses code
  // 0, so OnError does not fire for it.
  CloseEngine(SftpError::ConnectionClosed, SftpError::ConnectionClosedText, false);
}

void TCvSftpClient::ChannelTunnelClosed() { CloseEngine(0, {}, false); }

void TCvSftpClient::ChannelWritable() {
  if (FState != P::esOpen) return;
  // The list is copied because a hook may remove itself during Writable.
  for (auto* t : std::vector<TCvSftpTransferHook*>(FTransfers)) t->Writable();
}

void TCvSftpClient::ChannelError(int code) {
  // A time-out of the connection under the channel is named as such.
  CloseEngine(SftpError::TunnelError,
              code == 10060 ? std::string(SftpError::TunnelErrorText) + ": Connection timeout (error code is 10060)"
                            : std::string(SftpError::TunnelErrorText),
              false);
}

// --- lifecycle -------------------------------------------------------------------------------

bool TCvSftpClient::Open() {
  // FActive is true here only after the sync branch of ChannelOpened or after an earlier VERSION.
  if (!Active()) {
    ReportError(SftpError::NotConnected, SftpError::NotConnectedText);
    return false;
  }
  return Start();
}

void TCvSftpClient::OpenSync() {
  SyncCall([&] {
    bool ok = Open();
    // EOF counts as success, the same as in Start's own result.
    return ok || FLastSyncError == SSH_FX_EOF;
  });
}

bool TCvSftpClient::Start() {
  // Clears every piece of per-connection state, so a channel opened again does not inherit ids,
  // extensions, handles or server flags.
  FInBuffer.clear();
  FInPos = 0;
  FInBuffer.reserve(static_cast<std::size_t>(FSftpBufferSize));
  FRequests.clear();
  FSFTPExt.clear();
  FServerExtensions.clear();
  FTextHandles.clear();
  FTransfers.clear();
  FCurrentID = 0;
  FSelectedVersion = TKvSftpVersion::kvSFTP0;
  FOpenSSHServer = FFSecureServer = FWSFTPServer5OrHigher = FSSHDServer = FWinSSHDServer = FTitanMFTServer =
      FModSftpServer = FChaseHPServer = false;
  FLastReadCount = 0;
  FLastSyncError = 0;
  FLastSyncComment.clear();
  FNewLineConvention = "\r\n";
  // The UTF-8 choice restarts from the UseUTF8 setting; HandleVersion may then turn it off.
  FConnUseUTF8 = UseUTF8;
  FSFTPVersion = 0;
  FExtendedProperties.ResetNegotiated();
  SetState(P::esAwaitVersion);

  // INIT offers the highest of 6, 5 and 4 that is accepted, else 3.
  std::uint32_t offer = 3;
  // For example, with Versions holding 3 and 5, the INIT offers 5.
  for (std::uint32_t v : {6u, 5u, 4u})
    if (Versions.Contains(static_cast<TKvSftpVersion>(v))) {
      offer = v;
      break;
    }
  TKvBytes body;
  TCvSftpWriter(body).UInt32(offer);
  // A failed send has already closed the engine.
  if (!SendPacket(Pk::Init, body)) return false;
  if (!SynchronousMode) return true;
  // The wait is completed by HandleVersion, or by CloseEngine when the server refuses or the
  // connection drops.
  WaitFor(TCvSftpOperation::soVersion);
  return FLastSyncError == 0 || FLastSyncError == SSH_FX_EOF;
}

// A protocol failure always closes the channel as well.
void TCvSftpClient::FailProtocol(int code, const char* message) { CloseEngine(code, message, true); }

void TCvSftpClient::CloseEngine(int code, const std::string& message, bool closeChannel) {
  // A second call does nothing, so the several paths that can end a connection report only once.
  if (FState == P::esClosed || FState == P::esDetached) return;
  if (code != 0 && OnError) OnError(code, message);
  FActive = false;
  // The state becomes closed before any callback runs, so calls made from those callbacks see a
  // closed engine and return early.
  SetState(P::esClosed);
  FInBuffer.clear();
  FInPos = 0;
  if (OnCloseConnection) OnCloseConnection();
  std::vector<TCvSftpTransferHook*> transfers;
  // Hooks are taken out of the list before Terminate runs, so a hook that removes itself does not
  // change the list being walked.
  transfers.swap(FTransfers);
  for (auto* t : transfers) t->Terminate(code, message);
  FLastSyncError = code;
  FLastSyncComment = message;
  // The error is stored first, so the wait that is pending ends with this error.
  CompleteWait();
  if (closeChannel && FChannel) FChannel->Close();
}

// --- inbound ---------------------------------------------------------------------------------

void TCvSftpClient::ProcessInput() {
  // FInPos is re-read on every pass: a handler that waits processes further input itself.
  while (FState != P::esClosed && FInBuffer.size() - FInPos >= 4) {
    const std::uint8_t* p = FInBuffer.data() + FInPos;
    const std::uint32_t len =
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    // A length of 0 has no type byte. Lengths with the top bit set or at or above the limit are
    // refused before any bytes are buffered for them.
    if (len == 0 || (len & 0x80000000u) || len >= kMaxFrameLength) {
      FailProtocol(SftpError::InvalidPacket, SftpError::InvalidPacketText);
      return;
    }
    // A partial frame stays in the buffer until ChannelData appends the rest.
    if (FInBuffer.size() - FInPos - 4 < len) return;  // wait for the rest
    // Take the packet out first: its handler may wait, and new input may move the buffer.
    TKvBytes packet(p + 4, p + 4 + len);
    FInPos += 4 + static_cast<std::size_t>(len);
    Dispatch(packet);
  }
  // Once everything is consumed, the buffer restarts from empty, so it does not grow on the front.
  if (FInPos == FInBuffer.size()) {
    FInBuffer.clear();
    FInPos = 0;
  }
}

void TCvSftpClient::Dispatch(const TKvBytes& packet) {
  TCvSftpReader r(packet.data(), packet.size());
  const std::uint8_t type = r.Byte();  // len >= 1, so the type byte is there
  for (const auto& e : kDispatch) {
    if (e.Type != type) continue;
    // A known type in the wrong state closes the connection instead of running its handler.
    if (!(e.LegalStates & StateBit(FState))) {
      FailProtocol(SftpError::InvalidPacket, SftpError::InvalidPacketText);
      return;
    }
    (this->*e.Handler)(r);
    return;
  }
  // Any other type is dropped.
}

// The record is removed on lookup, so a second reply with the same id finds nothing.
std::optional<TKvSftpRequestInfo> TCvSftpClient::TakeRequest(std::uint32_t id) {
  // Looked up by id: a deep pipeline has hundreds outstanding, answered in any order.
  auto it = FRequests.find(id);
  if (it == FRequests.end()) return std::nullopt;
  TKvSftpRequestInfo info = std::move(it->second);
  FRequests.erase(it);
  return info;
}

// Runs a parse step; a malformed field closes the connection with 101 and yields false.
#define QV_PARSE(block)                                                   \
  try {                                                                   \
    block                                                                 \
  } catch (const ECvSFTPError& parseError) {                              \
    if (parseError.ErrorCode != SftpError::InvalidPacket) throw;          \
    FailProtocol(SftpError::InvalidPacket, SftpError::InvalidPacketText); \
    return;                                                               \
  }

void TCvSftpClient::HandleVersion(TCvSftpReader& r) {
  std::uint32_t v = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  QV_PARSE({
    v = r.UInt32();
    while (r.Remaining() > 4) {
      std::string name = r.String();
      std::string data = r.String();
      pairs.emplace_back(std::move(name), std::move(data));
    }
  })
  TakeRequest(0);  // the INIT record
  FSFTPVersion = v;
  FServerLimits = {};
  // Clears server limits, pipelined-close tracking and unanswered closes left over from any
  // earlier negotiation.
  FLimitsPending = FLimitsAwaited = FCloseOut = FCloseAwaited = false;
  FUnansweredCloses.clear();
  FLearnedDepth = {};

  // Acceptance: 0 and 1 are spoken as 2.
  using V = TKvSftpVersion;
  bool accepted = false;
  // Versions 0 and 1 are accepted when kvSFTP1 is allowed, and 2 to 6 when that exact version is
  // allowed; anything above 6 is refused.
  if (v <= 1) {
    accepted = Versions.Contains(V::kvSFTP1);
  } else if (v <= 6) {
    accepted = Versions.Contains(static_cast<V>(v));
  }
  if (!accepted) {
    FailProtocol(SftpError::UnsupportedVersion, SftpError::UnsupportedVersionText);
    return;
  }
  // Versions 0, 1 and 2 are all spoken as 2.
  if (v <= 2) {
    FVersion = V::kvSFTP2;
    FSFTPVersion = 2;
  } else {
    FVersion = static_cast<V>(v);
  }

  // UTF-8 rules.
  if (FSFTPVersion <= 3 && !UseUTF8OnV3) FConnUseUTF8 = false;
  if (FSFTPVersion > 3) FExtendedProperties.FFilenameCharset = "utf8";

  SetState(P::esNegotiating);
  auto& props = FExtendedProperties;
  FServerExtensions.assign(pairs.begin(), pairs.end());
  for (const auto& [name, data] : pairs) {
    // The newline extension sets the line convention here, but at version 3 or lower the line
    // after the loop overrides it with "\n".
    if (name == "newline" || name == "user@example.com") {
      auto ext = std::make_unique<TCvSftpNewlineExtension>();
      if (ext->Parse(name, data)) {
        FNewLineConvention = ext->NewLine;
        props.FNewlineExtension = *ext;
        props.FNewlineAvailable = true;
        FSFTPExt.push_back(std::move(ext));
      }
    } else if (name == "supported" || name == "supported2") {
      auto ext = std::make_unique<TCvSftpSupportedExtension>();
      if (ext->Parse(name, data)) {
        props.FSupportedExtension = *ext;
        props.FSupportedAvailable = true;
        FSFTPExt.push_back(std::move(ext));
      }
    } else if (name == "versions") {
      auto ext = std::make_unique<TCvSftpVersionsExtension>();
      if (ext->Parse(name, data)) {
        props.FVersionsExtension = *ext;
        props.FVersionsAvailable = true;
        TKvSftpVersions serverSet = ext->Versions;
        FSFTPExt.push_back(std::move(ext));
        // The owner chooses from the server's set. A choice above 6, or one not in Versions,
        // becomes kvSFTP0, which means no version-select is sent.
        if (OnVersionSelect) {
          FSelectedVersion = V::kvSFTP0;
          OnVersionSelect(serverSet, FSelectedVersion);
          if (static_cast<int>(FSelectedVersion) > 6 || !Versions.Contains(FSelectedVersion))
            FSelectedVersion = V::kvSFTP0;
        }
      }
    } else if (name == "filename-charset") {
      // Only at version 6: the server's charset is kept unless the connection uses UTF-8. The
      // translation-control request is sent, and waited for in sync mode, during negotiation.
      if (FSFTPVersion == 6) {
        if (!FConnUseUTF8) props.FFilenameCharset = data;
        TKvBytes control{static_cast<std::uint8_t>(FConnUseUTF8 ? 1 : 0)};
        SendInternalExtension("filename-translation-control", control);
        // That request may have ended the connection; if so, negotiation stops here.
        if (FState == P::esClosed) return;
      }
    } else if (name == "vendor-id") {
      auto ext = std::make_unique<TCvSftpVendorIDExtension>();
      if (ext->Parse(name, data, [this](const std::string& s) { return FromWire(s); })) {
        props.FVendorIDExtension = *ext;
        props.FVendorIDAvailable = true;
        FSFTPExt.push_back(std::move(ext));
      }
    }
    // This runs inside the loop, so while UTF-8 is in use an empty charset becomes "utf8" after
    // each pair.
    if (props.FFilenameCharset.empty() && FConnUseUTF8) props.FFilenameCharset = "utf8";
  }

  if (FSFTPVersion <= 3) FNewLineConvention = "\n";

  // Server flavour from the software name of the identification line (case-sensitive).
  const std::string soft = FChannel ? FChannel->ServerSoftwareName() : std::string();
  auto has = [&](const char* s) { return soft.find(s) != std::string::npos; };
  // Substring checks on the software name. The ChaseHP name contains "OpenSSH", so FOpenSSHServer
  // is set for it as well.
  FOpenSSHServer = has("OpenSSH");
  FFSecureServer = has("F-Secure");
  FWSFTPServer5OrHigher = has("WS_FTP-SSH_1.0") || has("WS_FTP-SSH_6") || has("WS_FTP-SSH_7");
  // SSHD and WinSSHD must match the whole name exactly.
  FSSHDServer = soft == "SSHD";
  FWinSSHDServer = soft == "WinSSHD";
  FTitanMFTServer = has("sshlibSrSshServer");
  FModSftpServer = has("mod_sftp/0.9");
  FChaseHPServer = has("OpenSSH_6.2p2+sftpfilecontrol-v1.3");

  FActive = true;
  SetState(P::esOpen);
  // In async mode the owner is told the connection is open. In sync mode the Start wait is
  // completed, so later internal requests wait as nested waits.
  if (!SynchronousMode) {
    if (OnOpenConnection) OnOpenConnection();
  } else {
    FLastSyncError = 0;
    FLastSyncComment.clear();
    CompleteWait();
  }

  if (FSelectedVersion != V::kvSFTP0) {
    // The selection goes as a one-digit string, e.g. kvSFTP4 sends "4"; the version changes only
    // when HandleStatus sees it accepted.
    TKvBytes data = StringBody(std::string(1, static_cast<char>('0' + static_cast<int>(FSelectedVersion))));
    SendInternalExtension("version-select", data);
    if (FState == P::esClosed) return;
  }
  if (QueryServerLimits) {
    for (const auto& pair : pairs)
      if (pair.first == "limits@openssh.com") {
        // Asked without a wait: only a transfer needs the answer, and it waits for it then.
        if (SendPacket(Pk::Extended, StringBody(pair.first), pair.first)) FLimitsPending = true;
        break;
      }
  }
}

bool TCvSftpClient::AwaitServerLimits() {
  // Returns true at once when no limits query is outstanding, the mode is async or the engine is
  // not open. It returns false only when the connection closed during the wait.
  if (!FLimitsPending || !SynchronousMode || FState != P::esOpen) return true;
  const int savedError = FLastSyncError;
  const std::string savedComment = FLastSyncComment;
  FLimitsAwaited = true;
  WaitFor(TCvSftpOperation::soExtension);
  FLimitsAwaited = false;
  if (FState == P::esClosed) return false;
  // The caller's pending result is put back, so the limits wait leaves no trace.
  FLastSyncError = savedError;
  FLastSyncComment = savedComment;
  return true;
}

bool TCvSftpClient::SendInternalExtension(const std::string& name, const TKvBytes& data) {
  // Sent from inside VERSION handling: the outer wait's result is kept unless the connection
  // ends meanwhile.
  const int savedError = FLastSyncError;
  const std::string savedComment = FLastSyncComment;
  TKvBytes body = StringBody(name);
  Append(body, data);
  if (!SendPacket(Pk::Extended, body, name)) return false;
  if (SynchronousMode) {
    WaitFor(TCvSftpOperation::soExtension);
    if (FState != P::esClosed) {
      FLastSyncError = savedError;
      FLastSyncComment = savedComment;
    }
  }
  return FState != P::esClosed;
}

// The order of these checks matters. First the STAT/OPEN pair, then the limits refusal, unanswered
// closes, the pipelined close, REMOVE claims, READ claims, the report itself, WRITE claims, and
// last the version-select switch.
void TCvSftpClient::HandleStatus(TCvSftpReader& r) {
  std::uint32_t id = 0, code = 0;
  std::string message;
  QV_PARSE({
    id = r.UInt32();
    code = r.UInt32();
    if (r.Remaining() > 0) message = r.String();  // the language tag is not read
  })
  message = FromWire(message);
  auto req = TakeRequest(id);
  // A status for an id that was never sent, or was already answered, is dropped.
  if (!req) return;
  if (StatAndOpenReply(id, static_cast<int>(code), message, nullptr, nullptr)) {
    // For the STAT/OPEN pair, an error status still reaches OnError, but the result belongs to
    // StatAndOpenFileSync.
    if (code != SSH_FX_OK && OnError) OnError(static_cast<int>(code), message);
    return;
  }
  if (req->Request == Pk::Extended && req->ExtType == "limits@openssh.com") {
    // The engine's own question, refused: no limits are known; no call waits for this status.
    FLimitsPending = false;
    if (FLimitsAwaited) CompleteWait();
    return;
  }
  // Closes sent by CloseHandleUnanswered are consumed here without any report.
  if (req->Request == Pk::Close && FUnansweredCloses.erase(id) > 0) return;
  if (FCloseOut && req->Request == Pk::Close && id == FCloseId) {
    // The CLOSE behind a streamed upload: WriteStreamSync reads its outcome.
    FCloseOut = false;
    FCloseCode = static_cast<int>(code);
    FCloseComment = message;
    if (FCloseAwaited) CompleteWait();
    return;
  }
  int reported = static_cast<int>(code);
  if (req->Request == Pk::Remove) {
    // A REMOVE of the removal manager: it owns the outcome; a waiting call is left alone.
    for (auto* t : std::vector<TCvSftpTransferHook*>(FTransfers))
      if (t->ClaimStatus(id, req->Request, reported, message)) {
        if (reported == SSH_FX_OK) ReportSuccess(message, false);
        else ReportError(reported, message, false);
        return;
      }
  }
  const bool transferRequest = req->Request == Pk::Read || req->Request == Pk::Write;
  // When a transfer claims a READ status, the reported code becomes 0 if the stored sync result is
  // 0 or 1.
  if (req->Request == Pk::Read) {
    for (auto* t : std::vector<TCvSftpTransferHook*>(FTransfers))
      if (t->ClaimStatus(id, req->Request, reported, message)) {
        if (FLastSyncError == 0 || FLastSyncError == 1) reported = 0;
        break;
      }
  }
  // READ and WRITE statuses never touch the wait; the transfer completes it later through
  // FinishTransfer.
  if (reported == SSH_FX_OK) ReportSuccess(message, !transferRequest);
  else ReportError(reported, message, !transferRequest);
  // WRITE hooks see the status after it is reported, and with the server's original code.
  if (req->Request == Pk::Write) {
    for (auto* t : std::vector<TCvSftpTransferHook*>(FTransfers))
      if (t->ClaimStatus(id, req->Request, static_cast<int>(code), message)) break;
  }
  // Only an accepted version-select (OK or EOF) switches the spoken version to the selected one.
  if (req->Request == Pk::Extended && req->ExtType == "version-select" && (code == SSH_FX_OK || code == SSH_FX_EOF) &&
      FSelectedVersion != TKvSftpVersion::kvSFTP0) {
    FVersion = FSelectedVersion;
    FSFTPVersion = static_cast<std::uint32_t>(FSelectedVersion);
  }
}

void TCvSftpClient::HandleHandle(TCvSftpReader& r) {
  std::uint32_t id = 0;
  std::string handle;
  QV_PARSE({
    id = r.UInt32();
    handle = r.String();
  })
  auto req = TakeRequest(id);
  if (!req) {
    // A handle nobody asked for: the peer is broken, like any malformed reply.
    FailProtocol(SftpError::InvalidPacket, SftpError::InvalidPacketText);
    return;
  }
  TKvBytes h(handle.begin(), handle.end());
  // Handles opened in text mode are recorded for TextSeek; CloseHandle removes them again.
  if (req->OpenModes.Contains(fmText)) FTextHandles.push_back(TKvSftpTextHandleInfo{h, {}, {}, 0});
  if (OnOpenFile) OnOpenFile(h);
  // A handle for the STAT/OPEN pair is kept for StatAndOpenFileSync instead of being stored as the
  // last handle.
  if (StatAndOpenReply(id, SSH_FX_OK, {}, nullptr, &h)) return;
  if (SynchronousMode) {
    FLastSyncError = 0;
    FLastSyncComment.clear();
    // The *Sync open calls read the handle from here.
    FLastSyncHandle = h;
    CompleteWait();
  }
}

void TCvSftpClient::HandleData(TCvSftpReader& r) {
  std::uint32_t id = 0, n = 0;
  const std::uint8_t* data = nullptr;
  QV_PARSE({
    id = r.UInt32();
    n = r.UInt32();
    data = r.Current();
    r.Skip(n);  // data may exceed the string bound, never the packet
  })
  if (!TakeRequest(id)) return;
  for (auto* t : std::vector<TCvSftpTransferHook*>(FTransfers))
    if (t->ClaimData(id, data, n)) break;
}

void TCvSftpClient::HandleName(TCvSftpReader& r) {
  std::uint32_t id = 0;
  QV_PARSE({ id = r.UInt32(); })
  auto req = TakeRequest(id);
  if (!req) return;
  std::vector<TCvSftpFileInfo> entries;
  const int version = static_cast<int>(FSFTPVersion);
  QV_PARSE({
    const std::uint32_t count = r.UInt32();
    // Smallest entry: filename length, longname length (v3), attrs flags (+ type byte v4+).
    const std::size_t minEntry = version <= 3 ? 12 : 9;
    if (count > r.Remaining() / minEntry) TCvSftpReader::Fail();
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      TCvSftpFileInfo info;
      info.Name = r.String();
      if (version <= 3) info.LongName = r.String();
      // LoadFromBuffer returns how many bytes it consumed; the reader skips exactly that many.
      r.Skip(info.Attributes.LoadFromBuffer(r.Current(), r.Remaining(), version));
      entries.push_back(std::move(info));
    }
  })
  for (auto& e : entries) {
    // Names are converted only after the whole packet parsed, so a parse failure never runs the
    // converter.
    e.Name = FromWire(e.Name);
    e.LongName = FromWire(e.LongName);
  }
  switch (req->Request) {
    case Pk::ReadDir:
    case Pk::ReadLink:
      if (OnDirectoryListing) OnDirectoryListing(entries);
      break;
    case Pk::RealPath: {
      // REALPATH keeps the first name, or an empty string when the reply has none, for
      // RequestAbsolutePathSync.
      std::string first = entries.empty() ? std::string() : entries.front().Name;
      if (OnAbsolutePath) OnAbsolutePath(first);
      FLastSyncText = first;
      break;
    }
    case Pk::Extended:
      // An extended request's NAME reply goes to the listing callback when it has several entries,
      // to OnName when it has one, and to neither when it is empty.
      if (entries.size() > 1 && OnDirectoryListing) OnDirectoryListing(entries);
      if (entries.size() == 1 && OnName) OnName(entries.front());
      break;
    default: break;
  }
  // Every NAME reply completes the wait, whatever request it answers.
  CompleteWait();
}

void TCvSftpClient::HandleAttrs(TCvSftpReader& r) {
  std::uint32_t id = 0;
  TCvSftpFileAttributes attrs;
  QV_PARSE({
    id = r.UInt32();
    r.Skip(attrs.LoadFromBuffer(r.Current(), r.Remaining(), static_cast<int>(FSFTPVersion)));
  })
  if (!TakeRequest(id)) return;  // attributes nobody asked for are not handed out
  if (OnFileAttributes) OnFileAttributes(attrs);
  // Attributes for the STAT/OPEN pair stay with StatAndOpenFileSync instead of completing the
  // wait.
  if (StatAndOpenReply(id, SSH_FX_OK, {}, &attrs, nullptr)) return;
  CompleteWait();
}

void TCvSftpClient::HandleExtendedReply(TCvSftpReader& r) {
  std::uint32_t id = 0;
  QV_PARSE({ id = r.UInt32(); })
  auto req = TakeRequest(id);
  // An extended reply for an unknown id throws ECvSFTPError out of the dispatch, instead of
  // closing through FailProtocol.
  if (!req) throw ECvSFTPError(SftpError::InvalidRequestId, SftpError::InvalidRequestIdText);
  if (req->Request == Pk::Extended && req->ExtType == "limits@openssh.com") {
    // The engine's own question: the answer stays here, the owner's handler never sees it.
    TKvSftpServerLimits limits;
    // A reply shorter than four 64-bit fields closes the connection through QV_PARSE, and the
    // limits then stay unknown.
    QV_PARSE({
      limits.MaxPacketLength = r.UInt64();
      limits.MaxReadLength = r.UInt64();
      limits.MaxWriteLength = r.UInt64();
      limits.MaxOpenHandles = r.UInt64();
    })
    limits.Known = true;
    FServerLimits = limits;
    FLimitsPending = false;
    if (FLimitsAwaited) CompleteWait();
    return;
  }
  // The owner gets the bytes after the id, unparsed.
  if (OnExtendedReply) OnExtendedReply(r.Current(), r.Remaining());
  CompleteWait();
}

#undef QV_PARSE

// --- request operations ----------------------------------------------------------------------

bool TCvSftpClient::CreateFile(const std::string& filename) {
  // A created file is opened for writing and truncated.
  TKvSftpFileOpenModes modes{fmWrite, fmCreate, fmTruncate};
  // When not connected, Request reports the error without building a body, so ToWire is never
  // reached.
  if (!Active()) return Request(TCvSftpOperation::soCreateFile, Pk::Open, {});
  return Request(TCvSftpOperation::soCreateFile, Pk::Open, OpenBody(filename, modes, {}, nullptr), {}, modes);
}

TKvBytes TCvSftpClient::CreateFileSync(const std::string& filename) {
  SyncCall([&] { return CreateFile(filename); });
  return FLastSyncHandle;
}

bool TCvSftpClient::OpenFile(const std::string& filename, TKvSftpFileOpenModes modes,
                             const TCvSftpFileAttributes* attributes) {
  return OpenFile(filename, modes, {}, attributes);
}

bool TCvSftpClient::OpenFile(const std::string& filename, TKvSftpFileOpenModes modes, TKvSftpFileOpenAccess access,
                             const TCvSftpFileAttributes* attributes) {
  if (!Active()) return Request(TCvSftpOperation::soOpenFile, Pk::Open, {});
  return Request(TCvSftpOperation::soOpenFile, Pk::Open, OpenBody(filename, modes, access, attributes), {}, modes);
}

TKvBytes TCvSftpClient::OpenFileSync(const std::string& filename, TKvSftpFileOpenModes modes,
                                     const TCvSftpFileAttributes* attributes) {
  SyncCall([&] { return OpenFile(filename, modes, attributes); });
  return FLastSyncHandle;
}

TKvBytes TCvSftpClient::OpenFileSync(const std::string& filename, TKvSftpFileOpenModes modes,
                                     TKvSftpFileOpenAccess access, const TCvSftpFileAttributes* attributes) {
  SyncCall([&] { return OpenFile(filename, modes, access, attributes); });
  return FLastSyncHandle;
}

TKvBytes TCvSftpClient::StatAndOpenFileSync(const std::string& filename, bool followSymLinks,
                                            TKvSftpFileOpenModes modes, TCvSftpFileAttributes& attributes) {
  // Sends STAT (or LSTAT) and OPEN together inside one Hold/Release, then waits once for both
  // replies, which StatAndOpenReply matches by id.
  if (!SynchronousMode) throw ECvSFTPError(SftpError::NotSynchronous, SftpError::NotSynchronousText);
  if (!Active()) throw ECvSFTPError(SftpError::NotConnected, SftpError::NotConnectedText);
  FLastSyncError = 0;
  FLastSyncComment.clear();
  // The connection ended: its own error when it left one.
  const auto lost = [this] {
    throw ECvSFTPError(FLastSyncError ? FLastSyncError : SftpError::NotConnected,
                       FLastSyncError ? FLastSyncComment : SftpError::NotConnectedText);
  };
  const auto refused = [this](int code, const std::string& comment) {
    FLastSyncError = code;
    FLastSyncComment = comment;
    throw ECvSFTPError(code, comment);
  };
  struct TEnd {
    TCvSftpClient& c;
    // Clearing the pairing stops later replies from being routed to this call after it has
    // returned.
    ~TEnd() { c.FStatAndOpen = {}; }  // also when the wait raises (a time-out)
  } end{*this};
  FStatAndOpen = {};
  HoldOutput();
  const std::optional<std::uint32_t> stat =
      SendPacket(followSymLinks ? Pk::Stat : Pk::LStat, StatBody(StringBody(ToWire(filename))));
  const std::optional<std::uint32_t> open =
      stat ? SendPacket(Pk::Open, OpenBody(filename, modes, {}, nullptr), {}, modes) : std::nullopt;
  ReleaseOutput();
  if (!stat || !open || !Active()) lost();
  FStatAndOpen.Active = true;
  FStatAndOpen.StatId = *stat;
  FStatAndOpen.OpenId = *open;
  WaitFor(TCvSftpOperation::soOpenFile);
  const TStatAndOpen got = FStatAndOpen;
  // The wait ended without both replies, either because the connection closed or because an
  // unexpected reply completed it.
  if (!got.StatIn || !got.OpenIn) {
    if (!Active()) lost();  // the connection ended first
    // Another kind of reply to one of the two ended the wait: the server is broken.
    FailProtocol(SftpError::InvalidPacket, SftpError::InvalidPacketText);
    refused(SftpError::InvalidPacket, SftpError::InvalidPacketText);
  }
  if (got.StatCode != SSH_FX_OK) {
    // When STAT failed but OPEN succeeded, the handle is closed without waiting for the answer, so
    // it stays open on the server no longer than needed.
    if (got.OpenCode == SSH_FX_OK) CloseHandleUnanswered(got.Handle);
    refused(got.StatCode, got.StatComment);
  }
  if (got.OpenCode != SSH_FX_OK) refused(got.OpenCode, got.OpenComment);
  attributes = got.Attributes;
  FLastSyncHandle = got.Handle;
  return got.Handle;
}

bool TCvSftpClient::StatAndOpenReply(std::uint32_t id, int code, const std::string& comment,
                                     const TCvSftpFileAttributes* attributes, const TKvBytes* handle) {
  TStatAndOpen& p = FStatAndOpen;
  // Replies that are not part of the pending pair return false and go through normal handling.
  if (!p.Active || (id != p.StatId && id != p.OpenId)) return false;
  const bool stat = id == p.StatId;
  // A STAT answers with attributes, an OPEN with a handle; anything else is a refusal.
  const bool fits = code != SSH_FX_OK || (stat ? attributes != nullptr : handle != nullptr);
  (stat ? p.StatIn : p.OpenIn) = true;
  (stat ? p.StatCode : p.OpenCode) = fits ? code : SftpError::InvalidPacket;
  (stat ? p.StatComment : p.OpenComment) = fits ? comment : SftpError::InvalidPacketText;
  if (attributes && stat) p.Attributes = *attributes;
  if (handle && !stat) p.Handle = *handle;
  // The wait completes only when both replies are in.
  if (p.StatIn && p.OpenIn) CompleteWait();
  return true;
}

bool TCvSftpClient::OpenDirectory(const std::string& path) {
  return Request(TCvSftpOperation::soOpenDirectory, Pk::OpenDir, StringBody(ToWire(path)));
}

TKvBytes TCvSftpClient::OpenDirectorySync(const std::string& path) {
  SyncCall([&] { return OpenDirectory(path); });
  return FLastSyncHandle;
}

bool TCvSftpClient::ReadDirectory(const TKvBytes& handle) {
  return Request(TCvSftpOperation::soReadDirectory, Pk::ReadDir, HandleBody(handle));
}

// Returns true when a listing arrived, false at end of directory (EOF), and throws on any other
// error.
bool TCvSftpClient::ReadDirectorySync(const TKvBytes& handle) {
  if (!SynchronousMode) throw ECvSFTPError(SftpError::NotSynchronous, SftpError::NotSynchronousText);
  FLastSyncError = 0;
  FLastSyncComment.clear();
  if (ReadDirectory(handle)) return true;
  if (FLastSyncError == SSH_FX_EOF) return false;
  throw ECvSFTPError(FLastSyncError, FLastSyncComment);
}

bool TCvSftpClient::CloseHandle(const TKvBytes& handle) {
  // The text-handle record is dropped only while active; the request is sent (or reported as not
  // connected) either way.
  if (Active())
    FTextHandles.erase(
        std::remove_if(FTextHandles.begin(), FTextHandles.end(), [&](const auto& t) { return t.Handle == handle; }),
        FTextHandles.end());
  return Request(TCvSftpOperation::soCloseHandle, Pk::Close, HandleBody(handle));
}

bool TCvSftpClient::CloseHandleUnanswered(const TKvBytes& handle) {
  if (!Active()) return false;
  FTextHandles.erase(
      std::remove_if(FTextHandles.begin(), FTextHandles.end(), [&](const auto& t) { return t.Handle == handle; }),
      FTextHandles.end());
  const std::optional<std::uint32_t> id = SendPacket(Pk::Close, HandleBody(handle));
  if (!id) return false;
  // The id is remembered so that HandleStatus swallows the answer.
  FUnansweredCloses.insert(*id);
  return true;
}

void TCvSftpClient::CloseHandleSync(const TKvBytes& handle) {
  SyncCall([&] { return CloseHandle(handle); });
}

bool TCvSftpClient::RemoveFile(const std::string& filename) {
  return Request(TCvSftpOperation::soRemoveFile, Pk::Remove, StringBody(ToWire(filename)));
}

void TCvSftpClient::RemoveFileSync(const std::string& filename) {
  SyncCall([&] { return RemoveFile(filename); });
}

bool TCvSftpClient::RenameFile(const std::string& oldPath, const std::string& newPath) {
  TKvBytes b;
  TCvSftpWriter w(b);
  w.String(ToWire(oldPath));
  w.String(ToWire(newPath));
  // Rename flags exist only from version 5 on; earlier versions send the two paths alone.
  if (FSFTPVersion >= 5) {
    const auto f = FExtendedProperties.FRenameFlags;
    w.UInt32((f.Contains(rfOverwrite) ? 0x1u : 0u) | (f.Contains(rfAtomic) ? 0x2u : 0u) |
             (f.Contains(rfNative) ? 0x4u : 0u));
  }
  return Request(TCvSftpOperation::soRenameFile, Pk::Rename, b);
}

void TCvSftpClient::RenameFileSync(const std::string& oldPath, const std::string& newPath) {
  SyncCall([&] { return RenameFile(oldPath, newPath); });
}

namespace {
constexpr const char* kPosixRename = "posix-rename@openssh.com";
}

bool TCvSftpClient::CanReplaceFile() const {
  if (FSFTPVersion >= 5) return true;
  for (const auto& e : FServerExtensions)
    if (e.first == kPosixRename) return true;
  return false;
}

void TCvSftpClient::ReplaceFileSync(const std::string& oldPath, const std::string& newPath) {
  if (FSFTPVersion >= 5) {
    TKvBytes b;
    TCvSftpWriter w(b);
    w.String(ToWire(oldPath));
    w.String(ToWire(newPath));
    // Overwrite and atomic together; below version 5 the posix-rename extension is used instead.
    w.UInt32(0x1u | 0x2u);  // SSH_FXF_RENAME_OVERWRITE | SSH_FXF_RENAME_ATOMIC
    SyncCall([&] { return Request(TCvSftpOperation::soRenameFile, Pk::Rename, b); });
    return;
  }
  TKvBytes b;
  TCvSftpWriter w(b);
  w.String(ToWire(oldPath));
  w.String(ToWire(newPath));
  ExtensionCmdSync(kPosixRename, b);
}

bool TCvSftpClient::MakeDirectory(const std::string& path, TCvSftpFileAttributes* attributes) {
  TCvSftpFileAttributes empty;
  TCvSftpFileAttributes* attrs = attributes ? attributes : &empty;
  // At version 4 and later the directory type is written into the caller's own attributes object
  // when one is given.
  if (FSFTPVersion >= 4) attrs->SetFileType(ftDirectory);
  TKvBytes b = StringBody(ToWire(path));
  Append(b, attrs->SaveToBuffer(static_cast<int>(FSFTPVersion)));
  return Request(TCvSftpOperation::soMakeDirectory, Pk::MkDir, b);
}

void TCvSftpClient::MakeDirectorySync(const std::string& path, TCvSftpFileAttributes* attributes) {
  SyncCall([&] { return MakeDirectory(path, attributes); });
}

bool TCvSftpClient::RemoveDirectory(const std::string& path) {
  return Request(TCvSftpOperation::soRemoveDirectory, Pk::RmDir, StringBody(ToWire(path)));
}

void TCvSftpClient::RemoveDirectorySync(const std::string& path) {
  SyncCall([&] { return RemoveDirectory(path); });
}

bool TCvSftpClient::RequestAttributes(const std::string& path, bool followSymLinks) {
  return Request(TCvSftpOperation::soRequestAttributes, followSymLinks ? Pk::Stat : Pk::LStat,
                 StatBody(StringBody(ToWire(path))));
}

void TCvSftpClient::RequestAttributesSync(const std::string& path, bool followSymLinks) {
  SyncCall([&] { return RequestAttributes(path, followSymLinks); });
}

bool TCvSftpClient::RequestAttributes(const TKvBytes& handle) {
  return Request(TCvSftpOperation::soRequestAttributes, Pk::FStat, StatBody(HandleBody(handle)));
}

void TCvSftpClient::RequestAttributesSync(const TKvBytes& handle) {
  SyncCall([&] { return RequestAttributes(handle); });
}

bool TCvSftpClient::SetAttributes(const std::string& path, const TCvSftpFileAttributes& attrs) {
  TKvBytes b = StringBody(ToWire(path));
  Append(b, attrs.SaveToBuffer(static_cast<int>(FSFTPVersion)));
  return Request(TCvSftpOperation::soSetAttributes, Pk::SetStat, b);
}

void TCvSftpClient::SetAttributesSync(const std::string& path, const TCvSftpFileAttributes& a) {
  SyncCall([&] { return SetAttributes(path, a); });
}

bool TCvSftpClient::SetAttributesByHandle(const TKvBytes& handle, const TCvSftpFileAttributes& attrs) {
  TKvBytes b = HandleBody(handle);
  Append(b, attrs.SaveToBuffer(static_cast<int>(FSFTPVersion)));
  return Request(TCvSftpOperation::soSetAttributes, Pk::FSetStat, b);
}

void TCvSftpClient::SetAttributesByHandleSync(const TKvBytes& handle, const TCvSftpFileAttributes& a) {
  SyncCall([&] { return SetAttributesByHandle(handle, a); });
}

bool TCvSftpClient::ReadSymLink(const std::string& path) {
  return Request(TCvSftpOperation::soReadSymLink, Pk::ReadLink, StringBody(ToWire(path)));
}

void TCvSftpClient::ReadSymLinkSync(const std::string& path) {
  SyncCall([&] { return ReadSymLink(path); });
}

bool TCvSftpClient::CreateSymLink(const std::string& linkPath, const std::string& targetPath) {
  TKvBytes b;
  TCvSftpWriter w(b);
  // Version 6 uses LINK with the final byte set to 1 for a symbolic link; CreateHardLink sends 0.
  if (FSFTPVersion >= 6) {
    w.String(ToWire(linkPath));
    w.String(ToWire(targetPath));
    w.Byte(1);
    return Request(TCvSftpOperation::soCreateSymLink, Pk::Link, b);
  }
  // OpenSSH's sftp-server takes SYMLINK's two paths in the opposite order to the draft
  // (target first); following the draft there would create the link at the target's path.
  if (FOpenSSHServer) {
    w.String(ToWire(targetPath));
    w.String(ToWire(linkPath));
  } else {
    w.String(ToWire(linkPath));
    w.String(ToWire(targetPath));
  }
  return Request(TCvSftpOperation::soCreateSymLink, Pk::SymLink, b);
}

void TCvSftpClient::CreateSymLinkSync(const std::string& linkPath, const std::string& target) {
  SyncCall([&] { return CreateSymLink(linkPath, target); });
}

bool TCvSftpClient::CreateHardLink(const std::string& linkPath, const std::string& targetPath) {
  TKvBytes b;
  TCvSftpWriter w(b);
  w.String(ToWire(linkPath));
  w.String(ToWire(targetPath));
  w.Byte(0);
  return Request(TCvSftpOperation::soCreateHardLink, Pk::Link, b);
}

void TCvSftpClient::CreateHardLinkSync(const std::string& linkPath, const std::string& target) {
  SyncCall([&] { return CreateHardLink(linkPath, target); });
}

bool TCvSftpClient::RequestAbsolutePath(const std::string& path) { return RequestAbsolutePathEx(path, rcNoCheck, {}); }

std::string TCvSftpClient::RequestAbsolutePathSync(const std::string& path) {
  SyncCall([&] { return RequestAbsolutePath(path); });
  return FLastSyncText;
}

bool TCvSftpClient::RequestAbsolutePathEx(const std::string& path, TKvSftpRealpathControl control,
                                          const std::vector<std::string>& composePath) {
  TKvBytes b = StringBody(ToWire(path));
  // The control byte and the compose paths are sent only at version 6, and only when either is
  // given; otherwise REALPATH carries just the path.
  if (FSFTPVersion >= 6 && (!composePath.empty() || control != rcNoCheck)) {
    TCvSftpWriter w(b);
    w.Byte(static_cast<std::uint8_t>(control));
    for (const auto& p : composePath) w.String(ToWire(p));
  }
  return Request(TCvSftpOperation::soRequestAbsolutePath, Pk::RealPath, b);
}

std::string TCvSftpClient::RequestAbsolutePathExSync(const std::string& path, TKvSftpRealpathControl control,
                                                     const std::vector<std::string>& composePath) {
  SyncCall([&] { return RequestAbsolutePathEx(path, control, composePath); });
  return FLastSyncText;
}

bool TCvSftpClient::Block(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length,
                          TKvSftpFileOpenAccess lockMask) {
  TKvBytes b = HandleBody(handle);
  TCvSftpWriter w(b);
  w.UInt64(offset);
  w.UInt64(length);
  // The lock mask is shifted left by 6 bits before it is sent.
  w.UInt32(lockMask.Bits() << 6);
  return Request(TCvSftpOperation::soBlock, Pk::Block, b);
}

void TCvSftpClient::BlockSync(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length,
                              TKvSftpFileOpenAccess lockMask) {
  SyncCall([&] { return Block(handle, offset, length, lockMask); });
}

bool TCvSftpClient::Unblock(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length) {
  TKvBytes b = HandleBody(handle);
  TCvSftpWriter w(b);
  w.UInt64(offset);
  w.UInt64(length);
  return Request(TCvSftpOperation::soUnblock, Pk::Unblock, b);
}

void TCvSftpClient::UnblockSync(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length) {
  SyncCall([&] { return Unblock(handle, offset, length); });
}

bool TCvSftpClient::ExtensionCmd(const std::string& extension, const TKvBytes& data) {
  // On an active connection below version 3, extensions are refused with an exception instead of a
  // reported error.
  if (Active() && FSFTPVersion < 3)
    throw ECvSFTPError(SftpError::UnsupportedExtension, SftpError::UnsupportedOperationText);
  TKvBytes b = StringBody(extension);
  Append(b, data);
  // EOF counts as success for extension commands.
  return Request(TCvSftpOperation::soExtension, Pk::Extended, b, extension, {}, true);
}

void TCvSftpClient::ExtensionCmdSync(const std::string& extension, const TKvBytes& data) {
  SyncCall([&] { return ExtensionCmd(extension, data); });
}

bool TCvSftpClient::TextSeek(const TKvBytes& handle, std::uint64_t lineNumber) {
  // text-seek needs version 4 or later and a handle that was opened in text mode.
  if (Active() && FSFTPVersion <= 3) {
    ReportError(SftpError::UnsupportedTextSeek, SftpError::UnsupportedOperationText);
    return false;
  }
  if (Active() && !FindTextHandle(handle)) {
    ReportError(SftpError::NotTextHandle, SftpError::NotTextHandleText);
    return false;
  }
  TKvBytes data = HandleBody(handle);
  TCvSftpWriter(data).UInt64(lineNumber);
  return ExtensionCmd("text-seek", data);
}

void TCvSftpClient::TextSeekSync(const TKvBytes& handle, std::uint64_t lineNumber) {
  SyncCall([&] { return TextSeek(handle, lineNumber); });
}

// --- transfer managers -----------------------------------------------------------------------

bool TCvSftpClient::SendPipelinedClose(const TKvBytes& handle) {
  // Only one pipelined close is tracked at a time; HandleStatus routes its answer into FCloseCode
  // and FCloseComment.
  const std::optional<std::uint32_t> id = SendPacket(Pk::Close, HandleBody(handle));
  if (!id) return false;
  FCloseOut = true;
  FCloseId = *id;
  FCloseCode = 0;
  FCloseComment.clear();
  return true;
}

bool TCvSftpClient::AwaitPipelinedClose(bool ok) {
  // Waits only when the CLOSE is still outstanding and the engine is open.
  if (FCloseOut && FState == P::esOpen) {
    FCloseAwaited = true;
    WaitFor(TCvSftpOperation::soCloseHandle);
    FCloseAwaited = false;
  }
  if (ok && FCloseOut) {
    // The connection ended before the CLOSE was answered: the data may not be complete.
    ok = false;
    if (FLastSyncError == 0) {
      FLastSyncError = SftpError::ConnectionClosed;
      FLastSyncComment = SftpError::ConnectionClosedText;
    }
  } else if (ok && FCloseCode != 0) {
    ok = false;
    FLastSyncError = FCloseCode;
    FLastSyncComment = FCloseComment;
  }
  // The tracking is cleared on every path, so the next streamed upload starts fresh.
  FCloseOut = false;
  return ok;
}

std::optional<std::uint32_t> TCvSftpClient::SendReadRequest(const TKvBytes& handle, std::uint64_t offset,
                                                            std::uint32_t length) {
  // A READ carries the handle, a 64-bit offset and a 32-bit length.
  if (!Active()) return std::nullopt;
  TKvBytes b = HandleBody(handle);
  TCvSftpWriter w(b);
  w.UInt64(offset);
  w.UInt32(length);
  return SendPacket(Pk::Read, b);
}

std::optional<std::uint32_t> TCvSftpClient::SendWriteRequest(const TKvBytes& handle, std::uint64_t offset,
                                                             const std::uint8_t* data, std::uint32_t size) {
  if (!Active()) return std::nullopt;
  TKvBytes b = HandleBody(handle);
  TCvSftpWriter w(b);
  w.UInt64(offset);
  w.UInt32(size);  // the data string's count; the bytes follow in a second send
  return SendPacket(Pk::Write, b, {}, {}, data, size);
}

std::optional<std::uint32_t> TCvSftpClient::SendRemoveRequest(const std::string& filename) {
  if (!Active()) return std::nullopt;
  return SendPacket(Pk::Remove, StringBody(ToWire(filename)));
}

void TCvSftpClient::HoldOutput() {
  // HoldOutput and ReleaseOutput must be called in pairs; the Hold/Release pairs may nest.
  if (FChannel) FChannel->Hold();
}

void TCvSftpClient::ReleaseOutput() {
  if (!FChannel) return;
  try {
    FChannel->Release();
  } catch (const ECorvaneError& e) {
    // A failed release closes the engine the same way a failed send does, without closing the
    // channel.
    CloseEngine(SftpError::TunnelError, std::string(SftpError::TunnelErrorText) + ": " + e.what(), false);
  }
}

void TCvSftpClient::AddTransfer(TCvSftpTransferHook* hook) {
  // Null hooks and hooks already registered are ignored.
  if (hook && std::find(FTransfers.begin(), FTransfers.end(), hook) == FTransfers.end()) FTransfers.push_back(hook);
}

void TCvSftpClient::RemoveTransfer(TCvSftpTransferHook* hook) {
  FTransfers.erase(std::remove(FTransfers.begin(), FTransfers.end(), hook), FTransfers.end());
}

void TCvSftpClient::FinishTransfer(TCvSftpTransferHook* hook, int code, const std::string& comment,
                                   std::int32_t received) {
  FTransfers.erase(std::remove(FTransfers.begin(), FTransfers.end(), hook), FTransfers.end());
  // The count is stored every time. The error is stored only when non-zero, so a success keeps the
  // earlier result; the wait is then completed.
  FLastReadCount = received;
  if (code != 0) {
    FLastSyncError = code;
    FLastSyncComment = comment;
  }
  CompleteWait();
}
