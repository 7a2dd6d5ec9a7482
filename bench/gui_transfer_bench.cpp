// Transfers through the GUI's own path: real FTP and SFTP session tabs (no window shown), their
// transfer commands, the batch in the connection's queue and the worker threads. Beside it, in the
// same run and against the same servers (ProFTPD; OpenSSH's sshd): qvt with the same number of
// connections, and lftp mirror -P for FTP. Prints seconds per tool and the GUI path's ratio to qvt
// and to the best; then the time to queue a local tree of many small files and the longest stall
// of the UI thread while that batch is queued and drained (a 5 ms timer on the UI thread); then
// the queue's own cost per item, by tenth, for a queue of many items drained by four threads.
//
//   gui_transfer_bench [--files N] [--file-kib K] [--big-mib M] [--tree-files T] [--queue-items Q]
//                      [--jobs 2,4]
//   defaults: 2,000 files of 64 KiB, 1 GiB, a tree of 20,000 files, 100,000 queue items, 2 and 4
//   connections

#include "BenchFiles.h"
#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "PeerProcess.h"
#include "PeerCredentials.h"
#include "common/UFuncs.h"
#include "common/UPanes.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UQueueModel.h"
#include "sessions/USessionHost.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UTransferManager.h"
#include "sessions/UValidateKey.h"
#include "support/RecordingHost.h"
#include "workers/URegisterWorkers.h"
#include "workers/UWorkerBase.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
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
#include <thread>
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
void WaitTask(TCliFrame& tab) {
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
    const bool searching = batch && batch->Searching();
    if (!searching && tab.Workers == 0 && TWorkerBase::Running() == 0 && tab.MData->WaitingCount() == 0) break;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString Quote(const std::string& p) { return "\"" + QString::fromStdString(p) + "\""; }

void Select(TCliFrame& tab, const QString& name) {
  for (int i = 0; i < tab.lbFiles->topLevelItemCount(); ++i)
    tab.lbFiles->topLevelItem(i)->setSelected(tab.lbFiles->topLevelItem(i)->text(0) == name);
}

// One server and the tab connected to it, with what qvt and lftp need to reach the same server.
struct TTarget {
  std::string Name;                   // "FTP" or "SFTP"
  TCliFrame* Tab = nullptr;           // connected, asking nothing before transfers
  std::string Url;                    // qvt's URL of the server, without a path
  std::vector<std::string> QvtFlags;  // after qvt's command word
  std::map<std::string, std::string> QvtEnv;
  std::string LftpOpen;  // lftp's opening commands; empty: no lftp run
  fs::path Root;         // the served folder on disk
  std::string Base;      // how the client names Root ("" for FTP's "/", the path for SFTP)
  qvpeers::TestAccount Account;
};

// A served folder for one run, given to the server's account; the path as the client names it.
std::string RemoteDir(const TTarget& target, const std::string& name) {
  fs::create_directories(target.Root / name);
  if (qvpeers::RunningAsRoot() && chown((target.Root / name).c_str(), target.Account.uid, target.Account.gid) != 0)
    std::exit(1);
  return target.Base + "/" + name;
}

struct TRow {
  std::string What;
  int Jobs;
  double Gui, Qvt, Lftp;
};

// The four transfers (a folder of small files and one big file, up and down) through the tab,
// qvt and lftp with the same number of connections.
bool RunRows(TTarget& target, const fs::path& src, const fs::path& work, int jobs, const std::string& k, int files,
             int fileKiB, int bigMiB, std::vector<TRow>& rows) {
  bool ok = true;
  TCliFrame& tab = *target.Tab;
  const std::string j = std::to_string(jobs);
  const std::string qvt = QV_BENCH_QVT;
  auto qvtRun = [&](std::vector<std::string> args) {
    std::vector<std::string> all{qvt, args[0]};
    all.insert(all.end(), target.QvtFlags.begin(), target.QvtFlags.end());
    all.insert(all.end(), args.begin() + 1, args.end());
    return Run(all, target.QvtEnv);
  };
  auto lftpRun = [&](const std::string& commands) {
    const double none = std::nan("");
    if (target.LftpOpen.empty()) return none;
    const double t = Now();
    return Run({"lftp", "-c", target.LftpOpen + commands + "; bye"}, {}, 60) ? Now() - t : none;
  };
  tab.ThreadPoolSize = jobs;
  const std::string guiUp = RemoteDir(target, "gui-up-" + k), qvtUp = RemoteDir(target, "qvt-up-" + k),
                    lftpUp = RemoteDir(target, "lftp-up-" + k);
  auto onDisk = [&](const std::string& remote) { return target.Root / remote.substr(target.Base.size() + 1); };
  const std::string small = std::to_string(files) + " x " + std::to_string(fileKiB) + " KiB";

  // Folder of small files, up and down.
  tab.ChDir(QString::fromStdString(guiUp));
  double t = Now();
  tab.Upload(Quote((src / "files").string()));
  WaitTask(tab);
  const double guiFilesUp = Now() - t;
  t = Now();
  ok &= qvtRun({"put", "-r", "-j", j, target.Url + qvtUp, (src / "files").string(), "files"});
  const double qvtFilesUp = Now() - t;
  const double lftpFilesUp = lftpRun("mirror -R -P " + j + " " + (src / "files").string() + " " + lftpUp + "/files");
  for (const std::string& d : {guiUp, qvtUp})
    if (Count(onDisk(d)) != Count(src / "files")) {
      std::fprintf(stderr, "%s upload into %s incomplete\n", target.Name.c_str(), d.c_str());
      ok = false;
    }
  rows.push_back({target.Name + " " + small + " up", jobs, guiFilesUp, qvtFilesUp, lftpFilesUp});

  const fs::path out = work / ("out-" + target.Name + k);
  fs::create_directories(out);
  tab.RefreshCurDir();
  Select(tab, QStringLiteral("files"));
  t = Now();
  tab.Download(QString::fromStdString((out / "gui").string()));
  WaitTask(tab);
  const double guiFilesDown = Now() - t;
  t = Now();
  ok &= qvtRun({"get", "-r", "-j", j, target.Url + guiUp, "files", (out / "qvt").string()});
  const double qvtFilesDown = Now() - t;
  const double lftpFilesDown = lftpRun("mirror -P " + j + " " + guiUp + "/files " + (out / "lftp").string());
  for (const char* d : {"gui", "qvt"})
    if (Count(out / d) != Count(src / "files")) {
      std::fprintf(stderr, "%s download into %s incomplete\n", target.Name.c_str(), d);
      ok = false;
    }
  rows.push_back({target.Name + " " + small + " down", jobs, guiFilesDown, qvtFilesDown, lftpFilesDown});
  fs::remove_all(out);

  // One big file, up and down (one file keeps one connection busy whatever the pool size).
  tab.ChDir(QString::fromStdString(guiUp));
  t = Now();
  tab.Upload(Quote((src / "big.bin").string()));
  WaitTask(tab);
  const double guiBigUp = Now() - t;
  t = Now();
  ok &= qvtRun({"put", "-j", j, target.Url + qvtUp, (src / "big.bin").string(), "big.bin"});
  const double qvtBigUp = Now() - t;
  const double lftpBigUp = lftpRun("put " + (src / "big.bin").string() + " -o " + lftpUp + "/big.bin");
  rows.push_back({target.Name + " " + std::to_string(bigMiB) + " MiB up", jobs, guiBigUp, qvtBigUp, lftpBigUp});

  fs::create_directories(out);
  tab.RefreshCurDir();
  Select(tab, QStringLiteral("big.bin"));
  t = Now();
  tab.Download(QString::fromStdString(out.string()));
  WaitTask(tab);
  const double guiBigDown = Now() - t;
  t = Now();
  ok &= qvtRun({"get", "-j", j, target.Url + guiUp, "big.bin", (out / "qvt.bin").string()});
  const double qvtBigDown = Now() - t;
  const double lftpBigDown = lftpRun("get " + guiUp + "/big.bin -o " + (out / "lftp.bin").string());
  for (const char* f : {"big.bin", "qvt.bin"})
    if (!fs::exists(out / f) || fs::file_size(out / f) != fs::file_size(src / "big.bin")) {
      std::fprintf(stderr, "%s download %s incomplete\n", target.Name.c_str(), f);
      ok = false;
    }
  rows.push_back({target.Name + " " + std::to_string(bigMiB) + " MiB down", jobs, guiBigDown, qvtBigDown, lftpBigDown});
  fs::remove_all(out);
  return ok;
}

// The queue's own cost, without a network: n items queued in bulk into a tab (as a folder search
// queues them, the grid showing them), then drained by four threads taking, reporting and finishing
// items as workers do while the UI thread keeps the grid up to date. Prints the cost per item for
// each tenth of the queue (flat when taking the last item costs what taking the first did) and
// the UI thread's longest stall.
void QueueCost(TCliFrame& tab, int n) {
  constexpr int kSlices = 10;
  const int slice = std::max(1, n / kSlices);
  std::vector<double> addNs, drainNs;
  QElapsedTimer gap;
  qint64 longest = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
  gap.start();
  ticker.start(5);

  const QByteArray queue = NewQueueId();
  tab.BeginQueueUpdate();
  for (int s = 0; s < kSlices; ++s) {
    const double t = Now();
    for (int i = s * slice; i < (s + 1) * slice; ++i)
      tab.AddToQueueNP(queue, QStringLiteral("/local/d%1/f%2.bin").arg(i % 100).arg(i), QStringLiteral("/remote"), 1,
                       0);
    addNs.push_back((Now() - t) * 1e9 / slice);
    QCoreApplication::processEvents();
  }
  tab.PostQueue();
  tab.EndQueueUpdate();
  const qint64 queueStall = longest;

  // Timestamps of every slice-th finished item, written by whichever thread finished it.
  std::vector<std::atomic<double>> marks(kSlices + 1);
  marks[0] = Now();
  std::atomic<int> finished{0};
  TTransferQueue& q = tab.Transfers->Queue();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      TTransferItem item;
      while (q.TakeNext(item)) {
        q.SetProgress(item.ItemGUID, 50);
        q.Remove(item.ItemGUID);
        const int done = ++finished;
        if (done % slice == 0 && done / slice <= kSlices) marks[std::size_t(done / slice)] = Now();
      }
    });
  while (finished.load() < slice * kSlices) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (auto& w : workers) w.join();
  tab.MData->Settle();
  QCoreApplication::processEvents();
  ticker.stop();
  for (int s = 0; s < kSlices; ++s)
    drainNs.push_back((marks[std::size_t(s + 1)] - marks[std::size_t(s)]) * 1e9 / slice);

  std::printf("\n%d items queued in bulk and drained by 4 threads (no network): cost per item by tenth, ns\n", n);
  std::printf("%-8s", "tenth");
  for (int s = 1; s <= kSlices; ++s) std::printf(" %7d", s);
  std::printf(" %9s\n", "last/1st");
  std::printf("%-8s", "queue");
  for (double v : addNs) std::printf(" %7.0f", v);
  std::printf(" %9.2f\n", addNs.back() / addNs.front());
  std::printf("%-8s", "drain");
  for (double v : drainNs) std::printf(" %7.0f", v);
  std::printf(" %9.2f\n", drainNs.back() / drainNs.front());
  std::printf("longest UI stall: %lld ms while queueing, %lld ms in all (timer interval 5 ms)\n",
              static_cast<long long>(queueStall), static_cast<long long>(longest));
}

// Accepts the SFTP tab's server key question as a user trusting the key for this tab only.
void AcceptKeysFor(QObject* owner) {
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [] {
    if (auto* dlg = qobject_cast<TKeyDlg*>(QApplication::activeModalWidget())) {
      dlg->cbSave->setChecked(false);
      dlg->btnAccept->click();
    }
  });
  timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int files = 2000, fileKiB = 64, bigMiB = 1024, treeFiles = 20000, queueItems = 100000;
  std::vector<int> jobsList{2, 4};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--files") files = std::stoi(v);
    else if (a == "--file-kib") fileKiB = std::stoi(v);
    else if (a == "--big-mib") bigMiB = std::stoi(v);
    else if (a == "--tree-files") treeFiles = std::stoi(v);
    else if (a == "--queue-items") queueItems = std::stoi(v);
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
  std::vector<TTarget> targets;
  TQuietHost host;
  AcceptKeysFor(&app);

  // FTP: ProFTPD.
  TCliFrameFTPS ftpTab(&host);
  {
    TTarget ftp;
    ftp.Name = "FTP";
    ftp.Account = account;
    ftp.Root = peer.rootDir();
    ftp.Url = "ftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port());
    ftp.QvtEnv = {{"QVT_PASSWORD", peer.password()}, {"HOME", work.path()}, {"XDG_DATA_HOME", work.path() + "/xdg"}};
    ftp.LftpOpen =
        "set cmd:fail-exit yes; set xfer:clobber on; set ftp:ssl-allow no; "
        "set ftp:ignore-pasv-address yes; set net:max-retries 1; open -u " +
        peer.user() + "," + peer.password() + " " + ftp.Url + "; ";
    ftpTab.InitQuick(0, QStringLiteral("127.0.0.1"), peer.port(), QString::fromStdString(peer.user()),
                     QString::fromStdString(peer.password()));
    if (!ftpTab.IsConnected()) {
      std::fprintf(stderr, "the FTP tab did not connect\n");
      return 1;
    }
    ftp.Tab = &ftpTab;
    targets.push_back(ftp);
  }

  // SFTP: OpenSSH's sshd and sftp-server, password login.
  qvpeers::SshdPeer sshd;
  TCliFrameSFTP sftpTab(&host);
  if (!sshd.available() || !sshd.start() || !sshd.passwordAvailable()) {
    std::fprintf(stderr, "sshd: %s %s (SFTP rows left out)\n", sshd.reason().c_str(), sshd.passwordNote().c_str());
  } else {
    TTarget sftp;
    sftp.Name = "SFTP";
    sftp.Account = account;
    sftp.Root = sshd.rootDir();
    sftp.Base = fs::canonical(sftp.Root).string();
    sftp.Url = "sftp://" + sshd.user() + "@127.0.0.1:" + std::to_string(sshd.port());
    sftp.QvtFlags = {"--accept-new"};
    sftp.QvtEnv = {{"QVT_PASSWORD", sshd.password()}, {"HOME", work.path()}, {"XDG_DATA_HOME", work.path() + "/xdg"}};
    sftpTab.KeysFolder = QString::fromStdString(work.path() + "/keys");
    fs::create_directories(work.path() + "/keys");
    TServerProfile p;
    p.SetProtocol(3);
    p.SetServerAddr(QStringLiteral("127.0.0.1"));
    p.SetServerPort(sshd.port());
    p.SetUsername(QString::fromStdString(sshd.user()));
    p.WritePassword(QString::fromStdString(sshd.password()));
    p.SetRoot(QString::fromStdString(sftp.Base));
    p.SetThreads(2);
    sftpTab.InitByProfile(p);
    QElapsedTimer t;
    t.start();
    // Connected once the tab shows the profile's folder.
    auto shown = [&] { return sftpTab.FCurDir == QString::fromStdString(sftp.Base); };
    while (!shown() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!shown()) {
      std::fprintf(stderr, "the SFTP tab did not connect:\n%s\n", qPrintable(sftpTab.LogText()));
      return 1;
    }
    sftp.Tab = &sftpTab;
    targets.push_back(sftp);
  }
  for (TTarget& target : targets) {
    target.Tab->dontAsk = true;
    target.Tab->feaOp = ftmOverwrite;
  }

  std::vector<TRow> rows;
  bool ok = true;
  int run = 0;
  for (int jobs : jobsList)
    for (TTarget& target : targets)
      ok &= RunRows(target, src, fs::path(work.path()), jobs, std::to_string(++run), files, fileKiB, bigMiB, rows);

  std::printf("\nGUI path (tab, batch, workers) beside qvt and lftp, servers on loopback, seconds\n");
  std::printf("%-30s %5s %9s %9s %9s %9s %9s\n", "transfer", "conns", "GUI", "qvt", "lftp", "GUI/qvt", "GUI/best");
  for (const TRow& r : rows)
    std::printf("%-30s %5d %9.2f %9.2f %9.2f %9.2f %9.2f\n", r.What.c_str(), r.Jobs, r.Gui, r.Qvt, r.Lftp,
                r.Gui / r.Qvt, r.Gui / (std::isnan(r.Lftp) ? r.Qvt : std::min(r.Qvt, r.Lftp)));
  std::printf("(lftp nan: not run for SFTP, or it did not finish within 60 s)\n");

  // A tree of many small files: the time until all are queued, and the UI thread's longest stall
  // while the batch is queued and drained.
  const fs::path tree = src / "tree";
  for (int i = 0; i < treeFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03d/f%05d.txt", i % 100, i);
    fs::create_directories((tree / name).parent_path());
    std::ofstream(tree / name) << i;
  }
  TCliFrame& tab = ftpTab;
  tab.ThreadPoolSize = 2;
  tab.ChDir(QString::fromStdString(RemoteDir(targets.front(), "tree-up")));
  QElapsedTimer gap;
  qint64 longest = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
  gap.start();
  ticker.start(5);
  const double t0 = Now();
  tab.Upload(Quote(tree.string()));
  auto* batch = tab.findChild<TTransferBatch*>(QString(), Qt::FindDirectChildrenOnly);
  while (batch && batch->Searching()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double queued = Now() - t0;
  const qint64 queueStall = longest;
  WaitTask(tab);
  const double drained = Now() - t0;
  ticker.stop();
  if (Count(targets.front().Root / "tree-up" / "tree").first != treeFiles) {
    std::fprintf(stderr, "tree upload incomplete\n");
    ok = false;
  }
  std::printf("\n%d files in 100 folders: queued in %.2f s, queued and uploaded in %.2f s (2 workers)\n", treeFiles,
              queued, drained);
  std::printf("longest UI stall: %lld ms while queueing, %lld ms in all (timer interval 5 ms)\n",
              static_cast<long long>(queueStall), static_cast<long long>(longest));

  QueueCost(tab, queueItems);
  return ok ? 0 : 1;
}
