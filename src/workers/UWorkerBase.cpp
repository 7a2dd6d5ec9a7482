#include "workers/UWorkerBase.h"

#include "base/CvError.h"
#include "sessions/UQueueModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

constexpr std::uint32_t kReportIntervalMs = 160;  // at most one progress report per worker per interval

// Live worker objects (constructed, not yet destroyed) and whether the program is ending.
struct TRegistry {
  std::mutex Lock;
  std::set<TWorkerBase*> Live;
};
TRegistry& Registry() {
  static TRegistry r;
  return r;
}
std::atomic<bool> gShutdown{false};
std::atomic<int> gRunning{0};

std::uint32_t TickMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One step posted to the UI thread. The worker waits until the step has run, or until the posted
// call is dropped without running (the application object went away): the last copy of the
// posted functor releases the worker either way. When the program ends, a worker stops waiting
// for a step that has not begun and marks it abandoned, so it can never run afterwards.
struct TCall {
  std::mutex Lock;
  std::condition_variable Done;
  // The step, handed over under Lock. The lock, not Qt's event queue (whose own locks the thread
  // sanitizer cannot see), orders what the worker wrote before the step and what the step wrote
  // before the worker reads it again.
  const std::function<void()>* Step = nullptr;
  bool Running = false;    // the UI thread has begun the step
  bool Finished = false;   // ran, or dropped
  bool Abandoned = false;  // the worker gave up waiting; the step must not run
};
struct TCallRelease {
  std::shared_ptr<TCall> Call;
  TCallRelease() = default;
  TCallRelease(const TCallRelease&) = delete;
  TCallRelease& operator=(const TCallRelease&) = delete;
  ~TCallRelease() {
    if (!Call) return;
    std::lock_guard<std::mutex> g(Call->Lock);
    Call->Finished = true;
    Call->Done.notify_all();
  }
};

}  // namespace

TWorkerBase::TWorkerBase(TCliFrame* father, const char* threadName) : FFather(father), FThreadName(threadName) {
  // QThread names the system thread after the object when it starts.
  setObjectName(QString::fromLatin1(threadName));
  std::lock_guard<std::mutex> g(Registry().Lock);
  Registry().Live.insert(this);
}

TWorkerBase::~TWorkerBase() {
  std::lock_guard<std::mutex> g(Registry().Lock);
  Registry().Live.erase(this);
}

void TWorkerBase::Launch() {
  InstallShutdown();
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  ++gRunning;
  start();
}

int TWorkerBase::Running() { return gRunning.load(); }

void TWorkerBase::ShutdownAll(int waitMs) {
  gShutdown = true;
  std::vector<TWorkerBase*> live;
  {
    std::lock_guard<std::mutex> g(Registry().Lock);
    live.assign(Registry().Live.begin(), Registry().Live.end());
  }
  for (TWorkerBase* w : live) w->FCancel = true;
  QDeadlineTimer deadline(waitMs);
  for (TWorkerBase* w : live) {
    // A worker that ended is freed here: the event loop that would run its deferred deletion
    // has already stopped. One still blocked in a network wait is left to the process's end.
    if (w->wait(deadline)) delete w;
  }
}

void TWorkerBase::InstallShutdown() {
  static bool installed = false;
  QCoreApplication* app = QCoreApplication::instance();
  if (installed || !app) return;
  installed = true;
  // Closing the program during transfers ends them (the user was asked first): cancel, wait a
  // little for the workers to leave their transfers, free them. No tab is touched after this.
  QObject::connect(app, &QCoreApplication::aboutToQuit, [] { ShutdownAll(5000); });
}

bool TWorkerBase::WaitAllIdle(int waitMs) {
  QElapsedTimer t;
  t.start();
  while (gRunning.load() > 0 && t.elapsed() < waitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return gRunning.load() == 0;
}

bool TWorkerBase::Synchronize(const std::function<void()>& step) {
  QCoreApplication* app = QCoreApplication::instance();
  if (gShutdown || !app) return false;
  auto call = std::make_shared<TCall>();
  auto release = std::make_shared<TCallRelease>();
  release->Call = call;
  {
    // Last before the post: everything this thread wrote up to here is ordered before the step.
    std::lock_guard<std::mutex> g(call->Lock);
    call->Step = &step;
  }
  bool posted = QMetaObject::invokeMethod(
      app,
      [call, release] {
        const std::function<void()>* s = nullptr;
        {
          std::lock_guard<std::mutex> g(call->Lock);
          if (call->Abandoned) return;
          call->Running = true;
          s = call->Step;
        }
        try {
          (*s)();
        } catch (...) {
          // A step never lets an error cross back into the worker; the steps log their own.
        }
        std::lock_guard<std::mutex> g(call->Lock);
        call->Finished = true;
        call->Done.notify_all();
      },
      Qt::QueuedConnection);
  release.reset();  // from here only the posted functor holds it
  if (!posted) return false;
  std::unique_lock<std::mutex> g(call->Lock);
  while (!call->Finished) {
    call->Done.wait_for(g, std::chrono::milliseconds(50));
    if (!call->Finished && gShutdown && !call->Running) {
      call->Abandoned = true;
      return false;
    }
  }
  return call->Running;
}

TCliFrame* TWorkerBase::Tab() {
  TCliFrame* t = FFather.data();
  if (!t) {
    FTabClosed = true;
    FCancel = true;
  }
  return t;
}

// ---- worker thread ----

void TWorkerBase::run() {
  FTransferredFiles = FTFUp = FTFDown = FFailed = 0;
  bool pendingDone = false;  // the last item's result waits for its item-done step
  if (Synchronize([this] { StartStep(); }) && !FTabClosed && !FCancel) {
    try {
      OpenConnection();
    } catch (const std::exception& e) {
      FConnectError = ErrorWords(e, true);
      if (FConnectError.isEmpty()) FConnectError = QStringLiteral("connection failed");
    }
    FLastTickCount = TickMs();
    while (FConnectError.isEmpty() && !FCancel) {
      // The previous item's done step and the next take run in one trip to the UI thread.
      const bool ran = Synchronize([this, pendingDone] {
        if (pendingDone) ItemDoneStep();
        if (!FCancel) TakeItem();
        else FHaveItem = false;
      });
      pendingDone = false;
      if (!ran || FTabClosed || !FHaveItem || FCancel) break;

      FPerc = 0;
      FResult = {};
      FResultCancelled = false;
      try {
        FResult = FOp == 1 ? UploadItem(FLFile, FRFile) : DownloadItem(FRFile, FLFile);
      } catch (const ECvOperationCancelledError&) {
        FResultCancelled = true;
      } catch (const ECorvaneError& e) {
        FResult = {e.ErrorCode != 0 ? e.ErrorCode : -1, ErrorWords(e, false).toStdString()};
      } catch (const std::exception& e) {
        FResult = {-1, ErrorWords(e, false).toStdString()};
      }
      if (FCancel) FResultCancelled = true;
      pendingDone = true;

      // After a failed item the connection starts afresh: the failure may have cost the
      // connection or left it out of step with the server (a late reply of the refused
      // command). If no new connection can be had, the worker ends and its share of the queue
      // goes to the others.
      if (!FResultCancelled && FResult.ErrorCode != 0 && FResult.ErrorCode != kSkippedByModeCode) {
        try {
          Disconnect();
          OpenConnection();
        } catch (const std::exception& e) {
          FConnectError = ErrorWords(e, true);
          if (FConnectError.isEmpty()) FConnectError = QStringLiteral("connection lost");
        }
      }
    }
    if (pendingDone && !FTabClosed) Synchronize([this] { ItemDoneStep(); });
  }
  Disconnect();
  if (!FTabClosed) Synchronize([this] { FinishStep(); });
  --gRunning;
}

QString TWorkerBase::ErrorWords(const std::exception& e, bool) { return QString::fromStdString(e.what()); }

QString TWorkerBase::JoinRemote(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

void TWorkerBase::OpenConnection() {
  FEnsuredFolders.clear();
  Connect();
}

// One file per call with the single-file form: the file's own name never becomes a mask, and no
// folder is listed per file. A tree's subfolders are created on the way.
TWorkerItemResult TWorkerBase::UploadItem(const QString& localFile, const QString& remoteFolder) {
  if (remoteFolder != QLatin1String("/") && !FEnsuredFolders.contains(remoteFolder)) {
    EnsureRemoteFolder(remoteFolder);
    FEnsuredFolders.insert(remoteFolder);
  }
  if (localFile.endsWith(QLatin1Char('/'))) return {};  // an empty local folder: its remote mirror only
  return TransferUpload(localFile, JoinRemote(remoteFolder, QFileInfo(localFile).fileName()));
}

TWorkerItemResult TWorkerBase::DownloadItem(const QString& remoteFile, const QString& localFolder) {
  // Missing local folders are created with their parents; "/" itself is left alone.
  if (localFolder.size() > 1 && !QDir().mkpath(localFolder))
    return {-1, QStringLiteral("Cannot create the local folder %1").arg(localFolder).toStdString()};
  if (remoteFile.endsWith(QLatin1Char('/'))) return {};  // an empty remote folder: its local mirror only
  return TransferDownload(remoteFile, localFolder);
}

bool TWorkerBase::ProgressEvent(std::int64_t total, std::int64_t current) {
  if (FCancel) return true;
  FPerc = total != 0 ? static_cast<double>(current) * 100.0 / static_cast<double>(total) : 100.0;
  // A counter below the kept value belongs to a new connection or transfer: count from zero.
  const std::int64_t sent = BytesSentCounter();
  if (sent < FLastTotalBytesSent) FLastTotalBytesSent = 0;
  FToSendUp += sent - FLastTotalBytesSent;
  FLastTotalBytesSent = sent;
  const std::int64_t received = BytesReceivedCounter();
  if (received < FLastTotalBytesReceived) FLastTotalBytesReceived = 0;
  FToSendDown += received - FLastTotalBytesReceived;
  FLastTotalBytesReceived = received;

  const std::uint32_t now = TickMs();
  if (static_cast<std::uint32_t>(now - FLastTickCount) <= kReportIntervalMs) return false;
  FLastTickCount = now;
  // The abort check travels with the report: a cancel takes effect within one interval.
  if (!Synchronize([this] { ReportStep(); })) FCancel = true;
  return FCancel.load();
}

// ---- steps on the UI thread ----

void TWorkerBase::StartStep() {
  TCliFrame* tab = Tab();
  if (!tab) return;
  tab->StartST();
  CopySettings(*tab);
}

bool TWorkerBase::TakeItem() {
  FHaveItem = false;
  FJobID.clear();
  FLFile.clear();
  FRFile.clear();
  TCliFrame* tab = Tab();
  if (!tab || !tab->MData) return false;
  TQueueItem item;
  if (!tab->MData->TakeFirstWaiting(item)) return false;
  FJobID = item.ItemGUID;
  FLFile = item.Local;
  FRFile = item.Remote;
  FOp = item.Operation;
  FHaveItem = !FLFile.isEmpty() && !FRFile.isEmpty();
  if (!FHaveItem) tab->MData->MarkFailed(FJobID, QStringLiteral("The queue item names no file."));
  return FHaveItem;
}

void TWorkerBase::ReportStep() {
  TCliFrame* tab = Tab();
  if (!tab) return;
  if (tab->Aborted) {
    FCancel = true;
    return;
  }
  if (tab->MData) tab->MData->SetProgress(FJobID, FPerc);
  tab->UpLastSecond += FToSendUp;
  tab->DownLastSecond += FToSendDown;
  FToSendUp = FToSendDown = 0;
}

void TWorkerBase::ItemDoneStep() {
  TCliFrame* tab = Tab();
  if (!tab) return;
  tab->UpLastSecond += FToSendUp;
  tab->DownLastSecond += FToSendDown;
  FToSendUp = FToSendDown = 0;
  if (tab->Aborted) FCancel = true;
  TQueueModel* q = tab->MData;
  const bool stillQueued = q && q->Find(FJobID);
  if (FResultCancelled) {
    // Cancelled in mid-transfer: an item that is still queued (the tab was not emptied) waits
    // for the next worker instead of staying taken.
    if (stillQueued) q->PutBack(FJobID);
    return;
  }
  const bool upload = FOp == 1;
  const bool folderOnly = upload ? FLFile.endsWith(QLatin1Char('/')) : FRFile.endsWith(QLatin1Char('/'));
  if (FResult.ErrorCode == 0 || FResult.ErrorCode == kSkippedByModeCode) {
    if (stillQueued) q->Remove(FJobID);
    if (!folderOnly) {
      ++FTransferredFiles;
      ++(upload ? FTFUp : FTFDown);
    }
    return;
  }
  ++FFailed;
  QString message = QString::fromStdString(FResult.Comment).trimmed();
  if (message.isEmpty()) message = QStringLiteral("error %1").arg(FResult.ErrorCode);
  if (stillQueued) q->MarkFailed(FJobID, message);
  const QString line = upload ? QStringLiteral("Upload of %1 to %2 failed: %3").arg(FLFile, FRFile, message)
                              : QStringLiteral("Download of %1 to %2 failed: %3").arg(FRFile, FLFile, message);
  tab->RawLog(line, QColor(0x80, 0, 0));
}

void TWorkerBase::FinishStep() {
  TCliFrame* tab = Tab();
  if (!tab) return;
  if (!FConnectError.isEmpty() && !FCancel) {
    tab->RawLog(QStringLiteral("Transfer connection failed: %1").arg(FConnectError), QColor(0x80, 0, 0));
    // The last worker of the task leaves no item waiting for ever: what nobody can take now is
    // marked failed with the reason (the user sees it and can queue it again).
    if (tab->Workers <= 1 && tab->MData) {
      TQueueItem item;
      while (tab->MData->TakeFirstWaiting(item)) {
        tab->MData->MarkFailed(
            item.ItemGUID, QStringLiteral("Not transferred: the transfer connection failed: %1").arg(FConnectError));
        ++FFailed;
      }
    }
  }
  tab->UpLastSecond += FToSendUp;
  tab->DownLastSecond += FToSendDown;
  FToSendUp = FToSendDown = 0;
  tab->WorkerFinished(FTransferredFiles, FTFUp, FTFDown, FFailed);
  // A worker stopped by an abort may end after the next batch was queued (the abort had left
  // no room for new workers then): that batch must not wait for ever.
  if (FConnectError.isEmpty() && !tab->Aborted && tab->MData && tab->MData->WaitingCount() > 0) tab->StartWorkers();
}
