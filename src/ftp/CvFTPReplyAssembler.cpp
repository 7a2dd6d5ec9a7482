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
  if (FBuffer.size() <= 3) return std::nullopt;
  // A stray line end left between replies is dropped once per attempt.
  if (FBuffer.compare(0, 2, "\r\n") == 0)
    FBuffer.erase(0, 2);
  else if (FBuffer[0] == '\n')
    FBuffer.erase(0, 1);

  int firstCode = -1;
  bool firstLine = true;
  std::size_t lineStart = 0;
  for (;;) {
    std::size_t lineEnd;
    std::size_t crlf = FBuffer.find("\r\n", lineStart);
    if (crlf != std::string::npos) {
      lineEnd = crlf + 2;
    } else {
      std::size_t lf = FBuffer.find('\n', lineStart);
      if (lf == std::string::npos) return std::nullopt;
      lineEnd = lf + 1;
    }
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
