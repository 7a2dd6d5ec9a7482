#pragma once
// The transfers of one connection (one session tab): its queue, the workers that drain it, the
// counters of the running task and the end of the task. Lives on the UI thread; the workers reach
// it only through the shared block below, by posting their reports, so that neither side ever
// waits for the other.
//
// Who calls what:
//   UI thread      the tab's transfer commands queue items and call StartWorkers; the speed
//                  meter takes the bytes once a second; Abort empties the queue.
//   worker thread  takes and reports items straight on the queue (its own lock), adds its bytes
//                  to the shared counters and posts its log lines and its end (WorkerFinished).
//
// A task runs from the first worker's start to the last worker's end; then TaskEnded carries
// the totals to the tab (alert, sound, log page, refreshes).

#include "sessions/UTransferQueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class TTransferManager;

// What a task did, counted by its workers and batches.
struct TTaskCounts {
  qint64 Transferred = 0;  // files moved, or left alone by their conflict mode
  qint64 Up = 0;           // of them uploads
  qint64 Down = 0;         // of them downloads
  qint64 Failed = 0;       // items that failed
  qint64 Skipped = 0;      // entries no item was queued for (unreadable folders, entries that are no file)

  TTaskCounts& operator+=(const TTaskCounts& o) {
    Transferred += o.Transferred;
    Up += o.Up;
    Down += o.Down;
    Failed += o.Failed;
    Skipped += o.Skipped;
    return *this;
  }
};
Q_DECLARE_METATYPE(TTaskCounts)

// What a manager and its workers share. Held by both, so a worker whose tab has been closed still
// has a queue and flags to look at; it then sees Orphaned and ends without a word.
class TTransferShared {
public:
  explicit TTransferShared(QByteArray connection) : Connection(std::move(connection)) {}

  const QByteArray Connection;       // the connection the items belong to
  TTransferQueue Queue;              // the items
  std::atomic<bool> Aborted{false};  // Abort was pressed; cleared when the next batch starts workers
  std::atomic<int> Aborts{0};        // Abort presses (and the manager's end): a worker that saw
                                     // another count when it started cancels and ends
  std::atomic<qint64> UpBytes{0};    // bytes sent since the speed meter last took them
  std::atomic<qint64> DownBytes{0};  // bytes received since then

  // Runs step later on the manager's thread; dropped once the manager is gone. Never waits.
  void Post(std::function<void(TTransferManager&)> step);
  // The manager has been destroyed (its tab was closed).
  bool Orphaned() const;

private:
  friend class TTransferManager;
  mutable std::mutex FLock;              // guards FManager
  TTransferManager* FManager = nullptr;  // the owner, until its destructor
};

class TTransferManager : public QObject {
  Q_OBJECT
public:
  // Creates one worker for this manager's connection and starts its thread (the manager has
  // already counted it); false when none could be made.
  using TStartWorker = std::function<bool()>;

  explicit TTransferManager(const QByteArray& connection, QObject* parent = nullptr);
  // Workers still running see Orphaned, cancel their transfers and end without a report.
  ~TTransferManager() override;

  TTransferQueue& Queue() { return FShared->Queue; }
  const std::shared_ptr<TTransferShared>& Shared() const { return FShared; }
  std::shared_ptr<TTransferQueue> SharedQueue() const;

  // Running workers of this connection.
  int Workers() const { return FWorkers; }
  // Starts workers while fewer than min(poolSize, waiting items) run; when any are wanted, an
  // earlier Abort is forgotten. Returns how many started.
  int StartWorkers(int poolSize, const TStartWorker& start);
  // Running transfers cancel; every item of every batch leaves the queue.
  void Abort();
  bool Aborted() const { return FShared->Aborted.load(); }

  // Bytes moved since the last call, (up, down), for the speed meter.
  std::pair<qint64, qint64> TakeBytes();
  // Entries a batch could not queue, counted in the task's report.
  void AddSkipped(qint64 count);
  // Ends the task now when no worker runs and something was counted (a batch that only skipped
  // entries, or whose workers ended before its search did): the report is never lost.
  void ReportIfIdle();
  // A command's local search runs (on) or has ended (off): while one runs, workers that run out
  // of items do not end the task, so one command that queues files at once and the files of its
  // folders later is one task with one report.
  void SearchRunning(bool on);

  // ---- the workers' reports (posted; UI thread) ----
  void WorkerLog(const QString& line);
  // One worker has ended: its counters, and why it could not connect (empty when it could).
  void WorkerFinished(const TTaskCounts& counts, const QString& connectError);

signals:
  void TaskStarted();                 // the first worker of a task has started
  void WorkersChanged(int workers);   // a worker started or ended
  void LogLine(const QString& line);  // a failure, for the session log (maroon)
  void TaskEnded(const TTaskCounts& totals);
  // Items wait and no worker would take them (the workers of an aborted task ended after the
  // next batch was queued): the tab starts workers again.
  void WorkersWanted();

private:
  void EndTask();

  std::shared_ptr<TTransferShared> FShared;
  int FWorkers = 0;     // started, not yet finished
  int FSearches = 0;    // local searches of commands still queueing
  TTaskCounts FTotals;  // of the running task
};
