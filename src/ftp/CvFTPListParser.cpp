// FTP directory listing parsers. Line formats accepted:
//   -rw-r--r-- 1 owner group 1234 Jan 31 10:30 report.txt              (UNIX, no year)
//   drwxr-xr-x 2 owner group 4096 Dec 24  2020 old                      (UNIX, year)
//   lrwxrwxrwx 1 owner group    7 Jan 31 10:30 docs -> /srv/doc      (UNIX, symbolic link)
//   01-31-21  10:30AM       <DIR>          Projects                     (Windows / IIS)
//   01-31-2021  10:30AM              1,234 report.txt                  (IIS, four-digit year)
//   01-31-21  10:30AM                 1,234 report.txt                  (Windows / IIS)
//   type=file;size=1234;modify=20210131103000; report.txt               (MLSD / MLST facts)

#include "ftp/CvFTPListParser.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

using std::string_view;

constexpr const char* kTotalLineMessage = "Failed to parse file listing entry (unsupported listing format?)";

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }
// Leading blanks before a name: space and every control character.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then one or more decimal digits, nothing else; false on overflow.
bool TryParseInt64(string_view s, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return false;
  std::uint64_t acc = 0;
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (acc > (limit - digit) / 10) return false;
    acc = acc * 10 + digit;
  }
  value = negative ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return true;
}

// A size column: a 64-bit integer that is not negative (a negative byte count is no size).
bool TryParseSize(string_view s, std::int64_t& value) {
  std::int64_t v = 0;
  if (!TryParseInt64(s, v) || v < 0) return false;
  value = v;
  return true;
}

// A 32-bit integer, or `fallback` when the text is not one.
int IntOr(string_view s, int fallback) {
  std::int64_t v = 0;
  if (!TryParseInt64(s, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return fallback;
  return static_cast<int>(v);
}

// Characters first..last (1-based, inclusive) of s, shorter or empty where s ends.
string_view Chars(string_view s, std::size_t first, std::size_t last) {
  if (first - 1 >= s.size()) return {};
  return s.substr(first - 1, last - first + 1);
}

// Splits off `count` fields separated by runs of spaces and tabs, then the rest of the line with
// leading blanks and control characters removed. False with fewer fields or an empty rest.
bool SplitFields(string_view line, string_view* fields, std::size_t count, string_view& rest) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t end = pos;
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    fields[i] = line.substr(pos, end - pos);
    if (end >= line.size()) return false;  // no separator after this field
    pos = end;
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  }
  while (pos < line.size() && IsBlankOrControl(line[pos])) ++pos;
  rest = line.substr(pos);
  return !rest.empty();
}

int MonthIndex(string_view name) {
  static constexpr string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i + 1;
  return 0;
}

TKvFileEntryType UnixTypeFromChar(char c) {
  switch (c) {
    case '-': return TKvFileEntryType::fetFile;
    case 'd': return TKvFileEntryType::fetDirectory;
    case 'l': return TKvFileEntryType::fetSymlink;
    case 'b':
    case 'c':
    case 'p':
    case 's': return TKvFileEntryType::fetSpecial;
    default: return TKvFileEntryType::fetUnknown;
  }
}

bool EqualsNoCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Runs `parse`; false when it raised an error that only concerns this line. Running out of
// memory is not such an error.
template <class F>
bool ParsesWithoutError(F&& parse) {
  try {
    parse();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// Back to the cleared state, keeping the string buffers for the next line.
void Clear(TKvFTPFileInfo& info) {
  info.FileName.clear();
  info.FileSize = 0;
  info.FileType = TKvFileEntryType::fetUnknown;
  info.FileDate = 0;
  info.EntryFormat = TKvFileEntryFormat::fefUnknown;
  info.RawData.clear();
  info.LinkTarget.clear();
}

void ParseOneLine(const std::string& line, bool useMLSD, TKvFTPFileInfo& info, TDateTime now) {
  if (useMLSD) ParseMLSDEntry(line, info);
  else ParseFileListEntry(line, info, now);
}

// Takes the line [begin, end) of text, a CR before the LF not included.
string_view LineWithoutCR(string_view text, std::size_t begin, std::size_t end) {
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// ---- LIST -------------------------------------------------------------------------------------

bool ParseUnixListEntry(string_view Entry, TKvFTPFileInfo& FileInfo, TDateTime Now) {
  if (Entry.empty()) return false;
  string_view f[8];
  string_view name;
  if (!SplitFields(Entry, f, 8, name)) return false;

  std::int64_t size = 0;
  if (!TryParseSize(f[4], size)) return false;

  const int month = MonthIndex(f[5]);
  const int day = IntOr(f[6], 0);
  int year = IntOr(f[7], 0);
  int hour = 0, minute = 0;
  const bool noYear = year <= 0;
  if (year == 0) {
    year = CvFTPDate::DecodeDateTime(Now).Year;
    const std::size_t colon = f[7].find(':');
    if (colon != string_view::npos) {
      hour = IntOr(f[7].substr(0, colon), 0);
      minute = IntOr(f[7].substr(colon + 1), 0);
    }
  }

  TDateTime date = 0;
  if (month >= 1 && day >= 1) {
    date = CvFTPDate::EncodeDateTime(year, month, day, hour, minute, 0, 0);
    // ls shows the time instead of the year for entries within six months of now; a date that
    // far ahead belongs to last year, one that far behind to next year.
    if (noYear) {
      if (date >= Now + 183) date = CvFTPDate::EncodeDateTime(year - 1, month, day, hour, minute, 0, 0);
      else if (date <= Now - 183) date = CvFTPDate::EncodeDateTime(year + 1, month, day, hour, minute, 0, 0);
    }
  }

  FileInfo.FileType = UnixTypeFromChar(Entry[0]);
  FileInfo.LinkTarget.clear();
  // ls writes a link as "name -> target": the entry's own name is the part before the arrow
  // (the first one: a target may hold anything, a name with " -> " in it is rare and ambiguous).
  if (FileInfo.FileType == TKvFileEntryType::fetSymlink) {
    const std::size_t arrow = name.find(" -> ");
    if (arrow != string_view::npos && arrow > 0) {
      FileInfo.LinkTarget.assign(name.substr(arrow + 4));
      name = name.substr(0, arrow);
    }
  }
  FileInfo.FileName.assign(name);
  FileInfo.FileSize = size;
  FileInfo.FileDate = date;
  FileInfo.EntryFormat = TKvFileEntryFormat::fefUnix;
  FileInfo.RawData.assign(Entry);
  return true;
}

bool ParseWindowsListEntry(string_view Entry, TKvFTPFileInfo& FileInfo) {
  if (Entry.empty()) return false;
  string_view f[3];
  string_view name;
  if (!SplitFields(Entry, f, 3, name)) return false;

  // Date: A-B-C (or with dots), month first unless A cannot be a month.
  string_view parts[3];
  std::size_t partCount = 0, start = 0;
  for (std::size_t i = 0; i <= f[0].size(); ++i) {
    if (i == f[0].size() || f[0][i] == '-' || f[0][i] == '.') {
      if (partCount == 3) return false;
      parts[partCount++] = f[0].substr(start, i - start);
      start = i + 1;
    }
  }
  if (partCount != 3) return false;
  const int a = IntOr(parts[0], 0), b = IntOr(parts[1], 0), c = IntOr(parts[2], 0);
  int month = a > 12 ? b : a;
  int day = a > 12 ? a : b;
  // Two-digit years: 50..99 are the 1900s. IIS may also write four digits, last ("01-31-2021")
  // or first ("2021-01-31"); those are the year as written.
  int year = c >= 50 ? c + 1900 : c + 2000;
  if (parts[2].size() == 4) {
    year = c;
  } else if (parts[0].size() == 4) {
    year = a;
    month = b;
    day = c;
  }

  // Time: H:MM with an optional AM/PM suffix.
  const std::size_t colon = f[1].find(':');
  if (colon == string_view::npos || f[1].find(':', colon + 1) != string_view::npos) return false;
  int hour = IntOr(f[1].substr(0, colon), 0);
  const string_view second = f[1].substr(colon + 1);
  int minute = 0;
  if (second.size() <= 2) {
    minute = IntOr(second, 0);
  } else {
    minute = IntOr(second.substr(0, 2), 0);
    if (second[2] == 'P' && hour < 12) hour += 12;
    else if (second[2] == 'A' && hour == 12) hour = 0;
  }

  if (month == 0 || day == 0 || year == 0) return false;
  const TDateTime date = CvFTPDate::EncodeDateTime(year, month, day, hour, minute, 0, 0);
  TKvFileEntryType type = TKvFileEntryType::fetDirectory;
  std::uint64_t size = 0;
  if (!EqualsNoCase(f[2], "<dir>")) {
    // IIS may group digits ("1,234"): every non-digit is skipped.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (char ch : f[2]) {
      if (!IsDigit(ch)) continue;
      const unsigned digit = static_cast<unsigned>(ch - '0');
      if (size > (kMax - digit) / 10) return false;  // no real size has this many digits
      size = size * 10 + digit;
    }
    type = TKvFileEntryType::fetFile;
  }
  FileInfo.FileName.assign(name);
  FileInfo.FileSize = static_cast<std::int64_t>(size);
  FileInfo.FileType = type;
  FileInfo.FileDate = date;
  FileInfo.EntryFormat = TKvFileEntryFormat::fefWindows;
  FileInfo.RawData.assign(Entry);
  return true;
}

void ParseFileListEntry(string_view Entry, TKvFTPFileInfo& FileInfo, TDateTime Now) {
  Clear(FileInfo);
  if (ParseUnixListEntry(Entry, FileInfo, Now)) return;
  if (ParseWindowsListEntry(Entry, FileInfo)) return;
  // "total 24" heads ls -l output; it is no entry.
  if (Entry.substr(0, 5) == "total") throw ECvFTPSError(kTotalLineMessage, 0);
  FileInfo.RawData.assign(Entry);
}

void ParseFileListEntry(string_view Entry, TKvFTPFileInfo& FileInfo) {
  ParseFileListEntry(Entry, FileInfo, CvFTPDate::Now());
}

// ---- MLSD / MLST --------------------------------------------------------------------------------

TDateTime ParseFactTime(string_view Text) {
  if (Text.empty()) return 0;
  const int year = IntOr(Chars(Text, 1, 4), 0);
  const int month = IntOr(Chars(Text, 5, 6), 1);
  const int day = IntOr(Chars(Text, 7, 8), 1);
  TDateTime datePart = 0;
  if (year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
    datePart = CvFTPDate::EncodeDate(year, month, day);

  const int hour = IntOr(Chars(Text, 9, 10), 0);
  const int minute = IntOr(Chars(Text, 11, 12), 0);
  const int second = IntOr(Chars(Text, 13, 14), 0);
  int msec = 0;
  if (Text.size() >= 18 && Text[14] == '.') msec = IntOr(Chars(Text, 16, 18), 0);
  TDateTime timePart = 0;
  if (hour >= 0 && hour <= 23 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 && msec < 1000)
    timePart = CvFTPDate::EncodeTime(hour, minute, second, msec);
  return CvFTPDate::ComposeDateTime(datePart, timePart);
}

void ParseMLSDEntry(string_view Entry, TKvFTPFileInfo& FileInfo) {
  Clear(FileInfo);
  // RFC 3659: facts, each ended by ";", then one space, then the name (which may hold anything).
  string_view name, type, size, modify;
  bool hasType = false, hasModify = false;
  std::size_t factStart = 0;
  for (std::size_t i = 0; i < Entry.size(); ++i) {
    if (Entry[i] == ' ') {
      name = Entry.substr(i + 1);
      break;
    }
    if (Entry[i] != ';') continue;
    const string_view fact = Entry.substr(factStart, i - factStart);
    factStart = i + 1;
    const std::size_t eq = fact.find('=');
    const string_view factName = fact.substr(0, eq);
    const string_view value = eq == string_view::npos ? string_view{} : fact.substr(eq + 1);
    if (EqualsNoCase(factName, "type")) {
      type = value;
      hasType = true;
    } else if (EqualsNoCase(factName, "size")) {
      size = value;
    } else if (EqualsNoCase(factName, "modify")) {
      modify = value;
      hasModify = true;
    }
  }

  FileInfo.EntryFormat = TKvFileEntryFormat::fefMLSD;
  FileInfo.RawData.assign(Entry);
  FileInfo.FileName.assign(name);
  if (hasType) {
    if (EqualsNoCase(type, "dir")) FileInfo.FileType = TKvFileEntryType::fetDirectory;
    else if (EqualsNoCase(type, "pdir"))
      FileInfo.FileType = name == ".." ? TKvFileEntryType::fetDirectory : TKvFileEntryType::fetParentDirectory;
    else if (EqualsNoCase(type, "cdir")) FileInfo.FileType = TKvFileEntryType::fetCurrentDirectory;
    else if (EqualsNoCase(type, "file")) FileInfo.FileType = TKvFileEntryType::fetFile;
    else if (EqualsNoCase(type.substr(0, 13), "OS.unix=slink") || EqualsNoCase(type.substr(0, 15), "OS.unix=symlink")) {
      // ProFTPD: "type=OS.unix=slink:/target" (the target after the colon, when shown).
      FileInfo.FileType = TKvFileEntryType::fetSymlink;
      const std::size_t colon = type.find(':');
      if (colon != string_view::npos) FileInfo.LinkTarget.assign(type.substr(colon + 1));
    }
  }
  if (!TryParseSize(size, FileInfo.FileSize)) FileInfo.FileSize = 0;
  if (hasModify) FileInfo.FileDate = ParseFactTime(modify);
}

// ---- whole listings ---------------------------------------------------------------------------

std::vector<std::string> SplitListingLines(string_view Text) {
  std::vector<std::string> lines;
  std::size_t count = 1;
  for (const char *p = Text.data(), *end = p + Text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
    ++count;
  lines.reserve(count);
  std::size_t begin = 0;
  while (begin < Text.size()) {
    const void* hit = std::memchr(Text.data() + begin, '\n', Text.size() - begin);
    if (!hit) break;
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - Text.data());
    lines.emplace_back(LineWithoutCR(Text, begin, nl));
    begin = nl + 1;
  }
  // The data ended without a line end: the last line still counts (a CR alone is taken as the
  // start of the CR LF that never came).
  const string_view rest = LineWithoutCR(Text, begin, Text.size());
  if (!rest.empty()) lines.emplace_back(rest);
  return lines;
}

void TCvListingLineSplitter::Append(string_view Data) {
  if (FPos == FBuffer.size()) {
    FBuffer.clear();
    FPos = FScan = 0;
  } else if (FPos > 65536 && FPos > FBuffer.size() / 2) {
    FBuffer.erase(0, FPos);
    FPos = 0;
  }
  FBuffer.append(Data);
}

bool TCvListingLineSplitter::TakeLine(std::string& Line) {
  const std::size_t from = FPos + FScan;
  if (from >= FBuffer.size()) return false;
  const void* hit = std::memchr(FBuffer.data() + from, '\n', FBuffer.size() - from);
  if (!hit) {
    FScan = FBuffer.size() - FPos;
    return false;
  }
  const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - FBuffer.data());
  Line.assign(LineWithoutCR(FBuffer, FPos, nl));
  FPos = nl + 1;
  FScan = 0;
  return true;
}

bool TCvListingLineSplitter::TakeRest(std::string& Line) {
  Line.assign(LineWithoutCR(FBuffer, FPos, FBuffer.size()));
  FBuffer.clear();
  FPos = FScan = 0;
  return !Line.empty();
}

void ParseListingEntries(const std::vector<std::string>& Lines, bool UseMLSD, std::vector<TCvFTPFileInfo>& ResultList,
                         TDateTime Now) {
  ResultList.reserve(ResultList.size() + Lines.size());
  TKvFTPFileInfo info;
  for (const std::string& line : Lines) {
    if (ParsesWithoutError([&] { ParseOneLine(line, UseMLSD, info, Now); })) ResultList.emplace_back(std::move(info));
  }
}

void FilterListingEntries(const std::vector<std::string>& Lines, bool UseMLSD, std::vector<TCvFTPFileInfo>& Listing,
                          const TKvEntryFilter& Filter, bool IncludeFiles, bool IncludeDirectories, TDateTime Now) {
  if (!Filter) return;
  TKvFTPFileInfo info;
  for (const std::string& line : Lines) {
    bool keep = false;
    ParsesWithoutError([&] {
      ParseOneLine(line, UseMLSD, info, Now);
      const TKvFileEntryType t = info.FileType;
      const bool wanted = ((t == TKvFileEntryType::fetFile || t == TKvFileEntryType::fetSymlink) && IncludeFiles) ||
                          (t == TKvFileEntryType::fetDirectory && IncludeDirectories);
      keep = wanted && Filter(info);
    });
    if (keep) Listing.emplace_back(std::move(info));
  }
}

// ---- single-entry replies ---------------------------------------------------------------------

bool ParseMLSTReply(string_view ReplyText, TKvFTPFileInfo& FileInfo) {
  const std::vector<std::string> lines = SplitListingLines(ReplyText);
  if (lines.size() < 3) return false;
  // The entry line starts with one space (RFC 3659, section 7.2).
  const string_view entry = lines[1].empty() ? string_view{} : string_view(lines[1]).substr(1);
  return ParsesWithoutError([&] { ParseMLSDEntry(entry, FileInfo); });
}

std::int64_t FileSizeFromMLSTReply(string_view ReplyText) {
  TKvFTPFileInfo info;
  if (!ParseMLSTReply(ReplyText, info)) return -1;
  return info.FileType == TKvFileEntryType::fetFile ? info.FileSize : -1;
}

std::int64_t FileSizeFromListLines(const std::vector<std::string>& Lines, TDateTime Now) {
  if (Lines.empty()) return -1;
  TKvFTPFileInfo info;
  if (!ParsesWithoutError([&] { ParseFileListEntry(Lines.front(), info, Now); })) return -1;
  return info.FileType == TKvFileEntryType::fetFile ? info.FileSize : -1;
}
