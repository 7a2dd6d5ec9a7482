#pragma once
// Words for the numeric codes the protocol clients raise, in one table, so that what a user reads
// names the cause: "Connection refused (111)" rather than "(111)". The same number means different
// things in different layers (7 is "Unsupported cipher" in the SSH transport and an SFTP status
// elsewhere), so every lookup names the layer the code came from.
//
// Socket codes are the system's errno values, shown with the system's own text (strerror), and
// getaddrinfo's negative codes with gai_strerror's; the Windows Sockets numbers some messages
// carry (10054, 10060, ...) are shown as the errno they stand for.

#include <string>

enum class TKvErrorSource {
  esSsh,     // SSH transport codes (1, 2, 6..14, 109, 114)
  esSftp,    // SFTP engine codes, server STATUS codes, the SFTP client's transfer codes
  esFtp,     // FTP client: server reply codes (200..599), its own codes, socket codes below 200
  esSocket,  // errno values and Windows Sockets numbers
};

// The words for code, or "" when the table has none.
std::string CvErrorText(TKvErrorSource source, int code);

// "words (code)", or "error (code)" when the table has none.
std::string CvErrorWords(TKvErrorSource source, int code);

// A client's message made readable: a trailing " (N)" or " (error code is N)" of the same code is
// replaced by ": words (N)" unless the message already says them; a message without the code
// gets " (N)" after its words. Code 0 leaves the message as it is.
std::string CvErrorMessage(TKvErrorSource source, const std::string& message, int code);

// The errno a Windows Sockets number stands for (10061 -> ECONNREFUSED), or 0.
int CvErrnoOfWinsock(int code);
