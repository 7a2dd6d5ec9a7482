/*
 * Fills the remote QTreeWidget from a listing and maps its rows back to entries. Show builds every
 * row in one pass, storing each entry's position in the vector under EntryRole; EntryOf and
 * Selected read that position back and accept it only while the row's name still matches. Callers
 * must pass EntryOf and Selected the same vector that Show last drew.
 */
#include "sessions/URemoteListing.h"

#include "common/UFuncs.h"
#include "local/FileAssociationDetails.h"
#include "sessions/UClientFrame.h"

#include <QLocale>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace RemoteListing {

QString TypeText(const QString& name) {
  const QString ext = TFileAssociationDetails::ExtensionOf(name);
  return ext.isEmpty() ? QStringLiteral("Unknown File") : ext + QStringLiteral(" File");
}

QString TimeText(const QDateTime& when) {
  if (!when.isValid()) return {};
  const QLocale locale;
  return locale.toString(when.date(), QLocale::ShortFormat) + u' ' + locale.toString(when.time(), QLocale::LongFormat);
}

void Show(QTreeWidget* list, const std::vector<TRemoteEntry>& entries, bool upRow) {
  // File names are gathered first so icons and descriptions are looked up in one call; Images
  // index 0 is then used as the folder icon.
  TFileAssociationDetails icons;
  for (const TRemoteEntry& e : entries)
    if (e.Kind == TRemoteKind::File) icons.AddFile(e.Name);
  icons.GetFileIconsAndDescriptions();
  const QIcon folderIcon = icons.Images.value(0);
  const QString folderType = QString::fromLatin1(CliFrameTexts::kDirectoryType);

  // Signals stay blocked until Show returns, so clearing and refilling the list fires no selection
  // or change signals.
  const QSignalBlocker block(list);
  list->setUpdatesEnabled(false);
  list->setSortingEnabled(false);
  list->clear();
  QList<QTreeWidgetItem*> rows;
  if (upRow) {
    auto* up = new QTreeWidgetItem({QStringLiteral(".."), QString(), folderType, QString()});
    up->setIcon(0, folderIcon);
    up->setData(0, EntryRole, -1);
    rows << up;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TRemoteEntry& e = entries[i];
    auto* row = new QTreeWidgetItem;
    row->setText(0, e.Name);
    row->setData(0, EntryRole, int(i));
    switch (e.Kind) {
      case TRemoteKind::Folder:
        row->setIcon(0, folderIcon);
        row->setText(2, folderType);
        break;
      case TRemoteKind::File: {
        const QString ext = TFileAssociationDetails::ExtensionOf(e.Name);
        // -1 when the name has no extension or the extension is not in icons.Extensions; the row
        // then gets no icon.
        const int image = ext.isEmpty() ? -1 : int(icons.Extensions.indexOf(ext));
        if (image >= 0) row->setIcon(0, icons.Images.value(image));
        row->setText(1, FormatSize(e.Size));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, TypeText(e.Name));
        break;
      }
      case TRemoteKind::Link:
      case TRemoteKind::Other: break;  // name and date only
    }
    if (!e.LinkTarget.isEmpty()) row->setToolTip(0, e.Name + QStringLiteral(" -> ") + e.LinkTarget);
    row->setText(3, TimeText(e.Time));
    rows << row;
  }
  list->addTopLevelItems(rows);
  // Sorting is switched back on only after all rows are added, then ordered by the type column.
  list->setSortingEnabled(true);
  list->sortByColumn(2, Qt::AscendingOrder);
  list->setUpdatesEnabled(true);
}

TRemoteEntry EntryOf(const QTreeWidgetItem* row, const std::vector<TRemoteEntry>& entries) {
  if (!row) return {};
  const int at = row->data(0, EntryRole).toInt();
  // The name check catches stale indices: a row renamed in place no longer matches and falls
  // through to the fallback.
  if (at >= 0 && std::size_t(at) < entries.size() && entries[std::size_t(at)].Name == row->text(0))
    return entries[std::size_t(at)];
  // The ".." row the tab adds, or a row renamed in place since the listing.
  TRemoteEntry e;
  e.Name = row->text(0);
  // The fallback keeps only name and kind; size, time and link target stay at their defaults.
  e.Kind = TCliFrame::IsDirectoryRow(row) ? TRemoteKind::Folder : TRemoteKind::File;
  return e;
}

std::vector<TRemoteEntry> Selected(const QTreeWidget* list, const std::vector<TRemoteEntry>& entries) {
  std::vector<TRemoteEntry> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (const QTreeWidgetItem* row = list->topLevelItem(i); row->isSelected()) out.push_back(EntryOf(row, entries));
  return out;
}

}  // namespace RemoteListing
