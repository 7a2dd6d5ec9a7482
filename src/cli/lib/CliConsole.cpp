/*
 * Serialises every stderr write of the transfer workers behind FLock. Line and Error erase a shown
 * progress line, write the sanitised text, and leave the redraw to the next progress update.
 * BeginTransfers resets the counters and seeds the speed samples. AddBytes and FileDone update the
 * counts and redraw. EndTransfers draws the final counts once and then erases the line. Every
 * *Locked helper expects FLock to be held already.
 */
#include "cli/lib/CliConsole.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/lib/CliFormat.h"

namespace qvcli {

int TerminalWidth() {
  winsize ws{};
  // Asks stderr because the progress line is drawn there; a zero column count is handled like a
  // failed query.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

TCliConsole::TCliConsole(bool progress) : FProgress(progress) {}

void TCliConsole::ClearLocked() {
  if (!FShown) return;
  // "\r" returns to column 0 and "ESC[K" erases to the end of the line, so the next text starts on
  // an empty row.
  std::fputs("\r\033[K", stderr);
  FShown = false;
}

void TCliConsole::Error(const std::string& text) { Line("qvt: " + text); }

void TCliConsole::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(FLock);
  ClearLocked();
  // Everything on stderr may hold a server's words (names, replies, banners): one sanitiser.
  std::fputs((TerminalSafe(text, true) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

void TCliConsole::BeginTransfers(std::int64_t totalBytes, int totalFiles) {
  std::lock_guard<std::mutex> lock(FLock);
  FTotal = totalBytes;
  FFilesTotal = totalFiles;
  FDone = 0;
  FFilesDone = 0;
  FSamples.clear();
  // A sample at 0 bytes makes the first speed reading measure from the start of the transfers.
  FSamples.emplace_back(std::chrono::steady_clock::now(), 0);
  DrawLocked(true);
}

void TCliConsole::AddBytes(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FDone += bytes;
  // Not forced, so many small AddBytes calls redraw at most once per 200 ms.
  DrawLocked(false);
}

void TCliConsole::FileDone() {
  std::lock_guard<std::mutex> lock(FLock);
  ++FFilesDone;
  DrawLocked(true);
}

std::int64_t TCliConsole::BytesDone() {
  std::lock_guard<std::mutex> lock(FLock);
  return FDone;
}

void TCliConsole::EndTransfers() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FProgress) DrawLocked(true);
  ClearLocked();
  std::fflush(stderr);
}

double TCliConsole::SpeedLocked(std::chrono::steady_clock::time_point now) {
  // Speed over the last five seconds, so that a stall shows at once.
  FSamples.emplace_back(now, FDone);
  while (FSamples.size() > 2 && now - FSamples.front().first > std::chrono::seconds(5)) FSamples.pop_front();
  const double secs = std::chrono::duration<double>(now - FSamples.front().first).count();
  // Under 50 ms the window is too short for a rate; 0 makes the ETA show as unknown.
  return secs > 0.05 ? static_cast<double>(FDone - FSamples.front().second) / secs : 0;
}

void TCliConsole::DrawLocked(bool force) {
  if (!FProgress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && FShown && now - FLastDraw < std::chrono::milliseconds(200)) return;
  FLastDraw = now;
  // Keeps one column free so the line does not fill the whole row.
  const std::string line = ProgressLine(FDone, FTotal, SpeedLocked(now), FFilesDone, FFilesTotal, TerminalWidth() - 1);
  std::fputs(("\r\033[K" + line).c_str(), stderr);
  std::fflush(stderr);
  FShown = true;
}

}  // namespace qvcli
