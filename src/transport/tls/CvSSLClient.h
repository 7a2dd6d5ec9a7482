#pragma once
// Client side of TLS on OpenSSL 3, with no I/O of its own.
//
// I/O model. The owner moves every byte:
//   network -> DataReceived(bytes)  -> engine -> Read() (decrypted application data)
//   Write(application data) -> engine -> TakeOutput() -> network
// Open() only queues the ClientHello: the owner must TakeOutput() and send it. After every
// DataReceived, Write and Close the owner must take and send the output again (handshake replies,
// records, alerts, close notification). OpenSSL's BIOs are memory buffers, so nothing here blocks.
// TCvSSLSocketPump (CvSSLSocketPump.h) does this over a TCvSocket.
//
// Where failures surface. Handshake and record failures never raise: DataReceived marks the engine
// failed (Failed(), ErrorKind(), ErrorText()) and leaves the alert for the peer in the output.
// A failure of a peer that rejects our certificate in TLS 1.3 arrives after Active() became true,
// so it shows at a later DataReceived. Exceptions come only from misuse (Write before Active,
// Open twice) as ECvSSLError, and from OnCertificateValidate, whose exception is passed on from
// DataReceived after the engine has been marked failed.
//
// Protocol versions: only TLS 1.2 and TLS 1.3 are ever enabled. Versions names what the caller
// asks for; SSL 2/3, TLS 1.0 and 1.1 in it are read as "TLS 1.2 or newer" and listed by
// RefusedVersions(). TLS-level compression is never enabled (CRIME); a request for it is only
// recorded (CompressionRefused()). Insecure legacy renegotiation is refused in every
// RenegotiationAttackPreventionMode.

#include <cstddef>
#include <functional>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/CvError.h"
#include "transport/tls/CvCertificateStorage.h"
#include "transport/tls/CvX509Certificate.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct bio_st;
struct x509_store_ctx_st;

class ECvSSLError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

enum TKvSSLVersion { svSSL2, svSSL3, svTLS1, svTLS11, svTLS12, svTLS13 };
using TKvSSLVersions = std::set<TKvSSLVersion>;

enum TKvRenegotiationAttackPreventionMode { rapmCompatible, rapmStrict, rapmAuto };

// TLS extensions the client may offer.
struct TKvSSLExtensions {
  bool SessionTicket = false;  // RFC 5077 ticket in TLS 1.2 (TLS 1.3 tickets are always accepted)
};

// Compression algorithm numbers as on the wire: 0 none, 1 DEFLATE.
using TKvSSLCompressions = std::set<int>;

// Why an engine failed; ErrorCode of the ECvSSLError a pump raises.
enum TKvSSLErrorKind {
  seNone = 0,
  seHandshake = 1,            // handshake failed (alert, no common version or cipher, bad record)
  seCertificateRejected = 2,  // OnCertificateValidate answered false (or raised)
  seNoValidationHandler = 3,  // a certificate arrived and OnCertificateValidate is not assigned
  seProtocol = 4,             // failure after the handshake (bad record, alert)
  seNoVersion = 5,            // Versions names nothing that may be enabled
  seInternal = 6,             // OpenSSL could not set up the connection
};

// Text of seNoValidationHandler, the message the FTP client shows for it.
inline constexpr const char* CvNoValidationHandlerText =
    "Certificate validation handler is not assigned. Please handle the OnCertificateValidate event and implement "
    "proper certificate validation code there.";

// A TLS session that another engine may resume. Empty when default-constructed.
class TCvSSLSession {
public:
  bool Empty() const { return !FSession; }
  // Could be offered for resumption (has a session id or a ticket and is not too old).
  bool Resumable() const;
  ssl_session_st* Handle() const { return FSession.get(); }
  static TCvSSLSession Adopt(ssl_session_st* owned);

private:
  std::shared_ptr<ssl_session_st> FSession;  // shared, immutable once created
};

class TCvSSLClient {
public:
  // Decides on the server's certificate during the handshake. `validate` comes in false.
  using TCvCertificateValidateHandler = std::function<void(const TCvX509Certificate& certificate, bool& validate)>;

  TCvSSLClient();
  ~TCvSSLClient();
  TCvSSLClient(const TCvSSLClient&) = delete;
  TCvSSLClient& operator=(const TCvSSLClient&) = delete;

  // Settings, read by Open.
  TKvSSLVersions Versions{svTLS1, svTLS11, svTLS12};
  TKvRenegotiationAttackPreventionMode RenegotiationAttackPreventionMode = rapmAuto;
  TKvSSLExtensions Extensions;
  TKvSSLCompressions CompressionAlgorithms{0};
  // The first certificate with a private key is offered when the server asks; not owned.
  const TCvCertificateStorage* ClientCertStorage = nullptr;
  // Host name sent as SNI; an IP address literal or "" sends none.
  std::string ServerName;
  TCvCertificateValidateHandler OnCertificateValidate;

  // Offers `session` in the next Open (the data connection resuming the control connection's).
  void ResumeSession(const TCvSSLSession& session) { FResume = session; }
  // Starts the handshake; the ClientHello is then in the output. A new Open restarts the engine.
  void Open();
  // Feeds bytes received from the network (may be empty); never raises for TLS failures.
  void DataReceived(const void* data, std::size_t length);
  // The peer closed the TCP connection: the engine counts as closed (not failed).
  void TransportClosed();
  // Bytes to send to the network, in order, removed from the engine.
  std::string TakeOutput();
  // The same into out, whose storage is kept from call to call: a bulk sender saves a fresh
  // allocation (and its page faults) per block.
  void TakeOutput(std::string& out);
  bool HasOutput() const;
  // Encrypts application data into the output. Raises ECvSSLError unless Active().
  void Write(const void* data, std::size_t length);
  // Decrypted application data received so far, removed as read.
  std::size_t Read(void* buffer, std::size_t length);
  std::string ReadAll();
  std::size_t Available() const { return FReceived.size(); }
  // Ends the connection; with `sendCloseNotify` a close notification goes into the output.
  void Close(bool sendCloseNotify);

  // Handshake complete and not closed or failed.
  bool Active() const { return FActive; }
  bool Failed() const { return FErrorKind != seNone; }
  TKvSSLErrorKind ErrorKind() const { return FErrorKind; }
  const std::string& ErrorText() const { return FErrorText; }
  // Closed by Close, by the peer's close notification or by TransportClosed.
  bool Closed() const { return FClosed; }
  bool CloseNotifyReceived() const { return FCloseNotifyReceived; }

  // After the handshake: the negotiated version, whether the offered session was resumed.
  TKvSSLVersion NegotiatedVersion() const;
  bool SessionReused() const;
  // The latest session of this connection; with TLS 1.3 it exists only once a ticket arrived,
  // which happens after the handshake, while reading.
  TCvSSLSession Session() const { return FSession; }
  // The server's certificate chain as sent (leaf first); kept after the handshake.
  const std::vector<TCvX509Certificate>& ServerChain() const { return FServerChain; }
  // Versions from Versions that are never enabled (below TLS 1.2), and a refused compression request.
  std::vector<TKvSSLVersion> RefusedVersions() const;
  bool CompressionRefused() const;

private:
  static int VerifyCallback(x509_store_ctx_st* ctx, void* arg);
  static int NewSessionCallback(ssl_st* ssl, ssl_session_st* session);
  void Drive();
  void Fail(TKvSSLErrorKind kind, const std::string& text);
  void FreeConnection();

  ssl_ctx_st* FCtx = nullptr;                    // per engine, holds the callbacks
  ssl_st* FSsl = nullptr;                        // the connection; owns both memory BIOs
  bio_st* FIn = nullptr;                         // network -> engine (owned by FSsl)
  bio_st* FOut = nullptr;                        // engine -> network (owned by FSsl)
  bool FHandshakeDone = false;                   // SSL_do_handshake returned 1
  bool FActive = false;                          // see Active()
  bool FClosed = false;                          // see Closed()
  bool FCloseNotifyReceived = false;             // peer sent close_notify
  TKvSSLErrorKind FErrorKind = seNone;           // first failure
  std::string FErrorText;                        // its text
  std::string FReceived;                         // decrypted bytes not yet read
  TCvSSLSession FResume;                         // session to offer at Open
  TCvSSLSession FSession;                        // latest session from the server
  std::vector<TCvX509Certificate> FServerChain;  // certificates the server sent
  std::exception_ptr FHandlerError;              // exception of OnCertificateValidate, passed on by Drive
};
