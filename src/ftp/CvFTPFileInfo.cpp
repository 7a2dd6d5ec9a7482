/*
 * Copies listing entries into TCvFTPFileInfo records and converts dates to and from TDateTime. A
 * TDateTime counts days since 1899-12-30, and its fraction is the time of day. EncodeDateTime
 * validates the parts, turns the date into a day number through DaysFromCivil and adds the time
 * fraction. DecodeDateTime reverses this through CivilFromDays, and Now encodes the local clock
 * the same way.
 */
#include "ftp/CvFTPFileInfo.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

TCvFTPFileInfo::TCvFTPFileInfo(const TKvFTPFileInfo& info)
    : Name(info.FileName),
      Size(info.FileSize),
      FileType(info.FileType),
      FileDate(info.FileDate),
      EntryFormat(info.EntryFormat),
      RawData(info.RawData),
      LinkTarget(info.LinkTarget) {}

// The strings are moved out of info, and the other fields are copied.
TCvFTPFileInfo::TCvFTPFileInfo(TKvFTPFileInfo&& info)
    : Name(std::move(info.FileName)),
      Size(info.FileSize),
      FileType(info.FileType),
      FileDate(info.FileDate),
      EntryFormat(info.EntryFormat),
      RawData(std::move(info.RawData)),
      LinkTarget(std::move(info.LinkTarget)) {}

namespace CvFTPDate {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// 1970-01-01 counted from 1899-12-30.
constexpr std::int64_t kUnixEpochDay = 25569;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12; IsValidDate checks it before calling here.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant, "chrono-compatible low-level
// date algorithms").
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls last. Each 400-year era has 146097 days,
  // and 719468 moves the origin from 0000-03-01 to 1970-01-01; for example, 2000-01-01 gives
  // 10957.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// This is the inverse of DaysFromCivil: 0 gives 1970-01-01.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) {
  // 1970-01-01 encodes as 25569, and 2000-01-01 as 36526.
  if (!IsValidDate(year, month, day)) throw ECvConversionError("Invalid argument to date encode");
  return static_cast<TDateTime>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                kUnixEpochDay);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw ECvConversionError("Invalid argument to time encode");
  const std::int64_t ms = ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + msec;
  // 12:00:00.000 is 43200000 ms, which gives 0.5.
  return static_cast<TDateTime>(ms) / static_cast<TDateTime>(kMsPerDay);
}

TDateTime ComposeDateTime(TDateTime datePart, TDateTime timePart) {
  // Before 1899-12-30 the day number is negative, but the time still counts forward from midnight,
  // so the fraction is subtracted: day -1 at 06:00 is -1.25.
  return datePart < 0 ? datePart - timePart : datePart + timePart;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, msec));
}

TDateParts DecodeDateTime(TDateTime value) {
  TDateParts parts;
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return parts;  // far outside 1..9999
  double whole = std::trunc(value);
  // The fraction is taken as a magnitude to match ComposeDateTime, so -1.25 decodes as 1899-12-29
  // 06:00.
  std::int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
  // Rounding a value just before midnight can reach a full day; the carry moves to the next day,
  // so the hour never becomes 24.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    whole += 1;
  }
  CivilFromDays(static_cast<std::int64_t>(whole) - kUnixEpochDay, parts.Year, parts.Month, parts.Day);
  parts.MSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts.Second = static_cast<int>(ms % 60);
  ms /= 60;
  parts.Minute = static_cast<int>(ms % 60);
  parts.Hour = static_cast<int>(ms / 60);
  return parts;
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto msec = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  // A leap second (tm_sec 60) is clamped to 59 because EncodeTime rejects 60. The millisecond
  // remainder is negative before 1970 and is raised to 0.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec < 60 ? local.tm_sec : 59, static_cast<int>(msec < 0 ? 0 : msec));
}

}  // namespace CvFTPDate
