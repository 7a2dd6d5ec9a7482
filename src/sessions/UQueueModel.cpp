/*
 * Presents a shared transfer queue as a two-level Qt tree: one top-level row per queue name and,
 * under it, one row per item, new rows always appended at the end of their group. The queue
 * reports changes through a notify callback that only posts SyncPosted to this object's thread;
 * Sync then pulls the changed ids, refreshes rows already shown, marks rows whose item has left as
 * gone and inserts new ones. Gone rows stay in place until SyncRemovals drops them in one layout
 * change, after RemovalDelayMs or at once through Settle. FRows owns the rows keyed by id, FGroups
 * owns the groups, and groups hold raw row pointers.
 */
#include "sessions/UQueueModel.h"

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

TQueueModel::TQueueModel(QObject* parent) : QAbstractItemModel(parent), FQueue(std::make_shared<TTransferQueue>()) {
  Init();
}

TQueueModel::TQueueModel(std::shared_ptr<TTransferQueue> queue, QObject* parent)
    : QAbstractItemModel(parent), FQueue(std::move(queue)) {
  Init();
}

TQueueModel::~TQueueModel() {
  // No worker posts to this model any more once the queue lets go of the request.
  FQueue->SetNotify({});
}

void TQueueModel::Init() {
  // Runs on whichever thread changed the queue, with the queue's lock held: it only posts.
  FQueue->SetNotify([this] { SyncLater(); });
}

// Queued by name, so SyncPosted must be invokable; each notification posts its own call.
void TQueueModel::SyncLater() { QMetaObject::invokeMethod(this, "SyncPosted", Qt::QueuedConnection); }

// Without post nothing is synced here; the row appears with a later Sync.
bool TQueueModel::Append(const TQueueItem& item, bool post) {
  if (!FQueue->Append(item)) return false;
  if (post) Sync(true);
  return true;
}

void TQueueModel::Post() { Sync(true); }

int TQueueModel::Count() const { return FQueue->Count(); }
int TQueueModel::WaitingCount() const { return FQueue->WaitingCount(); }
// An index outside the queue gives a default-constructed item rather than an error.
TQueueItem TQueueModel::ItemAt(int index) const { return FQueue->ItemAt(index).value_or(TQueueItem{}); }
std::optional<TQueueItem> TQueueModel::Find(const QByteArray& guid) const { return FQueue->Find(guid); }
QList<QByteArray> TQueueModel::Queues() const { return FQueue->Queues(); }
int TQueueModel::QueueCount(const QByteArray& queue) const { return FQueue->QueueCount(queue); }

bool TQueueModel::TakeFirstWaiting(TQueueItem& item) {
  const bool taken = FQueue->TakeNext(item);
  // The model is synced whether or not an item was taken.
  Sync(true);
  return taken;
}

bool TQueueModel::SetProgress(const QByteArray& guid, double percent) {
  const bool ok = FQueue->SetProgress(guid, percent);
  Sync(true);
  return ok;
}

bool TQueueModel::Remove(const QByteArray& guid) {
  const bool ok = FQueue->Remove(guid);
  Sync(true);
  return ok;
}

bool TQueueModel::MarkFailed(const QByteArray& guid, const QString& message, TErrorLayer layer) {
  const bool ok = FQueue->Fail(guid, {layer, message});
  Sync(true);
  return ok;
}

bool TQueueModel::PutBack(const QByteArray& guid) {
  const bool ok = FQueue->PutBack(guid);
  Sync(true);
  return ok;
}

void TQueueModel::Clear() {
  FQueue->Clear();
  Sync(true);
}

int TQueueModel::PurgeQueue(const QByteArray& queue) {
  const int n = FQueue->Purge(queue);
  // Purging goes through Settle, so the purged rows leave the view at once instead of after the
  // removal delay.
  Settle();
  return n;
}

void TQueueModel::Settle() {
  Sync(true);
  SyncRemovals();
}

void TQueueModel::BeginBulk() { ++FBulk; }

// Bulk sections nest; while one is open Sync still refreshes shown rows but holds new ones in
// FPending. An EndBulk at zero does nothing, and closing the outermost section inserts everything
// that waited.
void TQueueModel::EndBulk() {
  if (FBulk > 0 && --FBulk == 0) Sync(true);
}

// One model reset drops every group and row, the pending ids and the gone count together.
void TQueueModel::ResetRows() {
  beginResetModel();
  FGroups.clear();
  FGroupOf.clear();
  FRows.clear();
  FIdOf.clear();
  FPending.clear();
  FGone = 0;
  endResetModel();
}

void TQueueModel::Sync(bool additions) {
  bool cleared = false;
  const std::vector<quint64> ids = FQueue->TakeChanges(&cleared);
  // The reset runs before the ids are split, so after a clear every reported id is treated as new.
  if (cleared) ResetRows();
  std::vector<quint64> shown;
  shown.reserve(ids.size());
  for (quint64 id : ids) {
    // The same id can land in FPending more than once; InsertPending drops the duplicates.
    if (FRows.count(id)) shown.push_back(id);
    else FPending.push_back(id);
  }
  if (!shown.empty()) {
    const auto now = FQueue->Snapshot(shown);
    // One change per group, over the span of its changed rows: workers change neighbours.
    QHash<TGroup*, std::pair<int, int>> spans;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      TRow* row = FRows[shown[i]].get();
      if (row->Gone) continue;
      // A missing snapshot means the item left the queue: the row is only marked, keeping row
      // numbers stable for the view until SyncRemovals, and its GUID stops resolving in IndexOf.
      if (!now[i]) {
        row->Gone = true;
        ++FGone;
        FIdOf.remove(row->Item.ItemGUID);
        continue;
      }
      row->Item = *now[i];
      auto span = spans.find(row->Group);
      // Example: changes to rows 4, 2 and 7 of one group give a single dataChanged over rows 2 to
      // 7, all columns.
      if (span == spans.end()) spans.insert(row->Group, {row->Row, row->Row});
      else *span = {std::min(span->first, row->Row), std::max(span->second, row->Row)};
    }
    for (auto it = spans.cbegin(); it != spans.cend(); ++it)
      emit dataChanged(createIndex(it->first, 0, it.key()), createIndex(it->second, colCount - 1, it.key()));
  }
  if (FGone > 0) ScheduleRemovals();
  // New rows wait only while a bulk section is open or when the caller passes false.
  if (additions && FBulk == 0) InsertPending();
}

void TQueueModel::InsertPending() {
  if (FPending.empty()) return;
  std::vector<quint64> ids;
  ids.swap(FPending);
  // Sorting by id orders the items and lets duplicates be removed; items[i] is then read as the
  // snapshot of ids[i].
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const auto items = FQueue->Snapshot(ids);
  // Consecutive items of one batch go in with one insertion.
  std::size_t i = 0;
  while (i < items.size()) {
    if (!items[i] || FRows.count(ids[i])) {  // left the queue before it was shown, or shown already
      ++i;
      continue;
    }
    const QByteArray queue = items[i]->Queue;
    std::size_t j = i;
    std::size_t n = 0;
    // A run covers items of one queue, stepping over ids whose item is gone, and n counts only the
    // rows it adds: A, a gone item, then A again make one run of two rows. n is at least one,
    // since a run starts at a new item.
    while (j < items.size() && (!items[j] || items[j]->Queue == queue)) {
      if (items[j] && !FRows.count(ids[j])) ++n;
      ++j;
    }
    TGroup* group = FGroupOf.value(queue);
    // A queue seen for the first time gets a top-level row at the end, fully inserted before its
    // children are announced.
    if (!group) {
      const int at = int(FGroups.size());
      beginInsertRows({}, at, at);
      auto g = std::make_unique<TGroup>();
      g->Queue = queue;
      g->Index = at;
      group = g.get();
      FGroupOf.insert(queue, group);
      FGroups.push_back(std::move(g));
      endInsertRows();
    }
    const int first = int(group->Rows.size());
    // first is the group's current count: a group of 3 gaining 2 announces rows 3 to 4.
    beginInsertRows(createIndex(group->Index, 0, nullptr), first, first + int(n) - 1);
    for (std::size_t k = i; k < j; ++k) {
      if (!items[k] || FRows.count(ids[k])) continue;
      auto row = std::make_unique<TRow>();
      row->Item = *items[k];
      row->Group = group;
      row->Row = int(group->Rows.size());
      group->Rows.push_back(row.get());
      FIdOf.insert(row->Item.ItemGUID, ids[k]);
      FRows.emplace(ids[k], std::move(row));
    }
    endInsertRows();
    i = j;
  }
}

void TQueueModel::ScheduleRemovals() {
  // One timer at a time; gone rows marked meanwhile are removed with it. The timer checks the flag
  // because Settle may have run SyncRemovals in between.
  if (FRemovalQueued) return;
  FRemovalQueued = true;
  QTimer::singleShot(RemovalDelayMs, this, [this] {
    if (FRemovalQueued) SyncRemovals();
  });
}

void TQueueModel::SyncRemovals() {
  FRemovalQueued = false;
  if (FGone == 0) return;
  // Removals are announced as a layout change, so persistent indexes are remapped by hand below.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Where every persistent index (expanded groups, current row, selection) was.
  struct TRef {
    TGroup* Group;
    TRow* Row;
    int Column;
  };
  // Each persistent index is turned into group and row pointers before any row number changes; an
  // index past the end gets no target and ends up invalid.
  const QModelIndexList before = persistentIndexList();
  std::vector<TRef> refs;
  refs.reserve(std::size_t(before.size()));
  for (const QModelIndex& idx : before) {
    if (!idx.internalPointer()) {
      refs.push_back(
          {idx.row() < int(FGroups.size()) ? FGroups[std::size_t(idx.row())].get() : nullptr, nullptr, idx.column()});
    } else {
      auto* g = static_cast<TGroup*>(idx.internalPointer());
      refs.push_back({g, idx.row() < int(g->Rows.size()) ? g->Rows[std::size_t(idx.row())] : nullptr, idx.column()});
    }
  }
  // Dropped rows and emptied groups live until the function returns, so the pointers in refs can
  // still be read for Gone and identity after they leave the model.
  std::vector<std::unique_ptr<TRow>> dropped;
  std::vector<std::unique_ptr<TGroup>> emptied;
  for (auto& g : FGroups) {
    auto& v = g->Rows;
    if (std::none_of(v.begin(), v.end(), [](const TRow* r) { return r->Gone; })) continue;
    std::vector<TRow*> keep;
    keep.reserve(v.size());
    for (TRow* r : v) {
      if (!r->Gone) {
        r->Row = int(keep.size());
        keep.push_back(r);
        continue;
      }
      auto it = FRows.find(r->Item.Id);
      if (it != FRows.end()) {
        dropped.push_back(std::move(it->second));
        FRows.erase(it);
      }
    }
    v.swap(keep);
  }
  for (auto it = FGroups.begin(); it != FGroups.end();) {
    if ((*it)->Rows.empty()) {
      // The name map entry is removed only when it still points at this group.
      if (FGroupOf.value((*it)->Queue) == it->get()) FGroupOf.remove((*it)->Queue);
      emptied.push_back(std::move(*it));
      it = FGroups.erase(it);
    } else {
      ++it;
    }
  }
  // Surviving groups are renumbered because index() and parent() take a group's row from Index.
  for (std::size_t i = 0; i < FGroups.size(); ++i) FGroups[i]->Index = int(i);
  auto isDropped = [&emptied](const TGroup* g) {
    return std::any_of(emptied.begin(), emptied.end(), [g](const auto& e) { return e.get() == g; });
  };
  QModelIndexList after;
  after.reserve(before.size());
  for (const TRef& r : refs) {
    // A gone row or a dropped group maps to an invalid index, which clears that selection or
    // expansion; every other index follows its new position.
    if (r.Row) {
      after << (r.Row->Gone ? QModelIndex() : createIndex(r.Row->Row, r.Column, r.Row->Group));
    } else {
      after << (!r.Group || isDropped(r.Group) ? QModelIndex() : createIndex(r.Group->Index, r.Column, nullptr));
    }
  }
  changePersistentIndexList(before, after);
  FGone = 0;
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex TQueueModel::RowIndex(const TRow* row, int column) const {
  return createIndex(row->Row, column, row->Group);
}

QModelIndex TQueueModel::IndexOf(const QByteArray& guid) const {
  auto id = FIdOf.constFind(guid);
  if (id == FIdOf.constEnd()) return {};
  auto it = FRows.find(*id);
  // A row marked gone but not yet removed is not found.
  if (it == FRows.end() || it->second->Gone) return {};
  return RowIndex(it->second.get(), 0);
}

// Group rows carry no pointer; item rows carry their group.
QModelIndex TQueueModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= colCount || row < 0) return {};
  if (!parent.isValid()) {
    if (row >= int(FGroups.size())) return {};
    return createIndex(row, column, nullptr);
  }
  // A parent carrying a pointer is an item row, which has no children.
  if (parent.internalPointer() || parent.row() >= int(FGroups.size())) return {};
  TGroup* g = FGroups[std::size_t(parent.row())].get();
  if (row >= int(g->Rows.size())) return {};
  return createIndex(row, column, g);
}

QModelIndex TQueueModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !child.internalPointer()) return {};
  return createIndex(static_cast<TGroup*>(child.internalPointer())->Index, 0, nullptr);
}

int TQueueModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(FGroups.size());
  // Only column 0 of a group has children.
  if (parent.internalPointer() || parent.column() != 0 || parent.row() >= int(FGroups.size())) return 0;
  return int(FGroups[std::size_t(parent.row())]->Rows.size());
}

int TQueueModel::columnCount(const QModelIndex&) const { return colCount; }

QVariant TQueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (!index.internalPointer()) {
    if (index.row() >= int(FGroups.size())) return {};
    const TGroup* g = FGroups[std::size_t(index.row())].get();
    switch (role) {
      case Qt::DisplayRole:
        if (index.column() == 0)
          return QStringLiteral("Queue: %1 (%2)").arg(QString::fromLatin1(g->Queue)).arg(g->Rows.size());
        return {};
      case QueueRole: return g->Queue;
      case IsGroupRole: return true;
      default: return {};
    }
  }
  const TGroup* g = static_cast<const TGroup*>(index.internalPointer());
  if (index.row() >= int(g->Rows.size())) return {};
  const TTransferItem& it = g->Rows[std::size_t(index.row())]->Item;
  const bool failed = it.State == TItemState::Failed;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case colLocal: return it.Local;
        case colRemote: return it.Remote;
        // Progress is cut to a whole number: 99.7 shows as 99%.
        case colProgress: return failed ? QStringLiteral("failed") : QString::number(int(it.Progress)) + '%';
        default: return {};
      }
    case Qt::ToolTipRole:
      // A failed item shows its error message as tooltip on every column.
      if (failed) return it.LastError.Message;
      return index.column() == colLocal ? it.Local : index.column() == colRemote ? it.Remote : QVariant();
    case Qt::ForegroundRole:
      if (failed) return QColor(0x80, 0, 0);
      return {};
    case ProgressRole: return it.Progress;
    case GUIDRole: return it.ItemGUID;
    case QueueRole: return it.Queue;
    case StatusRole: return int(it.State);
    case FailedRole: return failed;
    case OperationRole: return it.Operation;
    case IsGroupRole: return false;
    default: return {};
  }
}

QVariant TQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colLocal: return QStringLiteral("Local");
    case colOp: return QStringLiteral("Op");
    case colRemote: return QStringLiteral("Remote");
    case colProgress: return QStringLiteral("Progress");
    default: return {};
  }
}

Qt::ItemFlags TQueueModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // never editable
}
