#pragma once
// A remote folder's listing as data, and the remote list (a QTreeWidget) as its view. The tabs
// convert their client's entries into TRemoteEntry once; the rows of the list are drawn from the
// entries and point back at them, so the commands read entries, never row texts.
//
// Row layout (the list's four columns): 0 name, 1 size, 2 type, 3 last modified. Folders carry the
// type "-Directory", which sorts them first.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// What a listing entry is.
enum class TRemoteKind {
  File,
  Folder,
  Link,   // a symbolic link the listing did not resolve
  Other,  // a device, a socket, an entry the listing could not type
};

// One entry of a remote folder.
struct TRemoteEntry {
  QString Name;  // one path segment, as the server names it
  TRemoteKind Kind = TRemoteKind::Other;
  std::int64_t Size = 0;  // bytes (files)
  QDateTime Time;         // last modified; invalid when unknown
  QString LinkTarget;     // a link's target as listed; else empty

  bool IsFolder() const { return Kind == TRemoteKind::Folder; }
};

namespace RemoteListing {

// Item data role of a row: the entry's index in the listing shown (-1: the ".." row the tab adds).
inline constexpr int EntryRole = 0x0100 + 17;

// Refills list from entries, in listing order, then sorts it by type. upRow puts a ".." folder row
// first (the FTP tab's own way up; an SFTP server lists its own "..").
void Show(QTreeWidget* list, const std::vector<TRemoteEntry>& entries, bool upRow);

// The entry a row shows: from entries, or a ".." folder for the row the tab added.
TRemoteEntry EntryOf(const QTreeWidgetItem* row, const std::vector<TRemoteEntry>& entries);

// The entries of the selected rows, top to bottom.
std::vector<TRemoteEntry> Selected(const QTreeWidget* list, const std::vector<TRemoteEntry>& entries);

// The type column's text of a file name: ".TXT File", "Unknown File" without an extension.
QString TypeText(const QString& name);

// A modification time as the locale's short date and long time; empty when unknown.
QString TimeText(const QDateTime& when);

}  // namespace RemoteListing
