// Transfers through the GUI's own path: a real FTP session tab (no window shown), its transfer
// commands, the batch in its queue and the worker threads with their steps on the UI thread.
// Beside it, in the same run and against the same ProFTPD: qvt with the same number of
// connections and lftp mirror -P. Prints seconds per tool and the GUI path's ratio to qvt and to
// the best; then the time to queue a local tree of many small files and the longest stall of the
// UI thread while that batch is queued and drained (a 5 ms timer on the UI thread).
//
//   gui_transfer_bench [--files N] [--file-kib K] [--big-mib M] [--tree-files T] [--jobs 2,4]
//   defaults: 2,000 files of 64 KiB, 1 GiB, a tree of 20,000 files, 2 and 4 connections

#include "BenchFiles.h"
#include "ProftpdPeer.h"
#include "PeerProcess.h"
#include "PeerCredentials.h"
#include "common/UPanes.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UQueueModel.h"
#include "sessions/USessionHost.h"
#include "sessions/UTransferBatch.h"
#include "support/RecordingHost.h"
#include "workers/URegisterWorkers.h"
#include "workers/UWorkerBase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs a program to its end; false when it failed.
bool Run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}, double limitSeconds = 300) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A clean start: no signal mask or ignored signal of the UI process, no inherited sockets,
    // nothing to read on stdin.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < 32; ++sig) signal(sig, SIG_DFL);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // Every run has a deadline: a peer that stalls is reported, not waited for.
  const double deadline = Now() + limitSeconds;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "%s stalled for %.0f s: stopped\n", argv[0], limitSeconds);
      return false;
    }
    usleep(2000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return false;
  }
  return true;
}

// Files and bytes below a folder.
std::pair<long, long long> Count(const fs::path& root) {
  long files = 0;
  long long bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      ++files;
      bytes += static_cast<long long>(it->file_size());
    }
  return {files, bytes};
}

// Runs the UI until the tab's task has ended: no search, no worker, nothing waiting.
void WaitTask(TCliFrameFTPS& tab) {
  QElapsedTimer t;
  t.start();
  qint64 said = 0;
  for (;;) {
    if (t.elapsed() - said > 30000) {
      said = t.elapsed();
      std::fprintf(stderr, "still waiting: %d workers, %d running, %d queued, %d waiting\n", tab.Workers,
                   TWorkerBase::Running(), tab.MData->Count(), tab.MData->WaitingCount());
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto* batch = tab.findChild<TTransferBatch*>(QString(), Qt::FindDirectChildrenOnly);
    const bool searching = batch && batch->FileFinder->Busy();
    if (!searching && tab.Workers == 0 && TWorkerBase::Running() == 0 && tab.MData->WaitingCount() == 0) break;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString Quote(const std::string& p) { return "\"" + QString::fromStdString(p) + "\""; }

void Select(TCliFrameFTPS& tab, const QString& name) {
  for (int i = 0; i < tab.lbFiles->topLevelItemCount(); ++i)
    tab.lbFiles->topLevelItem(i)->setSelected(tab.lbFiles->topLevelItem(i)->text(0) == name);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int files = 2000, fileKiB = 64, bigMiB = 1024, treeFiles = 20000;
  std::vector<int> jobsList{2, 4};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--files") files = std::stoi(v);
    else if (a == "--file-kib") fileKiB = std::stoi(v);
    else if (a == "--big-mib") bigMiB = std::stoi(v);
    else if (a == "--tree-files") treeFiles = std::stoi(v);
    else if (a == "--jobs") {
      jobsList.clear();
      for (std::size_t p = 0; p < v.size();) {
        std::size_t q = v.find(',', p);
        jobsList.push_back(std::stoi(v.substr(p, q - p)));
        p = q == std::string::npos ? v.size() : q + 1;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  QApplication app(argc, argv);
  RegisterTransferWorkers();

  qvpeers::ProftpdFtpPeer peer;
  if (!peer.available() || !peer.start()) {
    std::fprintf(stderr, "ProFTPD: %s\n", peer.reason().c_str());
    return 1;
  }
  const qvpeers::TestAccount account = qvpeers::EnsureTestAccount();
  qvpeers::TempDir work("qv-gui-bench");
  const fs::path src = fs::path(work.path()) / "src";
  qvbench::WriteNumberedFiles((src / "files").string(), files, std::size_t(fileKiB) * 1024);
  {
    std::ofstream big(src / "big.bin", std::ios::binary);
    const std::string block = qvbench::Content(1 << 20, 7);
    for (int i = 0; i < bigMiB; ++i) big << block;
  }
  const fs::path root = peer.rootDir();
  auto remoteDir = [&](const std::string& name) {
    fs::create_directories(root / name);
    if (qvpeers::RunningAsRoot() && chown((root / name).c_str(), account.uid, account.gid) != 0) std::exit(1);
    return "/" + name;
  };
  const std::string qvt = QV_BENCH_QVT;
  const std::string url = "ftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port());
  const std::map<std::string, std::string> qvtEnv{
      {"QVT_PASSWORD", peer.password()}, {"HOME", work.path()}, {"XDG_DATA_HOME", work.path() + "/xdg"}};
  const std::string lftpOpen =
      "set cmd:fail-exit yes; set xfer:clobber on; set ftp:ssl-allow no; "
      "set ftp:ignore-pasv-address yes; set net:max-retries 1; open -u " +
      peer.user() + "," + peer.password() + " " + url + "; ";

  TQuietHost host;
  TCliFrameFTPS tab(&host);
  tab.InitQuick(0, QStringLiteral("127.0.0.1"), peer.port(), QString::fromStdString(peer.user()),
                QString::fromStdString(peer.password()));
  if (!tab.IsConnected()) {
    std::fprintf(stderr, "the tab did not connect\n");
    return 1;
  }
  tab.dontAsk = true;
  tab.feaOp = ftmOverwrite;

  struct TRow {
    std::string What;
    int Jobs;
    double Gui, Qvt, Lftp;
  };
  std::vector<TRow> rows;
  bool ok = true;
  int run = 0;
  for (int jobs : jobsList) {
    const std::string j = std::to_string(jobs);
    tab.ThreadPoolSize = jobs;
    const std::string k = std::to_string(++run);
    // Folder of small files, up and down.
    const std::string guiUp = remoteDir("gui-up-" + k), qvtUp = remoteDir("qvt-up-" + k),
                      lftpUp = remoteDir("lftp-up-" + k);
    tab.ChDir(QString::fromStdString(guiUp));
    double t = Now();
    tab.Upload(Quote((src / "files").string()));
    WaitTask(tab);
    const double guiFilesUp = Now() - t;
    t = Now();
    ok &= Run({qvt, "put", "-r", "-j", j, url + qvtUp, (src / "files").string(), "files"}, qvtEnv);
    const double qvtFilesUp = Now() - t;
    t = Now();
    const double lftpFilesUp =
        Run({"lftp", "-c",
             lftpOpen + "mirror -R -P " + j + " " + (src / "files").string() + " " + lftpUp + "/files; bye"},
            {}, 60)
            ? Now() - t
            : NAN;
    for (const std::string& d : {guiUp, qvtUp})
      if (Count(root / d.substr(1)) != Count(src / "files")) {
        std::fprintf(stderr, "upload into %s incomplete\n", d.c_str());
        ok = false;
      }
    rows.push_back({std::to_string(files) + " x " + std::to_string(fileKiB) + " KiB up", jobs, guiFilesUp, qvtFilesUp,
                    lftpFilesUp});

    const fs::path out = fs::path(work.path()) / ("out-" + k);
    fs::create_directories(out);
    tab.RefreshCurDir();
    Select(tab, QStringLiteral("files"));
    t = Now();
    tab.Download(QString::fromStdString((out / "gui").string()));
    WaitTask(tab);
    const double guiFilesDown = Now() - t;
    t = Now();
    ok &= Run({qvt, "get", "-r", "-j", j, url + guiUp, "files", (out / "qvt").string()}, qvtEnv);
    const double qvtFilesDown = Now() - t;
    t = Now();
    const double lftpFilesDown =
        Run({"lftp", "-c", lftpOpen + "mirror -P " + j + " " + guiUp + "/files " + (out / "lftp").string() + "; bye"},
            {}, 60)
            ? Now() - t
            : NAN;
    for (const char* d : {"gui", "qvt"})
      if (Count(out / d) != Count(src / "files")) {
        std::fprintf(stderr, "download into %s incomplete\n", d);
        ok = false;
      }
    rows.push_back({std::to_string(files) + " x " + std::to_string(fileKiB) + " KiB down", jobs, guiFilesDown,
                    qvtFilesDown, lftpFilesDown});
    fs::remove_all(out);

    // One big file, up and down (one file keeps one connection busy whatever the pool size).
    tab.ChDir(QString::fromStdString(guiUp));
    t = Now();
    tab.Upload(Quote((src / "big.bin").string()));
    WaitTask(tab);
    const double guiBigUp = Now() - t;
    t = Now();
    ok &= Run({qvt, "put", "-j", j, url + qvtUp, (src / "big.bin").string(), "big.bin"}, qvtEnv);
    const double qvtBigUp = Now() - t;
    t = Now();
    const double lftpBigUp =
        Run({"lftp", "-c", lftpOpen + "put " + (src / "big.bin").string() + " -o " + lftpUp + "/big.bin; bye"}, {}, 60)
            ? Now() - t
            : NAN;
    rows.push_back({std::to_string(bigMiB) + " MiB up", jobs, guiBigUp, qvtBigUp, lftpBigUp});

    fs::create_directories(out);
    tab.RefreshCurDir();
    Select(tab, QStringLiteral("big.bin"));
    t = Now();
    tab.Download(QString::fromStdString(out.string()));
    WaitTask(tab);
    const double guiBigDown = Now() - t;
    t = Now();
    ok &= Run({qvt, "get", "-j", j, url + guiUp, "big.bin", (out / "qvt.bin").string()}, qvtEnv);
    const double qvtBigDown = Now() - t;
    t = Now();
    const double lftpBigDown =
        Run({"lftp", "-c", lftpOpen + "get " + guiUp + "/big.bin -o " + (out / "lftp.bin").string() + "; bye"}, {}, 60)
            ? Now() - t
            : NAN;
    for (const char* f : {"big.bin", "qvt.bin"})
      if (!fs::exists(out / f) || fs::file_size(out / f) != fs::file_size(src / "big.bin")) {
        std::fprintf(stderr, "download %s incomplete\n", f);
        ok = false;
      }
    rows.push_back({std::to_string(bigMiB) + " MiB down", jobs, guiBigDown, qvtBigDown, lftpBigDown});
    fs::remove_all(out);
  }

  std::printf("\nGUI path (tab, batch, workers) beside qvt and lftp, ProFTPD on loopback, seconds\n");
  std::printf("%-24s %5s %9s %9s %9s %9s %9s\n", "transfer", "conns", "GUI", "qvt", "lftp", "GUI/qvt", "GUI/best");
  for (const TRow& r : rows)
    std::printf("%-24s %5d %9.2f %9.2f %9.2f %9.2f %9.2f\n", r.What.c_str(), r.Jobs, r.Gui, r.Qvt, r.Lftp,
                r.Gui / r.Qvt, r.Gui / (std::isnan(r.Lftp) ? r.Qvt : std::min(r.Qvt, r.Lftp)));
  std::printf("(lftp nan: it did not finish within 60 s against this server)\n");

  // A tree of many small files: the time until all are queued, and the UI thread's longest stall
  // while the batch is queued and drained.
  const fs::path tree = src / "tree";
  for (int i = 0; i < treeFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03d/f%05d.txt", i % 100, i);
    fs::create_directories((tree / name).parent_path());
    std::ofstream(tree / name) << i;
  }
  tab.ThreadPoolSize = 2;
  tab.ChDir(QString::fromStdString(remoteDir("tree-up")));
  QElapsedTimer gap;
  qint64 longest = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
  gap.start();
  ticker.start(5);
  const double t0 = Now();
  tab.Upload(Quote(tree.string()));
  auto* batch = tab.findChild<TTransferBatch*>(QString(), Qt::FindDirectChildrenOnly);
  while (batch && batch->FileFinder->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double queued = Now() - t0;
  const qint64 queueStall = longest;
  WaitTask(tab);
  const double drained = Now() - t0;
  ticker.stop();
  if (Count(root / "tree-up" / "tree").first != treeFiles) {
    std::fprintf(stderr, "tree upload incomplete\n");
    ok = false;
  }
  std::printf("\n%d files in 100 folders: queued in %.2f s, queued and uploaded in %.2f s (2 workers)\n", treeFiles,
              queued, drained);
  std::printf("longest UI stall: %lld ms while queueing, %lld ms in all (timer interval 5 ms)\n",
              static_cast<long long>(queueStall), static_cast<long long>(longest));
  return ok ? 0 : 1;
}
