#pragma once
// The transfer queue of a session tab (MData): queue items in insertion order, found by their
// ItemGUID, shown as a two-level item model grouped by batch (Queue). Everything here is for the
// UI thread; the worker threads reach it only through their synchronised steps.
//
// Additions are collected and inserted into the model in one go when the next operation needs
// them or the event loop runs, so that queueing thousands of files costs one insertion per batch
// instead of one repaint per item.

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

// One record of the queue.
struct TQueueItem {
  QByteArray ItemGUID;    // unique key (NewGuidString)
  QByteArray Queue;       // batch identifier (NewQueueId)
  QString Local;          // upload: local source file; download: local destination folder
  int Operation = 0;      // 0 download, 1 upload
  QString Remote;         // upload: remote destination folder; download: remote source file
  double Progress = 0.0;  // percent done
  int Status = 0;         // 0 waiting, 1 taken by a worker
  bool Failed = false;    // the transfer failed; the item stays until its batch is purged
  QString Message;        // why it failed (tooltip of the row)
};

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
    StatusRole,                       // int Status
    FailedRole,                       // bool Failed
    OperationRole,                    // int Operation
    IsGroupRole,                      // bool: a batch row
  };

  explicit TQueueModel(QObject* parent = nullptr);
  ~TQueueModel() override;

  // Appends an item; the GUID must be new and not empty. With post false the item is left
  // pending and stored by the next append, Post(), or any read below. False when not added.
  bool Append(const TQueueItem& item, bool post = true);
  // Stores the pending additions.
  void Post();
  // Number of items (every status), pending ones included.
  int Count() const;
  int WaitingCount() const;
  // Items in insertion order.
  const TQueueItem& ItemAt(int index) const;
  // The item with this GUID, or null.
  const TQueueItem* Find(const QByteArray& guid) const;

  // The worker steps. TakeFirstWaiting marks the first waiting item (insertion order, whatever
  // its batch) taken and copies it; false when none waits.
  bool TakeFirstWaiting(TQueueItem& item);
  bool SetProgress(const QByteArray& guid, double percent);
  bool Remove(const QByteArray& guid);
  // The item stays, marked, with the message as its tooltip, until its batch is purged.
  bool MarkFailed(const QByteArray& guid, const QString& message);
  // A taken item becomes waiting again (a worker gave it back untouched).
  bool PutBack(const QByteArray& guid);

  // Empties the queue: every item of every batch.
  void Clear();
  // Removes the waiting and the failed items of one batch; taken ones stay. Returns the count.
  int PurgeQueue(const QByteArray& queue);
  // Batches in order of their first item.
  QList<QByteArray> Queues() const;
  int QueueCount(const QByteArray& queue) const;

  // Rows of removed items leave the grid together, at most every RemovalDelayMs, in one layout
  // change: a grid of many thousand rows lays itself out once per change, not once per item.
  // Settle applies pending additions and removals to the grid at once.
  static constexpr int RemovalDelayMs = 150;
  void Settle();

  // Bulk mode: additions wait until EndBulk (nested calls count). Reads still see them.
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
  struct TEntry {
    TQueueItem Item;
    TGroup* Group = nullptr;
    bool Gone = false;  // removed; its row stays until the next SyncRemovals
  };
  struct TGroup {
    QByteArray Queue;
    std::vector<TEntry*> Entries;  // rows of the group, in insertion order
  };

  void Flush();  // inserts the staged additions
  void FlushLater();
  int GroupRow(const TGroup* group) const;
  int EntryRow(const TEntry* entry) const;
  void RemoveEntry(TEntry* entry);
  void SyncRemovals();  // the rows of removed items leave the grid
  TEntry* EntryOf(const QByteArray& guid) const;

  std::vector<std::unique_ptr<TGroup>> FGroups;  // batches in order of their first item
  std::vector<std::unique_ptr<TEntry>> FOrder;   // every stored item, insertion order
  QHash<QByteArray, TEntry*> FByGUID;            // look-up by ItemGUID (stored items)
  std::vector<std::unique_ptr<TEntry>> FStaged;  // appended, not yet in the model
  QHash<QByteArray, int> FStagedGUIDs;           // GUIDs of FStaged
  std::vector<std::unique_ptr<TEntry>> FGone;    // removed, rows still in the grid
  bool FSyncQueued = false;                      // a SyncRemovals is scheduled
  int FBulk = 0;                                 // BeginBulk depth
  bool FFlushQueued = false;                     // a deferred Flush is pending
  int FWaiting = 0;                              // stored items with Status 0
};
