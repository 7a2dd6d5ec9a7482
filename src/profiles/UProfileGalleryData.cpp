/*
 * Backs the card list with a QList of records that stays sorted at all times. Append and
 * SetProfileName place a record by counting the records that sort before it. Every change goes
 * through the matching begin/end call or dataChanged so that attached views follow. Callers
 * address records by Filename, compared without case, not by row.
 */
#include "profiles/UProfileGalleryData.h"

TProfileData::TProfileData(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: only the invisible root has children, so any valid parent gets 0.
int TProfileData::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FRecords.size()); }

QVariant TProfileData::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= FRecords.size()) return {};
  const TProfileRecord& record = FRecords.at(index.row());
  // The display text is the profile name and the tooltip is the description, so plain views need
  // no custom roles.
  switch (role) {
    case Qt::DisplayRole:
    case ProfileNameRole: return record.ProfileName;
    case Qt::ToolTipRole:
    case DescriptionRole: return record.Description;
    case FilenameRole: return record.Filename;
    default: return {};
  }
}

QHash<int, QByteArray> TProfileData::roleNames() const {
  return {{ProfileNameRole, "ProfileName"}, {DescriptionRole, "Description"}, {FilenameRole, "Filename"}};
}

// A linear scan that returns the first match; "A.qtprof" and "a.qtprof" count as the same file.
int TProfileData::FindFilename(const QString& filename) const {
  for (int i = 0; i < FRecords.size(); ++i)
    if (FRecords[i].Filename.compare(filename, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

TProfileRecord TProfileData::Fitted(const TProfileRecord& record) {
  // The field sizes of the table.
  return {record.ProfileName.left(128), record.Description.left(256), record.Filename.left(512)};
}

bool TProfileData::Before(const TProfileRecord& a, const TProfileRecord& b) {
  const int byName = a.ProfileName.compare(b.ProfileName, Qt::CaseInsensitive);
  if (byName != 0) return byName < 0;
  return a.Filename.compare(b.Filename, Qt::CaseInsensitive) < 0;
}

// The row the record would take among the others, found as the number of records that sort before
// it. skipRow, the record's own row when it is re-placed, is left out of the count.
int TProfileData::SortedRow(const TProfileRecord& record, int skipRow) const {
  int row = 0;
  for (int i = 0; i < FRecords.size(); ++i)
    if (i != skipRow && Before(FRecords[i], record)) ++row;
  return row;
}

int TProfileData::Append(const TProfileRecord& record) {
  const TProfileRecord fitted = Fitted(record);
  // With skipRow -1 every record counts, so a record equal in name and file name to an existing
  // one goes before it.
  const int row = SortedRow(fitted, -1);
  beginInsertRows({}, row, row);
  FRecords.insert(row, fitted);
  endInsertRows();
  return row;
}

bool TProfileData::SetProfileName(const QString& filename, const QString& name) {
  const int row = FindFilename(filename);
  if (row < 0) return false;
  FRecords[row].ProfileName = name.left(128);
  emit dataChanged(index(row), index(row));
  // Example: with rows "B", "C", "D", renaming "B" to "Cz" counts only "C" before it. That gives
  // target 1, beginMoveRows gets 2, and move(0, 1) yields "C", "Cz", "D".
  const int target = SortedRow(FRecords[row], row);
  if (target != row) {
    // beginMoveRows counts the destination before the move.
    beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
    FRecords.move(row, target);
    endMoveRows();
  }
  return true;
}

bool TProfileData::SetDescription(const QString& filename, const QString& description) {
  const int row = FindFilename(filename);
  if (row < 0) return false;
  // The description plays no part in the order, so the row stays where it is.
  FRecords[row].Description = description.left(256);
  emit dataChanged(index(row), index(row));
  return true;
}

bool TProfileData::Remove(const QString& filename) {
  const int row = FindFilename(filename);
  if (row < 0) return false;
  beginRemoveRows({}, row, row);
  FRecords.removeAt(row);
  endRemoveRows();
  return true;
}

// A model reset rather than row removals, so views drop all rows at once.
void TProfileData::Clear() {
  beginResetModel();
  FRecords.clear();
  endResetModel();
}
