// The one error converter: every kind of failure the clients raise, with the layer it comes from,
// whether another try may work, and what the user reads. A code means what its layer says: 104
// from a socket is a reset connection, not the SFTP engine's "Unsupported text seek".
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "ftp/CvFTPErrors.h"
#include "remote/RemoteErrors.h"
#include "sftp/CvSftpTypes.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/CvFileSystemAdapter.h"
#include "transport/CvSocket.h"
#include "transport/CvTransferTypes.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/tls/CvSSLClient.h"

using namespace qvremote;
using L = TKvErrorLayer;
using C = TRemoteErrorClass;

namespace {

// Each row's raise throws one failure. Classified catches it and hands it to ClassifyError
// together with transport, and the result must match layer, cls and words.
struct ErrorCase {
  const char* name;
  std::function<void()> raise;  // throws the failure
  L layer;
  C cls;
  const char* words;           // what the user reads
  // When empty, the classifier gets no account of its own from the transport.
  std::string transport = {};  // the SSH transport's own account, when the session has one
};

// Any std::exception is caught. When raise throws nothing, the failure is recorded and a default
// TRemoteError is returned, so the comparisons that follow fail too under the case's name.
TRemoteError Classified(const ErrorCase& c) {
  try {
    c.raise();
  } catch (const std::exception& e) {
    // The braces build the second argument from the transport text; only the row that expects the
    // transport's own words sets it.
    return ClassifyError(e, {c.transport});
  }
  ADD_FAILURE() << c.name << " raised nothing";
  return {};
}

// The words are the message, then a description of the code as its layer reads it, then the code
// in parentheses. CvInLayer sets the layer, and an unwrapped SFTP client error with 10054 still
// counts as a socket failure. A cancel from the FTP side lands in the client layer; the SFTP
// cancel lands in the SFTP status layer. An unknown std::exception is a permanent client failure
// that shows its what() text.
TEST(RemoteErrors, EachFailureHasItsLayerClassAndWords) {
  const ErrorCase cases[] = {
      // Sockets, as each client wraps them.
      {"socket refused", [] { throw ECvSocketError("Cannot connect", ECONNREFUSED); }, L::elSocket, C::Permanent,
       "Cannot connect: Connection refused (111)"},
      {"ftp connect refused", [] { throw ECvFTPSError(cvftpmsg::kConnectionFailed, ECONNREFUSED); }, L::elSocket,
       C::Permanent, "Connection failed: Connection refused (111)"},
      {"ftp connect time-out", [] { throw ECvFTPSError(cvftpmsg::kConnectionFailed, cvftpmsg::kTimeoutCode); },
       L::elSocket, C::Transient, "Connection failed: Connection timed out (10060)"},
      {"ftp control lost", [] { throw ECvFTPSError(cvftpmsg::kControlTransferError, -1); }, L::elSocket, C::Transient,
       "Control channel transfer error: the connection was closed (-1)"},
      {"ftp short transfer", [] { throw ECvFTPSError(cvftpmsg::kShortDownload, cvftpmsg::kShortTransferCode); },
       L::elSocket, C::Transient,
       "Download incomplete: the data connection ended after: Connection reset by peer (10054)"},
      {"sftp connect refused",
       [] {
         // The text already ends in "(111)", and the expected words show the code only once, after
         // the description.
         throw CvInLayer(L::elSocket, ECvSimpleSFTPClientError::Formatted("Connection error (111)", ECONNREFUSED));
       },
       L::elSocket, C::Permanent, "Connection error: Connection refused (111)"},
      {"sftp connection reset (errno 104, not SFTP's 104)",
       [] { throw CvInLayer(L::elSocket, ECvSimpleSFTPClientError("Connection lost", ECONNRESET)); }, L::elSocket,
       C::Transient, "Connection lost: Connection reset by peer (104)"},
      {"sftp peer closed", [] { throw ECvSimpleSFTPClientError("Connection lost", 10054); }, L::elSocket, C::Transient,
       "Connection lost: Connection reset by peer (10054)"},
      // TLS.
      {"ftps AUTH refused", [] { throw CvInLayer(L::elTls, ECvFTPSError(cvftpmsg::kAuthFailed, 0)); }, L::elTls,
       C::Permanent, cvftpmsg::kAuthFailed},
      {"ftps handshake time-out",
       [] { throw CvInLayer(L::elTls, ECvFTPSError(cvftpmsg::kAuthTimeout, cvftpmsg::kTimeoutCode)); }, L::elTls,
       C::Transient, "Timeout occured while enabling SSL/TLS on command channel: Connection timed out (10060)"},
      {"tls engine", [] { throw ECvSSLError("handshake failure", 0); }, L::elTls, C::Permanent, "handshake failure"},
      // FTP replies.
      {"421", [] { throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, 421); }, L::elFtpReply, C::Transient,
       "Unaccepted server reply: Service not available, closing control connection (421)"},
      {"450", [] { throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, 450); }, L::elFtpReply, C::Transient,
       "Unaccepted server reply: File unavailable (busy) (450)"},
      {"550", [] { throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, 550); }, L::elFtpReply, C::Permanent,
       "Unaccepted server reply: File unavailable (not found or no access) (550)"},
      {"552", [] { throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, 552); }, L::elFtpReply, C::Permanent,
       "Unaccepted server reply: Exceeded storage allocation (552)"},
      {"530", [] { throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, 530); }, L::elAuthentication,
       C::Permanent, "Unaccepted server reply: Not logged in (530)"},
      {"stopped responding",
       [] { throw ECvFTPSError(cvftpmsg::kServerStoppedResponding, cvftpmsg::kStoppedRespondingCode); }, L::elFtpReply,
       C::Transient, "Server stopped responding on control channel (transfer succeeded) (114689)"},
      // SSH.
      {"ssh disconnect", [] { throw ECvSSHError("Disconnected by server", SSH_ERR_DISCONNECTED); }, L::elSsh,
       C::Transient, "Disconnected by server (13)"},
      {"ssh cipher", [] { throw ECvSSHError("Unsupported cipher", SSH_ERR_UNSUPPORTED_CIPHER); }, L::elSsh,
       C::Permanent, "Unsupported cipher (7)"},
      {"ssh login", [] { throw ECvSSHError("No more authentication methods available", SSH_ERR_NO_AUTH_METHODS); },
       L::elAuthentication, C::Permanent, "No more authentication methods available (114)"},
      {"sftp transport code",
       [] { throw CvInLayer(L::elSsh, ECvSimpleSFTPClientError::Formatted("Connection error (13)", 13)); }, L::elSsh,
       C::Transient, "Connection error: Disconnected by server (13)"},
      {"sftp transport code with the transport's words",
       [] { throw CvInLayer(L::elSsh, ECvSimpleSFTPClientError::Formatted("Connection error (10)", 10)); }, L::elSsh,
       C::Permanent, "Key exchange failed: no common algorithm (10)", "Key exchange failed: no common algorithm"},
      // SFTP statuses.
      {"no such file", [] { throw ECvSFTPError(2, "No such file"); }, L::elSftpStatus, C::Permanent,
       "No such file (2)"},
      {"permission denied", [] { throw ECvSFTPError(3, "Permission denied"); }, L::elSftpStatus, C::Permanent,
       "Permission denied (3)"},
      {"no space", [] { throw ECvSFTPError(14, "Disk full"); }, L::elSftpStatus, C::Permanent,
       "Disk full: No space on the file system (14)"},
      {"sftp connection lost", [] { throw ECvSFTPError(7, "Connection lost"); }, L::elSftpStatus, C::Transient,
       "Connection lost (7)"},
      // The local side.
      {"local file",
       [] {
         // The words end with the summed code 103429, so the base is 103424 here. This code is
         // permanent, and the message is included after "Original error message".
         throw ECvVFSAdapterError("/x/y", {kCvFsErrorBase + 5, "Access is denied"});
       },
       L::elLocalFile, C::Permanent,
       "File system operation failed with error. Requested path is /x/y\r\nOriginal error message: Access is "
       "denied, Path: /x/y (103429)"},
      {"local file held",
       [] {
         // With an empty message, the "Original error message" part is left out, and this code is
         // transient.
         throw ECvVFSAdapterError("/x/y", {kCvFsErrorBase + 32, ""});
       },
       L::elLocalFile, C::Transient, "File system operation failed with error. Requested path is /x/y (103456)"},
      // The clients' own verdicts.
      {"ftp skipped", [] { throw ECvFTPSError("Skipped", cvxfer::kSkippedByModeCode); }, L::elClient, C::Skipped,
       "Skipped: Skipped (the target exists) (116740)"},
      {"sftp skipped", [] { throw ECvSimpleSFTPClientError("Skipped", SftpClientCode::SkippedByMode); }, L::elClient,
       C::Skipped, "Skipped: Skipped (the target exists) (120837)"},
      {"sftp short", [] { throw ECvSimpleSFTPClientError("Short", SftpClientCode::Incomplete); }, L::elClient,
       C::Transient, "Short: Incomplete transfer (fewer bytes than the file's size) (120839)"},
      {"ftp cancelled", [] { throw ECvOperationCancelledError(cvftpmsg::kCancelled, 0); }, L::elClient, C::Cancelled,
       cvftpmsg::kCancelled},
      {"sftp cancelled", [] { throw ECvOperationCancelledError(SftpError::CancelledText, SftpError::Cancelled); },
       L::elSftpStatus, C::Cancelled, "Synchronous operation has been cancelled (106)"},
      // A session's verdicts and anything else.
      {"trust", [] { throw ERemoteError(TRemoteFailure::Trust, "host key not trusted"); }, L::elTrust, C::Permanent,
       "host key not trusted"},
      {"other", [] { throw std::runtime_error("odd"); }, L::elClient, C::Permanent, "odd"},
  };
  // Layers and classes are compared by name, so a failure prints readable names rather than
  // numbers.
  for (const ErrorCase& c : cases) {
    const TRemoteError e = Classified(c);
    EXPECT_EQ(LayerName(e.Layer), std::string(LayerName(c.layer))) << c.name;
    EXPECT_EQ(ClassName(e.Class), std::string(ClassName(c.cls))) << c.name;
    EXPECT_EQ(e.Words, c.words) << c.name;
  }
}

// A failure wrapped as an Operation error keeps the layer, code and transience of its cause, while
// its words come from the wrapper's what().
TEST(RemoteErrors, OperationErrorsKeepTheirCause) {
  try {
    throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, 421);
  } catch (const std::exception& e) {
    const TRemoteError cause = ClassifyError(e);
    const ERemoteError wrapped(TRemoteFailure::Operation, "get a.txt: " + cause.Words, cause);
    const TRemoteError again = ClassifyError(wrapped);
    EXPECT_EQ(again.Layer, L::elFtpReply);
    EXPECT_TRUE(again.Transient());
    EXPECT_EQ(again.Code, 421);
    EXPECT_EQ(again.Words, std::string(wrapped.what()));
  }
}

// Both clients' skip codes are recognised, while 0 and the SFTP incomplete-transfer code are not.
TEST(RemoteErrors, SkippedCodesOfBothClients) {
  EXPECT_TRUE(IsSkippedCode(cvxfer::kSkippedByModeCode));
  EXPECT_TRUE(IsSkippedCode(SftpClientCode::SkippedByMode));
  EXPECT_FALSE(IsSkippedCode(0));
  EXPECT_FALSE(IsSkippedCode(SftpClientCode::Incomplete));
}

}  // namespace
