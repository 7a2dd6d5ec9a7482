/*
 * Keeps transfer items in a map keyed by Id. A GUID-to-Id hash serves the calls that name items by
 * GUID, and a deque of waiting Ids is drained from its front by TakeNext. Every public method
 * takes FLock, and each change goes through Touch or Erase. These list the Id once in FChanges and
 * fire the notify once, until TakeChanges resets both. FWaitingCount is kept by hand, so each path
 * into or out of the Waiting state adjusts it, while stale deque entries are left for TakeNext to
 * skip.
 */
#include "sessions/UTransferQueue.h"

#include <algorithm>

// Empty text for None; the trailing return covers a value outside the enumerators.
QString ErrorLayerText(TErrorLayer layer) {
  switch (layer) {
    case TErrorLayer::None: return {};
    case TErrorLayer::Local: return QStringLiteral("local file system");
    case TErrorLayer::Connection: return QStringLiteral("connection");
    case TErrorLayer::Server: return QStringLiteral("server");
    case TErrorLayer::Queue: return QStringLiteral("queue");
  }
  return {};
}

TTransferQueue::TTransferQueue() = default;
TTransferQueue::~TTransferQueue() = default;

// The Changed flag keeps an Id from appearing twice in FChanges between two TakeChanges, so the
// reader gets each Id once, in the order of its first change.
void TTransferQueue::Touch(TSlot& slot) {
  if (!slot.Changed) {
    slot.Changed = true;
    FChanges.push_back(slot.Item.Id);
  }
  // FNotified limits the notify to one call per run of changes; TakeChanges clears it again.
  if (!FNotified) {
    FNotified = true;
    if (FNotify) FNotify();
  }
}

// There is no duplicate check here because the slot and its Changed flag are already gone; Erase
// calls this only when the Id was not yet listed.
void TTransferQueue::Touch(quint64 id) {
  FChanges.push_back(id);
  if (!FNotified) {
    FNotified = true;
    if (FNotify) FNotify();
  }
}

TTransferQueue::TSlot* TTransferQueue::SlotOf(const QByteArray& guid) {
  auto id = FIds.constFind(guid);
  if (id == FIds.constEnd()) return nullptr;
  auto it = FItems.find(*id);
  return it == FItems.end() ? nullptr : &it->second;
}

// The Changed flag is read before the slot is erased, because afterwards only the Id remains to be
// reported.
void TTransferQueue::Erase(quint64 id) {
  auto it = FItems.find(id);
  if (it == FItems.end()) return;
  if (it->second.Item.State == TItemState::Waiting) --FWaitingCount;
  const bool listed = it->second.Changed;
  FIds.remove(it->second.Item.ItemGUID);
  FItems.erase(it);
  // Its stale entry in FWaiting is dropped when it reaches the head.
  if (!listed) Touch(id);
}

// Id, state and progress are set here, whatever the caller passed; Ids only grow, so pushing onto
// FWaiting keeps it in ascending order.
bool TTransferQueue::Append(TTransferItem item) {
  if (item.ItemGUID.isEmpty()) return false;
  std::lock_guard<std::mutex> g(FLock);
  if (FIds.contains(item.ItemGUID)) return false;
  item.Id = FNextId++;
  item.State = TItemState::Waiting;
  item.Progress = 0.0;
  FIds.insert(item.ItemGUID, item.Id);
  FWaiting.push_back(item.Id);
  ++FWaitingCount;
  TSlot& slot = FItems[item.Id];
  slot.Item = std::move(item);
  Touch(slot);
  return true;
}

int TTransferQueue::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FItems.size());
}

int TTransferQueue::WaitingCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FWaitingCount;
}

std::optional<TTransferItem> TTransferQueue::Find(const QByteArray& guid) const {
  std::lock_guard<std::mutex> g(FLock);
  auto id = FIds.constFind(guid);
  if (id == FIds.constEnd()) return std::nullopt;
  auto it = FItems.find(*id);
  if (it == FItems.end()) return std::nullopt;
  return it->second.Item;
}

std::vector<TTransferItem> TTransferQueue::Items() const {
  std::vector<TTransferItem> out;
  {
    std::lock_guard<std::mutex> g(FLock);
    out.reserve(FItems.size());
    for (const auto& [id, slot] : FItems) out.push_back(slot.Item);
  }
  // The map iterates in no fixed order, so the copies are sorted by Id after the lock is released.
  std::sort(out.begin(), out.end(), [](const TTransferItem& a, const TTransferItem& b) { return a.Id < b.Id; });
  return out;
}

std::optional<TTransferItem> TTransferQueue::ItemAt(int index) const {
  std::vector<TTransferItem> all = Items();
  if (index < 0 || index >= int(all.size())) return std::nullopt;
  return std::move(all[std::size_t(index)]);
}

QList<QByteArray> TTransferQueue::Queues() const {
  QList<QByteArray> out;
  // contains is a linear search; the first item of a batch fixes the batch's position.
  for (const TTransferItem& item : Items())
    if (!out.contains(item.Queue)) out << item.Queue;
  return out;
}

int TTransferQueue::QueueCount(const QByteArray& queue) const {
  std::lock_guard<std::mutex> g(FLock);
  int n = 0;
  for (const auto& [id, slot] : FItems)
    if (slot.Item.Queue == queue) ++n;
  return n;
}

bool TTransferQueue::TakeNext(TTransferItem& item) {
  std::lock_guard<std::mutex> g(FLock);
  while (!FWaiting.empty()) {
    const quint64 id = FWaiting.front();
    FWaiting.pop_front();
    auto it = FItems.find(id);
    // An Id whose item left the map (purge, clear, removal) or is no longer Waiting (failed while
    // waiting) is dropped here, so each stale entry costs one pop at the head.
    if (it == FItems.end() || it->second.Item.State != TItemState::Waiting) continue;  // purged, failed
    TSlot& slot = it->second;
    slot.Item.State = TItemState::Taken;
    ++slot.Item.Attempts;
    --FWaitingCount;
    item = slot.Item;
    Touch(slot);
    return true;
  }
  return false;
}

bool TTransferQueue::SetProgress(const QByteArray& guid, double percent) {
  std::lock_guard<std::mutex> g(FLock);
  TSlot* slot = SlotOf(guid);
  if (!slot) return false;
  // Out-of-range values are clamped: 150 becomes 100 and -5 becomes 0.
  slot->Item.Progress = std::clamp(percent, 0.0, 100.0);
  Touch(*slot);
  return true;
}

bool TTransferQueue::Remove(const QByteArray& guid) {
  std::lock_guard<std::mutex> g(FLock);
  TSlot* slot = SlotOf(guid);
  if (!slot) return false;
  // A waiting item keeps its Waiting state so that Erase decrements FWaitingCount; any other state
  // becomes Done before the slot is erased.
  slot->Item.State = slot->Item.State == TItemState::Waiting ? slot->Item.State : TItemState::Done;
  Erase(slot->Item.Id);
  return true;
}

bool TTransferQueue::Fail(const QByteArray& guid, const TItemError& error) {
  std::lock_guard<std::mutex> g(FLock);
  TSlot* slot = SlotOf(guid);
  if (!slot) return false;
  // A waiting item's deque entry stays; TakeNext drops it because the state is now Failed.
  if (slot->Item.State == TItemState::Waiting) --FWaitingCount;
  slot->Item.State = TItemState::Failed;
  slot->Item.LastError = error;
  Touch(*slot);
  return true;
}

bool TTransferQueue::PutBack(const QByteArray& guid) {
  std::lock_guard<std::mutex> g(FLock);
  TSlot* slot = SlotOf(guid);
  // Only a taken item can be given back; waiting, failed or unknown GUIDs return false.
  if (!slot || slot->Item.State != TItemState::Taken) return false;
  slot->Item.State = TItemState::Waiting;
  slot->Item.Progress = 0.0;
  ++FWaitingCount;
  // Its old place: the list stays in queue order (a given-back item is near its head).
  FWaiting.insert(std::lower_bound(FWaiting.begin(), FWaiting.end(), slot->Item.Id), slot->Item.Id);
  Touch(*slot);
  return true;
}

void TTransferQueue::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FItems.clear();
  FIds.clear();
  FWaiting.clear();
  FWaitingCount = 0;
  // The slots and their Changed flags are gone, so FCleared tells the reader to drop what it
  // holds; FNextId is not reset, so later Ids never repeat earlier ones.
  FChanges.clear();
  FCleared = true;
  if (!FNotified) {
    FNotified = true;
    if (FNotify) FNotify();
  }
}

int TTransferQueue::Purge(const QByteArray& queue) {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<quint64> doomed;
  // Taken items are skipped, so a worker's current item can still be reported on.
  for (const auto& [id, slot] : FItems)
    if (slot.Item.Queue == queue && (slot.Item.State == TItemState::Waiting || slot.Item.State == TItemState::Failed))
      doomed.push_back(id);
  // Sorting makes Erase report the removals in Id order rather than in the map's hash order.
  std::sort(doomed.begin(), doomed.end());
  for (quint64 id : doomed) Erase(id);
  return int(doomed.size());
}

void TTransferQueue::SetNotify(std::function<void()> notify) {
  std::lock_guard<std::mutex> g(FLock);
  FNotify = std::move(notify);
}

std::vector<quint64> TTransferQueue::TakeChanges(bool* cleared) {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<quint64> out;
  out.swap(FChanges);
  // Only surviving items still have a Changed flag to reset; Ids of erased items are returned as
  // they are.
  for (quint64 id : out) {
    auto it = FItems.find(id);
    if (it != FItems.end()) it->second.Changed = false;
  }
  if (cleared) *cleared = FCleared;
  FCleared = false;
  FNotified = false;
  return out;
}

std::vector<std::optional<TTransferItem>> TTransferQueue::Snapshot(const std::vector<quint64>& ids) const {
  std::vector<std::optional<TTransferItem>> out;
  out.reserve(ids.size());
  std::lock_guard<std::mutex> g(FLock);
  for (quint64 id : ids) {
    auto it = FItems.find(id);
    if (it == FItems.end()) out.emplace_back(std::nullopt);
    else out.emplace_back(it->second.Item);
  }
  return out;
}
