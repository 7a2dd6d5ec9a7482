#pragma once
// Base of every exception the protocol libraries raise: a message for the user, an integer code
// (0 when none is given) and, where the raiser knows it better than its type and code tell, the
// layer the failure comes from. Codes are those the protocol clients document for each failure.

#include <stdexcept>
#include <string>

// Where a failure comes from. The same number means different things in different layers (104 is
// ECONNRESET from a socket and "Unsupported text seek" from the SFTP engine), so a raiser that
// wraps a lower layer's code in its own exception names that layer.
enum class TKvErrorLayer {
  elUnknown,         // not given: the exception's type and code decide
  elSocket,          // TCP connect, send, receive, name resolution: errno or Windows Sockets numbers
  elTls,             // TLS negotiation or records, certificates
  elSsh,             // the SSH transport (TKvSSHErrorCode)
  elFtpReply,        // an FTP server's reply code
  elSftpStatus,      // an SFTP server's STATUS code or the SFTP engine's own code
  elLocalFile,       // the local file system
  elTrust,           // the server's key or certificate was not trusted
  elAuthentication,  // the server refused the login
  elClient,          // the client's own checks (a skipped target, an unsafe name, a short transfer)
};

class ECorvaneError : public std::runtime_error {
public:
  explicit ECorvaneError(const std::string& message, int errorCode = 0, TKvErrorLayer layer = TKvErrorLayer::elUnknown)
      : std::runtime_error(message), ErrorCode(errorCode), Layer(layer) {}

  int ErrorCode;        // code of the failure; 0 = none given
  TKvErrorLayer Layer;  // the layer ErrorCode belongs to; elUnknown = as the type says
};

// e with its layer named, for a raise that wraps another layer's code:
//   throw CvInLayer(TKvErrorLayer::elSocket, ECvSimpleSFTPClientError("Connection lost", errno));
template <class E>
E CvInLayer(TKvErrorLayer layer, E e) {
  e.Layer = layer;
  return e;
}

// A progress handler asked to stop a transfer. Shared by both protocol clients so that one catch
// serves callers that drive either of them.
class ECvOperationCancelledError : public ECorvaneError {
public:
  using ECorvaneError::ECorvaneError;
};
