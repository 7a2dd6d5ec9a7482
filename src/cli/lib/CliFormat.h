#pragma once
// Text the terminal shows: the progress line, the summary, listings, JSON strings and the masked
// session log. Pure formatting: no I/O.

#include <cstdint>
#include <string>

#include "remote/RemoteFtpSession.h"

namespace qvcli {

// "1:05", "1:02:03"; "--:--" when unknown (negative).
std::string FormatEta(std::int64_t seconds);

// Seconds left at the given speed; -1 when the speed is 0 or nothing is known.
std::int64_t EtaSeconds(std::int64_t done, std::int64_t total, double bytesPerSecond);

// One progress line that fits width columns:
//   "[=======>      ]  45%  4.5 MB / 10 MB  1.2 MB/s  ETA 0:05  3/10 files"
std::string ProgressLine(std::int64_t done, std::int64_t total, double bytesPerSecond, int filesDone, int filesTotal,
                         int width);

// "3 files (1.5 MB) in 2.0 s, 768 KB/s; 1 skipped, 0 failed"
std::string SummaryLine(int transferred, int skipped, int failed, std::int64_t bytes, double seconds);

// Sizes with the GUI's helpers, independent of the user's locale.
std::string SizeText(std::int64_t bytes);
std::string SpeedText(std::int64_t bytesPerSecond);

// JSON string literal with quotes; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

// Text from a server (names, replies, banners) as the terminal may show it: control characters
// (C0 but tab and, when keepNewlines, LF; DEL; C1 U+0080..U+009F) and bytes that are not UTF-8
// become visible escapes ("\x1b", "\r"), so nothing a server sends can drive the terminal.
std::string TerminalSafe(const std::string& text, bool keepNewlines = false);

// A command as the session log shows it: the argument of PASS (and ACCT) is never written (the
// remote sessions' own masking, so the terminal and the sessions' logs never differ).
using qvremote::MaskCommand;

// "yyyy-mm-dd hh:mm" of a day count from 30 December 1899; "" when 0 (unknown).
std::string DateText(double dateTime);

}  // namespace qvcli
