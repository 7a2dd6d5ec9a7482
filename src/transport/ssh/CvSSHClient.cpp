/*
 * Drives the client side of an SSH connection as a byte-in, byte-out state machine. Feed reads the
 * server identification line and then hands the bytes to the packet decoder. Each decoded payload
 * goes through FDispatch, a table indexed by message number that ArmFor rebuilds whenever the
 * state or the key-exchange phase changes. Outgoing payloads pass through SendPayload, which holds
 * back non-transport messages while a key exchange runs and then either calls OnSend or queues the
 * bytes in FOut. The key exchange runs through HandleKexInit, HandleKexMethod,
 * VerifyHostKeyAndFinish and HandleNewKeys. Errors end in Fatal, which sends DISCONNECT, moves to
 * Disconnected and throws.
 */
#include "transport/ssh/CvSSHClient.h"

#include "transport/ssh/CvSSHMessages.h"

#include <openssl/rand.h>

#include <algorithm>

namespace {

// Longest run of bytes before and including the identification line (RFC 4253 4.2 lets the
// server send other lines first).
constexpr std::size_t kMaxIdentBytes = 65536;

// Message numbers the client knows; others get SSH_MSG_UNIMPLEMENTED (RFC 4253 11.4).
bool KnownMessage(uint8_t t) {
  // Types 0, 8–19, 22–29, 35–49, 54–59, 62–79, 83–89 and anything above 100 count as unknown.
  // Example: type 200 is unknown, so after the first exchange it gets UNIMPLEMENTED instead of
  // ending the connection.
  return (t >= 1 && t <= 7) || (t >= 20 && t <= 21) || (t >= 30 && t <= 34) || (t >= 50 && t <= 53) || t == 60 ||
         t == 61 || (t >= 80 && t <= 82) || (t >= 90 && t <= 100);
}

}  // namespace

// Returns "?" for any value outside the enum, so debug lines never get a null pointer.
const char* SSHStateName(TKvSSHState s) {
  switch (s) {
    case TKvSSHState::ssClosed: return "Closed";
    case TKvSSHState::ssIdentification: return "Identification";
    case TKvSSHState::ssKeyExchange: return "KeyExchange";
    case TKvSSHState::ssServiceRequest: return "ServiceRequest";
    case TKvSSHState::ssAuthentication: return "Authentication";
    case TKvSSHState::ssActive: return "Active";
    case TKvSSHState::ssDisconnected: return "Disconnected";
  }
  return "?";
}

TCvSSHClient::TCvSSHClient() = default;
TCvSSHClient::~TCvSSHClient() = default;

void TCvSSHClient::Debug(const std::string& line) {
  if (OnDebug) OnDebug(line);
}

// The early return keeps a repeated state from logging a transition and rebuilding the table.
void TCvSSHClient::SetState(TKvSSHState s) {
  if (s == FState) return;
  Debug(std::string("[") + SSHStateName(FState) + "] -> [" + SSHStateName(s) + "]");
  FState = s;
  ArmFor(s);
}

// Rebuilds the table even when the phase is unchanged. SendKexInit depends on this because it
// assigns FKexPhase directly before calling here.
void TCvSSHClient::SetKexPhase(TKvSSHKexPhase p) {
  FKexPhase = p;
  ArmFor(FState);
}

// The dispatch table for the current phase and key-exchange progress. RFC 4253 7.1: between
// KEXINIT and NEWKEYS only transport messages may come; strict key exchange allows nothing but
// the key exchange itself during the first one.
void TCvSSHClient::ArmFor(TKvSSHState s) {
  // Any type left null here falls into the unknown-or-unexpected path in Dispatch.
  FDispatch.fill(nullptr);
  // No packet is valid before the identification line or after the end, so the table stays empty.
  if (s == TKvSSHState::ssClosed || s == TKvSSHState::ssDisconnected || s == TKvSSHState::ssIdentification) return;
  Arm(SSH_MSG_DISCONNECT, &TCvSSHClient::HandleGeneric);
  // During the first strict key exchange, IGNORE, DEBUG and UNIMPLEMENTED stay unarmed, so any of
  // them ends the connection.
  const bool strictInitial = FStrictKex && !FFirstKexDone;
  if (!strictInitial)
    for (uint8_t t : {SSH_MSG_IGNORE, SSH_MSG_UNIMPLEMENTED, SSH_MSG_DEBUG}) Arm(t, &TCvSSHClient::HandleGeneric);
  // Only DISCONNECT, the optional generic types and 30–49 are armed here. A second KEXINIT in this
  // phase is therefore fatal.
  if (FKexPhase == TKvSSHKexPhase::kpMethod) {
    for (int t = 30; t <= 49; ++t) Arm(uint8_t(t), &TCvSSHClient::HandleKexMethod);
    return;
  }
  if (FKexPhase == TKvSSHKexPhase::kpWaitNewKeys) {
    Arm(SSH_MSG_NEWKEYS, &TCvSSHClient::HandleNewKeys);
    return;
  }
  // Reached in kpNone and kpSentKexInit. After our own KEXINIT, the state's messages are still
  // accepted until the server's KEXINIT arrives.
  Arm(SSH_MSG_KEXINIT, &TCvSSHClient::HandleKexInit);
  switch (s) {
    case TKvSSHState::ssServiceRequest:
      Arm(SSH_MSG_SERVICE_ACCEPT, &TCvSSHClient::HandleServiceAccept);
      Arm(SSH_MSG_EXT_INFO, &TCvSSHClient::HandleExtInfo);
      break;
    case TKvSSHState::ssAuthentication:
      Arm(SSH_MSG_EXT_INFO, &TCvSSHClient::HandleExtInfo);
      Arm(SSH_MSG_USERAUTH_FAILURE, &TCvSSHClient::HandleUserAuthFailure);
      Arm(SSH_MSG_USERAUTH_SUCCESS, &TCvSSHClient::HandleUserAuthSuccess);
      Arm(SSH_MSG_USERAUTH_BANNER, &TCvSSHClient::HandleUserAuthBanner);
      // Because this depends on FAuthCurrent, a change of method takes effect only once the table
      // is rebuilt.
      if (FAuthCurrent == SSH_AUTH_TYPE_KEYBOARD)
        Arm(SSH_MSG_USERAUTH_INFO_REQUEST, &TCvSSHClient::HandleUserAuthInfoRequest);
      break;
    case TKvSSHState::ssActive:
      Arm(SSH_MSG_GLOBAL_REQUEST, &TCvSSHClient::HandleGlobalRequest);
      // Inclusive range, from open confirmation up to channel failure.
      for (int t = SSH_MSG_CHANNEL_OPEN_CONFIRMATION; t <= SSH_MSG_CHANNEL_FAILURE; ++t)
        Arm(uint8_t(t), &TCvSSHClient::HandleChannelMessage);
      break;
    default: break;
  }
}

// Resets all per-connection state so a client object can be opened again.
void TCvSSHClient::Open() {
  FEncoder = TCvSSHPacketEncoder();
  FDecoder = TCvSSHPacketDecoder();
  FOut.clear();
  FOutPos = 0;
  FIdentBuffer.clear();
  FLineEnding = "\r\n";
  FServerIdent = {};
  FFlags = {};
  FServerCloseReason.clear();
  FLastErrorText.clear();
  FBytesSent = FBytesReceived = 0;
  FDeferred.clear();
  FOffer = {};
  FClientKexInit.clear();
  FServerKexInit.clear();
  FNegotiated = {};
  FKex.reset();
  FIgnoreNextKexPacket = false;
  FStrictKex = false;
  FFirstKexDone = false;
  FKexCount = 0;
  FSessionId.clear();
  FFirstHostKey.clear();
  FServerKey.reset();
  FNextIncoming.reset();
  FDelayedCompressionCS = FDelayedCompressionSC = false;
  FServerSigAlgs.clear();
  FAuthStarted = false;
  FAuthCurrent = 0;
  FAuthDropped = 0;
  FAuthFailures = 0;
  FKeyIndex = 0;
  FChannels.clear();
  FClosedChannels.clear();
  FNextChannelId = 0;
  FKexPhase = TKvSSHKexPhase::kpNone;
  // FState is set directly so that the SetState call below sees a change, logs it and arms the
  // table.
  FState = TKvSSHState::ssClosed;
  SetState(TKvSSHState::ssIdentification);
}

void TCvSSHClient::Feed(const uint8_t* data, std::size_t size) {
  // Input after the end or before Open is dropped without error.
  if (FState == TKvSSHState::ssDisconnected || FState == TKvSSHState::ssClosed) return;
  FBytesReceived += size;
  // Whole packets are decrypted straight out of data; what is left of it is copied on the way
  // out, also when a handler throws.
  struct TKeepRest {
    // The destructor runs on every exit, including a throw. Lent bytes that are not yet consumed
    // are copied before the caller's buffer goes away.
    TCvSSHPacketDecoder& Decoder;
    ~TKeepRest() { Decoder.Keep(); }
  } keepRest{FDecoder};
  try {
    // Identification bytes build up in FIdentBuffer. ProcessIdentification passes whatever follows
    // the line to the decoder, and ProcessPackets below handles it in the same call.
    if (FState == TKvSSHState::ssIdentification) {
      FIdentBuffer.append(reinterpret_cast<const char*>(data), size);
      ProcessIdentification();
    } else {
      FDecoder.Lend(data, size);
    }
    ProcessPackets();
  } catch (const ECvSSHError& e) {
    // An error thrown by Fatal is passed on unchanged. Any other protocol error is turned into a
    // Fatal so that DISCONNECT is sent first.
    if (FState == TKvSSHState::ssDisconnected) throw;
    Fatal(e.ErrorCode, e.what());
  }
}

void TCvSSHClient::ProcessIdentification() {
  for (;;) {
    std::size_t lf = FIdentBuffer.find('\n');
    if (lf == std::string::npos) {
      // Checked only while no newline is buffered, so the limit applies to the unfinished tail.
      // Lines already discarded do not count toward it.
      if (FIdentBuffer.size() > kMaxIdentBytes) Fatal(SSH_ERR_IDENT_INVALID, "no identification line");
      return;
    }
    std::string line = FIdentBuffer.substr(0, lf);
    std::string rest = FIdentBuffer.substr(lf + 1);
    // Our own identification copies the server's line ending. A server that ends with a bare LF
    // gets LF back.
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    // A line shorter than four bytes compares unequal and is skipped like any other preamble line.
    if (line.compare(0, 4, "SSH-") != 0) {
      // "The server MAY send other lines of data before sending the version string."
      FIdentBuffer = rest;
      continue;
    }
    FServerIdent = ParseServerIdent(line);
    FIdentBuffer.clear();
    FLineEnding = crlf ? "\r\n" : "\n";
    Debug("server identification: " + line);
    FFlags = SSHServerFlags(FServerIdent.SoftwarePart);
    // Both flags only lower or raise window settings to a bound. Values already within that bound
    // are left alone.
    if (FFlags.IsTectiaExtremeSwitch && DefaultWindowSize > 65536) DefaultWindowSize = 65536;
    if (FFlags.IsModSftp && MinWindowSize < 16384) MinWindowSize = 16384;
    FClientIdent = BuildClientIdent(SoftwareName);
    std::string ours = FClientIdent + FLineEnding;
    SendRaw(reinterpret_cast<const uint8_t*>(ours.data()), ours.size());
    SetState(TKvSSHState::ssKeyExchange);
    if (FFlags.IsZServer) {
      // This server waits for our offer; it is built against a server list of everything.
      FOffer = BuildOffer(Algorithms);
      SendKexInit();
    }
    // rest is a local copy, so the decoder has to copy it too (Feed instead of Lend).
    if (!rest.empty()) FDecoder.Feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    return;
  }
}

void TCvSSHClient::ProcessPackets() {
  TKvByteView payload;
  // Rechecks the state after each packet because a handler may have disconnected. The rekey check
  // runs between packets.
  while (FState != TKvSSHState::ssDisconnected && FState != TKvSSHState::ssIdentification && FDecoder.Next(payload)) {
    Dispatch(payload);
    CheckRekey();
  }
}

void TCvSSHClient::Dispatch(const TKvByteView& payload) {
  if (payload.Size == 0) Fatal(SSH_ERR_INVALID_PACKET, "empty payload");
  const uint8_t type = payload.Data[0];
  // Only the first packet in 30–49 after a wrong guess is dropped, and the flag then clears.
  if (FIgnoreNextKexPacket && type >= 30 && type <= 49) {
    // RFC 4253 7: a wrongly guessed first key-exchange packet "MUST be ignored".
    FIgnoreNextKexPacket = false;
    return;
  }
  // The reader starts after the type byte, so handlers see only the message body.
  TCvSSHReader r(payload.Data + 1, payload.Size - 1);
  THandler h = FDispatch[type];
  if (!h) {
    // Unknown types get UNIMPLEMENTED only after the first exchange and outside any exchange. A
    // known type in the wrong state is fatal.
    if (!KnownMessage(type) && FFirstKexDone && FKexPhase == TKvSSHKexPhase::kpNone) {
      TCvSSHWriter w;
      w.PutByte(SSH_MSG_UNIMPLEMENTED);
      // The decoder has already counted this packet, so 1 is subtracted. Example: the packet had
      // sequence number 7, the decoder now reports 8, and 7 is sent.
      w.PutUInt32(FDecoder.SequenceNumber() - 1);
      SendPayload(w.Data());
      return;
    }
    Fatal(SSH_ERR_UNEXPECTED_MESSAGE, "message " + std::to_string(type) + " in state " + SSHStateName(FState));
  }
  // The whole KEXINIT payload, type byte included, is kept before the handler runs, because the
  // exchange hash needs it.
  if (type == SSH_MSG_KEXINIT) FServerKexInit.assign(payload.Data, payload.Data + payload.Size);
  (this->*h)(type, r);
}

void TCvSSHClient::SendRaw(const uint8_t* data, std::size_t size) {
  FBytesSent += size;
  if (OnSend) OnSend(data, size);
  else FOut.insert(FOut.end(), data, data + size);
}

void TCvSSHClient::SendPayload(const TKvSecureBytes& payload) {
  // at() throws on an empty payload, so every message must carry at least its type byte.
  const uint8_t type = payload.at(0);
  // RFC 4253 7.1: after our KEXINIT and until our NEWKEYS only transport messages leave.
  const bool kexRunning = FKexPhase == TKvSSHKexPhase::kpSentKexInit || FKexPhase == TKvSSHKexPhase::kpMethod;
  // Blocks service requests and accepts and all messages from 50 up. DISCONNECT, IGNORE, DEBUG and
  // key-exchange messages still leave. Held payloads are sent again at the end of
  // VerifyHostKeyAndFinish.
  if (kexRunning && (type >= 50 || type == SSH_MSG_SERVICE_REQUEST || type == SSH_MSG_SERVICE_ACCEPT)) {
    FDeferred.push_back(payload);
    return;
  }
  if (OnSend) {
    // FWire is reused between calls, so only one packet buffer exists in this path.
    FWire.clear();
    FEncoder.Encode(payload.data(), payload.size(), FWire);
    SendRaw(FWire.data(), FWire.size());
  } else {
    // Straight into the output: no packet-sized buffer per message.
    const std::size_t before = FOut.size();
    try {
      FEncoder.Encode(payload.data(), payload.size(), FOut);
    } catch (...) {
      // A failed encode leaves no partial packet in FOut.
      FOut.resize(before);
      throw;
    }
    // Counted here because this path skips SendRaw.
    FBytesSent += FOut.size() - before;
  }
  // May start a re-key. CheckRekey returns at once while an exchange is already running.
  CheckRekey();
}

TKvBytes TCvSSHClient::TakeOutput() {
  // Only bytes that ConsumeOutput has not yet marked as sent are returned.
  TKvBytes out(FOut.begin() + std::ptrdiff_t(FOutPos), FOut.end());
  FOut.clear();
  FOutPos = 0;
  return out;
}

void TCvSSHClient::ConsumeOutput(std::size_t n) {
  // n is clamped. Example: with FOut holding 100 bytes, FOutPos at 40 and n = 100, FOutPos becomes
  // 100 and the buffer is cleared.
  FOutPos += std::min(n, FOut.size() - FOutPos);
  if (FOutPos == FOut.size()) {
    FOut.clear();
    FOutPos = 0;
  }
}

void TCvSSHClient::Fatal(int code, const std::string& detail, uint32_t reason) {
  // The error text for the code is put in front unless the detail already starts with it. For a
  // rejected host key, the detail stays as given.
  std::string text = detail.empty() ? SSHErrorText(code) : detail;
  if (text.rfind(SSHErrorText(code), 0) != 0 && code != SSH_ERR_HOST_KEY_REJECTED)
    text = std::string(SSHErrorText(code)) + ": " + text;
  FLastErrorText = text;
  // Codes not listed here keep the reason the caller passed in.
  if (code == SSH_ERR_MAC) reason = SSH_DISCONNECT_MAC_ERROR;
  else if (code == SSH_ERR_KEX_FAILED || code == SSH_ERR_UNSUPPORTED_CIPHER)
    reason = SSH_DISCONNECT_KEY_EXCHANGE_FAILED;
  else if (code == SSH_ERR_HOST_KEY_REJECTED) reason = SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE;
  else if (code == SSH_ERR_NO_AUTH_METHODS) reason = SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE;
  else if (code == SSH_ERR_COMPRESSION) reason = SSH_DISCONNECT_COMPRESSION_ERROR;
  // No DISCONNECT goes out when no packets can be sent yet or when the server has already
  // disconnected.
  if (FState != TKvSSHState::ssDisconnected && FState != TKvSSHState::ssClosed &&
      FState != TKvSSHState::ssIdentification && code != SSH_ERR_DISCONNECTED) {
    try {
      FKexPhase = TKvSSHKexPhase::kpNone;  // a DISCONNECT is never held back
      TCvSSHWriter w;
      w.PutByte(SSH_MSG_DISCONNECT);
      w.PutUInt32(reason);
      w.PutString(SSHErrorText(code));
      w.PutString("");
      TKvSecureBytes wire;
      // Encoded directly instead of through SendPayload, which avoids deferral and the rekey
      // check.
      FEncoder.Encode(w.Data().data(), w.Size(), wire);
      SendRaw(wire.data(), wire.size());
    } catch (...) {
      // Best effort only; the connection ends either way.
    }
  }
  FDeferred.clear();
  FKex.reset();
  FNextIncoming.reset();
  // The state changes before the channels close and the callback runs, so re-entrant calls see
  // Disconnected. The function always ends by throwing.
  SetState(TKvSSHState::ssDisconnected);
  CloseAllChannels();
  if (OnError) OnError(code);
  throw ECvSSHError(text, code);
}

// Unlike Fatal, this never throws. A failed send of DISCONNECT is ignored.
void TCvSSHClient::Close(const std::string& reason) {
  if (FState == TKvSSHState::ssClosed || FState == TKvSSHState::ssDisconnected) return;
  if (FState != TKvSSHState::ssIdentification) {
    FKexPhase = TKvSSHKexPhase::kpNone;
    TCvSSHWriter w;
    w.PutByte(SSH_MSG_DISCONNECT);
    w.PutUInt32(SSH_DISCONNECT_BY_APPLICATION);
    w.PutString(reason);
    w.PutString("");
    try {
      SendPayload(w.Data());
    } catch (const ECvSSHError&) {
    }
  }
  SetState(TKvSSHState::ssDisconnected);
  CloseAllChannels();
  if (OnCloseConnection) OnCloseConnection();
}

// ---- transport messages ----

void TCvSSHClient::HandleGeneric(uint8_t type, TCvSSHReader& r) {
  switch (type) {
    case SSH_MSG_DISCONNECT: {
      // reason is only logged. The description string becomes FServerCloseReason.
      uint32_t reason = r.GetUInt32();
      FServerCloseReason = std::string(r.GetString().Str());
      Debug("server disconnected, reason " + std::to_string(reason));
      // An orderly close once the connection is active. In any earlier state, a server DISCONNECT
      // is reported as an error, and Fatal sends nothing back.
      if (FState == TKvSSHState::ssActive) {
        SetState(TKvSSHState::ssDisconnected);
        CloseAllChannels();
        if (OnCloseConnection) OnCloseConnection();
        return;
      }
      Fatal(SSH_ERR_DISCONNECTED, std::string(SSHErrorText(SSH_ERR_DISCONNECTED)) + ": " + FServerCloseReason);
    }
    case SSH_MSG_IGNORE:
    case SSH_MSG_DEBUG:
    case SSH_MSG_UNIMPLEMENTED: return;
    default: Fatal(SSH_ERR_UNEXPECTED_MESSAGE);
  }
}

void TCvSSHClient::SendKexInit() {
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_KEXINIT);
  uint8_t cookie[16];
  // 16 random cookie bytes, as RFC 4253 7.1 requires.
  RAND_bytes(cookie, sizeof cookie);
  w.PutRaw(cookie, sizeof cookie);
  // The ten name-lists in RFC 4253 order, followed by first_kex_packet_follows = false and the
  // reserved zero.
  for (const auto* l : {&FOffer.Kex, &FOffer.HostKey, &FOffer.CipherCS, &FOffer.CipherSC, &FOffer.MacCS, &FOffer.MacSC,
                        &FOffer.CompressionCS, &FOffer.CompressionSC, &FOffer.LangCS, &FOffer.LangSC})
    w.PutNameList(*l);
  w.PutBool(false);
  w.PutUInt32(0);
  // Kept for the exchange hash, which HandleKexInit passes on through the context.
  FClientKexInit.assign(w.Data().begin(), w.Data().end());
  // Only when idle. If the server started the exchange, HandleKexInit moves the phase on to
  // kpMethod right after this call.
  if (FKexPhase == TKvSSHKexPhase::kpNone)
    FKexPhase = TKvSSHKexPhase::kpSentKexInit;  // before sending: no deferral of KEXINIT
  TKvSecureBytes wire;
  FEncoder.Encode(w.Data().data(), w.Size(), wire);
  SendRaw(wire.data(), wire.size());
  SetKexPhase(FKexPhase);
}

void TCvSSHClient::HandleKexInit(uint8_t, TCvSSHReader& r) {
  r.GetRaw(16);  // cookie
  TKvSSHKexInitLists server;
  for (auto* l : {&server.Kex, &server.HostKey, &server.CipherCS, &server.CipherSC, &server.MacCS, &server.MacSC,
                  &server.CompressionCS, &server.CompressionSC, &server.LangCS, &server.LangSC})
    *l = r.GetNameList();
  server.FirstKexFollows = r.GetBool();
  r.GetUInt32();  // reserved
  // The decoder has already counted the KEXINIT, so the value 1 means it was packet 0.
  if (!FFirstKexDone && std::find(server.Kex.begin(), server.Kex.end(), kSSHStrictKexServer) != server.Kex.end() &&
      FDecoder.SequenceNumber() != 1)
    Fatal(SSH_ERR_UNEXPECTED_MESSAGE, "strict key exchange: KEXINIT was not the first packet");
  if (OnKexInitReceived) OnKexInitReceived(server);
  // If we started the exchange (re-key or Z server), our offer is already out. Otherwise it is
  // built now and may be adjusted to the server.
  const bool alreadySent = FKexPhase == TKvSSHKexPhase::kpSentKexInit;
  if (!alreadySent) {
    if (Algorithms.AutoAdjustCiphers) ApplyServerRules(Algorithms, FServerIdent.SoftwarePart, FFlags);
    FOffer = BuildOffer(Algorithms);
  }
  // The choice is made from the untrimmed offer. TrimOffer only changes the lists we send.
  TKvSSHNegotiated chosen = ChooseAlgorithms(FOffer, server);
  if (!alreadySent) {
    if (Algorithms.AutoAdjustCiphers) TrimOffer(FOffer, server);
    SendKexInit();
  }
  // Strict mode is settled by the first exchange. Later exchanges keep it whatever the server
  // lists.
  if (!FFirstKexDone) FStrictKex = chosen.StrictKex;
  FNegotiated = chosen;
  if (FFirstKexDone) FNegotiated.StrictKex = FStrictKex;
  Debug("negotiated " + chosen.Kex + " " + chosen.HostKey + " " + chosen.CipherCS + " " + chosen.MacCS + " " +
        chosen.CompressionCS);
  if (OnCiphersNegotiated) OnCiphersNegotiated();
  // A guess counts as wrong when the server's first kex or host-key entry differs from the choice.
  if (server.FirstKexFollows && (server.Kex.empty() || server.Kex[0] != chosen.Kex || server.HostKey.empty() ||
                                 server.HostKey[0] != chosen.HostKey))
    FIgnoreNextKexPacket = true;
  // FClientKexInit is built by SendKexInit just above, so this must come after it.
  TKvSSHKexContext ctx{FClientIdent, FServerIdent.Line, FClientKexInit, FServerKexInit};
  FKex = MakeKexMethod(chosen.Kex, ctx);
  TKvSecureBytes first = FKex->Start();
  // Setting the phase first makes SendPayload hold back any user message until NEWKEYS. The kex
  // message itself is below 50 and goes out.
  SetKexPhase(TKvSSHKexPhase::kpMethod);
  SendPayload(first);
}

void TCvSSHClient::HandleKexMethod(uint8_t type, TCvSSHReader& r) {
  // Stops messages of the right range that are wrong for this method or this step.
  if (!FKex->Expects(type)) Fatal(SSH_ERR_UNEXPECTED_MESSAGE, "key exchange message " + std::to_string(type));
  TKvSecureBytes reply;
  bool done = FKex->Handle(type, r, reply);
  if (!reply.empty()) SendPayload(reply);
  if (done) VerifyHostKeyAndFinish();
}

void TCvSSHClient::ValidateHostKey(const TCvSSHKey& key) {
  // A match in the trusted store is accepted without asking. Otherwise the handler decides, and
  // every other path throws.
  if (TrustedKeys && TrustedKeys->Contains(key.Blob())) return;
  if (OnKeyValidate) {
    bool validate = false;
    OnKeyValidate(key, validate);
    if (validate) return;
    Fatal(SSH_ERR_HOST_KEY_REJECTED);
  }
  if (TrustedKeys) Fatal(SSH_ERR_HOST_KEY_REJECTED);
  Fatal(SSH_ERR_HOST_KEY_REJECTED,
        "Key validation handler is not assigned. Please handle the OnKeyValidate event and implement proper key "
        "validation code there.");
}

void TCvSSHClient::VerifyHostKeyAndFinish() {
  TCvSSHKey key = TCvSSHKey::FromBlob(FKex->HostKeyBlob().data(), FKex->HostKeyBlob().size());
  const TKvBytes& h = FKex->ExchangeHash();
  // The key type must fit the negotiated host-key algorithm before the signature over H is
  // checked.
  if (!key.SignatureAlgorithmFits(FNegotiated.HostKey))
    Fatal(SSH_ERR_KEX_FAILED, "host key type does not match " + FNegotiated.HostKey);
  if (!key.Verify(FNegotiated.HostKey, h.data(), h.size(), FKex->Signature().data(), FKex->Signature().size()))
    Fatal(SSH_ERR_KEX_FAILED, "host key signature invalid");
  // The first exchange fixes the session id and the host key. Every later exchange must present
  // the same key blob.
  if (!FFirstKexDone) {
    ValidateHostKey(key);
    FSessionId = h;
    FFirstHostKey = key.Blob();
    FServerKey = std::make_unique<TCvSSHKey>(key);
  } else if (key.Blob() != FFirstHostKey) {
    Fatal(SSH_ERR_HOST_KEY_REJECTED, "host key changed during re-key");
  }
  const std::string& hash = FKex->HashName();
  const TKvSecureBytes& k = FKex->SharedSecret();
  // Letters follow RFC 4253 7.2: A/B are IVs, C/D are cipher keys and E/F are MAC keys, each pair
  // split client-to-server and server-to-client.
  auto keysFor = [&](const std::string& cipher, const std::string& mac, char ivL, char encL, char macL, bool encrypt) {
    TKvSSHCipherInfo ci = SSHCipherInfo(cipher);
    // An AEAD cipher gets an empty MAC info, so a MAC key of length 0 is derived.
    TKvSSHMacInfo mi = ci.Aead ? TKvSSHMacInfo{} : SSHMacInfo(mac);
    TKvSecureBytes iv = SSHDeriveKey(hash, k, h, ivL, FSessionId, ci.IvLen);
    TKvSecureBytes enc = SSHDeriveKey(hash, k, h, encL, FSessionId, ci.KeyLen);
    TKvSecureBytes mk = SSHDeriveKey(hash, k, h, macL, FSessionId, mi.KeyLen);
    return MakePacketCipher(cipher, mac, enc, iv, mk, encrypt);
  };
  auto out = keysFor(FNegotiated.CipherCS, FNegotiated.MacCS, 'A', 'C', 'E', true);
  FNextIncoming = keysFor(FNegotiated.CipherSC, FNegotiated.MacSC, 'B', 'D', 'F', false);
  FKex.reset();  // ephemeral secrets and K go with it
  TKvSecureBytes nk{SSH_MSG_NEWKEYS};
  // NEWKEYS still goes out under the old keys. Only after that is the new outgoing cipher set, and
  // under strict mode the sequence number is reset.
  SendPayload(nk);
  FEncoder.SetCipher(std::move(out));
  if (FStrictKex) FEncoder.ResetSequenceNumber();
  ActivateOutgoingKeys();
  // Held payloads are sent after the phase leaves kpMethod, so they are encrypted with the new
  // keys.
  SetKexPhase(TKvSSHKexPhase::kpWaitNewKeys);
  std::vector<TKvSecureBytes> deferred;
  deferred.swap(FDeferred);
  for (const auto& p : deferred) SendPayload(p);
}

void TCvSSHClient::ActivateOutgoingKeys() {
  const std::string& c = FNegotiated.CompressionCS;
  // Plain zlib starts right away. The openssh variant waits until the Active state, and
  // FDelayedCompressionCS records that it is pending.
  const bool now = c == "zlib" || (c == "zlib@openssh.com" && FState == TKvSSHState::ssActive);
  FDelayedCompressionCS = c == "zlib@openssh.com" && !now;
  if (now && !FEncoder.Compressing()) FEncoder.SetCompressor(std::make_unique<TCvSSHCompressor>(CompressionLevel));
}

void TCvSSHClient::ActivateIncomingKeys() {
  const std::string& c = FNegotiated.CompressionSC;
  const bool now = c == "zlib" || (c == "zlib@openssh.com" && FState == TKvSSHState::ssActive);
  FDelayedCompressionSC = c == "zlib@openssh.com" && !now;
  // The decompressor is capped at kSSHMaxPayload bytes of output per payload.
  if (now && !FDecoder.Decompressing()) FDecoder.SetDecompressor(std::make_unique<TCvSSHDecompressor>(kSSHMaxPayload));
}

void TCvSSHClient::HandleNewKeys(uint8_t, TCvSSHReader& r) {
  r.ExpectEnd();
  // The incoming keys change only when the server's NEWKEYS arrives, so this packet was still read
  // under the old keys.
  FDecoder.SetCipher(std::move(FNextIncoming));
  if (FStrictKex) FDecoder.ResetSequenceNumber();
  ActivateIncomingKeys();
  ++FKexCount;
  // Starts the clock that CheckRekey compares with RekeyInterval.
  FKeysSince = Clock();
  const bool first = !FFirstKexDone;
  FFirstKexDone = true;
  SetKexPhase(TKvSSHKexPhase::kpNone);
  // Channel data waited in the channels during the exchange; it leaves under the new keys.
  for (auto& [id, ch] : FChannels) FlushChannel(*ch);
  // Only the first exchange moves on to asking for user authentication. Re-keys leave the state as
  // it is.
  if (first) {
    SetState(TKvSSHState::ssServiceRequest);
    TCvSSHWriter w;
    w.PutByte(SSH_MSG_SERVICE_REQUEST);
    w.PutString("ssh-userauth");
    SendPayload(w.Data());
  }
}

void TCvSSHClient::HandleExtInfo(uint8_t, TCvSSHReader& r) {
  uint32_t n = r.GetUInt32();
  // The count is capped before the loop so a huge value cannot run it for long.
  if (n > 1024) Fatal(SSH_ERR_INVALID_PACKET, "too many extensions");
  for (uint32_t i = 0; i < n; ++i) {
    std::string name(r.GetString().Str());
    TKvByteView value = r.GetString();
    // The values of other extensions are read and thrown away, which keeps the reader in step.
    if (name == "server-sig-algs") FServerSigAlgs = SplitNameList(value.Str());
  }
}

void TCvSSHClient::HandleServiceAccept(uint8_t, TCvSSHReader& r) {
  // Any other service name ends the connection.
  if (r.GetString().Str() != "ssh-userauth") Fatal(SSH_ERR_UNEXPECTED_MESSAGE, "unexpected service accepted");
  StartAuthentication();
}

void TCvSSHClient::CheckRekey() {
  // Re-keys only run when idle, after the first exchange, and during authentication or the active
  // state.
  if (FKexPhase != TKvSSHKexPhase::kpNone || !FFirstKexDone ||
      (FState != TKvSSHState::ssActive && FState != TKvSSHState::ssAuthentication))
    return;
  // Re-key well before a sequence number could wrap (strict key exchange resets them).
  constexpr uint32_t kSeqLimit = 0x80000000u;
  // Any one of the limits is enough: bytes in either direction, a sequence number reaching 2^31,
  // or elapsed time.
  if (FEncoder.BytesSinceKeys() >= RekeyBytes || FDecoder.BytesSinceKeys() >= RekeyBytes ||
      FEncoder.SequenceNumber() >= kSeqLimit || FDecoder.SequenceNumber() >= kSeqLimit ||
      Clock() - FKeysSince >= RekeyInterval)
    Rekey();
}

// Lets time-based re-keys happen without incoming data. Errors are handled the same way as in
// Feed.
void TCvSSHClient::Poll() {
  if (FState == TKvSSHState::ssDisconnected || FState == TKvSSHState::ssClosed) return;
  try {
    CheckRekey();
  } catch (const ECvSSHError& e) {
    if (FState == TKvSSHState::ssDisconnected) throw;
    Fatal(e.ErrorCode, e.what());
  }
}

void TCvSSHClient::Rekey() {
  // A request is dropped silently when an exchange is already running or not yet allowed.
  if (FKexPhase != TKvSSHKexPhase::kpNone || !FFirstKexDone) return;
  if (FState != TKvSSHState::ssActive && FState != TKvSSHState::ssAuthentication) return;
  Debug("re-key");
  FOffer = BuildOffer(Algorithms);
  SendKexInit();
}

// ---- negotiated algorithms as vocabulary indexes ----

int TCvSSHClient::KexAlgorithm() const { return Algorithms.Kex.IndexOf(FNegotiated.Kex); }
// Each accessor maps the negotiated name to its index in the matching Algorithms list through
// IndexOf.
int TCvSSHClient::PublicKeyAlgorithm() const { return Algorithms.HostKey.IndexOf(FNegotiated.HostKey); }
int TCvSSHClient::EncryptionAlgorithmClientToServer() const { return Algorithms.Cipher.IndexOf(FNegotiated.CipherCS); }
int TCvSSHClient::EncryptionAlgorithmServerToClient() const { return Algorithms.Cipher.IndexOf(FNegotiated.CipherSC); }
int TCvSSHClient::MacAlgorithmClientToServer() const { return Algorithms.Mac.IndexOf(FNegotiated.MacCS); }
int TCvSSHClient::MacAlgorithmServerToClient() const { return Algorithms.Mac.IndexOf(FNegotiated.MacSC); }
int TCvSSHClient::CompressionAlgorithmClientToServer() const {
  return Algorithms.Compression.IndexOf(FNegotiated.CompressionCS);
}
int TCvSSHClient::CompressionAlgorithmServerToClient() const {
  return Algorithms.Compression.IndexOf(FNegotiated.CompressionSC);
}
