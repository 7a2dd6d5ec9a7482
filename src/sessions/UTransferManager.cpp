#include "sessions/UTransferManager.h"

#include <QMetaObject>

#include <algorithm>

namespace {

// One posted report. The step is handed over by the release and acquire of Sealed, not by Qt's
// event queue, whose own locks the thread sanitizer cannot see.
struct TPosted {
  std::function<void(TTransferManager&)> Step;
  std::atomic<bool> Sealed{false};
};

}  // namespace

void TTransferShared::Post(std::function<void(TTransferManager&)> step) {
  auto posted = std::make_shared<TPosted>();
  posted->Step = std::move(step);
  posted->Sealed.store(true, std::memory_order_release);
  // Under the lock, so the manager cannot be destroyed between the look and the post; a call
  // posted to a manager that is destroyed later is dropped by Qt with it.
  std::lock_guard<std::mutex> g(FLock);
  TTransferManager* manager = FManager;
  if (!manager) return;
  QMetaObject::invokeMethod(
      manager,
      [manager, posted] {
        if (posted->Sealed.load(std::memory_order_acquire)) posted->Step(*manager);
      },
      Qt::QueuedConnection);
}

bool TTransferShared::Orphaned() const {
  std::lock_guard<std::mutex> g(FLock);
  return FManager == nullptr;
}

TTransferManager::TTransferManager(const QByteArray& connection, QObject* parent)
    : QObject(parent), FShared(std::make_shared<TTransferShared>(connection)) {
  qRegisterMetaType<TTaskCounts>();
  std::lock_guard<std::mutex> g(FShared->FLock);
  FShared->FManager = this;
}

TTransferManager::~TTransferManager() {
  // Running workers cancel at their next look and make no further report.
  FShared->Aborted = true;
  ++FShared->Aborts;
  std::lock_guard<std::mutex> g(FShared->FLock);
  FShared->FManager = nullptr;
}

std::shared_ptr<TTransferQueue> TTransferManager::SharedQueue() const {
  // The queue lives as long as the shared block.
  return std::shared_ptr<TTransferQueue>(FShared, &FShared->Queue);
}

int TTransferManager::StartWorkers(int poolSize, const TStartWorker& start) {
  const int want = std::min(poolSize, FShared->Queue.WaitingCount());
  if (want <= 0 || !start) return 0;
  FShared->Aborted = false;  // a new batch starts
  int started = 0;
  while (FWorkers < want) {
    const bool first = FWorkers == 0;
    ++FWorkers;
    bool ok = false;
    try {
      ok = start();
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      --FWorkers;
      break;
    }
    ++started;
    if (first) emit TaskStarted();
    emit WorkersChanged(FWorkers);
  }
  return started;
}

void TTransferManager::Abort() {
  FShared->Aborted = true;
  ++FShared->Aborts;
  FShared->Queue.Clear();
}

std::pair<qint64, qint64> TTransferManager::TakeBytes() {
  return {FShared->UpBytes.exchange(0), FShared->DownBytes.exchange(0)};
}

void TTransferManager::AddSkipped(qint64 count) {
  if (count > 0) FTotals.Skipped += count;
}

void TTransferManager::ReportIfIdle() {
  if (FWorkers == 0 && FSearches == 0 && (FTotals.Skipped > 0 || FTotals.Transferred > 0 || FTotals.Failed > 0))
    EndTask();
}

void TTransferManager::SearchRunning(bool on) {
  if (on) {
    ++FSearches;
    return;
  }
  if (FSearches > 0) --FSearches;
  // The search's files have had their workers started by now: with none running, what the
  // task's workers did is reported.
  ReportIfIdle();
}

void TTransferManager::WorkerLog(const QString& line) { emit LogLine(line); }

void TTransferManager::WorkerFinished(const TTaskCounts& counts, const QString& connectError) {
  TTaskCounts mine = counts;
  if (!connectError.isEmpty() && !Aborted()) {
    emit LogLine(QStringLiteral("Transfer connection failed: %1").arg(connectError));
    // The last worker of the task leaves no item waiting for ever: what nobody can take now is
    // marked failed with the reason (the user sees it and can queue it again).
    if (FWorkers <= 1) {
      TTransferItem item;
      while (FShared->Queue.TakeNext(item)) {
        FShared->Queue.Fail(item.ItemGUID,
                            {TErrorLayer::Connection,
                             QStringLiteral("Not transferred: the transfer connection failed: %1").arg(connectError)});
        ++mine.Failed;
      }
    }
  }
  FTotals += mine;
  if (FWorkers > 0) --FWorkers;
  emit WorkersChanged(FWorkers);
  if (FWorkers == 0 && FSearches == 0) EndTask();
  // A worker stopped by an abort may end after the next batch was queued (the abort had left
  // no room for new workers then): that batch must not wait for ever.
  if (connectError.isEmpty() && !Aborted() && FShared->Queue.WaitingCount() > 0) emit WorkersWanted();
}

void TTransferManager::EndTask() {
  const TTaskCounts totals = FTotals;
  FTotals = {};
  emit TaskEnded(totals);
}
