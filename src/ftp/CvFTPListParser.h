#pragma once
// Parsers for FTP directory listings: pure functions from received text to entries, no I/O.
//
// Accepted line formats (one literal example each):
//   UNIX ls -l (LIST):   -rw-r--r-- 1 owner group 1234 Jan 31 10:30 report.txt
//                        drwxr-xr-x 2 owner group 4096 Dec 24  2020 old
//                        lrwxrwxrwx 1 a b 7 Jan 1 2021 link -> target
//   Windows / IIS (LIST): 01-31-21  10:30AM       <DIR>          Projects
//                        01-31-21  10:30AM                 1,234 report.txt
//   RFC 3659 facts (MLSD, MLST):
//                        type=file;size=1234;modify=20210131103000; report.txt
// Any other LIST line is kept as an entry of unknown format and type, except a line beginning with
// "total" (the block count of ls -l), which is refused.
//
// Names are kept exactly as the server sent them (a symbolic link keeps its " -> target" part);
// refusing names that are unsafe on the local side is the caller's job.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPFileInfo.h"

// ---- single lines ---------------------------------------------------------------------------

// One LIST line: the UNIX layout, else the Windows layout, else an unknown entry with only RawData.
// Raises ECvFTPSError for a "total" line that fits no layout and ECvConversionError for an
// impossible date. `now` is the local time used for lines without a year.
void ParseFileListEntry(std::string_view Entry, TKvFTPFileInfo& FileInfo, TDateTime Now);
void ParseFileListEntry(std::string_view Entry, TKvFTPFileInfo& FileInfo);

// The two LIST layouts on their own: true and FileInfo filled when the layout applies; FileInfo is
// left untouched otherwise. ECvConversionError for an impossible date.
bool ParseUnixListEntry(std::string_view Entry, TKvFTPFileInfo& FileInfo, TDateTime Now);
bool ParseWindowsListEntry(std::string_view Entry, TKvFTPFileInfo& FileInfo);

// One MLSD line or the entry line of an MLST reply (without its leading space).
// ECvConversionError for an impossible "modify" date (FileInfo then holds no usable entry).
void ParseMLSDEntry(std::string_view Entry, TKvFTPFileInfo& FileInfo);

// An RFC 3659 time value (YYYYMMDDHHMMSS[.sss]) as it stands, without time-zone conversion;
// 0 for an empty text. ECvConversionError for an impossible calendar date.
TDateTime ParseFactTime(std::string_view Text);

// ---- whole listings ---------------------------------------------------------------------------

// Splits received listing text into lines. A line ends at CR LF or at a bare LF (servers and
// proxies that send LF alone); a lone CR stays in the line. A non-empty last line without a line
// end is kept. Empty lines between line ends are kept as empty strings.
std::vector<std::string> SplitListingLines(std::string_view Text);

// The same, incrementally, for text that arrives in pieces from a data connection.
class TCvListingLineSplitter {
public:
  // Appends received bytes.
  void Append(std::string_view Data);
  // Takes the next complete line (without its line end); false when none is complete yet.
  bool TakeLine(std::string& Line);
  // After the data has ended: takes the unterminated rest; false when it is empty.
  bool TakeRest(std::string& Line);
  // Bytes held that are not yet handed out.
  std::size_t Pending() const { return FBuffer.size() - FPos; }

private:
  std::string FBuffer;    // received text; the part before FPos is handed out
  std::size_t FPos = 0;   // start of the first line not yet taken
  std::size_t FScan = 0;  // bytes from FPos on already searched for LF, so no byte is searched twice
};

// Parses every line; lines that raise an error while parsing (a "total" line, an impossible
// date) are left out. Unknown LIST lines are kept as unknown entries. UseMLSD picks the fact-line
// parser instead of the LIST parser.
void ParseListingEntries(const std::vector<std::string>& Lines, bool UseMLSD, std::vector<TCvFTPFileInfo>& ResultList,
                         TDateTime Now);

// Mask decision for one parsed entry; prepared once per listing by the caller.
using TKvEntryFilter = std::function<bool(const TKvFTPFileInfo&)>;

// The listing the session tab shows: parses every line, drops lines that fail to parse or whose
// filter call raises, and appends in listing order each entry that the filter accepts and that is
// a file or symbolic link (IncludeFiles) or a directory (IncludeDirectories). Unknown, special,
// current- and parent-directory entries are never kept; "." and ".." typed as directories are.
// An empty Filter accepts nothing.
void FilterListingEntries(const std::vector<std::string>& Lines, bool UseMLSD, std::vector<TCvFTPFileInfo>& Listing,
                          const TKvEntryFilter& Filter, bool IncludeFiles, bool IncludeDirectories, TDateTime Now);

// ---- size and entry from a single-entry reply ---------------------------------------------------

// The entry of an MLST reply text (250- line, entry line with a leading space, 250 line): false
// with fewer than three lines or when the entry line fails to parse.
bool ParseMLSTReply(std::string_view ReplyText, TKvFTPFileInfo& FileInfo);

// The size of a file from an MLST reply: its size when the entry is a file, else -1.
std::int64_t FileSizeFromMLSTReply(std::string_view ReplyText);

// The size of a file from the lines of "LIST name": the first line's size when it is a file, else
// -1 (also without lines or when the line fails to parse).
std::int64_t FileSizeFromListLines(const std::vector<std::string>& Lines, TDateTime Now);
