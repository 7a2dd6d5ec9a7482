#pragma once
// One remote directory entry as the FTP listing parsers produce it, and the calendar arithmetic of
// its time stamp. Pure data and arithmetic: no I/O.
//
// Time stamps are day counts from 30 December 1899 00:00 with the time of day as the fraction
// (1.5 = 31 December 1899, 12:00). Days before that epoch are negative; their time of day still
// counts forward from midnight (-1.25 = 29 December 1899, 06:00).

#include <cstdint>
#include <string>

#include "base/CvError.h"

using TDateTime = double;

// An impossible calendar date or time of day (31 April, 24:00, 29 February of a common year).
// Listing readers drop the line that carried it.
class ECvConversionError : public ECorvaneError {
public:
  explicit ECvConversionError(const std::string& message) : ECorvaneError(message, 0) {}
};

// Kind of a listing entry; the ordinals are fixed.
enum class TKvFileEntryType : int {
  fetUnknown = 0,           // no type given, or one we do not know
  fetDirectory = 1,         // folder ("d" in a UNIX listing, <DIR>, MLSD "dir")
  fetFile = 2,              // regular file
  fetSymlink = 3,           // symbolic link ("l" in a UNIX listing)
  fetSpecial = 4,           // block or character device, pipe, socket
  fetCurrentDirectory = 5,  // MLSD "cdir"
  fetParentDirectory = 6,   // MLSD "pdir" not named ".."
};

// Which parser produced an entry; the ordinals are fixed.
enum class TKvFileEntryFormat : int {
  fefUnknown = 0,  // a LIST line that fits no layout
  fefUnix = 1,     // ls -l layout
  fefWindows = 2,  // IIS / DOS layout
  fefMLSD = 3,     // RFC 3659 fact line (MLSD, MLST)
};

// The result of parsing one line. A value-initialised record is the cleared state every parse
// starts from.
struct TKvFTPFileInfo {
  std::string FileName;                                             // name as the server wrote it
  std::int64_t FileSize = 0;                                        // bytes; 0 when not given
  TKvFileEntryType FileType = TKvFileEntryType::fetUnknown;         // kind of entry
  TDateTime FileDate = 0;                                           // modification time; 0 = unknown
  TKvFileEntryFormat EntryFormat = TKvFileEntryFormat::fefUnknown;  // parser that produced it
  std::string RawData;                                              // whole line as received
  std::string LinkTarget;  // a symbolic link's target as listed ("name -> target"); else empty
};

// The same entry as an object held in listings. Path stays empty for entries read from a listing.
class TCvFTPFileInfo {
public:
  TCvFTPFileInfo() = default;
  explicit TCvFTPFileInfo(const TKvFTPFileInfo& info);
  explicit TCvFTPFileInfo(TKvFTPFileInfo&& info);

  std::string Name;                                                 // entry name
  std::string Path;                                                 // folder of the entry, if known
  std::int64_t Size = 0;                                            // bytes
  TKvFileEntryType FileType = TKvFileEntryType::fetUnknown;         // kind of entry
  TDateTime FileDate = 0;                                           // modification time; 0 = unknown
  TKvFileEntryFormat EntryFormat = TKvFileEntryFormat::fefUnknown;  // parser that produced it
  std::string RawData;                                              // whole line as received
  std::string LinkTarget;                                           // a symbolic link's target as listed; else empty
};

// Calendar arithmetic on TDateTime (proleptic Gregorian calendar, years 1 to 9999).
namespace CvFTPDate {

// True when year-month-day is a real date in 1..9999.
bool IsValidDate(int year, int month, int day);
// Day count of a date; raises ECvConversionError for an impossible date.
TDateTime EncodeDate(int year, int month, int day);
// Fraction of a day; raises ECvConversionError unless 0<=hour<24, 0<=minute<60, 0<=second<60,
// 0<=msec<1000.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Date plus time of day, keeping the convention that the fraction counts forward from midnight
// also before the epoch.
TDateTime ComposeDateTime(TDateTime datePart, TDateTime timePart);
// Both of the above in one call.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

struct TDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};
// Splits a time stamp into calendar fields (inverse of EncodeDateTime, to the millisecond).
TDateParts DecodeDateTime(TDateTime value);
// The current local date and time.
TDateTime Now();

}  // namespace CvFTPDate
