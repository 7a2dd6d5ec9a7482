// Listing parser throughput: a generated listing of 1,000,000 UNIX lines and one of 1,000,000 MLSD
// lines, each split into lines and parsed into entries in a child process of its own, so that the
// peak resident size (getrusage ru_maxrss) belongs to that listing alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/CvFTPListParser.h"

namespace {

// Each listing has this many lines; the reserve calls assume about 72 and 96 bytes per line.
constexpr int kLines = 1000000;
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Every tenth entry is a directory. Every third line uses the "HH:MM" date form and the rest use
// the year form, so both date layouts are parsed. Sizes are i × 7, at most 6,999,993, which fits
// int and the 12-wide field.
std::string UnixListing() {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 72);
  char line[160];
  for (int i = 0; i < kLines; ++i) {
    const bool dir = i % 10 == 0;
    const int month = i % 12, day = i % 28 + 1;
    if (i % 3 == 0)
      std::snprintf(line, sizeof line, "%s   1 owner    group %12d %s %2d %02d:%02d %s_%07d.dat\r\n",
                    dir ? "drwxr-xr-x" : "-rw-r--r--", i * 7, kMonths[month], day, i % 24, i % 60,
                    dir ? "folder" : "file", i);
    else
      std::snprintf(line, sizeof line, "%s   1 owner    group %12d %s %2d  %4d %s_%07d.dat\r\n",
                    dir ? "drwxr-xr-x" : "-rw-r--r--", i * 7, kMonths[month], day, 2000 + i % 25,
                    dir ? "folder" : "file", i);
    text += line;
  }
  return text;
}

std::string MlsdListing() {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 96);
  char line[200];
  for (int i = 0; i < kLines; ++i) {
    const bool dir = i % 10 == 0;
    std::snprintf(line, sizeof line,
                  "modify=%04d%02d%02d%02d%02d%02d;perm=adfr;size=%d;type=%s;unique=FE00U%07X; %s_%07d.dat\r\n",
                  2000 + i % 25, i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i / 60) % 60, i * 7, dir ? "dir" : "file", i,
                  dir ? "folder" : "file", i);
    text += line;
  }
  return text;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Run(const char* label, bool mlsd) {
  const std::string text = mlsd ? MlsdListing() : UnixListing();
  // A fixed reference date, so every run parses the listing against the same "now".
  const TDateTime now = CvFTPDate::EncodeDateTime(2026, 12, 15, 12, 0, 0, 0);

  auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> lines = SplitListingLines(text);
  const double splitSecs = Seconds(start);

  // Parsing alone: one record reused, nothing kept.
  start = std::chrono::steady_clock::now();
  // One record is overwritten on each line. Summing FileSize makes the parse results used and
  // printed.
  TKvFTPFileInfo info;
  std::int64_t bytes = 0;
  for (const std::string& line : lines) {
    if (mlsd) ParseMLSDEntry(line, info);
    else ParseFileListEntry(line, info, now);
    // A 64-bit total is needed: the sizes 7 × i summed over a million lines reach about 3.5 ×
    // 10^12.
    bytes += info.FileSize;
  }
  const double parseSecs = Seconds(start);

  // What a listing costs end to end: entries kept (each with its own name and raw line).
  start = std::chrono::steady_clock::now();
  std::vector<TCvFTPFileInfo> entries;
  ParseListingEntries(lines, mlsd, entries, now);
  const double keepSecs = Seconds(start);

  // On Linux, ru_maxrss is in KiB, hence the division by 1024 below. The child process holds only
  // this listing.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double n = static_cast<double>(lines.size());
  // Shifting by 20 truncates the text size to whole MiB.
  std::printf("%s: %zu lines (%zu MiB of text), %zu entries, %lld bytes listed\n", label, lines.size(),
              text.size() >> 20, entries.size(), static_cast<long long>(bytes));
  std::printf("  split into lines        %12.0f lines/s\n", n / splitSecs);
  std::printf("  parse (record reused)   %12.0f lines/s\n", n / parseSecs);
  std::printf("  parse into entry list   %12.0f lines/s\n", n / keepSecs);
  std::printf("  peak RSS                %12ld MiB\n", usage.ru_maxrss / 1024);
}

}  // namespace

int main() {
  struct Job {
    const char* label;
    bool mlsd;
  } jobs[] = {{"UNIX", false}, {"MLSD", true}};
  for (const Job& job : jobs) {
    // Flushing before fork keeps buffered output from being printed twice, once by each process.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      Run(job.label, job.mlsd);
      std::fflush(stdout);
      // _exit skips the stdio flush done at normal exit, so the child flushes stdout explicitly
      // first.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that fails or is killed by a signal ends the benchmark with exit code 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
