#include "sessions/UQueueModel.h"

#include <QColor>
#include <QSet>
#include <QTimer>

#include <algorithm>

TQueueModel::TQueueModel(QObject* parent) : QAbstractItemModel(parent) {}

TQueueModel::~TQueueModel() = default;

bool TQueueModel::Append(const TQueueItem& item, bool post) {
  if (item.ItemGUID.isEmpty() || FByGUID.contains(item.ItemGUID) || FStagedGUIDs.contains(item.ItemGUID)) return false;
  auto entry = std::make_unique<TEntry>();
  entry->Item = item;
  FStagedGUIDs.insert(item.ItemGUID, int(FStaged.size()));
  FStaged.push_back(std::move(entry));
  if (FBulk > 0) return true;
  if (post) Flush();
  else FlushLater();
  return true;
}

void TQueueModel::Post() {
  if (FBulk == 0) Flush();
}

void TQueueModel::FlushLater() {
  if (FFlushQueued) return;
  FFlushQueued = true;
  QTimer::singleShot(0, this, [this] {
    FFlushQueued = false;
    if (FBulk == 0) Flush();
  });
}

void TQueueModel::Flush() {
  if (FStaged.empty()) return;
  std::vector<std::unique_ptr<TEntry>> staged;
  staged.swap(FStaged);
  FStagedGUIDs.clear();
  // Consecutive items of one batch go in with one insertion.
  std::size_t i = 0;
  while (i < staged.size()) {
    const QByteArray queue = staged[i]->Item.Queue;
    std::size_t j = i;
    while (j < staged.size() && staged[j]->Item.Queue == queue) ++j;
    TGroup* group = nullptr;
    for (auto& g : FGroups)
      if (g->Queue == queue) {
        group = g.get();
        break;
      }
    if (!group) {
      const int row = int(FGroups.size());
      beginInsertRows({}, row, row);
      auto g = std::make_unique<TGroup>();
      g->Queue = queue;
      group = g.get();
      FGroups.push_back(std::move(g));
      endInsertRows();
    }
    const int first = int(group->Entries.size());
    const int last = first + int(j - i) - 1;
    beginInsertRows(index(GroupRow(group), 0), first, last);
    for (std::size_t k = i; k < j; ++k) {
      TEntry* e = staged[k].get();
      e->Group = group;
      group->Entries.push_back(e);
      FByGUID.insert(e->Item.ItemGUID, e);
      if (e->Item.Status == 0) ++FWaiting;
      FOrder.push_back(std::move(staged[k]));
    }
    endInsertRows();
    i = j;
  }
}

int TQueueModel::Count() const { return int(FOrder.size() + FStaged.size()); }

int TQueueModel::WaitingCount() const {
  int n = FWaiting;
  for (const auto& e : FStaged)
    if (e->Item.Status == 0) ++n;
  return n;
}

const TQueueItem& TQueueModel::ItemAt(int index) const {
  if (index < int(FOrder.size())) return FOrder.at(std::size_t(index))->Item;
  return FStaged.at(std::size_t(index) - FOrder.size())->Item;
}

const TQueueItem* TQueueModel::Find(const QByteArray& guid) const {
  if (TEntry* e = FByGUID.value(guid)) return &e->Item;
  auto it = FStagedGUIDs.constFind(guid);
  if (it != FStagedGUIDs.constEnd()) return &FStaged[std::size_t(*it)]->Item;
  return nullptr;
}

TQueueModel::TEntry* TQueueModel::EntryOf(const QByteArray& guid) const { return FByGUID.value(guid); }

bool TQueueModel::TakeFirstWaiting(TQueueItem& item) {
  Flush();
  for (auto& e : FOrder) {
    if (e->Item.Status != 0) continue;
    e->Item.Status = 1;
    --FWaiting;
    item = e->Item;
    const QModelIndex at = IndexOf(e->Item.ItemGUID);
    emit dataChanged(at, at.siblingAtColumn(colCount - 1));
    return true;
  }
  return false;
}

bool TQueueModel::SetProgress(const QByteArray& guid, double percent) {
  Flush();
  TEntry* e = EntryOf(guid);
  if (!e) return false;
  e->Item.Progress = std::clamp(percent, 0.0, 100.0);
  const QModelIndex at = IndexOf(guid).siblingAtColumn(colProgress);
  emit dataChanged(at, at, {Qt::DisplayRole, ProgressRole});
  return true;
}

bool TQueueModel::MarkFailed(const QByteArray& guid, const QString& message) {
  Flush();
  TEntry* e = EntryOf(guid);
  if (!e) return false;
  if (e->Item.Status == 0) --FWaiting;
  e->Item.Status = 1;  // never taken again
  e->Item.Failed = true;
  e->Item.Message = message;
  const QModelIndex at = IndexOf(guid);
  emit dataChanged(at, at.siblingAtColumn(colCount - 1));
  return true;
}

bool TQueueModel::PutBack(const QByteArray& guid) {
  Flush();
  TEntry* e = EntryOf(guid);
  if (!e || e->Item.Status == 0 || e->Item.Failed) return false;
  e->Item.Status = 0;
  e->Item.Progress = 0;
  ++FWaiting;
  const QModelIndex at = IndexOf(guid);
  emit dataChanged(at, at.siblingAtColumn(colCount - 1));
  return true;
}

bool TQueueModel::Remove(const QByteArray& guid) {
  Flush();
  TEntry* e = EntryOf(guid);
  if (!e) return false;
  RemoveEntry(e);
  return true;
}

void TQueueModel::RemoveEntry(TEntry* e) {
  // Gone for every reader at once; the row follows with the next layout change.
  if (e->Item.Status == 0) --FWaiting;
  FByGUID.remove(e->Item.ItemGUID);
  e->Gone = true;
  auto it = std::find_if(FOrder.begin(), FOrder.end(), [e](const auto& p) { return p.get() == e; });
  if (it != FOrder.end()) {
    FGone.push_back(std::move(*it));
    FOrder.erase(it);
  }
  if (FSyncQueued) return;
  FSyncQueued = true;
  QTimer::singleShot(RemovalDelayMs, this, [this] {
    if (FSyncQueued) SyncRemovals();
  });
}

void TQueueModel::SyncRemovals() {
  FSyncQueued = false;
  if (FGone.empty()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Where every persistent index (expanded groups, current row, selection) was.
  struct TRef {
    TGroup* Group;
    TEntry* Entry;
    int Column;
  };
  const QModelIndexList before = persistentIndexList();
  std::vector<TRef> refs;
  refs.reserve(std::size_t(before.size()));
  for (const QModelIndex& idx : before) {
    if (!idx.internalPointer()) {
      refs.push_back(
          {idx.row() < int(FGroups.size()) ? FGroups[std::size_t(idx.row())].get() : nullptr, nullptr, idx.column()});
    } else {
      auto* g = static_cast<TGroup*>(idx.internalPointer());
      refs.push_back(
          {g, idx.row() < int(g->Entries.size()) ? g->Entries[std::size_t(idx.row())] : nullptr, idx.column()});
    }
  }
  std::vector<std::unique_ptr<TGroup>> emptied;
  for (auto& g : FGroups) {
    auto& v = g->Entries;
    v.erase(std::remove_if(v.begin(), v.end(), [](const TEntry* e) { return e->Gone; }), v.end());
  }
  for (auto it = FGroups.begin(); it != FGroups.end();) {
    if ((*it)->Entries.empty()) {
      emptied.push_back(std::move(*it));
      it = FGroups.erase(it);
    } else {
      ++it;
    }
  }
  QModelIndexList after;
  after.reserve(before.size());
  for (const TRef& r : refs) {
    if (r.Entry) {
      const int row = r.Entry->Gone ? -1 : EntryRow(r.Entry);
      after << (row < 0 ? QModelIndex() : createIndex(row, r.Column, r.Entry->Group));
    } else {
      const int row = r.Group ? GroupRow(r.Group) : -1;
      after << (row < 0 ? QModelIndex() : createIndex(row, r.Column, nullptr));
    }
  }
  changePersistentIndexList(before, after);
  FGone.clear();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TQueueModel::Settle() {
  Flush();
  SyncRemovals();
}

void TQueueModel::Clear() {
  beginResetModel();
  FGroups.clear();
  FOrder.clear();
  FByGUID.clear();
  FStaged.clear();
  FStagedGUIDs.clear();
  FGone.clear();
  FSyncQueued = false;
  FWaiting = 0;
  endResetModel();
}

int TQueueModel::PurgeQueue(const QByteArray& queue) {
  Settle();
  TGroup* group = nullptr;
  for (auto& g : FGroups)
    if (g->Queue == queue) group = g.get();
  if (!group) return 0;
  std::vector<TEntry*> doomed;
  for (TEntry* e : group->Entries)
    if (e->Item.Status == 0 || e->Item.Failed) doomed.push_back(e);
  if (doomed.empty()) return 0;
  // Many rows at once: one reset is cheaper than a removal per row.
  beginResetModel();
  const std::size_t keep = group->Entries.size() - doomed.size();
  std::vector<TEntry*> rest;
  rest.reserve(keep);
  for (TEntry* e : group->Entries)
    if (!(e->Item.Status == 0 || e->Item.Failed)) rest.push_back(e);
  group->Entries.swap(rest);
  for (TEntry* e : doomed) {
    if (e->Item.Status == 0) --FWaiting;
    FByGUID.remove(e->Item.ItemGUID);
  }
  {
    QSet<TEntry*> gone(doomed.begin(), doomed.end());
    FOrder.erase(
        std::remove_if(FOrder.begin(), FOrder.end(), [&gone](const auto& p) { return gone.contains(p.get()); }),
        FOrder.end());
  }
  if (group->Entries.empty())
    FGroups.erase(std::find_if(FGroups.begin(), FGroups.end(), [group](const auto& g) { return g.get() == group; }));
  endResetModel();
  return int(doomed.size());
}

QList<QByteArray> TQueueModel::Queues() const {
  QList<QByteArray> out;
  for (const auto& g : FGroups)
    if (std::any_of(g->Entries.begin(), g->Entries.end(), [](const TEntry* e) { return !e->Gone; })) out << g->Queue;
  for (const auto& e : FStaged)
    if (!out.contains(e->Item.Queue)) out << e->Item.Queue;
  return out;
}

int TQueueModel::QueueCount(const QByteArray& queue) const {
  int n = 0;
  for (const auto& g : FGroups)
    if (g->Queue == queue)
      n += int(std::count_if(g->Entries.begin(), g->Entries.end(), [](const TEntry* e) { return !e->Gone; }));
  for (const auto& e : FStaged)
    if (e->Item.Queue == queue) ++n;
  return n;
}

void TQueueModel::BeginBulk() { ++FBulk; }

void TQueueModel::EndBulk() {
  if (FBulk > 0 && --FBulk == 0) Flush();
}

int TQueueModel::GroupRow(const TGroup* group) const {
  for (std::size_t i = 0; i < FGroups.size(); ++i)
    if (FGroups[i].get() == group) return int(i);
  return -1;
}

int TQueueModel::EntryRow(const TEntry* entry) const {
  const auto& v = entry->Group->Entries;
  auto it = std::find(v.begin(), v.end(), entry);
  return it == v.end() ? -1 : int(it - v.begin());
}

QModelIndex TQueueModel::IndexOf(const QByteArray& guid) const {
  TEntry* e = EntryOf(guid);
  if (!e) return {};
  const int row = EntryRow(e);
  return row < 0 ? QModelIndex() : createIndex(row, 0, e->Group);
}

// Group rows carry no pointer; item rows carry their group.
QModelIndex TQueueModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= colCount || row < 0) return {};
  if (!parent.isValid()) {
    if (row >= int(FGroups.size())) return {};
    return createIndex(row, column, nullptr);
  }
  if (parent.internalPointer() || parent.row() >= int(FGroups.size())) return {};
  TGroup* g = FGroups[std::size_t(parent.row())].get();
  if (row >= int(g->Entries.size())) return {};
  return createIndex(row, column, g);
}

QModelIndex TQueueModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !child.internalPointer()) return {};
  const int row = GroupRow(static_cast<TGroup*>(child.internalPointer()));
  return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

int TQueueModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(FGroups.size());
  if (parent.internalPointer() || parent.column() != 0 || parent.row() >= int(FGroups.size())) return 0;
  return int(FGroups[std::size_t(parent.row())]->Entries.size());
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
          return QStringLiteral("Queue: %1 (%2)").arg(QString::fromLatin1(g->Queue)).arg(g->Entries.size());
        return {};
      case QueueRole: return g->Queue;
      case IsGroupRole: return true;
      default: return {};
    }
  }
  const TGroup* g = static_cast<const TGroup*>(index.internalPointer());
  if (index.row() >= int(g->Entries.size())) return {};
  const TQueueItem& it = g->Entries[std::size_t(index.row())]->Item;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case colLocal: return it.Local;
        case colRemote: return it.Remote;
        case colProgress: return it.Failed ? QStringLiteral("failed") : QString::number(int(it.Progress)) + '%';
        default: return {};
      }
    case Qt::ToolTipRole:
      if (it.Failed) return it.Message;
      return index.column() == colLocal ? it.Local : index.column() == colRemote ? it.Remote : QVariant();
    case Qt::ForegroundRole:
      if (it.Failed) return QColor(0x80, 0, 0);
      return {};
    case ProgressRole: return it.Progress;
    case GUIDRole: return it.ItemGUID;
    case QueueRole: return it.Queue;
    case StatusRole: return it.Status;
    case FailedRole: return it.Failed;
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
