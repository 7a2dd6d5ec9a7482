/*
 * Formats what the terminal and JSON output show: the progress line (percent, sizes, speed, ETA,
 * file count), the closing summary, dates, and two escapers for server text. TerminalSafe and
 * JsonString share Utf8SequenceLength, so well-formed UTF-8 passes through whole and any other
 * byte is handled alone: TerminalSafe turns it into a visible escape, JsonString into U+FFFD.
 * Sizes and speeds use the C locale, so the text does not depend on the user's settings.
 */
#include "cli/lib/CliFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <QLocale>

#include "common/core/UCoreFuncs.h"
#include "ftp/CvFTPFileInfo.h"

namespace qvcli {

namespace {

// Length of the well-formed UTF-8 sequence that starts at text[i] (a byte of 0x80 or more), or 0
// when it is not one: a stray continuation byte, a cut sequence, an overlong form, a UTF-16
// surrogate (U+D800..U+DFFF) or a code point above U+10FFFF (the table of RFC 3629, section 4).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  std::size_t len = 0;
  // Only the second byte gets a narrowed range; the later bytes just need the 10xxxxxx form.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in overlong form.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;       // overlong below U+0800
    else if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;       // overlong below U+10000
    else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else return 0;
  // The length is checked before any byte is read, so a sequence cut off at the end returns 0. For
  // example, "\xE2\x82" as the last two bytes gives i + 3 > size.
  if (i + len > text.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::string FormatEta(std::int64_t seconds) {
  if (seconds < 0) return "--:--";
  char buf[32];
  // For example, 3725 gives "1:02:05" and 65 gives "1:05".
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return buf;
}

std::int64_t EtaSeconds(std::int64_t done, std::int64_t total, double bytesPerSecond) {
  if (bytesPerSecond <= 0 || total <= 0) return -1;
  const std::int64_t left = std::max<std::int64_t>(0, total - done);
  // Adding 0.999 rounds up, so a partial second never shows as 0. For example, 1000 bytes left at
  // 400 B/s is 2.5 + 0.999, which truncates to 3.
  return static_cast<std::int64_t>(static_cast<double>(left) / bytesPerSecond + 0.999);
}

std::string SizeText(std::int64_t bytes) { return FormatSize(bytes, QLocale::c()).toStdString(); }
std::string SpeedText(std::int64_t bytesPerSecond) { return FormatSpeed(bytesPerSecond, QLocale::c()).toStdString(); }

std::string ProgressLine(std::int64_t done, std::int64_t total, double bytesPerSecond, int filesDone, int filesTotal,
                         int width) {
  // The cap at 100 covers done running past total; a total of 0 shows 0%.
  const int percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / total)) : 0;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  std::string tail = std::string("  ") + pct + "  " + SizeText(done) + " / " + SizeText(total) + "  " +
                     SpeedText(static_cast<std::int64_t>(bytesPerSecond)) + "  ETA " +
                     FormatEta(EtaSeconds(done, total, bytesPerSecond)) + "  " + std::to_string(filesDone) + "/" +
                     std::to_string(filesTotal) + " files";
  // The bar is at most 40 wide, and 2 columns go to the brackets. For example, width 79 with a
  // 60-character tail gives 17.
  const int barWidth = std::min(40, width - static_cast<int>(tail.size()) - 2);
  // Too narrow for a bar: the tail's two leading spaces are dropped and the rest is cut to width.
  if (barWidth < 5) return tail.substr(2, static_cast<std::size_t>(std::max(0, width)));
  std::string bar(static_cast<std::size_t>(barWidth), ' ');
  // For example, a 20-wide bar at 45% has 9 '=' and '>' at index 9.
  const int filled = barWidth * percent / 100;
  for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i)] = '=';
  // The arrow appears only on a partly filled bar, never at 0% or 100%.
  if (filled < barWidth && filled > 0) bar[static_cast<std::size_t>(filled)] = '>';
  return "[" + bar + "]" + tail;
}

std::string SummaryLine(int transferred, int skipped, int failed, std::int64_t bytes, double seconds) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f s", seconds);
  // At zero seconds the byte count itself stands in as the speed.
  const std::int64_t speed = seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(bytes) / seconds) : bytes;
  return std::to_string(transferred) + (transferred == 1 ? " file" : " files") + " (" + SizeText(bytes) + ") in " +
         secs + ", " + SpeedText(speed) + "; " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
         " failed";
}

std::string TerminalSafe(const std::string& text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&out](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Tab and printable ASCII pass unchanged; DEL (0x7f) does not count as printable.
      if (c == '\t' || (c == '\n' && keepNewlines) || (c >= 0x20 && c != 0x7f)) out += static_cast<char>(c);
      else if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else hex(c);
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(text, i);
    // C1 controls (U+0080..U+009F: CSI is U+009B) act like ESC sequences on many terminals.
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      i += 2;
      continue;
    }
    if (len > 0) {
      out.append(text, i, len);
      i += len;
    } else {
      // A byte that starts no valid sequence becomes "\xNN", and the scan moves on by one byte so
      // that the following bytes are read afresh.
      hex(c);
      ++i;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7f) {
        // JSON forbids raw control characters below 0x20; DEL is escaped the same way.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Copy a whole well-formed UTF-8 sequence, else replace the lead byte.
    if (const std::size_t len = Utf8SequenceLength(text, i); len > 0) {
      out.append(text, i, len);
      i += len;
    } else {
      // U+FFFD in UTF-8 stands in for one bad byte, so each such byte gets its own replacement.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

std::string DateText(double dateTime) {
  // A value of 0 means the date is unknown.
  if (dateTime == 0) return "";
  try {
    const CvFTPDate::TDateParts p = CvFTPDate::DecodeDateTime(dateTime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute);
    return buf;
  } catch (...) {
    return "";
  }
}

}  // namespace qvcli
