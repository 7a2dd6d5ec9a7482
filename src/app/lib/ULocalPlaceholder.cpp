/*
 * Implements a simple local folder pane: a 3-pixel coloured bar, the path label, and a
 * multi-select list of the folder's entries. InitDir stores the path and lists it, and RefreshDir
 * rebuilds the list from disk. After every listing, OnFolderListed receives the path, or an empty
 * string when the path is not a folder. SelectedNames returns the selected names without "..".
 */
#include "app/lib/ULocalPlaceholder.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

TLocalPlaceholder::TLocalPlaceholder(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LocalPane"));
  shpHL = new QFrame(this);
  shpHL->setObjectName(QStringLiteral("shpHL"));
  shpHL->setFixedHeight(3);
  shpHL->setAutoFillBackground(true);
  shPath = new QLabel(this);
  shPath->setObjectName(QStringLiteral("shPath"));
  // Plain text keeps characters in a path from being read as rich-text markup.
  shPath->setTextFormat(Qt::PlainText);
  shList = new QListWidget(this);
  shList->setObjectName(QStringLiteral("shList"));
  shList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(shpHL);
  column->addWidget(shPath);
  column->addWidget(shList, 1);
  SetHighlight(QColor(0x80, 0x00, 0x80));
}

void TLocalPlaceholder::InitDir(const QString& dir) {
  FPath = dir;
  RefreshDir();
}

void TLocalPlaceholder::RefreshDir() {
  // An empty path, or one that is not a folder, still shows in the label but leaves the list
  // empty.
  const bool isDir = !FPath.isEmpty() && QFileInfo(FPath).isDir();
  shPath->setText(FPath);
  shList->clear();
  if (isDir) {
    const QDir dir(FPath);
    // ".." is offered everywhere except the root folder.
    if (!dir.isRoot()) shList->addItem(QStringLiteral(".."));
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    // Hidden entries are included, and folders come before files, each sorted by name ignoring
    // case. For example, folder "src" is listed before file "A.txt".
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                           QDir::DirsFirst | QDir::Name | QDir::IgnoreCase))
      shList->addItem(new QListWidgetItem(entry.isDir() ? folderIcon : fileIcon, entry.fileName()));
  }
  if (OnFolderListed) OnFolderListed(isDir ? FPath : QString());
}

QStringList TLocalPlaceholder::SelectedNames() const {
  QStringList names;
  for (const QListWidgetItem* item : shList->selectedItems())
    if (item->text() != QLatin1String("..")) names.append(item->text());
  return names;
}

void TLocalPlaceholder::SetHighlight(const QColor& color) {
  FHighlight = color;
  QPalette palette = shpHL->palette();
  // The bar shows this colour because the constructor turned on automatic background fill for it.
  palette.setColor(QPalette::Window, color);
  shpHL->setPalette(palette);
}
