// Reply assembly fed arbitrary control-connection bytes in arbitrary chunks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPReplyAssembler.h"
#include "ftp/CvFTPReplyParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCvFTPReplyAssembler a;
  std::size_t pos = 0;
  // The first byte of each step picks the chunk length, so splits are explored too.
  while (pos < size) {
    std::size_t chunk = 1 + data[pos] % 64;
    ++pos;
    std::size_t n = std::min(chunk, size - pos);
    a.Append(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    try {
      while (auto reply = a.TakeReply()) {
        TCvFTPReplyAssembler::ParseCode(*reply);
        cvftp::ParseQuotedReply(*reply);
        cvftp::ParseSizeReply(*reply);
        cvftp::ParseFeatures(*reply);
        try {
          cvftp::ParsePasvReply(*reply);
        } catch (const ECorvaneError&) {
        }
        try {
          cvftp::ParseEpsvReply(*reply);
        } catch (const ECorvaneError&) {
        }
      }
    } catch (const ECorvaneError&) {
      return 0;
    }
  }
  return 0;
}
