#pragma once
// Exceptions of the FTP/FTPS client. Every failure of the client is one of these (or a critical
// standard error that passes through untouched); the codes are those each message documents.

#include <string>

#include "base/CvError.h"

// Connection, TLS, protocol and local-file errors of the client.
class ECvFTPSError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

// A reply code outside the command's accept list; ErrorCode is that reply code.
class ECvFTPSUnacceptedReplyError : public ECvFTPSError {
public:
  using ECvFTPSError::ECvFTPSError;
};

// More than 8192 bytes waiting on the control connection without a complete reply.
class ECvSSLCmdClientError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

// Ends a multi-file operation from inside; never reaches the user.
class ECvFTPInternalMultipleFileOperationCancellationException : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

// zlib failures of MODE Z ("Compression failed, ..."); not an FTP error class.
class ECvFTPZlibError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};

// The silent cancellation that abandons a transfer whose compressed stream cannot progress.
class ECvFTPSilentAbort : public ECorvaneError {
public:
  ECvFTPSilentAbort() : ECorvaneError("Operation aborted", 0) {}
};

// The exact message texts, kept in one place so that tests and code agree.
namespace cvftpmsg {
inline constexpr const char* kNotConnected = "FTPS Connection not present";
inline constexpr const char* kConnectionFailed = "Connection failed";
inline constexpr const char* kImplicitTLSFailed = "Server cannot perform SSL/TLS negotiation";
inline constexpr const char* kAuthFailed = "Error occured while enabling SSL/TLS on command channel";
inline constexpr const char* kAuthTimeout = "Timeout occured while enabling SSL/TLS on command channel";
inline constexpr const char* kProtectionUnsupported = "Server does not support requested data channel protection mode";
inline constexpr const char* kInvalidReply = "Invalid server reply";
inline constexpr const char* kUnacceptedReply = "Unaccepted server reply";
inline constexpr const char* kModeZUnsupported = "Unsupported MODE Z parameter";
inline constexpr const char* kControlTransferError = "Control channel transfer error";
inline constexpr const char* kDataTransferError = "Data channel transfer error";
inline constexpr const char* kTimeout = "Timeout occured";
// A reply that has not completed within the reply wait, however many bytes trickled in.
inline constexpr const char* kReplyTimeout = "Timeout occured while waiting for a complete server reply";
// A command line that would carry a line break or NUL to the server (it is not sent).
inline constexpr const char* kUnsafeCommand =
    "Command refused: a name or parameter contains a line break or NUL character";
// A name with a character the server's character set cannot hold (it is not sent).
inline constexpr const char* kUnencodableName = "Name cannot be sent in the server's character set: ";
inline constexpr const char* kNoValidationHandler =
    "Certificate validation handler is not assigned. Please handle the OnCertificateValidate event "
    "and implement proper certificate validation code there.";
inline constexpr const char* kCantEstablishData = "Can't establish data connection";
inline constexpr const char* kSocketError = "Socket error";
inline constexpr const char* kDataTLSFailed = "Error occured while establishing SSL/TLS data connection";
inline constexpr const char* kDataTLSTimeout = "Timeout occured while establishing SSL/TLS data connection";
inline constexpr const char* kBufferExceeded = "The size of internal buffer has been exceeded";
inline constexpr const char* kZlibUninitialized = "Uninitialized ZLib context";
inline constexpr const char* kServerStoppedResponding =
    "Server stopped responding on control channel (transfer succeeded)";
inline constexpr const char* kCancelled = "Synchronous operation has been cancelled";
inline constexpr const char* kShortDownload = "Download incomplete: the data connection ended after";
inline constexpr const char* kShortUpload = "Upload incomplete: the server stored";
inline constexpr const char* kResumeTargetLarger = "Cannot resume: the target is larger than the source";
inline constexpr int kTimeoutCode = 10060;
// A transfer whose byte count differs from the size known for it (not a reply code).
inline constexpr int kShortTransferCode = 10054;
inline constexpr int kStoppedRespondingCode = 114689;
}  // namespace cvftpmsg
