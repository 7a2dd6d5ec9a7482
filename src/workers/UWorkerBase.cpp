#include "workers/UWorkerBase.h"

#include "base/CvError.h"
#include "remote/RemoteErrors.h"
#include "sessions/UClientFrame.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>

#include <chrono>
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

}  // namespace

TWorkerBase::TWorkerBase(TCliFrame* father, const char* threadName)
    : FShared(father->Transfers->Shared()), FAbortsAtStart(FShared->Aborts.load()) {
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
  // The workers' last reports, posted before they ended, and their deferred deletion.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return gRunning.load() == 0;
}

bool TWorkerBase::CancelRequested() {
  if (!FCancel && (gShutdown || FShared->Aborts.load() != FAbortsAtStart)) FCancel = true;
  return FCancel.load();
}

// ---- worker thread ----

void TWorkerBase::run() {
  if (!CancelRequested()) {
    try {
      OpenConnection();
    } catch (const std::exception& e) {
      FConnectError = ErrorWords(e, true);
      if (FConnectError.isEmpty()) FConnectError = QStringLiteral("connection failed");
    }
  }
  FLastTickCount = TickMs();
  while (FConnectError.isEmpty() && !CancelRequested()) {
    TTransferItem item;
    if (!FShared->Queue.TakeNext(item)) break;
    FJobID = item.ItemGUID;
    FPerc = 0;
    TWorkerItemResult result;
    bool cancelled = false;
    if (item.Local.isEmpty() || item.Remote.isEmpty()) {
      result = {-1, "The queue item names no file.", TErrorLayer::Queue};
    } else {
      try {
        result = item.Operation == 1 ? UploadItem(item) : DownloadItem(item);
      } catch (const ECvOperationCancelledError&) {
        cancelled = true;
      } catch (const ECorvaneError& e) {
        // A client that reports its conflict mode's skip by raising: the one skipped signal.
        if (qvremote::IsSkippedCode(e.ErrorCode)) result = TWorkerItemResult::Skipped();
        else result = Failure(e, e.ErrorCode != 0 ? e.ErrorCode : -1);
      } catch (const std::exception& e) {
        result = Failure(e, -1);
      }
    }
    if (CancelRequested()) cancelled = true;
    const bool failed = !cancelled && result.ErrorCode != 0;
    // A failure that cost the connection is the connection's; one the server refused while
    // the connection stayed, the server's.
    if (failed && result.Layer == TErrorLayer::None)
      result.Layer = Connected() ? TErrorLayer::Server : TErrorLayer::Connection;
    ItemDone(item, result, cancelled);

    // After a failed item the connection starts afresh: the failure may have cost the
    // connection or left it out of step with the server (a late reply of the refused
    // command). If no new connection can be had, the worker ends and its share of the queue
    // goes to the others.
    if (failed) {
      try {
        Disconnect();
        OpenConnection();
      } catch (const std::exception& e) {
        FConnectError = ErrorWords(e, true);
        if (FConnectError.isEmpty()) FConnectError = QStringLiteral("connection lost");
      }
    }
  }
  Disconnect();
  HandOverBytes();
  // The end, posted: the manager counts it, and ends the task when it was the last worker. A
  // worker cancelled by the program's end or its tab's closing reports nothing.
  if (!gShutdown) {
    const TTaskCounts counts = FCounts;
    const QString connectError = CancelRequested() ? QString() : FConnectError;
    FShared->Post([counts, connectError](TTransferManager& m) { m.WorkerFinished(counts, connectError); });
  }
  --gRunning;
}

QString TWorkerBase::ErrorWords(const std::exception& e, bool) { return QString::fromStdString(e.what()); }

TWorkerItemResult TWorkerBase::Failure(const std::exception& e, int code) {
  const qvremote::TRemoteError cause = qvremote::ClassifyError(e);
  TWorkerItemResult result{code, ErrorWords(e, false).toStdString()};
  switch (cause.Layer) {
    case TKvErrorLayer::elLocalFile: result.Layer = TErrorLayer::Local; break;
    case TKvErrorLayer::elSocket:
    case TKvErrorLayer::elTls:
    case TKvErrorLayer::elSsh:
    case TKvErrorLayer::elTrust:
    case TKvErrorLayer::elAuthentication: result.Layer = TErrorLayer::Connection; break;
    case TKvErrorLayer::elFtpReply:
    case TKvErrorLayer::elSftpStatus: result.Layer = TErrorLayer::Server; break;
    default: break;  // the worker decides by whether the connection survived
  }
  result.Transient = cause.Transient();
  return result;
}

QString TWorkerBase::JoinRemote(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

void TWorkerBase::OpenConnection() {
  FEnsuredFolders.clear();
  Connect();
}

// One file per call with the single-file form: the file's own name never becomes a mask, and no
// folder is listed per file. A tree's subfolders are created on the way.
TWorkerItemResult TWorkerBase::UploadItem(const TTransferItem& item) {
  const QString& remoteFolder = item.Remote;
  if (remoteFolder != QLatin1String("/") && !FEnsuredFolders.contains(remoteFolder)) {
    EnsureRemoteFolder(remoteFolder);
    FEnsuredFolders.insert(remoteFolder);
  }
  if (item.Local.endsWith(QLatin1Char('/'))) return {};  // an empty local folder: its remote mirror only
  return TransferUpload(item.Local, JoinRemote(remoteFolder, QFileInfo(item.Local).fileName()), item.Mode);
}

TWorkerItemResult TWorkerBase::DownloadItem(const TTransferItem& item) {
  const QString& localFolder = item.Local;
  // Missing local folders are created with their parents; "/" itself is left alone.
  if (localFolder.size() > 1 && !QDir().mkpath(localFolder))
    return {-1, QStringLiteral("Cannot create the local folder %1").arg(localFolder).toStdString(), TErrorLayer::Local};
  if (item.Remote.endsWith(QLatin1Char('/'))) return {};  // an empty remote folder: its local mirror only
  return TransferDownload(item.Remote, localFolder, item.Mode, item.Size);
}

void TWorkerBase::HandOverBytes() {
  if (FToSendUp) FShared->UpBytes += FToSendUp;
  if (FToSendDown) FShared->DownBytes += FToSendDown;
  FToSendUp = FToSendDown = 0;
}

bool TWorkerBase::ProgressEvent(std::int64_t total, std::int64_t current) {
  if (CancelRequested()) return true;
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
  FShared->Queue.SetProgress(FJobID, FPerc);
  HandOverBytes();
  return CancelRequested();
}

void TWorkerBase::ItemDone(const TTransferItem& item, const TWorkerItemResult& result, bool cancelled) {
  HandOverBytes();
  TTransferQueue& q = FShared->Queue;
  if (cancelled) {
    // Cancelled in mid-transfer: an item that is still queued (the queue was not emptied)
    // waits for the next worker instead of staying taken.
    q.PutBack(item.ItemGUID);
    return;
  }
  const bool upload = item.Operation == 1;
  const bool folderOnly = upload ? item.Local.endsWith(QLatin1Char('/')) : item.Remote.endsWith(QLatin1Char('/'));
  if (result.ErrorCode == 0) {
    q.Remove(item.ItemGUID);
    if (!folderOnly) {
      ++FCounts.Transferred;
      ++(upload ? FCounts.Up : FCounts.Down);
    }
    return;
  }
  ++FCounts.Failed;
  QString message = QString::fromStdString(result.Comment).trimmed();
  if (message.isEmpty()) message = QStringLiteral("error %1").arg(result.ErrorCode);
  q.Fail(item.ItemGUID, {result.Layer, message, result.Transient});
  const QString line = upload ? QStringLiteral("Upload of %1 to %2 failed: %3").arg(item.Local, item.Remote, message)
                              : QStringLiteral("Download of %1 to %2 failed: %3").arg(item.Remote, item.Local, message);
  FShared->Post([line](TTransferManager& m) { m.WorkerLog(line); });
}
