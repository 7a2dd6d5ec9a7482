/*
 * Implements a TLS client engine on OpenSSL whose connection reads from and writes to two memory
 * BIOs instead of a socket, so the owner moves bytes in with DataReceived and out with TakeOutput.
 * Open resets all per-connection state, builds a fresh context and connection from the settings,
 * and queues the ClientHello through Drive. DataReceived appends bytes to the input BIO and calls
 * Drive again, which finishes the handshake and then decrypts every complete record into FReceived
 * for Read and ReadAll. Two OpenSSL callbacks find the engine again, one through its argument
 * pointer and one through an ex-data index, and store the server chain and the latest session.
 * Fail keeps only the first error, and the handshake, record and certificate paths record failures
 * there instead of throwing.
 */
#include "transport/tls/CvSSLClient.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "transport/CvSocket.h"
#include "transport/tls/CvOpenSSL.h"

using namespace cvssl;

namespace {

// Index of the owning engine in SSL ex-data, for the session callback.
int EngineIndex() {
  // Allocated once, on first use, and shared by every engine; Open stores the engine pointer under
  // this index and NewSessionCallback reads it back. Function-local static initialisation is
  // thread-safe in C++11.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

// False for an empty holder; otherwise OpenSSL decides whether the session can still be offered.
bool TCvSSLSession::Resumable() const { return FSession && SSL_SESSION_is_resumable(FSession.get()) == 1; }

// Takes over the caller's reference without adding one; the deleter frees it when the last copy of
// the shared pointer goes. A null pointer gives an empty session.
TCvSSLSession TCvSSLSession::Adopt(ssl_session_st* owned) {
  TCvSSLSession s;
  if (owned) s.FSession.reset(owned, SSL_SESSION_free);
  return s;
}

TCvSSLClient::TCvSSLClient() = default;

TCvSSLClient::~TCvSSLClient() { FreeConnection(); }

// SSL_free also frees the two BIOs handed over by SSL_set_bio, so FIn and FOut are only cleared
// here, never freed. Both free functions accept null, so this also runs on an engine that was
// never opened.
void TCvSSLClient::FreeConnection() {
  SSL_free(FSsl);  // frees both BIOs
  SSL_CTX_free(FCtx);
  FSsl = nullptr;
  FCtx = nullptr;
  FIn = FOut = nullptr;
}

// Example: the default Versions {svTLS1, svTLS11, svTLS12} gives {svTLS1, svTLS11}. The set is
// ordered, so the result is in enum order.
std::vector<TKvSSLVersion> TCvSSLClient::RefusedVersions() const {
  std::vector<TKvSSLVersion> out;
  for (TKvSSLVersion v : Versions) {
    if (v < svTLS12) out.push_back(v);
  }
  return out;
}

// True when any number other than 0 (none) is asked for: {0, 1} gives true, the default {0} gives
// false.
bool TCvSSLClient::CompressionRefused() const {
  return std::any_of(CompressionAlgorithms.begin(), CompressionAlgorithms.end(), [](int a) { return a != 0; });
}

void TCvSSLClient::Open() {
  FreeConnection();
  // Everything from a previous connection is reset so that a reused engine starts clean. FResume
  // is not reset, so a session given to ResumeSession is offered again at every later Open.
  FHandshakeDone = FActive = FClosed = FCloseNotifyReceived = false;
  FErrorKind = seNone;
  FErrorText.clear();
  FReceived.clear();
  FSession = {};
  FServerChain.clear();
  FHandlerError = nullptr;
  // Run before anything else so that errors left from earlier calls do not end up in this
  // connection's error texts.
  DrainErrors();

  // Anything up to TLS 1.2 asks for "the usual": TLS 1.2 and its successor 1.3.
  const bool upTo12 = std::any_of(Versions.begin(), Versions.end(), [](TKvSSLVersion v) { return v <= svTLS12; });
  // Example: {svTLS13} alone gives only13 and a minimum of TLS 1.3; {svTLS11, svTLS13} gives
  // upTo12 and the range 1.2 to 1.3; an empty set gives neither and fails with seNoVersion.
  const bool only13 = !upTo12 && Versions.count(svTLS13) != 0;
  if (!upTo12 && !only13) {
    Fail(seNoVersion, "No TLS version enabled (only TLS 1.2 and 1.3 are supported)");
    return;
  }

  // A context per engine, so the options and callbacks set below apply only to this connection.
  FCtx = SSL_CTX_new(TLS_client_method());
  if (!FCtx) {
    Fail(seInternal, "Cannot create TLS context: " + DrainErrors());
    return;
  }
  SSL_CTX_set_min_proto_version(FCtx, only13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(FCtx, TLS1_3_VERSION);
  uint64_t options = SSL_OP_NO_COMPRESSION;
  // TLS 1.2 tickets are requested only when enabled. Compression is switched off whatever
  // CompressionAlgorithms holds.
  if (!Extensions.SessionTicket) options |= SSL_OP_NO_TICKET;
  SSL_CTX_set_options(FCtx, options);
  // Never allow connections to servers without secure renegotiation (RFC 5746).
  SSL_CTX_clear_options(FCtx, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
  // Keep the newest session of this connection for a data connection to resume.
  SSL_CTX_set_session_cache_mode(FCtx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  // With the internal store off, this callback is the only place a new session is kept.
  SSL_CTX_sess_set_new_cb(FCtx, &TCvSSLClient::NewSessionCallback);
  // The whole chain decision is the handler's; VERIFY_PEER makes a "no" abort the handshake.
  SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
  // Replaces OpenSSL's own chain verification entirely; `this` comes back as the callback's
  // argument.
  SSL_CTX_set_cert_verify_callback(FCtx, &TCvSSLClient::VerifyCallback, this);

  FSsl = SSL_new(FCtx);
  FIn = BIO_new(BIO_s_mem());
  FOut = BIO_new(BIO_s_mem());
  // If SSL_new itself failed, the BIOs are not yet owned by anything and are freed here. FCtx, and
  // FSsl when it was created, stay set until the next FreeConnection.
  if (!FSsl || !FIn || !FOut) {
    BIO_free(FIn);
    BIO_free(FOut);
    FIn = FOut = nullptr;
    Fail(seInternal, "Cannot create TLS connection: " + DrainErrors());
    return;
  }
  // An empty input buffer means "more to come", not end of stream.
  BIO_set_mem_eof_return(FIn, -1);
  // From here FSsl owns both BIOs; FIn and FOut stay as borrowed pointers for feeding input and
  // taking output.
  SSL_set_bio(FSsl, FIn, FOut);
  // Lets NewSessionCallback find this engine from the connection it is given.
  SSL_set_ex_data(FSsl, EngineIndex(), this);
  SSL_set_connect_state(FSsl);

  // SNI carries only host names, so an address literal is left out.
  if (!ServerName.empty() && !TCvSocket::IsIPAddress(ServerName)) {
    SSL_set_tlsext_host_name(FSsl, ServerName.c_str());
  }
  if (ClientCertStorage) {
    // When the storage has no certificate with a key, the handshake goes on without a client
    // certificate.
    if (const TCvX509Certificate* own = ClientCertStorage->FirstWithPrivateKey()) {
      if (SSL_use_certificate(FSsl, own->Handle()) != 1 || SSL_use_PrivateKey(FSsl, own->KeyHandle()) != 1) {
        Fail(seInternal, "Cannot use the client certificate: " + DrainErrors());
        return;
      }
    }
  }
  // A session that cannot be set is dropped together with its errors.
  if (!FResume.Empty() && SSL_set_session(FSsl, FResume.Handle()) != 1) DrainErrors();  // full handshake then
  // Puts the ClientHello into FOut. With memory BIOs the handshake then stops at WANT_READ until
  // the server's reply is fed in.
  Drive();
}

void TCvSSLClient::DataReceived(const void* data, std::size_t length) {
  // Input after a close or a failure is ignored, so the recorded first error stays unchanged.
  if (!FSsl || FClosed || Failed()) return;
  // A failed or short buffer write is an internal failure. An empty call still runs Drive.
  if (length > 0 && BIO_write(FIn, data, static_cast<int>(length)) != static_cast<int>(length)) {
    Fail(seInternal, "Cannot buffer received data: " + DrainErrors());
    return;
  }
  Drive();
}

// Marks the engine closed without touching the error, so Failed stays false and bytes already
// decrypted stay readable.
void TCvSSLClient::TransportClosed() {
  FActive = false;
  FClosed = true;
}

// Advances the handshake, then decrypts every complete record that arrived.
void TCvSSLClient::Drive() {
  // Each call runs the handshake one more step. Record reading starts in the same call that
  // completes it, because application data may arrive together with the last handshake message.
  if (!FHandshakeDone) {
    const int rc = SSL_do_handshake(FSsl);
    if (rc != 1) {
      const int e = SSL_get_error(FSsl, rc);
      // A handler exception ends the handshake even when OpenSSL only asks for more data.
      // Otherwise WANT_READ or WANT_WRITE means waiting for more input, with the queued output
      // left for the owner.
      if (FHandlerError || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) {
        // The certificate callback may already have recorded a more precise kind, such as
        // seCertificateRejected, and that one is kept.
        if (FErrorKind == seNone) {
          // The alert of the failure stays in the output for the owner to send.
          Fail(seHandshake, "TLS handshake failed: " + DrainErrors());
        }
        DrainErrors();
        // The exception is thrown only after the failure is recorded. Clearing FHandlerError makes
        // sure it is thrown once.
        if (FHandlerError) std::rethrow_exception(std::exchange(FHandlerError, nullptr));
      }
      return;
    }
    FHandshakeDone = true;
    FActive = true;
  }
  // 16384 bytes is the largest plaintext a TLS record can carry, so one read can take a whole
  // record.
  char buf[16384];
  for (;;) {
    std::size_t n = 0;
    // The loop reads until no complete record is left; post-handshake messages such as TLS 1.3
    // session tickets are processed during these reads too.
    if (SSL_read_ex(FSsl, buf, sizeof buf, &n) == 1) {
      FReceived.append(buf, n);
      continue;
    }
    const int e = SSL_get_error(FSsl, 0);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
    // The peer's close_notify is a clean close, not a failure.
    if (e == SSL_ERROR_ZERO_RETURN) {
      FCloseNotifyReceived = true;
      FClosed = true;
      FActive = false;
      break;
    }
    Fail(seProtocol, "TLS connection failed: " + DrainErrors());
    break;
  }
  DrainErrors();
}

// Only the first failure's kind and text are kept; later calls only deactivate the engine, so the
// earliest cause is the one the owner sees.
void TCvSSLClient::Fail(TKvSSLErrorKind kind, const std::string& text) {
  if (FErrorKind == seNone) {
    FErrorKind = kind;
    FErrorText = text;
  }
  FActive = false;
}

std::string TCvSSLClient::TakeOutput() {
  std::string out;
  TakeOutput(out);
  return out;
}

// Reads exactly the pending count, so one call empties FOut. `out` keeps its capacity from call to
// call.
void TCvSSLClient::TakeOutput(std::string& out) {
  out.clear();
  if (!FOut) return;
  const std::size_t pending = BIO_ctrl_pending(FOut);
  if (pending == 0) return;
  out.resize(pending);
  const int n = BIO_read(FOut, out.data(), static_cast<int>(pending));
  // A failed read leaves `out` empty.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool TCvSSLClient::HasOutput() const { return FOut && BIO_ctrl_pending(FOut) > 0; }

void TCvSSLClient::Write(const void* data, std::size_t length) {
  // Writing raises before the handshake, after Close and after a failure; for a recorded failure
  // its own text is reused.
  if (!FActive) throw ECvSSLError(Failed() ? FErrorText : "TLS connection is not active");
  if (length == 0) return;
  std::size_t written = 0;
  // With memory BIOs the write does not block and the records land in FOut at once. A partial
  // write counts as a protocol failure and raises as well.
  if (SSL_write_ex(FSsl, data, length, &written) != 1 || written != length) {
    Fail(seProtocol, "TLS write failed: " + DrainErrors());
    throw ECvSSLError(FErrorText, FErrorKind);
  }
}

// Copies from the front of the buffer, and bytes beyond `length` stay for the next call. Returns 0
// when nothing is buffered; it never drives the connection itself.
std::size_t TCvSSLClient::Read(void* buffer, std::size_t length) {
  const std::size_t n = std::min(length, FReceived.size());
  std::memcpy(buffer, FReceived.data(), n);
  FReceived.erase(0, n);
  return n;
}

// Hands over the whole buffer and leaves it empty.
std::string TCvSSLClient::ReadAll() { return std::exchange(FReceived, std::string()); }

void TCvSSLClient::Close(bool sendCloseNotify) {
  // No close_notify is queued before the handshake, after a failure or once closed, but the engine
  // is marked closed in every case.
  if (FSsl && sendCloseNotify && FHandshakeDone && !Failed() && !FClosed) {
    SSL_shutdown(FSsl);  // queues close_notify; the peer's answer is not awaited
    DrainErrors();
  }
  FActive = false;
  FClosed = true;
}

TKvSSLVersion TCvSSLClient::NegotiatedVersion() const {
  // Without a connection the version is 0 and, like any value not listed, maps to svSSL3.
  switch (FSsl ? SSL_version(FSsl) : 0) {
    case TLS1_3_VERSION: return svTLS13;
    case TLS1_2_VERSION: return svTLS12;
    case TLS1_1_VERSION: return svTLS11;
    case TLS1_VERSION: return svTLS1;
    default: return svSSL3;
  }
}

bool TCvSSLClient::SessionReused() const { return FSsl && FHandshakeDone && SSL_session_reused(FSsl) == 1; }

int TCvSSLClient::NewSessionCallback(ssl_st* ssl, ssl_session_st* session) {
  auto* self = static_cast<TCvSSLClient*>(SSL_get_ex_data(ssl, EngineIndex()));
  // Without an engine pointer, returning 0 leaves the session reference with OpenSSL.
  if (!self) return 0;
  // Each new session replaces the previous one, which is freed once no other copy holds it.
  self->FSession = TCvSSLSession::Adopt(session);
  return 1;  // we keep the reference
}

int TCvSSLClient::VerifyCallback(x509_store_ctx_st* ctx, void* arg) {
  auto* self = static_cast<TCvSSLClient*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  // The chain is rebuilt at every call: the leaf first, then the untrusted certificates the server
  // sent, skipping the leaf if it shows up among them.
  self->FServerChain.clear();
  if (leaf) self->FServerChain.push_back(TCvX509Certificate::FromHandles(leaf));
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* c = sk_X509_value(chain, i);
      if (c != leaf) self->FServerChain.push_back(TCvX509Certificate::FromHandles(c));
    }
  }
  // Without a handler every chain is refused, and the application error makes OpenSSL abort the
  // handshake.
  if (!self->OnCertificateValidate) {
    self->Fail(seNoValidationHandler, CvNoValidationHandlerText);
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  bool validate = false;
  try {
    // Only the leaf is shown to the handler. `validate` starts false, so a handler that never sets
    // it refuses the certificate.
    if (!self->FServerChain.empty()) self->OnCertificateValidate(self->FServerChain.front(), validate);
  } catch (...) {
    // Must not unwind through OpenSSL; Drive passes it on once the handshake call returned.
    self->FHandlerError = std::current_exception();
    validate = false;
  }
  // Returning 0 under VERIFY_PEER aborts the handshake, and because Fail keeps the first kind,
  // Drive's later seHandshake does not replace seCertificateRejected.
  if (!validate) {
    self->Fail(seCertificateRejected, "The server certificate was not accepted");
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}
