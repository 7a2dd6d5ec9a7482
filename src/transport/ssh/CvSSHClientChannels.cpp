// Connection protocol (RFC 4254) of TCvSSHClient: session channels, data within windows.
#include "transport/ssh/CvSSHClient.h"
#include "transport/ssh/CvSSHMessages.h"

namespace {
// Receive window a new channel starts with.
constexpr uint32_t kInitialWindow = 32768;
// Largest data block in one CHANNEL_DATA that still fits our packet limit with its headers.
constexpr uint32_t kMaxDataPerPacket = 256 * 1024;
// Closed channels kept alive, so an owner that learns of the close only after its call returned
// does not touch freed memory; the oldest go first.
constexpr std::size_t kClosedChannelsKept = 16;
}  // namespace

// The channel is marked closed and its unsent data dropped, yet the object stays alive. Only the
// last 16 retired channels are kept: the 17th retirement destroys the oldest.
void TCvSSHClient::RetireChannel(std::unique_ptr<TCvSSHChannel> ch) {
  ch->FState = TKvSSHChannelState::csClosed;
  ch->FPending.clear();
  ch->FPendingPos = 0;
  if (FClosedChannels.size() >= kClosedChannelsKept) FClosedChannels.erase(FClosedChannels.begin());
  FClosedChannels.push_back(std::move(ch));
}

void TCvSSHChannel::RequestSubsystem(const std::string& name) { FOwner.ChannelRequest(*this, "subsystem", name); }
void TCvSSHChannel::RequestExec(const std::string& command) { FOwner.ChannelRequest(*this, "exec", command); }

// Data past the remote window stays in FPending until a WINDOW_ADJUST flushes it. After SendEof or
// Close, Send throws.
void TCvSSHChannel::Send(const uint8_t* data, std::size_t size) {
  if (FEofQueued || FState == TKvSSHChannelState::csClosing || FState == TKvSSHChannelState::csClosed)
    ThrowSSH(SSH_ERR_CHANNEL, "channel is closing");
  FPending.insert(FPending.end(), data, data + size);
  FOwner.FlushChannel(*this);
}

// CHANNEL_EOF goes out only after all pending data has been sent, in FlushChannel.
void TCvSSHChannel::SendEof() {
  FEofQueued = true;
  FOwner.FlushChannel(*this);
}

void TCvSSHChannel::Close() { FOwner.ChannelSendClose(*this); }

// Requires the active state. The channel is stored before OPEN is sent, so the confirmation finds
// it by local id. Tectia and WS_FTP servers get 32768 as the maximum packet; otherwise with the
// defaults min(262144, 262144) gives 262144.
TCvSSHChannel* TCvSSHClient::OpenSessionChannel() {
  if (!Active()) ThrowSSH(SSH_ERR_CHANNEL, "not connected");
  const uint32_t id = FNextChannelId++;
  auto ch = std::unique_ptr<TCvSSHChannel>(new TCvSSHChannel(*this, id));
  ch->FLocalWindow = kInitialWindow;
  ch->FLocalMaxPacket = (FFlags.IsTectia || FFlags.IsWSFTP) ? 32768 : std::min(MaxSSHPacketSize, kMaxDataPerPacket);
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_CHANNEL_OPEN);
  w.PutString("session");
  w.PutUInt32(id);
  w.PutUInt32(ch->FLocalWindow);
  w.PutUInt32(ch->FLocalMaxPacket);
  TCvSSHChannel* raw = ch.get();
  FChannels[id] = std::move(ch);
  SendPayload(w.Data());
  return raw;
}

// Only channels still in FChannels are found; an id that was retired ends the connection.
TCvSSHChannel& TCvSSHClient::ChannelFor(uint32_t localId) {
  auto it = FChannels.find(localId);
  if (it == FChannels.end()) Fatal(SSH_ERR_CHANNEL, "unknown channel " + std::to_string(localId));
  return *it->second;
}

// Each request asks for a reply, and FRequestsPending counts the SUCCESS/FAILURE answers still
// owed.
void TCvSSHClient::ChannelRequest(TCvSSHChannel& c, const std::string& type, const std::string& arg) {
  if (c.FState != TKvSSHChannelState::csOpen) ThrowSSH(SSH_ERR_CHANNEL, "channel not open");
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_CHANNEL_REQUEST);
  w.PutUInt32(c.FRemoteId);
  w.PutString(type);
  w.PutBool(true);
  w.PutString(arg);
  ++c.FRequestsPending;
  SendPayload(w.Data());
}

// Sends chunks sized by pending bytes, remote window, remote maximum packet and kMaxDataPerPacket.
// For example, 100000 pending, window 65536 and max packet 32768 give two packets of 32768; the
// window is then 0, and 34464 bytes wait.
void TCvSSHClient::FlushChannel(TCvSSHChannel& c) {
  if (c.FState != TKvSSHChannelState::csOpen) return;
  // While a key exchange runs, data stays in the channel instead of piling up as deferred copies
  // or leaving unchecked between the two NEWKEYS; every packet sent may start a re-key, so the
  // volume limit is overshot by one packet at most.
  auto kexHolds = [this] { return FKexPhase != TKvSSHKexPhase::kpNone; };
  // kexHolds is checked again for each packet, because any SendPayload may start a re-key.
  while (c.PendingBytes() > 0 && c.FRemoteWindow > 0 && !kexHolds()) {
    std::size_t n = std::min<std::size_t>({c.PendingBytes(), c.FRemoteWindow, c.FRemoteMaxPacket, kMaxDataPerPacket});
    // One payload buffer for every data packet: no allocation and release per packet.
    TCvSSHWriter& w = FChannelPayload;
    w.Data().clear();
    w.PutByte(SSH_MSG_CHANNEL_DATA);
    w.PutUInt32(c.FRemoteId);
    w.PutString(c.FPending.data() + c.FPendingPos, n);
    c.FPendingPos += n;
    c.FRemoteWindow -= uint32_t(n);
    SendPayload(w.Data());
  }
  if (c.PendingBytes() == 0) {
    c.FPending.clear();
    c.FPendingPos = 0;
  } else if (c.FPendingPos > (1u << 20) && c.FPendingPos * 2 > c.FPending.size()) {
    // Compacted only once the sent part is the larger one: a deep queue behind the window is
    // not moved again for every MiB that leaves.
    c.FPending.erase(c.FPending.begin(), c.FPending.begin() + std::ptrdiff_t(c.FPendingPos));
    c.FPendingPos = 0;
  }
  if (c.FEofQueued && !c.FEofSent && c.PendingBytes() == 0 && !kexHolds()) {
    c.FEofSent = true;
    TCvSSHWriter w;
    w.PutByte(SSH_MSG_CHANNEL_EOF);
    w.PutUInt32(c.FRemoteId);
    SendPayload(w.Data());
  }
}

// Only an open channel sends CLOSE. It stays in FChannels as csClosing until the server's CLOSE
// retires it.
void TCvSSHClient::ChannelSendClose(TCvSSHChannel& c) {
  if (c.FState != TKvSSHChannelState::csOpen) return;
  c.FState = TKvSSHChannelState::csClosing;
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_CHANNEL_CLOSE);
  w.PutUInt32(c.FRemoteId);
  SendPayload(w.Data());
}

void TCvSSHClient::CloseAllChannels() {
  // The map is taken out before any OnClose runs, so callbacks see no channels. Channels already
  // csClosed get no second OnClose.
  auto channels = std::move(FChannels);
  FChannels.clear();
  for (auto& [id, ch] : channels) {
    const bool wasClosed = ch->FState == TKvSSHChannelState::csClosed;
    TCvSSHChannel* raw = ch.get();
    RetireChannel(std::move(ch));
    if (!wasClosed && raw->OnClose) raw->OnClose();
  }
}

// Every global request is refused, with a reply only when one is asked for.
void TCvSSHClient::HandleGlobalRequest(uint8_t, TCvSSHReader& r) {
  r.GetString();  // request name ("hostkeys-00@openssh.com", "keepalive@openssh.com", ...)
  if (r.GetBool()) {
    TKvSecureBytes fail{SSH_MSG_REQUEST_FAILURE};
    SendPayload(fail);
  }
}

void TCvSSHClient::HandleChannelMessage(uint8_t type, TCvSSHReader& r) {
  TCvSSHChannel& c = ChannelFor(r.GetUInt32());
  // A closing channel still takes data, EOF and replies until the server's CLOSE arrives.
  const bool open = c.FState == TKvSSHChannelState::csOpen || c.FState == TKvSSHChannelState::csClosing;
  switch (type) {
    case SSH_MSG_CHANNEL_OPEN_CONFIRMATION: {
      if (c.FState != TKvSSHChannelState::csOpening) Fatal(SSH_ERR_CHANNEL, "unexpected open confirmation");
      c.FRemoteId = r.GetUInt32();
      c.FRemoteWindow = r.GetUInt32();
      c.FRemoteMaxPacket = r.GetUInt32();
      if (c.FRemoteMaxPacket == 0) Fatal(SSH_ERR_CHANNEL, "zero maximum packet size");
      c.FState = TKvSSHChannelState::csOpen;
      if (c.OnOpen) c.OnOpen();
      FlushChannel(c);
      return;
    }
    case SSH_MSG_CHANNEL_OPEN_FAILURE: {
      if (c.FState != TKvSSHChannelState::csOpening) Fatal(SSH_ERR_CHANNEL, "unexpected open failure");
      uint32_t reason = r.GetUInt32();
      std::string text(r.GetString().Str());
      // Ownership moves out before the entry is erased, so c and raw stay valid in FClosedChannels
      // while OnOpenFailed runs.
      auto owned = std::move(FChannels[c.FLocalId]);
      FChannels.erase(c.FLocalId);
      TCvSSHChannel* raw = owned.get();
      RetireChannel(std::move(owned));
      if (raw->OnOpenFailed) raw->OnOpenFailed(reason, text);
      return;
    }
    default: break;
  }
  if (!open) Fatal(SSH_ERR_CHANNEL, "message for a channel that is not open");
  switch (type) {
    case SSH_MSG_CHANNEL_WINDOW_ADJUST: {
      // Summed in 64 bits: window 0xFFFFFFF0 plus 0x20 exceeds 2^32-1 and is fatal instead of
      // wrapping.
      uint64_t w = uint64_t(c.FRemoteWindow) + r.GetUInt32();
      // RFC 4254 5.2: "The window MUST NOT be increased above 2^32 - 1 bytes."
      if (w > 0xFFFFFFFFu) Fatal(SSH_ERR_CHANNEL, "window above 2^32-1");
      c.FRemoteWindow = uint32_t(w);
      FlushChannel(c);
      if (c.OnWindowAdjust) c.OnWindowAdjust();
      return;
    }
    case SSH_MSG_CHANNEL_DATA:
    case SSH_MSG_CHANNEL_EXTENDED_DATA: {
      uint32_t code = type == SSH_MSG_CHANNEL_EXTENDED_DATA ? r.GetUInt32() : 0;
      TKvByteView data = r.GetString();
      r.ExpectEnd();
      if (data.Size > c.FLocalWindow || data.Size > c.FLocalMaxPacket) Fatal(SSH_ERR_CHANNEL, "data beyond the window");
      c.FLocalWindow -= uint32_t(data.Size);
      // With the defaults, a 32768 window that falls to 1768 (below 2048) grows to 2049768 and the
      // server is granted 2048000 more. Closing channels get no adjustment, and the sum must fit
      // in 32 bits.
      if (c.FLocalWindow < MinWindowSize && uint64_t(c.FLocalWindow) + DefaultWindowSize <= 0xFFFFFFFFu &&
          c.FState == TKvSSHChannelState::csOpen) {
        c.FLocalWindow += DefaultWindowSize;
        TCvSSHWriter w;
        w.PutByte(SSH_MSG_CHANNEL_WINDOW_ADJUST);
        w.PutUInt32(c.FRemoteId);
        w.PutUInt32(DefaultWindowSize);
        SendPayload(w.Data());
      }
      if (type == SSH_MSG_CHANNEL_DATA) {
        if (c.OnData) c.OnData(data.Data, data.Size);
      } else if (c.OnExtendedData) {
        c.OnExtendedData(code, data.Data, data.Size);
      }
      return;
    }
    case SSH_MSG_CHANNEL_EOF:
      c.FEofReceived = true;
      if (c.OnEof) c.OnEof();
      return;
    case SSH_MSG_CHANNEL_CLOSE: {
      // An open channel answers CLOSE with its own; a closing one has already sent it.
      if (c.FState == TKvSSHChannelState::csOpen) {
        TCvSSHWriter w;
        w.PutByte(SSH_MSG_CHANNEL_CLOSE);
        w.PutUInt32(c.FRemoteId);
        SendPayload(w.Data());
      }
      auto owned = std::move(FChannels[c.FLocalId]);
      FChannels.erase(c.FLocalId);
      TCvSSHChannel* raw = owned.get();
      RetireChannel(std::move(owned));
      if (raw->OnClose) raw->OnClose();
      return;
    }
    case SSH_MSG_CHANNEL_REQUEST: {
      std::string name(r.GetString().Str());
      bool wantReply = r.GetBool();
      // Only exit-status is read. Any request asking for a reply, exit-status included, gets
      // CHANNEL_FAILURE.
      if (name == "exit-status") {
        uint32_t status = r.GetUInt32();
        if (c.OnExitStatus) c.OnExitStatus(status);
      }
      if (wantReply) {
        TCvSSHWriter w;
        w.PutByte(SSH_MSG_CHANNEL_FAILURE);
        w.PutUInt32(c.FRemoteId);
        SendPayload(w.Data());
      }
      return;
    }
    case SSH_MSG_CHANNEL_SUCCESS:
    case SSH_MSG_CHANNEL_FAILURE:
      // Replies match requests by count only; a surplus reply ends the connection.
      if (c.FRequestsPending <= 0) Fatal(SSH_ERR_CHANNEL, "reply without a request");
      --c.FRequestsPending;
      if (c.OnRequestResult) c.OnRequestResult(type == SSH_MSG_CHANNEL_SUCCESS);
      return;
    default: Fatal(SSH_ERR_UNEXPECTED_MESSAGE);
  }
}
