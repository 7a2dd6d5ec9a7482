#include "ftp/CvFTPReplyAssembler.h"

#include "ftp/CvFTPErrors.h"

namespace {

// Three ASCII digits at pos as a number, or -1.
int ThreeDigits(const std::string& s, std::size_t pos) {
  if (s.size() < pos + 3) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

int TCvFTPReplyAssembler::ParseCode(const std::string& text) {
  int code = ThreeDigits(text, 0);
  return code > 0 ? code : -1;
}

std::optional<std::string> TCvFTPReplyAssembler::TakeReply() {
  // Stray line ends left between replies are dropped, all of them at once, so that how the bytes
  // were split into reads cannot change where the next reply starts.
  std::size_t stray = 0;
  while (stray < FBuffer.size() && (FBuffer[stray] == '\n' || (FBuffer[stray] == '\r' && stray + 1 < FBuffer.size() &&
                                                               FBuffer[stray + 1] == '\n')))
    stray += FBuffer[stray] == '\r' ? 2 : 1;
  FBuffer.erase(0, stray);
  if (FBuffer.size() <= 3) return std::nullopt;

  int firstCode = -1;
  bool firstLine = true;
  std::size_t lineStart = 0;
  for (;;) {
    // A line ends at its LF (a CR before it belongs to the line end), wherever the reads split
    // the bytes: the same wire gives the same replies fed at once or byte by byte.
    const std::size_t lf = FBuffer.find('\n', lineStart);
    if (lf == std::string::npos) {
      // No complete reply yet: the bytes waiting for one are bounded, so a server that never ends
      // a line (or a reply) cannot grow the buffer without limit.
      if (FBuffer.size() > kMaxBuffered) throw ECvSSLCmdClientError(cvftpmsg::kInvalidReply, 0);
      return std::nullopt;
    }
    const std::size_t lineEnd = lf + 1;
    if (FBuffer.size() > kMaxBuffered) throw ECvSSLCmdClientError(cvftpmsg::kInvalidReply, 0);

    if (lineEnd - lineStart > 3) {
      bool spaceAfterCode = FBuffer[lineStart + 3] == ' ';
      int code = -1;
      if (firstLine || spaceAfterCode) code = ThreeDigits(FBuffer, lineStart);
      if (code > 0) {
        if (firstLine) firstCode = code;
        if (spaceAfterCode) {
          if (!firstLine && code != firstCode) throw ECvFTPSError(cvftpmsg::kInvalidReply, 0);
          std::string reply = FBuffer.substr(0, lineEnd);
          FBuffer.erase(0, lineEnd);
          return reply;
        }
      }
    }
    firstLine = false;
    lineStart = lineEnd;
  }
}
