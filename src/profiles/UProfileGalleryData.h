#pragma once
// PData: the profile list of the backstage "Profiles" page, shared with the connect-to picker.
// One record per profile file, kept sorted by ProfileName without regard to case (ties by
// Filename); records are found by Filename.

#include <QAbstractListModel>
#include <QString>

struct TProfileRecord {
  QString ProfileName;  // the profile's Name, at most 128 characters
  QString Description;  // ProfileUrl(profile, true), at most 256 characters
  QString Filename;     // file name without folder, e.g. {GUID}.qtprof, at most 512 characters
};

class TProfileData : public QAbstractListModel {
  Q_OBJECT

public:
  enum TRole {
    ProfileNameRole = Qt::UserRole + 1,
    DescriptionRole,
    FilenameRole,
  };

  explicit TProfileData(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int Count() const { return int(FRecords.size()); }
  const TProfileRecord& Record(int row) const { return FRecords.at(row); }
  // Row of the record with this file name, -1 when none.
  int FindFilename(const QString& filename) const;

  // Inserts at the sorted place; returns the row.
  int Append(const TProfileRecord& record);
  // Changes the record of this file name (moving it to its sorted place); false when none.
  bool SetProfileName(const QString& filename, const QString& name);
  bool SetDescription(const QString& filename, const QString& description);
  bool Remove(const QString& filename);
  void Clear();

private:
  static TProfileRecord Fitted(const TProfileRecord& record);
  static bool Before(const TProfileRecord& a, const TProfileRecord& b);
  int SortedRow(const TProfileRecord& record, int skipRow) const;

  QList<TProfileRecord> FRecords;  // sorted
};
