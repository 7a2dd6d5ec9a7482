#pragma once
// The transfer queue of one connection: the items its transfer commands queued, in queue order,
// each with its state, the conflict mode of the batch that queued it, its attempts and its last
// error. Plain data behind one lock (Qt Core only), shared by the UI thread and the workers'
// threads; no call holds the lock longer than one short change of the table, and none waits for
// another thread.
//
// Who feeds and who drains:
//   UI thread      the transfer commands append; the user purges a batch or clears everything;
//                  the grid's model takes the changes when it is told that some are waiting.
//   worker thread  TakeNext marks the first waiting item taken (never one item twice);
//                  SetProgress, Remove (done), Fail and PutBack report on the taken item.
//
// Taking costs the same at the first and at the hundred-thousandth item: the waiting items keep a
// list of their own in queue order, and the entries a purge or a clear left in it are dropped from
// its head as they come.

#include "transport/CvTransferTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// Where an item stands. A done item leaves the queue; a failed one stays, marked, until its
// batch is purged or the queue is cleared.
enum class TItemState : int {
  Waiting = 0,  // queued, no worker has it
  Taken = 1,    // a worker transfers it
  Failed = 2,   // its last attempt failed; not taken again by itself
  Done = 3,     // transferred (or left alone by its conflict mode); on its way out
};

// The layer an item's error comes from, decided where the error was understood.
enum class TErrorLayer : int {
  None = 0,    // no error
  Local,       // the local file system (a file or folder that cannot be read or created)
  Connection,  // the transfer connection: connect, login, trust, a lost or timed-out link
  Server,      // the server refused the operation (a reply or status code)
  Queue,       // the queue itself (an item that names no file)
};

// The last error of an item: its layer and the words the user reads.
struct TItemError {
  TErrorLayer Layer = TErrorLayer::None;
  QString Message;
  bool Transient = false;  // another try may work (a lost or reset connection, a time-out, a 4xx reply)
  bool IsError() const { return Layer != TErrorLayer::None; }
};

// The layer in words ("connection", "server", ...), for logs and tooltips.
QString ErrorLayerText(TErrorLayer layer);

// One queue item.
struct TTransferItem {
  quint64 Id = 0;         // queue order, given by Append
  QByteArray ItemGUID;    // unique key (NewGuidString)
  QByteArray Queue;       // batch identifier (NewQueueId)
  QByteArray Connection;  // the connection (session tab) whose workers move it
  QString Local;          // upload: local source file; download: local destination folder
  int Operation = 0;      // 0 download, 1 upload
  QString Remote;         // upload: remote destination folder; download: remote source file
  double Progress = 0.0;  // percent done
  TItemState State = TItemState::Waiting;
  TKvFileTransferMode Mode = ftmOverwriteIfDiffSize;  // conflict mode chosen for its batch
  qint64 Size = -1;                                   // the source's size as a listing gave it; -1 unknown
  int Attempts = 0;                                   // times a worker has taken it
  TItemError LastError;                               // why its last attempt failed
};

class TTransferQueue {
public:
  TTransferQueue();
  ~TTransferQueue();
  TTransferQueue(const TTransferQueue&) = delete;
  TTransferQueue& operator=(const TTransferQueue&) = delete;

  // Appends an item as waiting and gives it the next Id; false when its GUID is empty or
  // already queued.
  bool Append(TTransferItem item);

  int Count() const;
  int WaitingCount() const;
  // Copies of items; nullopt when there is none.
  std::optional<TTransferItem> Find(const QByteArray& guid) const;
  // The item at this position in queue order (slow: for tests and small queues).
  std::optional<TTransferItem> ItemAt(int index) const;
  // Every item in queue order.
  std::vector<TTransferItem> Items() const;
  // Batches in queue order of their first item, and the items of one.
  QList<QByteArray> Queues() const;
  int QueueCount(const QByteArray& queue) const;

  // The worker steps. TakeNext marks the first waiting item taken, counts the attempt and
  // copies it; false when none waits.
  bool TakeNext(TTransferItem& item);
  bool SetProgress(const QByteArray& guid, double percent);
  // The item is done and leaves the queue.
  bool Remove(const QByteArray& guid);
  // The item stays, failed, with its error, until its batch is purged.
  bool Fail(const QByteArray& guid, const TItemError& error);
  // A taken item waits again, before every later one (a worker gave it back untouched).
  bool PutBack(const QByteArray& guid);

  // Every item of every batch leaves.
  void Clear();
  // The waiting and failed items of one batch leave; taken ones stay. Returns how many left.
  int Purge(const QByteArray& queue);

  // ---- change reports, for the grid ----
  // Called (with the lock held, from whichever thread made it) at the first change after the
  // last TakeChanges: it must only post a request to read them, never call back in here.
  void SetNotify(std::function<void()> notify);
  // Ids of the items added, changed or removed since the last call, in the order of their first
  // change; cleared: the queue was cleared meanwhile (the ids name only later items).
  std::vector<quint64> TakeChanges(bool* cleared = nullptr);
  // The items of these ids as they are now; nullopt for one that left the queue.
  std::vector<std::optional<TTransferItem>> Snapshot(const std::vector<quint64>& ids) const;

private:
  struct TSlot {
    TTransferItem Item;
    bool Changed = false;  // listed in FChanges
  };
  TSlot* SlotOf(const QByteArray& guid);
  void Touch(TSlot& slot);  // lock held
  void Touch(quint64 id);   // lock held; for an item that has just left
  void Erase(quint64 id);   // lock held

  mutable std::mutex FLock;
  quint64 FNextId = 1;
  std::unordered_map<quint64, TSlot> FItems;  // every queued item by Id
  QHash<QByteArray, quint64> FIds;            // Id by ItemGUID
  std::deque<quint64> FWaiting;               // ids of waiting items in queue order (and stale ones)
  int FWaitingCount = 0;                      // items in state Waiting
  std::vector<quint64> FChanges;              // changed since the last TakeChanges
  bool FCleared = false;                      // Clear since the last TakeChanges
  bool FNotified = false;                     // the notify ran since the last TakeChanges
  std::function<void()> FNotify;
};
