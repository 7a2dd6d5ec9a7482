// Reply assembly fed arbitrary control-connection bytes in arbitrary chunks. Beyond not crashing:
// the buffer stays bounded (an endless line or reply is refused, not kept), every reply ends at a
// line end, and the same bytes give the same replies whether they come in these chunks or at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPReplyAssembler.h"
#include "ftp/CvFTPReplyParsers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Parse(const std::string& reply) {
  TCvFTPReplyAssembler::ParseCode(reply);
  cvftp::ParseQuotedReply(reply);
  cvftp::ParseSizeReply(reply);
  cvftp::ParseFeatures(reply);
  try {
    cvftp::ParsePasvReply(reply);
  } catch (const ECorvaneError&) {
  }
  try {
    cvftp::ParseEpsvReply(reply);
  } catch (const ECorvaneError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCvFTPReplyAssembler a;
  std::vector<std::string> chunked;
  std::string wire;
  bool chunkedFailed = false;
  std::size_t pos = 0;
  // The first byte of each step picks the chunk length, so splits are explored too.
  while (pos < size && !chunkedFailed) {
    std::size_t chunk = 1 + data[pos] % 64;
    ++pos;
    std::size_t n = std::min(chunk, size - pos);
    a.Append(reinterpret_cast<const char*>(data + pos), n);
    wire.append(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    try {
      while (auto reply = a.TakeReply()) {
        Check(!reply->empty() && reply->back() == '\n');
        Parse(*reply);
        chunked.push_back(*reply);
      }
    } catch (const ECorvaneError&) {
      chunkedFailed = true;
    }
    // What waits for a complete reply never exceeds the bound by more than one read.
    if (!chunkedFailed) Check(a.Buffered() <= TCvFTPReplyAssembler::kMaxBuffered + 64);
  }
  if (chunkedFailed || wire.size() > TCvFTPReplyAssembler::kMaxBuffered) return 0;

  // The same bytes in one piece (within the bound, so the buffer check cannot differ).
  TCvFTPReplyAssembler whole;
  whole.Append(wire);
  std::vector<std::string> once;
  try {
    while (auto reply = whole.TakeReply()) once.push_back(*reply);
  } catch (const ECorvaneError&) {
    return 0;
  }
  Check(once == chunked);
  return 0;
}
