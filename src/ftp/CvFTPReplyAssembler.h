#pragma once
// Control-connection reply assembly. Fed with the bytes the connection delivered (in arrival order),
// drained one complete reply at a time. Accepts, among others:
//   "220 ready\r\n"                                    one line
//   "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"   multi-line, same code on the last line
//   "220-a\r\n220-b\r\n331-c\r\n220 d\r\n"             other code + hyphen inside a reply
//   "220 ready\n"                                      LF-only line ends
//   "220 ready\n331 pass\r\n"                           mixed: a line ends at LF, CR or not
// Does no I/O of its own.

#include <cstddef>
#include <optional>
#include <string>

class TCvFTPReplyAssembler {
public:
  // Replies may not grow past this many buffered bytes.
  static constexpr std::size_t kMaxBuffered = 8192;

  void Append(const char* data, std::size_t size) { FBuffer.append(data, size); }
  void Append(const std::string& bytes) { FBuffer += bytes; }
  void Clear() { FBuffer.clear(); }
  std::size_t Buffered() const { return FBuffer.size(); }

  // Takes one complete reply (every byte up to and including its last line terminator) off the
  // buffer, or nothing when none is complete yet. Raises ECvSSLCmdClientError once the buffer holds
  // more than kMaxBuffered bytes, whether or not a line end has arrived (an endless line or reply
  // is refused, not buffered), ECvFTPSError for a final line whose code differs from the first.
  std::optional<std::string> TakeReply();

  // First three characters as a positive decimal reply code, or -1.
  static int ParseCode(const std::string& text);

private:
  std::string FBuffer;  // bytes received but not yet taken as a reply
};
