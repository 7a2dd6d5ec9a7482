// Listing parsers: one table per layout, the line-splitting rules, whole-listing filtering and the
// single-entry replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/CvFTPListParser.h"

namespace {

using T = TKvFileEntryType;
using F = TKvFileEntryFormat;

// Wraps CvFTPDate::EncodeDateTime with zero defaults for the time parts, so a date-only case reads
// as At(2020, 12, 1) and means midnight. Like EncodeDateTime, it raises ECvConversionError for an
// impossible date, so a bad literal in a table fails the test instead of producing a wrong
// expectation.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return CvFTPDate::EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// A fixed "now" for lines without a year: 15 December 2026, 12:00.
const TDateTime kNow = At(2026, 12, 15, 12, 0);

// Dates are day counts with the time of day as a fraction, so 10:30 is 0.4375. EXPECT_NEAR with
// this tolerance accepts floating-point rounding but still catches a result that is off by one
// millisecond or more.
constexpr double kMs = 1.0 / 86400000.0;  // one millisecond as a day fraction

// ---- calendar arithmetic ----------------------------------------------------------------------

TEST(ListParserDate, DayCountsMatchTheEpochOf30December1899) {
  // Day counts published for the 1899-12-30 epoch (OLE Automation dates).
  struct Case {
    int y, m, d;
    // Days from 1899-12-30. Earlier dates are negative, so 1899-12-29 is -1 and 0001-01-01 is
    // -693593.
    double days;
  } cases[] = {{1899, 12, 30, 0},    {1899, 12, 31, 1},   {1900, 1, 1, 2},
               {1899, 12, 29, -1},   {2000, 1, 1, 36526}, {1970, 1, 1, 25569},
               {2021, 1, 31, 44227}, {1, 1, 1, -693593},  {9999, 12, 31, 2958465}};
  // EXPECT_DOUBLE_EQ allows only a few units in the last place, so whole-day counts must come out
  // exact rather than nearly right.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CvFTPDate::EncodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m;
  // A time of day is hours divided by 24: 12:00 gives 12/24 = 0.5, and 6:00 gives 0.25.
  EXPECT_DOUBLE_EQ(CvFTPDate::EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(CvFTPDate::EncodeTime(6, 0, 0, 0), 0.25);
  // Before the epoch the time of day still counts forward from midnight.
  EXPECT_DOUBLE_EQ(At(1899, 12, 29, 6, 0), -1.25);
}

// Each tuple has exactly one field outside its range: 31 April, 29 February 2021, month 13 or 0,
// year 0 or 10000, hour 24 or -1, minute 60, second 60, millisecond 1000. This shows the accepted
// ranges are year 1..9999, hour 0..23, minute and second 0..59, and millisecond 0..999.
TEST(ListParserDate, ImpossibleValuesRaiseConversionError) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  } cases[] = {{2021, 4, 31, 0, 0, 0, 0},   {2021, 2, 29, 0, 0, 0, 0}, {2021, 13, 1, 0, 0, 0, 0},
               {2021, 0, 1, 0, 0, 0, 0},    {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
               {2021, 1, 1, 24, 0, 0, 0},   {2021, 1, 1, 0, 60, 0, 0}, {2021, 1, 1, 0, 0, 60, 0},
               {2021, 1, 1, 0, 0, 0, 1000}, {2021, 1, 1, -1, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_THROW(CvFTPDate::EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), ECvConversionError)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s << "." << c.ms;
  // Leap-year rule. 2024 is divisible by 4 and 2000 by 400, so both have a 29 February. 1900 is
  // divisible by 100 but not by 400, so it has none.
  EXPECT_NO_THROW(CvFTPDate::EncodeDate(2024, 2, 29));
  EXPECT_NO_THROW(CvFTPDate::EncodeDate(2000, 2, 29));
  EXPECT_THROW(CvFTPDate::EncodeDate(1900, 2, 29), ECvConversionError);
}

// The cases cover the epoch itself, a date before the epoch with a time of day (-1.25), both
// millisecond extremes, and both ends of the year range. DecodeDateTime must split a negative day
// count so the time still counts forward from midnight.
TEST(ListParserDate, DecodeInvertsEncode) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  } cases[] = {{2026, 12, 15, 12, 0, 0, 0},    {1899, 12, 30, 0, 0, 0, 0}, {1899, 12, 29, 6, 0, 0, 0},
               {2024, 2, 29, 23, 59, 59, 999}, {1, 1, 1, 0, 0, 0, 1},      {9999, 12, 31, 23, 59, 59, 0}};
  for (const auto& c : cases) {
    const auto p = CvFTPDate::DecodeDateTime(At(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
    // Comparing seven-element vectors puts every part of a mismatching date into one failure
    // message.
    EXPECT_EQ(std::vector<int>({p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MSec}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
  }
}

// ---- data types -------------------------------------------------------------------------------

TEST(ListParserTypes, ClearedStateAndOrdinals) {
  // A default-constructed record is the cleared state that the parsers are expected to reset to
  // before they fill anything in.
  const TKvFTPFileInfo rec;
  EXPECT_TRUE(rec.FileName.empty());
  EXPECT_EQ(rec.FileSize, 0);
  EXPECT_EQ(rec.FileType, T::fetUnknown);
  EXPECT_EQ(rec.FileDate, 0);
  EXPECT_EQ(rec.EntryFormat, F::fefUnknown);
  const TCvFTPFileInfo obj;
  EXPECT_TRUE(obj.Name.empty() && obj.Path.empty() && obj.RawData.empty());
  EXPECT_EQ(obj.Size, 0);
  EXPECT_EQ(obj.FileType, T::fetUnknown);
  EXPECT_EQ(obj.EntryFormat, F::fefUnknown);
  // Fixes each enumerator to its ordinal in declaration order (0 to 6 here, 0 to 3 below), so
  // reordering the enums breaks this test.
  EXPECT_EQ(std::vector<int>({int(T::fetUnknown), int(T::fetDirectory), int(T::fetFile), int(T::fetSymlink),
                              int(T::fetSpecial), int(T::fetCurrentDirectory), int(T::fetParentDirectory)}),
            std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<int>({int(F::fefUnknown), int(F::fefUnix), int(F::fefWindows), int(F::fefMLSD)}),
            std::vector<int>({0, 1, 2, 3}));
}

TEST(ListParserTypes, ObjectCopiesEveryFieldOfTheRecord) {
  TKvFTPFileInfo rec;
  // The line carries a year, so kNow does not affect the date; "2021" with no clock time gives
  // midnight.
  ParseFileListEntry("-rw-r--r-- 1 owner group 1234 Jan 31  2021 report.txt", rec, kNow);
  const TCvFTPFileInfo obj(rec);
  EXPECT_EQ(obj.Name, "report.txt");
  // Path is not a field of the record, so an object built from a record leaves it empty.
  EXPECT_TRUE(obj.Path.empty());
  EXPECT_EQ(obj.Size, 1234);
  EXPECT_EQ(obj.FileType, T::fetFile);
  EXPECT_DOUBLE_EQ(obj.FileDate, At(2021, 1, 31));
  EXPECT_EQ(obj.EntryFormat, F::fefUnix);
  EXPECT_EQ(obj.RawData, rec.RawData);
}

// ---- LIST, UNIX layout ------------------------------------------------------------------------

struct ListCase {
  const char* line;
  const char* name;
  std::int64_t size;
  T type;
  F format;
  // 0 means no date was taken from the line, for example when the month or day field is unusable.
  TDateTime date;
};

void ExpectList(const ListCase& c, TDateTime now) {
  TKvFTPFileInfo info;
  // The record is filled with stale values first, so a parser that only writes some fields would
  // leave "left over" or 99 behind and fail.
  info.FileName = "left over";  // every parse starts from a cleared record
  info.FileSize = 99;
  // An ASSERT inside a helper returns only from the helper, so one throwing line is reported and
  // the remaining cases still run.
  ASSERT_NO_THROW(ParseFileListEntry(c.line, info, now)) << c.line;
  EXPECT_EQ(info.FileName, c.name) << c.line;
  EXPECT_EQ(info.FileSize, c.size) << c.line;
  EXPECT_EQ(info.FileType, c.type) << c.line;
  EXPECT_EQ(info.EntryFormat, c.format) << c.line;
  EXPECT_NEAR(info.FileDate, c.date, kMs) << c.line;
  // RawData holds the input line unchanged, including tabs and trailing blanks.
  EXPECT_EQ(info.RawData, c.line);
}

// In the first case kNow is 15 December 2026. "Jan 31 10:30" placed in 2026 lies about 318 days
// before now, which is beyond the 183-day window, so it moves to 2027. The "zeroyear" case shows
// that a year field of 0 is handled like a line without a year.
TEST(ListParserUnix, ExampleLines) {
  const ListCase cases[] = {
      {"-rw-r--r-- 1 owner group 1234 Jan 31 10:30 report.txt", "report.txt", 1234, T::fetFile, F::fefUnix,
       At(2027, 1, 31, 10, 30)},
      {"drwxr-xr-x 2 owner group 4096 Dec 24  2020 old", "old", 4096, T::fetDirectory, F::fefUnix, At(2020, 12, 24)},
      // A link is listed as "name -> target": its own name is the part before the arrow.
      {"lrwxrwxrwx 1 a b 7 Jan 1 2021 link -> target", "link", 7, T::fetSymlink, F::fefUnix, At(2021, 1, 1)},
      // Month names are compared exactly: a lower-case month gives no date.
      {"-rw-r--r-- 1 owner group 5 jan 31 2021 lower.txt", "lower.txt", 5, T::fetFile, F::fefUnix, 0},
      {"brw-rw---- 1 root disk 0 Dec 1 2020 sda", "sda", 0, T::fetSpecial, F::fefUnix, At(2020, 12, 1)},
      {"crw-rw-rw- 1 root tty 0 Dec 1 2020 tty", "tty", 0, T::fetSpecial, F::fefUnix, At(2020, 12, 1)},
      {"prw-r--r-- 1 a b 0 Dec 1 2020 fifo", "fifo", 0, T::fetSpecial, F::fefUnix, At(2020, 12, 1)},
      {"srwxr-xr-x 1 a b 0 Dec 1 2020 sock", "sock", 0, T::fetSpecial, F::fefUnix, At(2020, 12, 1)},
      {"?rwxr-xr-x 1 a b 3 Dec 1 2020 odd", "odd", 3, T::fetUnknown, F::fefUnix, At(2020, 12, 1)},
      // Runs of spaces and tabs are one separator; the name keeps inner and trailing spaces.
      {"-rw-r--r--\t1  owner\t\tgroup   9 Feb  3   2019   two  spaces ", "two  spaces ", 9, T::fetFile, F::fefUnix,
       At(2019, 2, 3)},
      {"drwxr-xr-x 2 o g 4096 Dec 1 2020 .", ".", 4096, T::fetDirectory, F::fefUnix, At(2020, 12, 1)},
      {"drwxr-xr-x 2 o g 4096 Dec 1 2020 ..", "..", 4096, T::fetDirectory, F::fefUnix, At(2020, 12, 1)},
      {"-rw-r--r-- 1 o g 9223372036854775807 Dec 1 2020 huge", "huge", INT64_MAX, T::fetFile, F::fefUnix,
       At(2020, 12, 1)},
      // Day or month missing: no date. "10:30:15" gives minute 0 (after the first colon is no number).
      {"-rw-r--r-- 1 o g 1 Dec x 2020 noday", "noday", 1, T::fetFile, F::fefUnix, 0},
      {"-rw-r--r-- 1 o g 1 Dec 1 10:30:15 secs", "secs", 1, T::fetFile, F::fefUnix, At(2026, 12, 1, 10, 0)},
      {"-rw-r--r-- 1 o g 1 Dec 1 0 zeroyear", "zeroyear", 1, T::fetFile, F::fefUnix, At(2026, 12, 1)},
      {"-rw-r--r-- 1 o g 1 Dec 99999999999 2020 bigday", "bigday", 1, T::fetFile, F::fefUnix, 0},
      {"-rw-r--r-- 1 o g 1 Dec 1 2020 Grüße 文件.txt", "Grüße 文件.txt", 1, T::fetFile, F::fefUnix, At(2020, 12, 1)},
  };
  // Only lines without a year depend on the injected now.
  for (const auto& c : cases) ExpectList(c, kNow);
}

// The day and month are first placed in now's year. A result 183 or more days after now moves back
// one year; one 183 or more days before now moves forward one year. From 2026-01-01 to Jul 1 is
// 181 days, so Jul 3 is exactly 183 days ahead and lands in 2025, while Jul 2 23:59 stays in 2026.
TEST(ListParserUnix, YearOfLinesWithoutYearFollowsTheSixMonthWindow) {
  struct Case {
    TDateTime now;
    const char* when;
    TDateTime date;
  } cases[] = {
      {At(2026, 3, 1), "Jan 31 10:30", At(2026, 1, 31, 10, 30)},
      // 183 days or more ahead of now belongs to last year.
      {At(2026, 3, 1), "Dec 24 10:00", At(2025, 12, 24, 10, 0)},
      {At(2026, 1, 1), "Jul  3 00:00", At(2025, 7, 3)},  // exactly now + 183 days
      {At(2026, 1, 1), "Jul  2 23:59", At(2026, 7, 2, 23, 59)},
      // 183 days or more behind now belongs to next year.
      {At(2026, 12, 15, 12, 0), "Jan 31 10:30", At(2027, 1, 31, 10, 30)},
      {At(2026, 7, 3), "Jan  1 00:00", At(2027, 1, 1)},  // exactly now - 183 days
      {At(2026, 7, 3), "Jan  1 00:01", At(2026, 1, 1, 0, 1)},
  };
  for (const auto& c : cases) {
    // Owner and group are one-letter fields; only the date columns vary between cases.
    const std::string line = std::string("-rw-r--r-- 1 o g 1 ") + c.when + " f";
    TKvFTPFileInfo info;
    ParseFileListEntry(line, info, c.now);
    EXPECT_NEAR(info.FileDate, c.date, kMs) << line;
  }
}

// With no now argument the parser reads the clock. Taking the clock before and after the call
// keeps the bounds correct even if the clock ticks during the parse.
TEST(ListParserUnix, WithoutInjectedNowTheDateLiesWithinHalfAYearOfTheClock) {
  for (const char* when : {"Jan  1 00:00", "Jun 30 12:00", "Dec 31 23:59"}) {
    const TDateTime before = CvFTPDate::Now();
    TKvFTPFileInfo info;
    ParseFileListEntry(std::string("-rw-r--r-- 1 o g 1 ") + when + " f", info);
    const TDateTime after = CvFTPDate::Now();
    EXPECT_GT(info.FileDate, before - 183) << when;
    EXPECT_LT(info.FileDate, after + 183) << when;
  }
}

// ParseUnixListEntry returns false for every line here and must not write to the record, which is
// why FileName keeps its marker. Overflowing, negative, or non-numeric sizes reject the whole line
// rather than giving size 0.
TEST(ListParserUnix, LayoutDoesNotApply) {
  const char* lines[] = {
      "",
      "-rw-r--r-- 1 owner group 1234 Jan 31 10:30",       // nothing after field 7
      "-rw-r--r-- 1 owner group 1234 Jan 31 10:30   ",    // only blanks after field 7
      "-rw-r--r-- 1 owner 1234 Jan 31 10:30 report.txt",  // seven columns: size column is "Jan"
      "-rw-r--r-- 1 owner group -5 Jan 31 10:30 neg",     // a negative byte count is no size
      "-rw-r--r-- 1 owner group 99999999999999999999 Jan 31 10:30 overflow",
      "-rw-r--r-- 1 owner group 12ab Jan 31 10:30 junk",
      " -rw-r--r-- 1 owner group 1 Jan 31 10:30 indented",  // a leading blank makes field 0 empty
  };
  for (const char* line : lines) {
    TKvFTPFileInfo info;
    info.FileName = "untouched";
    EXPECT_FALSE(ParseUnixListEntry(line, info, kNow)) << line;
    EXPECT_EQ(info.FileName, "untouched");
  }
}

// ---- LIST, Windows layout ---------------------------------------------------------------------

TEST(ListParserWindows, ExampleLines) {
  // Windows lines use a month-day-year date with a two-digit year: 49 gives 2049 and 50 gives
  // 1950. 12:00AM is hour 0 and 12:00PM is hour 12, "1,234" drops its comma, and "<dir>" is
  // accepted in lower case. "13-01-21" gives 13 January, so a first part of 13 is taken as the
  // day.
  const ListCase cases[] = {
      {"01-31-21  10:30AM  <DIR>  Projects", "Projects", 0, T::fetDirectory, F::fefWindows, At(2021, 1, 31, 10, 30)},
      {"01-31-21  10:30AM  1,234 report.txt", "report.txt", 1234, T::fetFile, F::fefWindows, At(2021, 1, 31, 10, 30)},
      {"02-23-16  10:15AM       <DIR>          folder", "folder", 0, T::fetDirectory, F::fefWindows,
       At(2016, 2, 23, 10, 15)},
      {"02-23-16  10:15AM                 1234 file.txt", "file.txt", 1234, T::fetFile, F::fefWindows,
       At(2016, 2, 23, 10, 15)},
      {"12-31-99 12:00AM <DIR> archive", "archive", 0, T::fetDirectory, F::fefWindows, At(1999, 12, 31, 0, 0)},
      {"13-01-21 01:05PM 10 a.txt", "a.txt", 10, T::fetFile, F::fefWindows, At(2021, 1, 13, 13, 5)},
      {"12-31-99 12:00PM <dir> noon", "noon", 0, T::fetDirectory, F::fefWindows, At(1999, 12, 31, 12, 0)},
      {"01.02.49 23:59 5 dots", "dots", 5, T::fetFile, F::fefWindows, At(2049, 1, 2, 23, 59)},
      {"01-02-50 7:05 5 fifty", "fifty", 5, T::fetFile, F::fefWindows, At(1950, 1, 2, 7, 5)},
      // A four-digit year is still read as two digits.
      {"01-31-2021 10:30AM 1 y4", "y4", 1, T::fetFile, F::fefWindows, At(2021, 1, 31, 10, 30)},
      // Lower-case am/pm does not count.
      {"01-31-21 01:30pm 1 lower", "lower", 1, T::fetFile, F::fefWindows, At(2021, 1, 31, 1, 30)},
      {"01-31-21 10:30AM 1 with  two spaces.txt", "with  two spaces.txt", 1, T::fetFile, F::fefWindows,
       At(2021, 1, 31, 10, 30)},
  };
  for (const auto& c : cases) ExpectList(c, kNow);
}

// Each line breaks the layout's shape: a missing name, two or four date parts, no colon, a
// three-part time, month 0, day 0, or a size that overflows. A zero month or day rejects the
// layout with false, whereas an impossible calendar date such as 02-30-21 raises
// ECvConversionError, as tested further down.
TEST(ListParserWindows, LayoutDoesNotApply) {
  const char* lines[] = {
      "",
      "01-31-21  10:30AM  <DIR>",          // no name
      "01-31  10:30AM  <DIR>  two-parts",  // two date parts
      "01-31-21-5  10:30AM  <DIR>  four",  // four date parts
      "01-31-21  1030AM  <DIR>  nocolon",
      "01-31-21  10:30:15  <DIR>  threeparts",
      "00-31-21  10:30AM  <DIR>  nomonth",
      "01-00-21  10:30AM  <DIR>  noday",
      "01-31-21  10:30AM  99999999999999999999 overflow",
  };
  for (const char* line : lines) {
    TKvFTPFileInfo info;
    EXPECT_FALSE(ParseWindowsListEntry(line, info)) << line;
  }
}

// ---- LIST dispatch ----------------------------------------------------------------------------

TEST(ListParserList, UnknownLinesAreKeptWithoutName) {
  // These fit neither layout. "Total" with a capital T and " total 5" with a leading blank are not
  // the refused total line, and the seven-column Unix line fails the size column.
  const char* lines[] = {"Total 24", "", "-rw-r--r-- 1 owner 1234 Jan 31 10:30 report.txt", "garbage", " total 5"};
  for (const char* line : lines) {
    TKvFTPFileInfo info;
    info.FileName = "left over";
    ASSERT_NO_THROW(ParseFileListEntry(line, info, kNow)) << line;
    // An unknown line clears every field except RawData and raises nothing. That lets
    // whole-listing parsing keep it as a nameless entry.
    EXPECT_TRUE(info.FileName.empty());
    EXPECT_EQ(info.FileType, T::fetUnknown);
    EXPECT_EQ(info.EntryFormat, F::fefUnknown);
    EXPECT_EQ(info.FileSize, 0);
    EXPECT_EQ(info.FileDate, 0);
    EXPECT_EQ(info.RawData, line);
  }
}

TEST(ListParserList, TotalLineIsRefused) {
  // The refusal matches a line that starts with lower-case "total", so "totally" is refused as
  // well. The capital and indented forms above are not refused.
  for (const char* line : {"total 24", "total", "totally"}) {
    TKvFTPFileInfo info;
    try {
      ParseFileListEntry(line, info, kNow);
      // Reached only if no exception was raised, and then it marks the case as failed.
      ADD_FAILURE() << line;
    } catch (const ECvFTPSError& e) {
      EXPECT_STREQ(e.what(), "Failed to parse file listing entry (unsupported listing format?)");
      // The refusal carries error code 0 and a fixed message, which callers can tell apart from a
      // server reply error.
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
}

// A line that fits a layout but names an impossible date raises ECvConversionError instead of
// returning false. In the Feb 29 case, now is 2024-09-01: Feb 29 2024 is 185 days earlier, so it
// moves into 2025, which has no 29 February.
TEST(ListParserList, ImpossibleDatesRaiseConversionError) {
  struct Case {
    TDateTime now;
    const char* line;
  } cases[] = {
      {kNow, "-rw-r--r-- 1 o g 1 Apr 31 2021 f"},
      {kNow, "-rw-r--r-- 1 o g 1 Dec 1 24:00 f"},
      {kNow, "-rw-r--r-- 1 o g 1 Dec 1 10:60 f"},
      {kNow, "-rw-r--r-- 1 o g 1 Dec 1 -5 f"},                // a negative year is no year
      {At(2024, 9, 1), "-rw-r--r-- 1 o g 1 Feb 29 10:00 f"},  // moved into 2025
      {kNow, "02-30-21 10:30AM 1 f"},
      {kNow, "13-13-21 10:30AM 1 f"},
      {kNow, "01-31-21 24:30 1 f"},
  };
  for (const auto& c : cases) {
    TKvFTPFileInfo info;
    EXPECT_THROW(ParseFileListEntry(c.line, info, c.now), ECvConversionError) << c.line;
  }
  // Here now is 2024-03-01, so Feb 29 2024 is one day back and stays in its leap year.
  TKvFTPFileInfo info;  // 29 February of a leap year without moving
  ParseFileListEntry("-rw-r--r-- 1 o g 1 Feb 29 10:00 f", info, At(2024, 3, 1));
  EXPECT_NEAR(info.FileDate, At(2024, 2, 29, 10, 0), kMs);
}

// ---- MLSD and fact times ----------------------------------------------------------------------

struct MlsdCase {
  const char* line;
  const char* name;
  std::int64_t size;
  T type;
  TDateTime date;
};

// Fact names and type values match without regard to case, as "Type=FILE" shows. A pdir named ".."
// becomes an ordinary directory, while any other pdir name is fetParentDirectory. An unusable size
// (non-numeric or negative) leaves 0, and ".250" after modify adds 250 milliseconds.
TEST(ListParserMLSD, ExampleLines) {
  const MlsdCase cases[] = {
      {"type=file;size=1234;modify=20210131103000; report.txt", "report.txt", 1234, T::fetFile,
       At(2021, 1, 31, 10, 30)},
      {"type=pdir;modify=20200101000000; ..", "..", 0, T::fetDirectory, At(2020, 1, 1)},
      {"type=pdir; /parent", "/parent", 0, T::fetParentDirectory, 0},
      {"type=cdir; .", ".", 0, T::fetCurrentDirectory, 0},
      {"type=dir;modify=20201224000000; folder", "folder", 0, T::fetDirectory, At(2020, 12, 24)},
      {"type=OS.unix=symlink;size=10; link", "link", 10, T::fetSymlink, 0},
      {"Type=FILE;Size=5;Modify=20210131103000.250; upper", "upper", 5, T::fetFile, At(2021, 1, 31, 10, 30, 0, 250)},
      {"type=file;size=x; badsize", "badsize", 0, T::fetFile, 0},
      {"type=file;size=-3; negsize", "negsize", 0, T::fetFile, 0},
      {"size=7; notype", "notype", 7, T::fetUnknown, 0},
      {"type=weird; w", "w", 0, T::fetUnknown, 0},
      // The name is everything after the first space, spaces and semicolons included.
      {"type=file;size=1;  two; spaces ", " two; spaces ", 1, T::fetFile, 0},
      {"type=file;size=1; Grüße-文件.txt", "Grüße-文件.txt", 1, T::fetFile, 0},
      // A space inside a fact ends the facts; the unfinished fact does not count.
      {"type=file;size=12 34; name", "34; name", 0, T::fetFile, 0},
      // Without a space there is no name; facts not ended by ";" do not count.
      {"type=file;size=12", "", 0, T::fetFile, 0},
      {"", "", 0, T::fetUnknown, 0},
      {" bare name", "bare name", 0, T::fetUnknown, 0},
      {"perm=r;unique=1;UNIX.mode=0644;media-type=text/plain;type=file; other facts", "other facts", 0, T::fetFile, 0},
      {"type=file;size=1;size=2; last wins", "last wins", 2, T::fetFile, 0},
  };
  for (const auto& c : cases) {
    TKvFTPFileInfo info;
    info.FileName = "left over";
    // None of these lines raises; even an empty line yields an MLSD-format record with empty
    // fields.
    ASSERT_NO_THROW(ParseMLSDEntry(c.line, info)) << c.line;
    EXPECT_EQ(info.FileName, c.name) << c.line;
    EXPECT_EQ(info.FileSize, c.size) << c.line;
    EXPECT_EQ(info.FileType, c.type) << c.line;
    EXPECT_NEAR(info.FileDate, c.date, kMs) << c.line;
    EXPECT_EQ(info.EntryFormat, F::fefMLSD) << c.line;
    EXPECT_EQ(info.RawData, c.line);
  }
}

// Digits are read as YYYYMMDDHHMMSS. A missing month or day defaults to 1, and a month or year out
// of range drops the date but keeps the time of day. An hour, minute, or second out of range drops
// the time part, and milliseconds count only when exactly three digits follow a ".".
TEST(ListParserMLSD, FactTimes) {
  struct Case {
    const char* text;
    TDateTime value;
  } cases[] = {
      {"", 0},
      {"20210131103000", At(2021, 1, 31, 10, 30)},
      {"20210131103000.123", At(2021, 1, 31, 10, 30, 0, 123)},
      {"20210131103000.12", At(2021, 1, 31, 10, 30)},           // too short for milliseconds
      {"20210131103000,123", At(2021, 1, 31, 10, 30)},          // no "." before them
      {"20211301103000", CvFTPDate::EncodeTime(10, 30, 0, 0)},  // month 13: time of day on day 0
      {"00000101103000", CvFTPDate::EncodeTime(10, 30, 0, 0)},  // year 0
      {"2021", At(2021, 1, 1)},                                 // month and day default to 1
      {"2021xx31", At(2021, 1, 31)},
      {"20210131246000", At(2021, 1, 31)},  // hour 24: no time part
      {"20210131236000", At(2021, 1, 31)},  // minute 60
      {"20210131235960", At(2021, 1, 31)},  // second 60
      {"2021013123", At(2021, 1, 31, 23, 0)},
      {"abcd", 0},
      {"18991229060000", -1.25},  // before the epoch
  };
  for (const auto& c : cases) EXPECT_NEAR(ParseFactTime(c.text), c.value, kMs) << c.text;
  // Unlike month 13, a valid month with a day it does not have (31 April) raises. ParseMLSDEntry
  // passes that exception on.
  EXPECT_THROW(ParseFactTime("20210431000000"), ECvConversionError);
  TKvFTPFileInfo info;
  EXPECT_THROW(ParseMLSDEntry("type=file;modify=20210229000000; f", info), ECvConversionError);
}

// ---- splitting listing text -------------------------------------------------------------------

using Lines = std::vector<std::string>;

struct SplitCase {
  std::string text;
  Lines lines;
};

// Shared by the whole-text and incremental splitters, so both are held to the same lines. CR LF or
// a bare LF ends a line, a lone CR inside a line is kept, and a CR at the very end of the text is
// dropped. The NUL case is built with an explicit length because a C string literal would stop at
// the NUL.
const SplitCase kSplitCases[] = {
    {"", {}},
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\nb\n", {"a", "b"}},  // bare LF ends lines too
    {"a\r\nb\nc\r\n", {"a", "b", "c"}},
    {"a\r\nlast", {"a", "last"}},  // a last line without a line end is kept
    {"a\nlast\r", {"a", "last"}},
    {"one\rtwo\r\n", {"one\rtwo"}},  // a lone CR is part of the line
    {"a\r\n\r\nb\n", {"a", "", "b"}},
    {"\n", {""}},
    {"\r", {}},
    {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
};

TEST(ListParserLines, SplitListingLines) {
  for (const auto& c : kSplitCases) EXPECT_EQ(SplitListingLines(c.text), c.lines) << c.text;
}

TEST(ListParserLines, IncrementalSplitterAgreesForEveryPieceSize) {
  for (const auto& c : kSplitCases) {
    // A piece size of 1 puts every CR and its LF in separate Append calls; a size of 64 feeds each
    // text whole.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
      TCvListingLineSplitter splitter;
      Lines got;
      std::string line;
      for (std::size_t i = 0; i < c.text.size(); i += piece) {
        // string_view::substr clamps the count at the end, so the last piece may be shorter than
        // the piece size.
        splitter.Append(std::string_view(c.text).substr(i, piece));
        while (splitter.TakeLine(line)) got.push_back(line);
      }
      // At the end of input, TakeRest returns the unterminated tail without a final CR. It returns
      // false when nothing remains, as with "\r", which gives no line.
      if (splitter.TakeRest(line)) got.push_back(line);
      EXPECT_EQ(got, c.lines) << "piece " << piece << " text " << c.text;
      EXPECT_EQ(splitter.Pending(), 0u);
    }
  }
}

// Each round appends 1000 x's, CR LF, then 500 x's. Round 0 yields a 1000-byte line; every later
// round yields the earlier 500-byte tail plus 1000 bytes, which is 1500.
TEST(ListParserLines, IncrementalSplitterReleasesConsumedText) {
  TCvListingLineSplitter splitter;
  std::string line;
  const std::string chunk(1000, 'x');
  for (int i = 0; i < 1000; ++i) {
    splitter.Append(chunk + "\r\n" + chunk.substr(0, 500));
    while (splitter.TakeLine(line)) EXPECT_EQ(line.size(), i == 0 ? 1000u : 1500u);
  }
  // After 1000 rounds only the last 500-byte tail remains pending, so Pending counts unconsumed
  // text, not everything appended.
  EXPECT_EQ(splitter.Pending(), 500u);
}

// ---- whole listings ---------------------------------------------------------------------------

const Lines kMixedUnix = {
    "total 24",
    "drwxr-xr-x 2 o g 4096 Dec 24  2020 .",
    "drwxr-xr-x 2 o g 4096 Dec 24  2020 ..",
    "drwxr-xr-x 2 o g 4096 Dec 24  2020 Docs",
    "-rw-r--r-- 1 o g 10 Dec 24  2020 a.TXT",
    "-rw-r--r-- 1 o g 11 Apr 31  2020 baddate.txt",
    "lrwxrwxrwx 1 o g 7 Dec 24  2020 b.log -> a.TXT",
    "crw-rw-rw- 1 o g 0 Dec 24  2020 tty",
    "Total 5",
    "-rw-r--r-- 1 o 12 Dec 24 2020 nogroup.txt",
};

// Keeps listing order and empty names, so the tests below can check the position of each nameless
// unknown entry.
std::vector<std::string> Names(const std::vector<TCvFTPFileInfo>& list) {
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.Name);
  return names;
}

// Lines that raise are dropped: the lower-case total line and the 31 April date. Lines that parse
// as unknown ("Total 5" and the seven-column "nogroup.txt") stay as nameless entries in order,
// which puts "Total 5" at index 6.
TEST(ListParserListing, ParseEntriesKeepsUnknownAndDropsFailures) {
  std::vector<TCvFTPFileInfo> list;
  ParseListingEntries(kMixedUnix, false, list, kNow);
  // "total 24" and the 31 April line are left out; the unknown lines stay, nameless.
  EXPECT_EQ(Names(list), Lines({".", "..", "Docs", "a.TXT", "b.log", "tty", "", ""}));
  EXPECT_EQ(list[6].RawData, "Total 5");
  EXPECT_EQ(list[6].FileType, T::fetUnknown);
}

// Links keep their target apart from their name, in LIST and in MLSD (ProFTPD's "slink" fact).
TEST(ListParserLinks, TargetSplitOffTheName) {
  struct Case {
    const char* line;
    bool mlsd;
    const char* name;
    const char* target;
  } cases[] = {
      {"lrwxrwxrwx 1 o g 7 Dec 24  2020 b.log -> a.TXT", false, "b.log", "a.TXT"},
      {"lrwxrwxrwx 1 o g 9 Dec 24  2020 up -> ../x -> y", false, "up", "../x -> y"},
      {"lrwxrwxrwx 1 o g 9 Dec 24  2020 a b -> /srv/c d", false, "a b", "/srv/c d"},
      {"-rw-r--r-- 1 o g 9 Dec 24  2020 plain -> file", false, "plain -> file", ""},  // not a link
      {"type=OS.unix=slink:/srv/docs;modify=20200101000000; docs", true, "docs", "/srv/docs"},
      {"type=OS.unix=symlink; ln", true, "ln", ""},
  };
  for (const auto& c : cases) {
    std::vector<TCvFTPFileInfo> list;
    ParseListingEntries({c.line}, c.mlsd, list, kNow);
    ASSERT_EQ(list.size(), 1u) << c.line;
    EXPECT_EQ(list[0].Name, c.name) << c.line;
    EXPECT_EQ(list[0].LinkTarget, c.target) << c.line;
  }
}

// IIS with four-digit years, either order; the two-digit window stays.
TEST(ListParserWindows, FourDigitYears) {
  struct Case {
    const char* line;
    TDateTime date;
  } cases[] = {
      {"01-31-2021  10:30AM                 1,234 a.txt", At(2021, 1, 31, 10, 30)},
      {"12-01-1999  11:59PM       <DIR>          old", At(1999, 12, 1, 23, 59)},
      {"2024-02-29  01:05PM                 5 leap.txt", At(2024, 2, 29, 13, 5)},
      {"01-31-49  10:30AM                 1 two.txt", At(2049, 1, 31, 10, 30)},
      {"01-31-50  10:30AM                 1 two.txt", At(1950, 1, 31, 10, 30)},
  };
  for (const auto& c : cases) {
    TKvFTPFileInfo info;
    ASSERT_NO_THROW(ParseFileListEntry(c.line, info, kNow)) << c.line;
    EXPECT_EQ(info.EntryFormat, F::fefWindows) << c.line;
    EXPECT_NEAR(info.FileDate, c.date, kMs) << c.line;
  }
}

// Symbolic links count as files, and "." and ".." count as directories. The special "tty" entry
// and the unknown lines fall under neither flag, so they never appear. Kept entries stay in
// listing order.
TEST(ListParserListing, FilterKeepsRequestedKindsInOrder) {
  auto all = [](const TKvFTPFileInfo&) { return true; };
  struct Case {
    bool files, dirs;
    Lines names;
  } cases[] = {
      {true, true, {".", "..", "Docs", "a.TXT", "b.log"}},
      {true, false, {"a.TXT", "b.log"}},
      {false, true, {".", "..", "Docs"}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<TCvFTPFileInfo> list;
    FilterListingEntries(kMixedUnix, false, list, all, c.files, c.dirs, kNow);
    EXPECT_EQ(Names(list), c.names) << c.files << c.dirs;
  }
}

// The filter is called only for entries of a wanted kind, so "tty" and the unknown lines never
// reach it. When the filter raises, as it does for "Docs", only that line is dropped and the
// listing continues.
TEST(ListParserListing, FilterSeesOnlyWantedEntriesAndRaisingFilterDropsTheLine) {
  Lines seen;
  auto filter = [&](const TKvFTPFileInfo& e) {
    seen.push_back(e.FileName);
    if (e.FileName == "Docs") throw ECorvaneError("mask failed");
    return e.FileName.find('.') != std::string::npos;
  };
  std::vector<TCvFTPFileInfo> list;
  // The pre-existing empty entry is still first afterwards, because results are appended to the
  // vector.
  list.emplace_back();  // entries are appended, never replaced
  FilterListingEntries(kMixedUnix, false, list, filter, true, true, kNow);
  EXPECT_EQ(seen, Lines({".", "..", "Docs", "a.TXT", "b.log"}));
  EXPECT_EQ(Names(list), Lines({"", ".", "..", "a.TXT", "b.log"}));

  std::vector<TCvFTPFileInfo> none;
  // A default-constructed filter admits no entry, so the result stays empty.
  FilterListingEntries(kMixedUnix, false, none, TKvEntryFilter{}, true, true, kNow);
  EXPECT_TRUE(none.empty());
}

// In MLSD results the cdir entry is dropped, as is a pdir with a name other than "..". The ".."
// pdir is kept as a directory, and the line with 31 April raises and is dropped, leaving four
// entries.
TEST(ListParserListing, MLSDFilterKeepsPdirNamedDotDotOnly) {
  const Lines lines = {"type=cdir; .",
                       "type=pdir;modify=20200101000000; ..",
                       "type=pdir; /up",
                       "type=dir; sub",
                       "type=file;size=3; f.txt",
                       "type=OS.unix=symlink; ln",
                       "type=file;modify=20210431000000; bad"};
  std::vector<TCvFTPFileInfo> list;
  FilterListingEntries(
      lines, true, list, [](const TKvFTPFileInfo&) { return true; }, true, true, kNow);
  EXPECT_EQ(Names(list), Lines({"..", "sub", "f.txt", "ln"}));
  EXPECT_EQ(list[0].FileType, T::fetDirectory);
  EXPECT_EQ(list[3].FileType, T::fetSymlink);
  EXPECT_EQ(list[2].Size, 3);
}

// ---- single-entry replies ---------------------------------------------------------------------

TEST(ListParserReplies, MLSTReply) {
  struct Case {
    const char* reply;
    bool ok;
    const char* name;
    std::int64_t size;
  } cases[] = {
      {"250- Listing report.txt\r\n type=file;size=1234;modify=20210131103000; report.txt\r\n250 End\r\n", true,
       "report.txt", 1234},
      {"250-x\n type=dir; folder\n250 End", true, "folder", -1},
      {"250-x\r\n type=OS.unix=symlink;size=4; ln\r\n250 End\r\n", true, "ln", -1},
      {"250 only one line\r\n", false, "", -1},
      {"250-x\r\n250 End\r\n", false, "", -1},
      {"250-x\r\n type=file;size=1;modify=20210431000000; bad\r\n250 End\r\n", false, "", -1},
      {"250-x\r\n\r\n250 End\r\n", true, "", -1},  // empty entry line
  };
  for (const auto& c : cases) {
    TKvFTPFileInfo info;
    EXPECT_EQ(ParseMLSTReply(c.reply, info), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(info.FileName, c.name);
    }
    EXPECT_EQ(FileSizeFromMLSTReply(c.reply), c.size) << c.reply;
  }
}

// Only the first line counts: "total 8" in front of a file gives -1, and a second file line is
// ignored. Both Unix and Windows layouts apply. A link, a directory, an impossible date, or an
// empty list gives -1.
TEST(ListParserReplies, SizeFromListLines) {
  struct Case {
    Lines lines;
    std::int64_t size;
  } cases[] = {
      {{"-rw-r--r-- 1 o g 3145735 Dec 24  2020 big.dat"}, 3145735},
      {{"-rw-r--r-- 1 o g 5 Dec 24  2020 first", "-rw-r--r-- 1 o g 6 Dec 24  2020 second"}, 5},
      {{"lrwxrwxrwx 1 o g 7 Dec 24  2020 link -> target"}, -1},
      {{"drwxr-xr-x 2 o g 4096 Dec 24  2020 dir"}, -1},
      {{"02-23-16  10:15AM                 1234 file.txt"}, 1234},
      {{"total 8", "-rw-r--r-- 1 o g 5 Dec 24  2020 f"}, -1},
      {{"-rw-r--r-- 1 o g 5 Apr 31  2020 f"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeFromListLines(c.lines, kNow), c.size) << c.lines.size();
}

}  // namespace
