#pragma once
// What the session logs and the transfer queue say about a caught protocol error: the client's
// message with the code's words and the code in parentheses ("Connection refused (111)"), never a
// bare "Connection error (111)". Both go through the remote sessions' one converter
// (qvremote::ClassifyError), which knows each error's layer from where it was raised; nothing here
// reads message text.

#include <QString>

#include <exception>

class TCvSimpleSFTPClient;

namespace SessionErrors {

// An error of an SFTP client. While connecting (connecting true) the transport's own account of
// why it ended the connection, with the detail of a failed negotiation, is preferred.
QString SftpWords(const TCvSimpleSFTPClient& cli, const std::exception& e, bool connecting);

// An error of an FTP/FTPS client: a reply's meaning or the system's socket text.
QString FtpWords(const std::exception& e);

}  // namespace SessionErrors
