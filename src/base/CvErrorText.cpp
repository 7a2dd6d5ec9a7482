/*
 * Turns numeric failure codes into words using one table per source: the SSH transport, SFTP and
 * FTP, with the system's own texts used for socket codes. CvErrorText picks the table from the
 * source. For an SFTP or FTP code with no entry it falls back to SocketText when the code is a
 * Windows Sockets number, and for FTP also when the code is below 200. CvErrorWords and
 * CvErrorMessage build display strings on top of it. Windows Sockets numbers are first mapped to
 * errno through kWinsock, so one socket failure reads the same in either numbering.
 */
#include "base/CvErrorText.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <string_view>

namespace {

// One code and its text; Find scans a table in order and returns the first entry whose code
// matches.
struct TEntry {
  int Code;
  const char* Text;
};

// SSH transport: the codes of the transport's error event.
constexpr TEntry kSsh[] = {
    {1, "Invalid server identification"},
    {2, "Unsupported protocol version"},
    {6, "Invalid packet"},
    {7, "Unsupported cipher"},
    {8, "Corrupted MAC on input"},
    {9, "Unexpected message"},
    {10, "Key exchange failed"},
    {11, "Packet sequence number exhausted"},
    {12, "Compression error"},
    {13, "Disconnected by server"},
    {14, "Channel protocol error"},
    {109, "Host key not verifiable"},
    {114, "No more authentication methods available"},
};

// SFTP: the engine's own codes, the server's STATUS codes (draft-ietf-secsh-filexfer-13 9.1)
// where they do not collide, and the client's transfer codes.
constexpr TEntry kSftp[] = {
    {-1, "SFTP Client is not in synchronous mode"},
    {1, "End of file"},
    {2, "No such file"},
    {3, "Permission denied"},
    {4, "Failure"},
    {5, "Bad message or invalid request id"},
    {6, "Not connected"},
    {7, "Connection lost"},
    {8, "Unsupported operation"},
    {9, "Invalid handle"},
    {10, "No such path"},
    {11, "File already exists"},
    {12, "Write protected"},
    {13, "No media"},
    {14, "No space on the file system"},
    {15, "Quota exceeded"},
    {16, "Unknown principal"},
    {17, "Lock conflict"},
    {18, "Folder not empty"},
    {19, "Not a folder"},
    {20, "Invalid file name"},
    {21, "Too many symbolic links"},
    {22, "Cannot delete"},
    {23, "Invalid parameter"},
    {24, "Is a folder"},
    {25, "Byte range lock conflict"},
    {26, "Byte range lock refused"},
    {27, "Delete pending"},
    {28, "File corrupt"},
    {29, "Invalid owner"},
    {30, "Invalid group"},
    {31, "No matching byte range lock"},
    {100, "Unsupported Protocol Version"},
    {101, "Invalid Packet"},
    {102, "Tunnel Error (the server refused the SFTP channel)"},
    {103, "Connection closed by lower level protocol"},
    {104, "Unsupported text seek"},
    {105, "The supplied handle is not a text file handle"},
    {106, "Synchronous operation has been cancelled"},
    {116737, "Source is not a file"},
    {116738, "Destination is not a file"},
    {116739, "Resume offset is larger than the file"},
    {116740, "Skipped (the target exists)"},
    {116741, "Unsafe name from the server"},
    {120833, "Resume offset is larger than the file"},
    {120834, "Failed to write file attributes"},
    {120835, "Source is not a file"},
    {120836, "Destination is not a file"},
    {120837, "Skipped (the target exists)"},
    {120838, "Unsafe name from the server"},
    {120839, "Incomplete transfer (fewer bytes than the file's size)"},
    {120840, "Target is larger than its source"},
    {120841, "Folder tree too deep"},
};

// FTP: server replies (RFC 959, RFC 2228, RFC 2428, RFC 4217) and the client's own codes.
constexpr TEntry kFtp[] = {
    {421, "Service not available, closing control connection"},
    {425, "Can't open data connection"},
    {426, "Connection closed; transfer aborted"},
    {430, "Invalid user name or password"},
    {431, "Need some unavailable resource to process security"},
    {450, "File unavailable (busy)"},
    {451, "Local error in processing"},
    {452, "Insufficient storage space"},
    {500, "Syntax error, command unrecognized"},
    {501, "Syntax error in parameters or arguments"},
    {502, "Command not implemented"},
    {503, "Bad sequence of commands"},
    {504, "Command not implemented for that parameter"},
    {522, "Network protocol not supported"},
    {530, "Not logged in"},
    {532, "Need account for storing files"},
    {533, "Command protection level denied for policy reasons"},
    {534, "Request denied for policy reasons"},
    {535, "Failed security check"},
    {536, "Data protection level not supported by security mechanism"},
    {550, "File unavailable (not found or no access)"},
    {551, "Page type unknown"},
    {552, "Exceeded storage allocation"},
    {553, "File name not allowed"},
    {114689, "Server stopped responding on control channel"},
    {116737, "Source is not a file"},
    {116738, "Destination is not a file"},
    {116739, "Resume offset is larger than the file"},
    {116740, "Skipped (the target exists)"},
    {116741, "Unsafe name from the server"},
};

// Windows Sockets numbers and the errno each stands for.
constexpr struct {
  // Win is the Windows Sockets number; Err is the errno constant of the platform the program is
  // built for.
  int Win;
  int Err;
} kWinsock[] = {
    {10004, EINTR},        {10013, EACCES},       {10022, EINVAL},        {10035, EWOULDBLOCK},  {10036, EINPROGRESS},
    {10038, ENOTSOCK},     {10048, EADDRINUSE},   {10049, EADDRNOTAVAIL}, {10050, ENETDOWN},     {10051, ENETUNREACH},
    {10052, ENETRESET},    {10053, ECONNABORTED}, {10054, ECONNRESET},    {10055, ENOBUFS},      {10056, EISCONN},
    {10057, ENOTCONN},     {10058, ESHUTDOWN},    {10060, ETIMEDOUT},     {10061, ECONNREFUSED}, {10064, EHOSTDOWN},
    {10065, EHOSTUNREACH},
};

// Takes the array by reference so that N comes from the table itself; nullptr means no entry,
// which callers treat as having no words.
template <std::size_t N>
const char* Find(const TEntry (&table)[N], int code) {
  for (const TEntry& e : table)
    if (e.Code == code) return e.Text;
  return nullptr;
}

std::string SocketText(int code) {
  // A Windows Sockets number is replaced by its errno first, so 10061 reads as ECONNREFUSED's
  // system text.
  if (const int e = CvErrnoOfWinsock(code)) code = e;
  // Name resolution reports getaddrinfo's negative EAI_* codes.
  if (code < 0 && code > -200) {
    const char* g = gai_strerror(code);
    // A gai_strerror text starting with "Unknown error" counts as having no words and gives "".
    return g && !std::string_view(g).starts_with("Unknown error") ? g : std::string();
  }
  // Zero, negative numbers outside the range above, and numbers from 4096 up are never passed to
  // strerror and give "".
  if (code <= 0 || code >= 4096) return {};
  const char* t = std::strerror(code);
  // glibc answers "Unknown error N" for numbers it does not know.
  if (!t || std::string_view(t).starts_with("Unknown error")) return {};
  return t;
}

// Compares byte by byte with tolower on unsigned char values, so "Connection Lost" contains
// "connection lost". An empty needle always counts as found; a needle longer than hay never does.
bool ContainsNoCase(const std::string& hay, const std::string& needle) {
  if (needle.empty() || needle.size() > hay.size()) return needle.empty();
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() &&
           std::tolower(static_cast<unsigned char>(hay[i + k])) == std::tolower(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

// Linear scan of kWinsock; the result 0 doubles as "not a Windows Sockets number", which is how
// callers use it as a test.
int CvErrnoOfWinsock(int code) {
  for (const auto& w : kWinsock)
    if (w.Win == code) return w.Err;
  return 0;
}

std::string CvErrorText(TKvErrorSource source, int code) {
  const char* t = nullptr;
  switch (source) {
    case TKvErrorSource::esSsh: t = Find(kSsh, code); break;
    case TKvErrorSource::esSftp:
      t = Find(kSftp, code);
      // The client reports a lost or timed-out socket with its Windows Sockets number.
      if (!t && CvErrnoOfWinsock(code)) return SocketText(code);
      break;
    case TKvErrorSource::esFtp:
      // For example, 550 is found in the table; 10054 is not, but as a Windows Sockets number it
      // gives ECONNRESET's text; 111 is below 200 and gives strerror(111); 299 has no entry and
      // yields "".
      t = Find(kFtp, code);
      if (t) break;
      // Replies 200..599 without an entry have no common meaning; anything below 200 is a
      // socket code (1xx replies are never failures).
      if (code < 200 || CvErrnoOfWinsock(code)) return SocketText(code);
      break;
    // Socket codes skip the tables entirely.
    case TKvErrorSource::esSocket: return SocketText(code);
  }
  // A code with no entry in the chosen table yields the empty string, which the two callers below
  // turn into other wording.
  return t ? t : std::string();
}

// For example, (esFtp, 530) gives "Not logged in (530)", and a code with no words gives "error
// (N)".
std::string CvErrorWords(TKvErrorSource source, int code) {
  const std::string t = CvErrorText(source, code);
  return (t.empty() ? std::string("error") : t) + " (" + std::to_string(code) + ")";
}

std::string CvErrorMessage(TKvErrorSource source, const std::string& message, int code) {
  // Code 0 returns the message untouched, even if it ends in "(0)".
  if (code == 0) return message;
  const std::string n = std::to_string(code);
  std::string base = message;
  // The tails are tried longest first and at most one is removed. " (N)" must come before "(N)" so
  // that its leading space goes too; "Login failed (530)" becomes "Login failed".
  for (const std::string& tail : {" (error code is " + n + ")", " (" + n + ")", "(" + n + ")"}) {
    if (base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0) {
      base.erase(base.size() - tail.size());
      break;
    }
  }
  const std::string words = CvErrorText(source, code);
  // Continuing the example, "Not logged in" is not in "Login failed", so the result is "Login
  // failed: Not logged in (530)". An empty base takes the words alone, so the message "(7)" from
  // esSftp becomes "Connection lost (7)". Words already in the message, in any case, are not
  // repeated.
  if (!words.empty() && !ContainsNoCase(base, words)) base += (base.empty() ? "" : ": ") + words;
  return base + " (" + n + ")";
}
