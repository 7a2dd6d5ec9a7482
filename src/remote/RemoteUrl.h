#pragma once
// Server addresses given as URLs on the command line:
//   ftp://host            plain FTP, port 21
//   ftps://user@host:2121 explicit TLS (AUTH) unless the port is 990 or --implicit is given
//   sftp://[::1]:2222/dir SFTP, port 22 by default; brackets around IPv6 literals
// User, password and path are percent-decoded. Pure text handling: no I/O.

#include <string>

#include "remote/RemoteProtocols.h"
#include "remote/RemoteSettings.h"

namespace qvremote {

// The parts of a URL.
struct TRemoteTarget {
  int Protocol = rpFTP;      // TRemoteProtocolCode
  std::string Host;          // host name or IP text, without brackets
  int Port = 21;             // TCP port
  std::string User;          // empty = none given
  std::string Password;      // only meaningful when HasPassword
  bool HasPassword = false;  // the URL carried "user:password@"
  std::string Path;          // remote start folder; empty = the server's default
};

// Parses text into target; false with a message in error when it is not a usable URL. A control
// character anywhere in the decoded parts is refused: it would end an FTP command early.
bool ParseTargetUrl(const std::string& text, bool implicitTls, TRemoteTarget& target, std::string& error);

// Whether text looks like one of our URLs (a scheme we know followed by "://").
bool LooksLikeUrl(const std::string& text);

// Decodes %XX escapes; false when an escape is malformed.
bool PercentDecode(const std::string& text, std::string& out);

// "ftps://user@host:990/path (implicit TLS)" without the password, for messages.
std::string DescribeTarget(const TRemoteTarget& target);
// The same for the settings of a connection.
std::string DescribeTarget(const TRemoteSettings& settings);

// The settings of a connection to target with every other setting as a URL leaves it: passive
// FTP, SSH compression offered, IPv6 for an IPv6 literal; the password only when the URL has one.
TRemoteSettings SettingsFromTarget(const TRemoteTarget& target);

}  // namespace qvremote
