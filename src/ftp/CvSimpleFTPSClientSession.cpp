// Session setup: connecting, implicit and explicit TLS, login, data protection, FEAT and MODE Z.
#include <cerrno>
#include <cstring>

#include "ftp/CvFTPDataProtection.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "transport/CvClock.h"

std::unique_ptr<TCvSSLClient> TCvSimpleFTPSClient::NewEngine() {
  auto engine = std::make_unique<TCvSSLClient>();
  engine->Versions = Versions;
  engine->RenegotiationAttackPreventionMode = RenegotiationAttackPreventionMode;
  engine->Extensions = Extensions;
  engine->CompressionAlgorithms = CompressionAlgorithms;
  engine->ClientCertStorage = ClientCertStorage;
  // ServerName is left empty when FAddress is an IP literal, so the engine is given a server name
  // only for host names.
  engine->ServerName = TCvSocket::IsIPAddress(FAddress) ? std::string() : FAddress;
  // The certificate check belongs to the owner; without a handler no certificate is ever trusted.
  engine->OnCertificateValidate = [this](const TCvX509Certificate& certificate, bool& validate) {
    // Thrown from inside the handshake and tagged with the trust layer, so that Open's handler
    // (see its implicit TLS catch) rethrows it unchanged instead of reporting it as a generic
    // implicit TLS failure.
    if (!OnCertificateValidate)
      throw CvInLayer(TKvErrorLayer::elTrust, ECvFTPSError(cvftpmsg::kNoValidationHandler, 0));
    OnCertificateValidate(*this, certificate, validate);
  };
  return engine;
}

void TCvSimpleFTPSClient::FlushEngine(TCvSocket& socket, TCvSSLClient& engine, bool data) {
  if (engine.HasOutput()) WriteSocket(socket, engine.TakeOutput(), data);
}

// Pumps a handshake until the engine is active or fails; limitMs < 1 waits for ever. With
// watchControl, a control reply outside FPendingReplyCodes stops the wait (data connections).
TCvSimpleFTPSClient::THandshake TCvSimpleFTPSClient::Handshake(TCvSocket& socket, TCvSSLClient& engine, int limitMs,
                                                               bool watchControl) {
  // Any socket other than FControl counts as a data connection; this picks the byte counter and
  // the WriteSocket mode used while pumping.
  bool data = &socket != FControl.get();
  engine.Open();
  FlushEngine(socket, engine, data);
  std::int64_t start = CvNowMs();
  std::string buf(65536, '\0');
  while (!engine.Active()) {
    if (engine.Failed() || engine.Closed()) return THandshake::Failed;
    if (limitMs >= 1 && CvNowMs() - start >= limitMs) return THandshake::TimedOut;
    // Only one reply is taken while none is pending; an accepted one stays in FPendingReply for
    // the caller to consume after the handshake.
    if (watchControl && FPendingReply == 0 && ControlReadable()) {
      int code = ReadReply(false);
      if (code != 0) {
        FPendingReply = code;
        if (!Accepts(FPendingReplyCodes, code)) return THandshake::Stopped;
      }
    }
    int wait = 500;
    // Example: limitMs 2000 with 1800 ms gone gives a 200 ms wait; once the limit is passed the
    // difference is negative and is clamped to 0 below.
    if (limitMs >= 1) wait = static_cast<int>(std::min<std::int64_t>(wait, limitMs - (CvNowMs() - start)));
    if (wait < 0) wait = 0;
    // A wait with nothing to read loops back, so failure, the time limit and the control
    // connection are checked again.
    if (!socket.WaitReadable(wait)) continue;
    std::ptrdiff_t n;
    try {
      n = socket.Receive(buf.data(), buf.size());
    } catch (const ECvSocketError&) {
      return THandshake::Failed;
    }
    if (n > 0) {
      (data ? FTotalDataBytesReceived : FTotalBytesReceived) += n;
      engine.DataReceived(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      engine.TransportClosed();
    }
    FlushEngine(socket, engine, data);
  }
  return THandshake::Active;
}

void TCvSimpleFTPSClient::Open() {
  if (FStop->Cut()) FStop->Clear();  // the stop that cut the old connection is spent
  // Every piece of per-connection state is reset before the new socket exists, so nothing from an
  // earlier session survives a reconnect.
  FState = fsDisconnected;
  FLastReply.clear();
  FSSLState = fsPlain;
  FReplies.Clear();
  FControlTLS.reset();
  FDataSession = TCvSSLSession();
  FControlFailed = false;
  FFeatures = TKvFTPFeatures{};
  ForgetServerState();
  FSizeNeedsBinary = false;
  CloseDataConnection();
  FActive = false;

  FControl = std::make_unique<TCvSocket>();
  FControl->SetStop(FStop);
  FControl->UseIPv6 = UseIPv6;
  FControl->SetIncomingSpeedLimit(FInLimit);
  FControl->SetOutgoingSpeedLimit(FOutLimit);
  try {
    // A SocketTimeout of zero or below is passed to Connect as -1.
    FControl->Connect(FAddress, static_cast<std::uint16_t>(Port), SocketTimeout > 0 ? SocketTimeout : -1);
  } catch (const ECvSocketError& e) {
    FControl.reset();
    // A timeout is reported as kTimeoutCode; any other socket error keeps its own code.
    throw ECvFTPSError(cvftpmsg::kConnectionFailed, e.ErrorCode == ETIMEDOUT ? cvftpmsg::kTimeoutCode : e.ErrorCode);
  }

  if (UseSSL && SSLMode == smImplicit) {
    FControlTLS = NewEngine();
    THandshake result = THandshake::Failed;
    try {
      result = Handshake(*FControl, *FControlTLS, SocketTimeout, false);
    } catch (const ECvFTPSError& e) {
      // A zero-code FTPS error outside the trust layer is swallowed like an SSL error and becomes
      // kImplicitTLSFailed below; coded errors and certificate-handler errors propagate as they
      // are.
      if (e.ErrorCode != 0 || e.Layer == TKvErrorLayer::elTrust) throw;
    } catch (const ECvSSLError&) {
    }
    if (result != THandshake::Active) {
      FControlTLS.reset();
      throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kImplicitTLSFailed, 0));
    }
    FSSLState = fsEncrypted;
  }

  FActive = true;
  FState = fsConnected;
  // The counters are zeroed only after a successful connect; a failed Open leaves the old totals.
  FTotalBytesSent = FTotalBytesReceived = 0;
  FTotalDataBytesSent = FTotalDataBytesReceived = 0;
}

void TCvSimpleFTPSClient::ExplicitAuth() {
  // The order must follow the enumeration from acAuthTLS on, since a setting indexes this table as
  // authCmd - acAuthTLS.
  static const char* const kArgs[] = {"TLS", "SSL", "TLS-P", "TLS-C"};
  bool accepted = false;
  // AuthCmd may come from a stored setting: a value outside the enumeration is refused before it
  // indexes the table. Its bytes are read as an integer, since such a value is no enumerator.
  static_assert(sizeof(AuthCmd) == sizeof(int));
  int authCmd = 0;
  std::memcpy(&authCmd, &AuthCmd, sizeof authCmd);
  if (authCmd < acAuto || authCmd > acAuthTLSC)
    throw ECvFTPSError("Invalid AUTH command setting " + std::to_string(authCmd), 0);
  if (authCmd != acAuto) {
    try {
      SendCmd(std::string("AUTH ") + kArgs[authCmd - acAuthTLS], {234, 334});
      accepted = true;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
  } else {
    // Auto mode tries TLS, SSL, TLS-P and TLS-C in turn; only a 5xx refusal moves on to the next,
    // and errors of other types propagate.
    for (const char* arg : kArgs) {
      try {
        SendCmd(std::string("AUTH ") + arg, {234, 334});
        accepted = true;
        break;
      } catch (const ECvFTPSError& e) {
        if (e.ErrorCode < 500) break;  // 4xx or no reply code: the server will not do TLS now
      }
    }
  }
  if (!accepted) throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kAuthFailed, 0));

  FControlTLS = NewEngine();
  // The explicit handshake is limited by TransferTimeout, the implicit one by SocketTimeout.
  THandshake result = Handshake(*FControl, *FControlTLS, TransferTimeout, false);
  if (result != THandshake::Active) {
    FControlTLS.reset();
    // On failure the control connection is treated as plain again, matching the dropped engine.
    FSSLState = fsPlain;
    if (result == THandshake::TimedOut)
      throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kAuthTimeout, cvftpmsg::kTimeoutCode));
    throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kAuthFailed, 0));
  }
  FDataSession = TCvSSLSession();  // sessions of an earlier control handshake are not this one's
  FSSLState = fsEncrypted;
}

void TCvSimpleFTPSClient::NegotiateDataProtection() {
  // Runs one of the two commands; false when the server refused it.
  auto attempt = [this](const std::string& command, const TKvReplyCodes& codes) {
    try {
      SendCmd(command, codes);
      return true;
    } catch (const ECvFTPSUnacceptedReplyError&) {
      return false;
    } catch (const ECorvaneError& e) {
      throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kAuthFailed, e.ErrorCode));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      throw CvInLayer(TKvErrorLayer::elTls, ECvFTPSError(cvftpmsg::kAuthFailed, 0));
    }
  };
  // PBSZ is sent before PROT and both are always tried; CvDataProtectionOutcome decides from the
  // two results whether the session may continue.
  bool pbsz = attempt("PBSZ 0", {200, 235});
  bool prot = attempt(EncryptDataChannel ? "PROT P" : "PROT C", {200, 220});
  TKvDataProtectionOutcome outcome =
      CvDataProtectionOutcome(pbsz, prot, Options.count(foSmartSSLSetup) > 0, EncryptDataChannel);
  if (!outcome.Continue) throw ECvFTPSError(cvftpmsg::kProtectionUnsupported, 0);
}

void TCvSimpleFTPSClient::QueryFeatures() {
  int code;
  try {
    // 500, 502 and 550 are accepted so that a server without FEAT does not fail the login;
    // FFeatures then keeps the defaults set in Open.
    code = SendCmd("FEAT", {211, 221, 500, 502, 550});
  } catch (const ECvFTPSUnacceptedReplyError&) {
    return;
  }
  if (code != 211 && code != 221) return;
  FFeatures = cvftp::ParseFeatures(FLastReply);
}

void TCvSimpleFTPSClient::SendModeZ(bool on) {
  if (on && FFeatures.ModeZSupported) {
    // The level is sent as the single character '0' plus ModeZLevel, e.g. 6 gives "MODE Z LEVEL
    // 6".
    std::string level(1, static_cast<char>(ModeZLevel + 48));
    // A 504 or 501 refuses the level only; plain MODE Z is tried next and must answer 200.
    if (SendCmd("MODE Z LEVEL " + level, {200, 504, 501}) == 200) return;
    int code = SendCmd("MODE Z", {200, 220});
    if (code != 200) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kModeZUnsupported, code);
  } else {
    SendCmd("MODE S", {200, 220});
  }
}

std::string TCvSimpleFTPSClient::Login() {
  int code = ReadReply(true);
  // A 120 (service ready later) is followed by one more reply, which must then be the 220.
  if (code == 120) code = ReadReply(true);
  if (code != 220) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kInvalidReply, code);
  std::string greeting = FLastReply;

  // AUTH comes after the greeting and before USER, so the credentials travel over TLS.
  if (UseSSL && SSLMode == smExplicit) ExplicitAuth();

  code = SendCmd("USER " + Username, {230, 331});
  if (code == 331) {
    // PASS is sent only when USER answers 331; a 332 with empty AccountInfo ends the login without
    // ACCT.
    code = SendCmd("PASS " + Password, {230, 332});
    if (code == 332 && !AccountInfo.empty()) SendCmd("ACCT " + AccountInfo, {230, 202});
  }
  if (UseSSL) NegotiateDataProtection();
  if (UseFEATCmd) QueryFeatures();
  // MODE Z relies on FFeatures filled by QueryFeatures; with UseFEATCmd off it stays at its
  // default from Open.
  if (FModeZ && FFeatures.ModeZSupported) SendModeZ(true);
  // Set only after every step succeeded; a throw anywhere leaves FState at fsConnected.
  FState = fsLoggedIn;
  return greeting;
}
