#pragma once
// The queue grid's model: a two-level view of a transfer queue (TTransferQueue), one group row per
// batch and one row per item below it. The queue holds the data; this model keeps a copy of what
// the grid shows and brings it up to date when the queue reports changes (workers change items on
// their own threads; the model hears of it through one posted request per burst of changes).
//
// Rows of added items reach the grid together: at the next posted addition, Post(), EndBulk or
// the next turn of the event loop, so that queueing thousands of files costs one insertion per
// batch instead of one repaint per item. Rows of items that left the queue leave the grid
// together, at most every RemovalDelayMs, in one layout change. Every look-up of a row is direct:
// a change costs the same in a grid of ten rows and of a hundred thousand.
//
// The reading and worker-step functions below are the queue's own, kept here for the tab and its
// tests; they act on the queue at once and bring the grid up to date.

#include "sessions/UTransferQueue.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// An item as the grid shows it.
using TQueueItem = TTransferItem;

class TQueueModel : public QAbstractItemModel {
  Q_OBJECT
public:
  // Columns of the grid, left to right.
  enum TColumn { colLocal, colOp, colRemote, colProgress, colCount };
  // Item data roles beyond Qt's own.
  enum TRole {
    ProgressRole = Qt::UserRole + 1,  // double, percent (also for the progress bar delegate)
    GUIDRole,                         // QByteArray ItemGUID; empty on a group row
    QueueRole,                        // QByteArray Queue (group rows too)
    StatusRole,                       // int: the item's TItemState
    FailedRole,                       // bool: state failed
    OperationRole,                    // int Operation
    IsGroupRole,                      // bool: a batch row
  };

  // A view of a queue of its own.
  explicit TQueueModel(QObject* parent = nullptr);
  // A view of a queue that others (the transfer manager, its workers) share.
  explicit TQueueModel(std::shared_ptr<TTransferQueue> queue, QObject* parent = nullptr);
  ~TQueueModel() override;

  TTransferQueue& Queue() const { return *FQueue; }

  // Appends an item to the queue (as waiting); the GUID must be new and not empty. With post
  // false its row waits for the next posted addition, Post() or the event loop. False when not
  // added.
  bool Append(const TQueueItem& item, bool post = true);
  // The rows of pending additions enter the grid.
  void Post();
  // ---- the queue's own, read now ----
  int Count() const;
  int WaitingCount() const;
  TQueueItem ItemAt(int index) const;  // queue order (slow: tests, small queues)
  std::optional<TQueueItem> Find(const QByteArray& guid) const;
  QList<QByteArray> Queues() const;  // batches in order of their first item
  int QueueCount(const QByteArray& queue) const;

  // ---- the worker steps on the queue (the grid follows at once) ----
  bool TakeFirstWaiting(TQueueItem& item);
  bool SetProgress(const QByteArray& guid, double percent);
  bool Remove(const QByteArray& guid);
  // The item stays, failed, with the message as its tooltip, until its batch is purged.
  bool MarkFailed(const QByteArray& guid, const QString& message, TErrorLayer layer = TErrorLayer::Queue);
  bool PutBack(const QByteArray& guid);

  // Empties the queue: every item of every batch.
  void Clear();
  // Removes the waiting and the failed items of one batch; taken ones stay. Returns the count.
  int PurgeQueue(const QByteArray& queue);

  static constexpr int RemovalDelayMs = 150;
  // Brings the grid up to the queue at once: additions (unless in bulk mode) and removals.
  void Settle();
  // Takes the queue's changes into the grid: the rows of changed items, of items that left
  // (their rows leave with the next batched removal) and, with additions, of new items.
  void Sync(bool additions);

  // Bulk mode: the rows of additions wait until EndBulk (nested calls count). Reads and workers
  // see the items at once.
  void BeginBulk();
  void EndBulk();
  bool InBulk() const { return FBulk > 0; }

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Index of the row of an item (column 0), or invalid.
  QModelIndex IndexOf(const QByteArray& guid) const;

private:
  struct TGroup;
  struct TRow {
    TTransferItem Item;  // as last read from the queue
    TGroup* Group = nullptr;
    int Row = 0;        // position in its group (kept up to date by every layout change)
    bool Gone = false;  // left the queue; the row stays until the next SyncRemovals
  };
  struct TGroup {
    QByteArray Queue;
    std::vector<TRow*> Rows;  // rows of the group, in queue order
    int Index = 0;            // position among the groups
  };

  void Init();
  void InsertPending();  // the rows of pending additions enter the grid
  // Any thread: asks the UI thread to read the queue's changes. Posted by method name, so the
  // call event is made and freed inside Qt alone, whichever thread posts it.
  void SyncLater();
  Q_INVOKABLE void SyncPosted() { Sync(true); }
  void ScheduleRemovals();
  void SyncRemovals();  // the rows of removed items leave the grid
  void ResetRows();
  QModelIndex RowIndex(const TRow* row, int column) const;

  std::shared_ptr<TTransferQueue> FQueue;
  std::vector<std::unique_ptr<TGroup>> FGroups;              // batches in order of their first row
  QHash<QByteArray, TGroup*> FGroupOf;                       // the group shown for a batch
  std::unordered_map<quint64, std::unique_ptr<TRow>> FRows;  // every row by item Id
  QHash<QByteArray, quint64> FIdOf;                          // item Id by ItemGUID (rows shown)
  std::vector<quint64> FPending;                             // added items without a row yet
  int FGone = 0;                                             // rows marked gone
  bool FRemovalQueued = false;                               // a SyncRemovals is scheduled
  int FBulk = 0;                                             // BeginBulk depth
};
