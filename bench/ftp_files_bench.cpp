// Multi-file download throughput: a folder of 2,000 files of 64 KiB fetched from ProFTPD with
// DownloadFiles and, in the same run, with "lftp mirror" over one connection; files per second of
// each and their ratio. Both copies are checked byte for byte against the source.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchFiles.h"
#include "ProftpdPeer.h"
#include "ftp/CvSimpleFTPSClient.h"

namespace fs = std::filesystem;

namespace {

// Both the source files and the checks in SameTree are built from these two values, so changing
// either one keeps generation and verification in step.
constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 64 * 1024;

// Reads each numbered file whole and compares it with the content regenerated for its index. It
// returns false at the first mismatch, and a missing file reads as empty, which also fails. Extra
// files in the folder are not noticed.
bool SameTree(const std::string& dir) {
  for (int i = 0; i < kFiles; ++i) {
    std::ifstream in(dir + "/" + qvbench::NumberedName(i), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (ss.str() != qvbench::Content(kFileSize, i)) return false;
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  qvpeers::ProftpdFtpPeer peer;
  // Because of short-circuit evaluation, start runs only when the peer is available; reason()
  // explains whichever of the two failed.
  if (!peer.available() || !peer.start()) {
    std::fprintf(stderr, "ProFTPD: %s\n", peer.reason().c_str());
    return 1;
  }
  const std::string src = peer.rootDir() + "/src";
  // The files are written under the server's root, so the client sees them as "/src".
  qvbench::WriteNumberedFiles(src, kFiles, kFileSize);
  qvpeers::TempDir out("qv-files-bench");

  TCvSimpleFTPSClient c;
  c.SetAddress("127.0.0.1");
  c.Port = peer.port();
  c.Username = peer.user();
  c.Password = peer.password();
  // Plain passive FTP, the same settings given to lftp below (ssl-allow no, passive-mode yes).
  c.UseSSL = false;
  c.PassiveMode = true;
  c.Open();
  c.Login();
  const std::string ours = out.path() + "/quillvane";
  // Only the DownloadFiles call is timed, after Open and Login. The lftp timing below also
  // includes its own connect and login.
  auto t0 = std::chrono::steady_clock::now();
  c.DownloadFiles("/src", "*", ours, ftmOverwrite, false, sccNone, false);
  const double oursSeconds = Seconds(t0);
  c.Close(false);

  const std::string theirs = out.path() + "/lftp";
  const std::string command = "lftp -u " + peer.user() + "," + peer.password() + " -p " + std::to_string(peer.port()) +
                              " -e 'set ftp:ssl-allow no; set ftp:passive-mode yes; mirror --parallel=1 /src " +
                              theirs + "; quit' 127.0.0.1 >/dev/null 2>&1";
  t0 = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  const double lftpSeconds = Seconds(t0);

  const bool oursOk = SameTree(ours);
  // When lftp exits non-zero, its copy is not compared.
  const bool lftpOk = rc == 0 && SameTree(theirs);
  std::printf("%d files of %zu KiB from ProFTPD on loopback, one connection each\n", kFiles, kFileSize / 1024);
  std::printf("| client | seconds | files/s | MiB/s | copy identical |\n|---|---|---|---|---|\n");
  // With 2,000 files of 64 KiB: 2000 × 65536 / 1048576 = 125 MiB.
  const double mib = static_cast<double>(kFiles) * kFileSize / (1024.0 * 1024.0);
  std::printf("| DownloadFiles | %.2f | %.0f | %.1f | %s |\n", oursSeconds, kFiles / oursSeconds, mib / oursSeconds,
              oursOk ? "yes" : "NO");
  std::printf("| lftp mirror | %.2f | %.0f | %.1f | %s |\n", lftpSeconds, kFiles / lftpSeconds, mib / lftpSeconds,
              lftpOk ? "yes" : "NO");
  // The ratio of seconds lftp/ours equals the ratio of files/s ours/lftp. For example, lftp taking
  // 4 s against ours taking 2 s prints 2.00.
  std::printf("ratio DownloadFiles / lftp (files/s): %.2f\n", lftpSeconds / oursSeconds);
  return oursOk && lftpOk ? 0 : 1;
}
