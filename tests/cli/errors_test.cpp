// The error-text table: every code the SSH transport, the SFTP client and the FTP client raise has
// words; socket codes read as the system's text, also when a message carries a Windows Sockets
// number; messages keep their own words and gain the table's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netdb.h>

#include "base/CvErrorText.h"
#include "ftp/CvFTPErrors.h"
#include "sftp/CvSftpTypes.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/CvTransferTypes.h"
#include "transport/ssh/CvSSHError.h"

namespace {

using S = TKvErrorSource;

TEST(ErrorText, EveryCodeOfTheClientsHasWords) {
  // The transport's own names are the table's words.
  for (int c :
       {SSH_ERR_IDENT_INVALID, SSH_ERR_PROTOCOL_VERSION, SSH_ERR_INVALID_PACKET, SSH_ERR_UNSUPPORTED_CIPHER,
        SSH_ERR_MAC, SSH_ERR_UNEXPECTED_MESSAGE, SSH_ERR_KEX_FAILED, SSH_ERR_SEQUENCE_EXHAUSTED, SSH_ERR_COMPRESSION,
        SSH_ERR_DISCONNECTED, SSH_ERR_CHANNEL, SSH_ERR_HOST_KEY_REJECTED, SSH_ERR_NO_AUTH_METHODS})
    EXPECT_EQ(CvErrorText(S::esSsh, c), SSHErrorText(c)) << c;
  for (int c : {SftpError::NotSynchronous,
                SftpError::InvalidRequestId,
                SftpError::NotConnected,
                SftpError::UnsupportedExtension,
                SftpError::UnsupportedVersion,
                SftpError::InvalidPacket,
                SftpError::TunnelError,
                SftpError::ConnectionClosed,
                SftpError::UnsupportedTextSeek,
                SftpError::NotTextHandle,
                SftpError::Cancelled,
                SftpClientCode::ResumeOffsetTooLarge,
                SftpClientCode::FailedToWriteAttributes,
                SftpClientCode::SourceNotFile,
                SftpClientCode::DestinationNotFile,
                SftpClientCode::SkippedByMode,
                SftpClientCode::UnsafeName,
                120839,
                120840,
                120841,
                cvxfer::kSkippedByModeCode,
                cvxfer::kResumeOffsetTooLargeCode,
                cvxfer::kDestinationNotFileCode,
                cvxfer::kSourceNotFileCode,
                cvxfer::kUnsafeNameCode,
                10054,
                10058,
                10060})
    EXPECT_FALSE(CvErrorText(S::esSftp, c).empty()) << c;
  for (int c = 1; c <= 31; ++c) EXPECT_FALSE(CvErrorText(S::esSftp, c).empty()) << "status " << c;
  for (int c : {cvftpmsg::kTimeoutCode,
                cvftpmsg::kStoppedRespondingCode,
                cvxfer::kSkippedByModeCode,
                cvxfer::kResumeOffsetTooLargeCode,
                cvxfer::kDestinationNotFileCode,
                cvxfer::kSourceNotFileCode,
                cvxfer::kUnsafeNameCode,
                421,
                425,
                426,
                450,
                451,
                452,
                500,
                501,
                502,
                503,
                504,
                530,
                534,
                550,
                552,
                553,
                ECONNREFUSED,
                ECONNRESET,
                ETIMEDOUT,
                EHOSTUNREACH})
    EXPECT_FALSE(CvErrorText(S::esFtp, c).empty()) << c;
}

TEST(ErrorText, SocketCodesReadAsTheSystemsText) {
  struct Case {
    S Source;
    int Code;
    int Errno;
  };
  for (const Case& c :
       {Case{S::esSocket, ECONNREFUSED, ECONNREFUSED}, Case{S::esSocket, 10061, ECONNREFUSED},
        Case{S::esSocket, 10054, ECONNRESET}, Case{S::esSftp, 10054, ECONNRESET}, Case{S::esSftp, 10060, ETIMEDOUT},
        Case{S::esSftp, 10058, ESHUTDOWN}, Case{S::esFtp, ECONNREFUSED, ECONNREFUSED},
        Case{S::esFtp, EHOSTUNREACH, EHOSTUNREACH}, Case{S::esFtp, 10060, ETIMEDOUT}})
    EXPECT_EQ(CvErrorText(c.Source, c.Code), std::strerror(c.Errno)) << c.Code;
  EXPECT_EQ(CvErrorText(S::esSocket, EAI_NONAME), gai_strerror(EAI_NONAME));  // name resolution
  EXPECT_EQ(CvErrorText(S::esSocket, 99999), "");
  EXPECT_EQ(CvErrorWords(S::esSocket, 99999), "error (99999)");
  // The same number means something else in each layer.
  EXPECT_NE(CvErrorText(S::esSsh, 7), CvErrorText(S::esSftp, 7));
  EXPECT_NE(CvErrorText(S::esSsh, 114), CvErrorText(S::esSocket, 114));
}

TEST(ErrorText, MessagesGainWordsOnce) {
  struct Case {
    S Source;
    std::string Message;
    int Code;
    std::string Expected;
  };
  const std::string refused = std::strerror(ECONNREFUSED);
  const std::string reset = std::strerror(ECONNRESET);
  for (const Case& c : {
           Case{S::esSocket, "Connection error (111)", ECONNREFUSED, "Connection error: " + refused + " (111)"},
           Case{S::esSftp, "Connection lost (error code is 10054)", 10054, "Connection lost: " + reset + " (10054)"},
           Case{S::esSsh, "Connection error (7)", 7, "Connection error: Unsupported cipher (7)"},
           // Words already there are not repeated.
           Case{S::esSsh, "No more authentication methods available", 114,
                "No more authentication methods available (114)"},
           Case{S::esFtp, "Unaccepted server reply", 530, "Unaccepted server reply: Not logged in (530)"},
           Case{S::esFtp, "Connection failed", ECONNREFUSED, "Connection failed: " + refused + " (111)"},
           Case{S::esSftp, "Something (0)", 0, "Something (0)"},
       })
    EXPECT_EQ(CvErrorMessage(c.Source, c.Message, c.Code), c.Expected) << c.Message;
}

}  // namespace
