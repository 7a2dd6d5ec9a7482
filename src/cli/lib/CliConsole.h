#pragma once
// Output shared by all workers: stderr lines (log, errors, notices) and the one progress line,
// which only a terminal gets. A line written while the progress line shows erases it first; the
// next progress update draws it again.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace qvcli {

class TCliConsole {
public:
  // progress: draw the progress line (stderr is a terminal).
  explicit TCliConsole(bool progress);

  void Error(const std::string& text);  // "qvt: text"
  void Line(const std::string& text);   // as it is

  // Transfer accounting; the line is redrawn at most 5 times a second.
  void BeginTransfers(std::int64_t totalBytes, int totalFiles);
  void AddBytes(std::int64_t bytes);
  void FileDone();
  void EndTransfers();
  std::int64_t BytesDone();

private:
  void DrawLocked(bool force);
  void ClearLocked();
  double SpeedLocked(std::chrono::steady_clock::time_point now);

  std::mutex FLock;
  bool FProgress;           // stderr is a terminal
  bool FShown = false;      // the progress line is on screen
  std::int64_t FTotal = 0;  // bytes to move
  std::int64_t FDone = 0;   // bytes moved so far
  int FFilesTotal = 0;
  int FFilesDone = 0;
  std::chrono::steady_clock::time_point FLastDraw;
  // (time, bytes done) samples of the last few seconds, for the speed.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> FSamples;
};

// Terminal width of stderr; 80 when unknown.
int TerminalWidth();

}  // namespace qvcli
