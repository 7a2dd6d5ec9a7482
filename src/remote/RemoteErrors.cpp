#include "remote/RemoteErrors.h"

#include <cerrno>
#include <netdb.h>

#include "base/CvErrorText.h"
#include "ftp/CvFTPErrors.h"
#include "sftp/CvSftpTypes.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/CvFileSystemAdapter.h"
#include "transport/CvSocket.h"
#include "transport/CvTransferTypes.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/tls/CvSSLClient.h"
#include "transport/tls/CvX509Certificate.h"

namespace qvremote {

namespace {

using L = TKvErrorLayer;
using C = TRemoteErrorClass;

// Which family of clients raised it: their codes are looked up in their own tables.
enum class TFamily { Ftp, Sftp, Other };

// Socket codes (errno, getaddrinfo's negative codes, Windows Sockets numbers, -1 for a connection
// that ended): refused and unknown hosts stay so; everything else may pass.
C SocketClass(int code) {
  if (const int e = CvErrnoOfWinsock(code)) code = e;
  switch (code) {
    case ECONNREFUSED:
    case EACCES:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EAI_NONAME:
    case EAI_FAIL:
    case EAI_FAMILY: return C::Permanent;
    default: return C::Transient;
  }
}

// A code below 200, -1, or a Windows Sockets number: what the FTP client raises for its sockets.
bool FtpSocketCode(int code) { return code == -1 || (code > 0 && code < 200) || CvErrnoOfWinsock(code) != 0; }

C ReplyClass(int code) {
  if (code == cvftpmsg::kStoppedRespondingCode) return C::Transient;
  return code >= 400 && code < 500 ? C::Transient : C::Permanent;
}

C SftpClass(int code) {
  switch (code) {
    case SftpError::Cancelled: return C::Cancelled;
    case 6:   // SSH_FX_NO_CONNECTION
    case 7:   // SSH_FX_CONNECTION_LOST
    case 17:  // SSH_FX_LOCK_CONFLICT
    case 25:  // SSH_FX_BYTE_RANGE_LOCK_CONFLICT
    case 27:  // SSH_FX_DELETE_PENDING
    case SftpError::ConnectionClosed: return C::Transient;
    default: return C::Permanent;
  }
}

// The clients' own codes: a short transfer may pass next time; the rest says something about the
// files.
C ClientClass(int code) {
  if (IsSkippedCode(code)) return C::Skipped;
  if (code == SftpClientCode::Incomplete) return C::Transient;
  return C::Permanent;
}

// Local file codes are the system's, offset: a file another program holds may be free later.
C LocalClass(int code) {
  const int system = code - kCvFsErrorBase;
  return system == 32 || system == 33 ? C::Transient : C::Permanent;  // sharing or lock violation
}

C ClassOf(L layer, int code) {
  switch (layer) {
    case L::elSocket: return SocketClass(code);
    case L::elTls: return code != 0 && FtpSocketCode(code) ? SocketClass(code) : C::Permanent;
    case L::elSsh: return code == SSH_ERR_DISCONNECTED || code == -1 ? C::Transient : C::Permanent;
    case L::elFtpReply: return ReplyClass(code);
    case L::elSftpStatus: return SftpClass(code);
    case L::elLocalFile: return LocalClass(code);
    case L::elTrust:
    case L::elAuthentication: return C::Permanent;
    case L::elClient:
    case L::elUnknown: return ClientClass(code);
  }
  return C::Permanent;
}

// The layer of an exception its raiser did not name, by its type and code.
L LayerOf(const ECorvaneError& e, TFamily family) {
  if (e.Layer != L::elUnknown) return e.Layer;
  const int code = e.ErrorCode;
  if (dynamic_cast<const ECvSocketError*>(&e)) return L::elSocket;
  if (dynamic_cast<const ECvSSLError*>(&e) || dynamic_cast<const ECvCertificateError*>(&e)) return L::elTls;
  if (dynamic_cast<const ECvSSHError*>(&e)) {
    if (code == SSH_ERR_NO_AUTH_METHODS) return L::elAuthentication;
    if (code == SSH_ERR_HOST_KEY_REJECTED) return L::elTrust;
    return L::elSsh;
  }
  if (dynamic_cast<const ECvVFSAdapterError*>(&e)) return L::elLocalFile;
  if (IsSkippedCode(code)) return L::elClient;
  if (family == TFamily::Ftp) {
    if (dynamic_cast<const ECvFTPSUnacceptedReplyError*>(&e)) {
      // RFC 959: 530 not logged in; 430 in some servers; 332 an account is needed.
      if (code == 530 || code == 430 || code == 332) return L::elAuthentication;
      return L::elFtpReply;
    }
    if (dynamic_cast<const ECvSSLCmdClientError*>(&e)) return L::elFtpReply;
    if (FtpSocketCode(code)) return L::elSocket;
    if (code == cvftpmsg::kStoppedRespondingCode) return L::elFtpReply;
    return L::elClient;
  }
  if (family == TFamily::Sftp) {
    if (code == SSH_ERR_NO_AUTH_METHODS && dynamic_cast<const ECvSimpleSFTPClientError*>(&e))
      return L::elAuthentication;
    if (CvErrnoOfWinsock(code) != 0) return L::elSocket;
    if (code >= SftpClientCode::ResumeOffsetTooLarge) return L::elClient;
    if (code == 0) return L::elClient;
    return L::elSftpStatus;
  }
  return L::elClient;
}

TFamily FamilyOf(const std::exception& e) {
  if (dynamic_cast<const ECvFTPSError*>(&e) || dynamic_cast<const ECvSSLCmdClientError*>(&e) ||
      dynamic_cast<const ECvFTPZlibError*>(&e))
    return TFamily::Ftp;
  if (dynamic_cast<const ECvSFTPError*>(&e) || dynamic_cast<const ECvSimpleSFTPClientError*>(&e)) return TFamily::Sftp;
  // A cancellation carries the code of the client that raised it: SFTP's 106, FTP's none.
  if (const auto* c = dynamic_cast<const ECvOperationCancelledError*>(&e))
    return c->ErrorCode == SftpError::Cancelled ? TFamily::Sftp : TFamily::Ftp;
  return TFamily::Other;
}

// The table the code's words come from.
TKvErrorSource SourceOf(const ECorvaneError& e, L layer, TFamily family) {
  if (dynamic_cast<const ECvSSHError*>(&e)) return TKvErrorSource::esSsh;
  switch (layer) {
    case L::elSocket: return TKvErrorSource::esSocket;
    case L::elSsh: return TKvErrorSource::esSsh;
    case L::elFtpReply: return TKvErrorSource::esFtp;
    case L::elSftpStatus: return TKvErrorSource::esSftp;
    // An SFTP login or host key refusal carries the transport's code (114, 109).
    case L::elAuthentication:
    case L::elTrust: return family == TFamily::Sftp ? TKvErrorSource::esSsh : TKvErrorSource::esFtp;
    default: break;
  }
  // TLS time-outs and the like carry socket codes, which the FTP table reads as such.
  return family == TFamily::Sftp ? TKvErrorSource::esSftp : TKvErrorSource::esFtp;
}

}  // namespace

bool IsSkippedCode(int code) { return code == cvxfer::kSkippedByModeCode || code == SftpClientCode::SkippedByMode; }

TRemoteError ClassifyError(const std::exception& e, const TRemoteErrorContext& context) {
  TRemoteError r;
  if (const auto* re = dynamic_cast<const ERemoteError*>(&e)) {
    r = re->Cause;
    r.Words = e.what();
    return r;
  }
  const auto* ce = dynamic_cast<const ECorvaneError*>(&e);
  if (!ce) {
    // Not a client's failure (out of memory, a standard library error): the text is all there is.
    r.Words = e.what();
    return r;
  }
  const TFamily family = FamilyOf(e);
  r.Code = ce->ErrorCode;
  r.Layer = LayerOf(*ce, family);
  r.Class = dynamic_cast<const ECvOperationCancelledError*>(&e) || dynamic_cast<const ECvFTPSilentAbort*>(&e)
                ? C::Cancelled
                : ClassOf(r.Layer, r.Code);
  if (r.Code == 0) {
    r.Words = e.what();
  } else if (r.Layer == L::elSocket && r.Code == -1) {
    // The FTP client's mark for a connection that ended (no system code; not a resolver code).
    r.Words = std::string(e.what()) + ": the connection was closed (-1)";
  } else if (!context.TransportText.empty() && family == TFamily::Sftp) {
    // The transport's own words name the negotiation that failed.
    r.Words = context.TransportText + " (" + std::to_string(r.Code) + ")";
  } else {
    r.Words = CvErrorMessage(SourceOf(*ce, r.Layer, family), e.what(), r.Code);
  }
  return r;
}

const char* LayerName(TKvErrorLayer layer) {
  switch (layer) {
    case L::elSocket: return "socket";
    case L::elTls: return "TLS";
    case L::elSsh: return "SSH";
    case L::elFtpReply: return "FTP reply";
    case L::elSftpStatus: return "SFTP status";
    case L::elLocalFile: return "local file";
    case L::elTrust: return "trust";
    case L::elAuthentication: return "login";
    case L::elClient:
    case L::elUnknown: return "client";
  }
  return "client";
}

const char* ClassName(TRemoteErrorClass c) {
  switch (c) {
    case C::Transient: return "transient";
    case C::Permanent: return "permanent";
    case C::Cancelled: return "cancelled";
    case C::Skipped: return "skipped";
  }
  return "permanent";
}

ERemoteError::ERemoteError(TRemoteFailure kind, const std::string& message) : std::runtime_error(message), Kind(kind) {
  Cause.Layer = kind == TRemoteFailure::Trust            ? L::elTrust
                : kind == TRemoteFailure::Authentication ? L::elAuthentication
                                                         : L::elClient;
  Cause.Words = message;
}

ERemoteError::ERemoteError(TRemoteFailure kind, const std::string& message, const TRemoteError& cause)
    : std::runtime_error(message), Kind(kind), Cause(cause) {
  if (kind == TRemoteFailure::Trust) Cause.Layer = L::elTrust;
  if (kind == TRemoteFailure::Authentication) Cause.Layer = L::elAuthentication;
  if (Cause.Layer == L::elTrust || Cause.Layer == L::elAuthentication) Cause.Class = C::Permanent;
}

}  // namespace qvremote
