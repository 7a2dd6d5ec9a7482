// MLSD listing text and MLST replies from a hostile server: fact lines, fact times and the
// single-entry helpers must neither crash nor read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/CvFTPListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> lines = SplitListingLines(text);
  for (const std::string& line : lines) {
    TKvFTPFileInfo info;
    try {
      ParseMLSDEntry(line, info);
    } catch (const ECvConversionError&) {
    }
    try {
      ParseFactTime(line);
    } catch (const ECvConversionError&) {
    }
  }

  std::vector<TCvFTPFileInfo> listing;
  FilterListingEntries(
      lines, true, listing, [](const TKvFTPFileInfo&) { return true; }, true, true, 0);
  ParseListingEntries(lines, true, listing, 0);

  TKvFTPFileInfo info;
  ParseMLSTReply(text, info);
  FileSizeFromMLSTReply(text);
  return 0;
}
