#pragma once
// Every failure a session meets, classified once where it is understood: its layer (socket, TLS,
// SSH, FTP reply, SFTP status, local file, trust, login, the client's own checks) and its class
// (worth another try, or not), with one text for the user. The program's tabs, its workers and
// qvt all put an error into words through ClassifyError; nothing downstream reads message text.
//
//   code            layer          class       words
//   ECONNREFUSED    socket         permanent   "Connection failed: Connection refused (111)"
//   421 reply       FTP reply      transient   "...: Service not available, closing control connection (421)"
//   SSH 13          SSH            transient   "Disconnected by server (13)"
//   SFTP status 2   SFTP status    permanent   "No such file (2)"
//   120837/116740   client         skipped     the conflict mode left the target alone

#include <stdexcept>
#include <string>

#include "base/CvError.h"

namespace qvremote {

enum class TRemoteErrorClass {
  Transient,  // another try may work: the connection was lost or reset, a time-out, 421 and other 4xx
  Permanent,  // the same try fails again: refused, missing, permission denied, no space, a protocol fault
  Cancelled,  // the user stopped it
  Skipped,    // no failure: the conflict mode left the target alone
};

struct TRemoteError {
  TKvErrorLayer Layer = TKvErrorLayer::elClient;           // where it comes from
  TRemoteErrorClass Class = TRemoteErrorClass::Permanent;  // whether another try may work
  int Code = 0;                                            // the layer's code; 0 = none
  std::string Words;                                       // for the user: the message, the code's meaning, the code

  bool Transient() const { return Class == TRemoteErrorClass::Transient; }
};

// What a session knows beside the exception.
struct TRemoteErrorContext {
  // The SSH transport's own account of why it ended the connection (with the detail of a failed
  // negotiation); "" = none. Preferred over the code's table words.
  std::string TransportText;
};

// The one converter: any exception a client, a session or the local file system raises.
TRemoteError ClassifyError(const std::exception& e, const TRemoteErrorContext& context = {});

// Whether a client's result code says its conflict mode skipped the file (FTP 116740, SFTP
// 120837): the one skipped signal in code form (sessions return TRemoteTransferResult::Skipped).
bool IsSkippedCode(int code);

// "socket", "TLS", "SSH", "FTP reply", "SFTP status", "local file", "trust", "login", "client".
const char* LayerName(TKvErrorLayer layer);
// "transient", "permanent", "cancelled", "skipped".
const char* ClassName(TRemoteErrorClass c);

// Why a session could not do what it was asked; the message is for the user as it stands.
enum class TRemoteFailure {
  Usage,           // the request itself cannot be used (an unknown protocol, a bad path)
  Connection,      // no session: connect, TLS or SSH failure, connection lost before work began
  Authentication,  // the server refused the login
  Trust,           // the server's key or certificate was not trusted
  Operation,       // connected, but this operation failed
};

class ERemoteError : public std::runtime_error {
public:
  ERemoteError(TRemoteFailure kind, const std::string& message);
  ERemoteError(TRemoteFailure kind, const std::string& message, const TRemoteError& cause);

  TRemoteFailure Kind;  // what it means for the session
  TRemoteError Cause;   // the classified failure under it (its Words are the message)
};

}  // namespace qvremote
