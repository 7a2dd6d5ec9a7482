// LIST listing text from a hostile server: line splitting (whole and in pieces), every layout, the
// filtered listing and the size-from-LIST helper must neither crash nor read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/CvFTPListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed "now" keeps runs reproducible: 15 December 2026, 12:00.
  static const TDateTime now = CvFTPDate::EncodeDateTime(2026, 12, 15, 12, 0, 0, 0);

  const std::vector<std::string> lines = SplitListingLines(text);
  for (const std::string& line : lines) {
    TKvFTPFileInfo info;
    try {
      ParseFileListEntry(line, info, now);
    } catch (const ECorvaneError&) {
    }
    // Each layout on its own, the other's input included.
    TKvFTPFileInfo unix, windows;
    try {
      ParseUnixListEntry(line, unix, now);
    } catch (const ECvConversionError&) {
    }
    try {
      ParseWindowsListEntry(line, windows);
    } catch (const ECvConversionError&) {
    }
  }

  // The same text fed in uneven pieces must give the same lines.
  TCvListingLineSplitter splitter;
  std::vector<std::string> pieces;
  std::string line;
  std::size_t step = size ? (data[0] % 7) + 1 : 1;
  for (std::size_t i = 0; i < size; i += step) {
    splitter.Append(text.substr(i, step));
    while (splitter.TakeLine(line)) pieces.push_back(line);
  }
  if (splitter.TakeRest(line)) pieces.push_back(line);
  if (pieces != lines) __builtin_trap();

  std::vector<TCvFTPFileInfo> listing;
  FilterListingEntries(
      lines, false, listing, [](const TKvFTPFileInfo& e) { return !e.FileName.empty(); }, true, true, now);
  ParseListingEntries(lines, false, listing, now);
  FileSizeFromListLines(lines, now);
  return 0;
}
