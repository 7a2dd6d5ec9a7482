/*
 * Implements one local-file explorer tab: a path bar picks a folder, RefreshDir scans it with QDir
 * and fills a sortable four-column list with icons and descriptions from TFileAssociationDetails,
 * and a QFileSystemWatcher relists it after outside changes. Renames, deletes, folder creation,
 * URL drags, back/forward history and mask selection all act on the listed folder FCurLocDir, and
 * most end by relisting it. All frames share one hidden-files setting through a static frame list
 * and QSettings. Folder moves can drive a synchro host one level at a time, and every question or
 * error goes through the replaceable TLocalPrompts hooks.
 */
#include "local/UExplorerFrameEx.h"

#include "common/UFuncs.h"
#include "local/FileAssociationDetails.h"
#include "local/UPathBar.h"
#include "local/USelectWild.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Column indexes of shList, in the order the header labels are set.
constexpr int kColName = 0;
constexpr int kColSize = 1;
constexpr int kColType = 2;
constexpr int kColDate = 3;
constexpr int kRoleParentRow = Qt::UserRole + 1;  // column 0: the ".." row
constexpr int kRoleIsDir = Qt::UserRole + 2;      // column 0: a folder
constexpr int kRoleSortKey = Qt::UserRole + 3;    // columns 1 and 3: bytes, date-time
constexpr int kMinNameWidth = 140;                // "Name" never narrower (pixels)
const QString kParentName = QStringLiteral("..");
// Also the type text of the ".." row, so it groups with the folders under the Type sort.
const QString kDirType = QStringLiteral("-Directory");
// One key for all frames; ShowHidden reads it on every call.
const QString kShowHiddenKey = QStringLiteral("Local/ShowHidden");

// Every open tab, so that "Show hidden files" reaches all of them at once.
// "Last Modified": as wide as a date and time of the user's format, at least its design width.
int DateColumnWidth(const QFontMetrics& metrics) {
  // A default QLocale follows the user's locale, so the width matches the dates the rows show.
  const QLocale locale;
  // Day, month, hour, minute and second all have two digits here, so no numeric field is measured
  // narrower than it can get.
  const QDateTime sample(QDate(2026, 12, 28), QTime(23, 58, 58));
  const QString text = locale.toString(sample.date(), QLocale::ShortFormat) + u' ' +
                       locale.toString(sample.time(), locale.timeFormat(QLocale::LongFormat).remove(u't').trimmed());
  // Adds 16 pixels of padding to the measured text, with 120 as the floor.
  return std::max(120, metrics.horizontalAdvance(text) + 16);
}

QList<TExpFrameEx*>& Frames() {
  // A function-local static, so the list exists before the first frame's constructor registers
  // itself.
  static QList<TExpFrameEx*> frames;
  return frames;
}

QSettings& LocalSettings() {
  // One settings object for the process, created on first use.
  static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quillvane"),
                            QStringLiteral("Transfer"));
  return settings;
}

QString ErrnoText(int error) {
  // Both codes describe a target name that is taken, so they get one wording.
  if (error == EEXIST || error == ENOTEMPTY) return QStringLiteral("an entry of that name already exists");
  return QString::fromLocal8Bit(std::strerror(error));
}

// After a tree removal that failed: the first entry still there whose removal fails, tried once
// more to learn why (links are removed, never followed). Empty when everything is gone now.
QString FirstLeftover(const QString& path, int* error) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  // lstat examines a link itself; a path that no longer exists counts as removed.
  if (lstat(native.constData(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) {
    // An unreadable folder skips the child walk and falls through to rmdir, whose errno then
    // explains the failure.
    if (DIR* dir = opendir(native.constData())) {
      // Names are collected and the handle is closed before recursing, so open directory handles
      // do not pile up with depth.
      QStringList names;
      while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..") names.append(name);
      }
      closedir(dir);
      for (const QString& name : names) {
        const QString failed = FirstLeftover(path + u'/' + name, error);
        // The first child that still fails ends the walk; example: "/a/b" whose child "c" cannot
        // be removed returns "/a/b/c".
        if (!failed.isEmpty()) return failed;
      }
    }
    // With every child gone, the folder itself is retried.
    if (rmdir(native.constData()) == 0) return {};
  } else if (unlink(native.constData()) == 0) {
    return {};
  }
  *error = errno;
  return path;
}

// Creates folder with its missing parents; on failure the errno of the step that failed.
bool MakeFolders(const QString& folder, int* error) {
  QString prefix;
  // SkipEmptyParts turns "/x//y/" into x and y, so the prefixes tried are "/x" then "/x/y"; the
  // path is always treated as absolute.
  for (const QString& part : folder.split(u'/', Qt::SkipEmptyParts)) {
    prefix += u'/' + part;
    const QByteArray native = QFile::encodeName(prefix);
    // The mode is reduced by the process umask.
    if (mkdir(native.constData(), 0777) == 0) continue;
    // An existing folder on the way is accepted; EEXIST from a file is not.
    if (errno == EEXIST && QFileInfo(prefix).isDir()) continue;
    // A file where a folder of the path should be: the path names no folder.
    *error = errno == EEXIST ? ENOTDIR : errno;
    return false;
  }
  return true;
}

// Moves src to dst unless dst exists; a plain rename() would replace an existing file silently.
bool MoveNoReplace(const QString& src, const QString& dst, QString* error) {
  const QByteArray from = QFile::encodeName(src);
  const QByteArray to = QFile::encodeName(dst);
  // The kernel refuses with EEXIST when dst exists, so there is no gap between the check and the
  // move.
  if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: check first, accepting the small race.
    struct stat st;
    if (lstat(to.constData(), &st) == 0) {
      // Sets errno so the shared text below reports the clash.
      errno = EEXIST;
    } else if (std::rename(from.constData(), to.constData()) == 0) {
      return true;
    }
  }
  // error may be null when the caller needs no text.
  if (error) *error = ErrnoText(errno);
  return false;
}

QMessageBox::StandardButton DefaultAsk(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text, buttons, parent);
  // Relabels YesToAll only where the caller offers it; button() returns null otherwise.
  if (QAbstractButton* all = box.button(QMessageBox::YesToAll)) all->setText(QStringLiteral("All"));
  // exec returns the pressed standard button.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void DefaultError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QGuiApplication::applicationDisplayName(), text);
}

bool DefaultInput(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
  // value stays as it was when the dialog is cancelled.
  if (ok) value = answer;
  return ok;
}

}  // namespace

// The hooks start as the dialog versions; assigning one changes that prompt for every frame, and
// Reset puts all three back.
TLocalPrompts::TAsk TLocalPrompts::Ask = DefaultAsk;
TLocalPrompts::TError TLocalPrompts::Error = DefaultError;
TLocalPrompts::TInput TLocalPrompts::Input = DefaultInput;

void TLocalPrompts::Reset() {
  Ask = DefaultAsk;
  Error = DefaultError;
  Input = DefaultInput;
}

// A row of the list: ".." stays on top; the other rows order by the sort column, ties by name.
class TExpListItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;

  bool operator<(const QTreeWidgetItem& other) const override {
    // Without a tree, ascending is assumed. Qt reverses the comparison for a descending sort, so
    // the ".." result flips with the order to keep that row on top both ways.
    const bool ascending = !treeWidget() || treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    const bool meParent = data(kColName, kRoleParentRow).toBool();
    const bool otherParent = other.data(kColName, kRoleParentRow).toBool();
    // Example: ascending, ".." < "a" is true; descending, it returns false, which after the
    // reversal still puts ".." first.
    if (meParent != otherParent) return meParent == ascending;
    // When the item is not in a tree it falls back to Type, the constructor's initial sort.
    const int column = treeWidget() ? treeWidget()->sortColumn() : kColType;
    int order = 0;
    switch (column) {
      case kColSize:
        // Sizes compare by the byte counts in kRoleSortKey, not the displayed text.
        order =
            qint64Compare(data(kColSize, kRoleSortKey).toLongLong(), other.data(kColSize, kRoleSortKey).toLongLong());
        break;
      case kColDate: {
        const QDateTime a = data(kColDate, kRoleSortKey).toDateTime();
        const QDateTime b = other.data(kColDate, kRoleSortKey).toDateTime();
        order = a < b ? -1 : (b < a ? 1 : 0);
        break;
      }
      case kColType:
        // Ordinal, so "-Directory" comes before every ".EXT File".
        order = QString::compare(text(kColType), other.text(kColType), Qt::CaseSensitive);
        break;
      default: break;
    }
    // Ties, and the Name column itself, fall to case-insensitive name order.
    if (order == 0) order = QString::compare(text(kColName), other.text(kColName), Qt::CaseInsensitive);
    return order < 0;
  }

private:
  static int qint64Compare(qint64 a, qint64 b) { return a < b ? -1 : (b < a ? 1 : 0); }
};

// The list; its drags carry the selected files' URLs.
class TExpList : public QTreeWidget {
public:
  TExpList(TExpFrameEx* frame, QWidget* parent) : QTreeWidget(parent), FFrame(frame) {}

protected:
  // Replaces Qt's drag so the frame builds the URL list and emits filesDragged.
  void startDrag(Qt::DropActions) override { FFrame->StartDrag(); }

private:
  TExpFrameEx* FFrame;  // owner of the list
};

// Validates the in-place rename itself instead of writing the text into the model.
class TExpListDelegate : public QStyledItemDelegate {
public:
  TExpListDelegate(TExpFrameEx* frame, QObject* parent) : QStyledItemDelegate(parent), FFrame(frame) {}

  // Nothing is written to the model here; CommitInPlaceRename sets the item text itself, the new
  // name on success or the old one on failure.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit || index.column() != kColName) return;
    // The rows are top-level items, so the index row maps straight to an item.
    QTreeWidgetItem* item = FFrame->shList->topLevelItem(index.row());
    if (item) FFrame->CommitInPlaceRename(item, edit->text());
  }

private:
  TExpFrameEx* FFrame;  // owner of the list
};

TExpFrameEx::TExpFrameEx(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ExpFrameEx"));
  shpHL = new QFrame(this);
  shpHL->setObjectName(QStringLiteral("shpHL"));
  shpHL->setFixedHeight(3);
  shpHL->setAutoFillBackground(true);
  SetHighlightColor(QColor(0x80, 0x00, 0x80));

  shPath = new TPathBar(this);
  shPath->setObjectName(QStringLiteral("shPath"));
  // pathSelected drives the listing, rootChanged stops synchro browsing, and a click on a bar
  // button counts as entering the tab.
  connect(shPath, &TPathBar::pathSelected, this, [this] { shPathPathSelected(); });
  connect(shPath, &TPathBar::rootChanged, this, [this] { shPathRootChanged(); });
  connect(shPath, &TPathBar::buttonClicked, this, &TExpFrameEx::focusEntered);

  shList = new TExpList(this, this);
  shList->setObjectName(QStringLiteral("shList"));
  shList->setColumnCount(4);
  shList->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Last Modified")});
  shList->headerItem()->setData(kColName, Qt::UserRole, QStringLiteral("lbFilesColumn1"));
  shList->headerItem()->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
  shList->setRootIsDecorated(false);
  shList->setUniformRowHeights(true);
  shList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // No edit triggers: editing starts only from BeginInPlaceRename, which makes one item editable.
  shList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  shList->setTextElideMode(Qt::ElideRight);
  shList->setStyleSheet(QStringLiteral("QTreeWidget { background: white; }"));
  shList->setDragEnabled(true);
  // Drag out only, as a copy; the list never accepts drops.
  shList->setDragDropMode(QAbstractItemView::DragOnly);
  shList->setDefaultDropAction(Qt::CopyAction);
  // Parented to the list, so the delegate is deleted with it.
  shList->setItemDelegate(new TExpListDelegate(this, shList));
  QHeaderView* header = shList->header();
  // Name stretches instead of the last column; FitNameColumn switches that off when space runs
  // short.
  header->setStretchLastSection(false);
  shList->setColumnWidth(kColName, 171);
  shList->setColumnWidth(kColSize, 77);
  shList->setColumnWidth(kColType, 79);
  // "Last Modified" shows the whole date and time of the user's format.
  shList->setColumnWidth(kColDate, DateColumnWidth(shList->fontMetrics()));
  header->setSectionResizeMode(kColName, QHeaderView::Stretch);
  shList->setSortingEnabled(true);
  // Type ascending puts folders first, then files grouped by extension.
  shList->sortByColumn(kColType, Qt::AscendingOrder);
  // The list itself delivers keys; its viewport delivers resizes and mouse presses.
  shList->installEventFilter(this);
  shList->viewport()->installEventFilter(this);
  connect(shList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { ListDblClick(item); });
  // closeEditor fires on commit and on cancel alike; on commit, setModelData has already run.
  connect(shList->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
    // Ending the edit makes the names read-only again.
    FEditing = false;
    for (int i = 0; i < shList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = shList->topLevelItem(i);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
  });

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  pnlBottom->setFixedHeight(24);
  lbSelect = new QLabel(QStringLiteral("Select..."), pnlBottom);
  lbSelect->setObjectName(QStringLiteral("lbSelect"));
  lbSelect->setCursor(Qt::PointingHandCursor);
  // The filter turns clicks and keys on the label into lbSelectClick, and presses on the panel
  // into focusEntered.
  lbSelect->installEventFilter(this);
  pnlBottom->installEventFilter(this);
  // The link takes the keyboard focus too (Tab), and shows it.
  lbSelect->setFocusPolicy(Qt::TabFocus);
  lbSelect->setStyleSheet(
      QStringLiteral("QLabel { color: purple; text-decoration: underline; border: 1px solid transparent; }"
                     "QLabel:focus { border: 1px dotted purple; }"));
  cbHidden = new QCheckBox(QStringLiteral("Show hidden files"), pnlBottom);
  cbHidden->setObjectName(QStringLiteral("cbHidden"));
  cbHidden->setToolTip(QStringLiteral("Show hidden files (Ctrl+H)"));
  auto* bottom = new QHBoxLayout(pnlBottom);
  bottom->setContentsMargins(4, 0, 4, 0);
  bottom->addWidget(lbSelect);
  bottom->addStretch(1);
  bottom->addWidget(cbHidden);

  actShowHidden = new QAction(QStringLiteral("Show hidden files"), this);
  actShowHidden->setObjectName(QStringLiteral("actShowHidden"));
  actShowHidden->setCheckable(true);
  // The action and the checkbox both start from the stored setting.
  actShowHidden->setChecked(ShowHidden());
  actShowHidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  // WidgetWithChildrenShortcut limits Ctrl+H to the focused frame, so several frames do not
  // compete for it.
  actShowHidden->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  cbHidden->setChecked(ShowHidden());
  addAction(actShowHidden);
  // Both controls go through the static SetShowHidden, which updates every frame.
  connect(actShowHidden, &QAction::toggled, this, [](bool on) { SetShowHidden(on); });
  connect(cbHidden, &QCheckBox::toggled, this, [](bool on) { SetShowHidden(on); });

  // Navigation keys of file managers.
  auto addKey = [this](const char* name, const QList<QKeySequence>& keys, void (TExpFrameEx::*slot)()) {
    auto* action = new QAction(this);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
  };
  // Backspace also goes up, besides Alt+Up.
  addKey("actGoUp", {QKeySequence(Qt::ALT | Qt::Key_Up), QKeySequence(Qt::Key_Backspace)}, &TExpFrameEx::GoUp);
  addKey("actGoBack", {QKeySequence(Qt::ALT | Qt::Key_Left)}, &TExpFrameEx::GoBack);
  addKey("actGoForward", {QKeySequence(Qt::ALT | Qt::Key_Right)}, &TExpFrameEx::GoForward);

  FWatcher = new QFileSystemWatcher(this);
  FWatchTimer = new QTimer(this);
  FWatchTimer->setSingleShot(true);
  FWatchTimer->setInterval(150);
  // A folder that keeps changing is listed at most once per interval, and a large one less
  // often than that: the time between listings is at least twice what a listing takes.
  connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
    if (FWatchTimer->isActive()) return;
    // Example: a listing that took 400 ms waits 800 ms; one of 10 ms waits the 150 ms floor; 5 s
    // is the ceiling.
    FWatchTimer->start(int(std::clamp<qint64>(2 * FListingMs, 150, 5000)));
  });
  connect(FWatchTimer, &QTimer::timeout, this, &TExpFrameEx::WatchedFolderChanged);
  connect(shPath, &TPathBar::pathRejected, this, [this](const QString& typed) {
    // exists() separates a typed path naming a file from one naming nothing.
    const QFileInfo info(typed);
    TLocalPrompts::Error(this, info.exists() ? QStringLiteral("\"%1\" is not a folder.").arg(typed)
                                             : QStringLiteral("The folder \"%1\" does not exist.").arg(typed));
  });
  // Registered for SetShowHidden; the destructor removes it again.
  Frames().append(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(shpHL);
  layout->addWidget(shPath);
  layout->addWidget(shList, 1);
  layout->addWidget(pnlBottom);
  // Focus given to the frame goes to the list.
  setFocusProxy(shList);

  // Focus entering any part of the tab makes it the current local tab.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Only a move from outside the frame to inside it counts, so focus moving between the frame's
    // own children emits nothing.
    if (now && isAncestorOf(now) && !(old && isAncestorOf(old))) emit focusEntered();
  });
}

// Unregisters so SetShowHidden never reaches a destroyed frame.
TExpFrameEx::~TExpFrameEx() { Frames().removeAll(this); }

int TExpFrameEx::PreferredWidth() {
  // Static, so it measures with the font the application gives tree widgets; Name counts at
  // kMinNameWidth rather than its initial 171, beside the fixed Size and Type widths.
  const QFontMetrics metrics(QApplication::font("QTreeWidget"));
  // The columns, the list's frame and its vertical scroll bar.
  return kMinNameWidth + 77 + 79 + DateColumnWidth(metrics) + 4 +
         QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
}

// Read from the settings on every call, so it reflects the latest change made by any frame.
bool TExpFrameEx::ShowHidden() { return LocalSettings().value(kShowHiddenKey, false).toBool(); }

void TExpFrameEx::SetShowHidden(bool show) {
  // Written and synced only on a real change.
  const bool changed = show != ShowHidden();
  if (changed) {
    LocalSettings().setValue(kShowHiddenKey, show);
    LocalSettings().sync();
  }
  // Without a change, only frames whose action or checkbox disagrees with show are updated, so the
  // others do not relist.
  for (TExpFrameEx* frame : Frames())
    if (changed || frame->actShowHidden->isChecked() != show || frame->cbHidden->isChecked() != show)
      frame->ApplyShowHidden(show);
}

void TExpFrameEx::ApplyShowHidden(bool show) {
  // Blocking the signals stops the toggles from calling SetShowHidden again.
  const QSignalBlocker blockAction(actShowHidden);
  const QSignalBlocker blockBox(cbHidden);
  actShowHidden->setChecked(show);
  cbHidden->setChecked(show);
  // An empty path has nothing to relist.
  if (!shPath->Path().isEmpty()) RefreshDir();
}

QString TExpFrameEx::FileTypeText(const QString& fileName, bool isDir) {
  // Example: "notes.txt" gives ".TXT File"; "README" gives "Unknown File".
  if (isDir) return kDirType;
  const QString ext = TFileAssociationDetails::ExtensionOf(fileName);
  return ext.isEmpty() ? QStringLiteral("Unknown File") : ext + QStringLiteral(" File");
}

void TExpFrameEx::InitDir(const QString& dir) { shPath->SetPath(LocalStartFolder(dir)); }

void TExpFrameEx::SetPath(const QString& path) { shPath->SetPath(path); }

QString TExpFrameEx::CurrentDir() const { return FCurLocDir; }

QString TExpFrameEx::FullPath(const QString& name) const {
  // Avoids a double slash in the root: "/" and "etc" give "/etc".
  return FCurLocDir.endsWith(u'/') ? FCurLocDir + name : FCurLocDir + u'/' + name;
}

void TExpFrameEx::RefreshDir() {
  // The elapsed time becomes FListingMs, which paces relistings started by the watcher.
  QElapsedTimer took;
  took.start();
  // The path bar's path is the source; FCurLocDir is derived from it below.
  const QString path = shPath->Path();
  // Listing the same folder again keeps what the user selected and where the list was.
  const QString listedBefore = FCurLocDir;
  QStringList keepSelected;
  QString keepCurrent;
  int keepScroll = 0;
  // A first listing has nothing to keep.
  if (!listedBefore.isEmpty()) {
    keepSelected = SelectedNames();
    if (QTreeWidgetItem* current = shList->currentItem()) keepCurrent = current->text(kColName);
    keepScroll = shList->verticalScrollBar()->value();
  }
  QString caption;
  if (!path.isEmpty()) {
    // A path that is not a folder leaves FCurLocDir empty, so the list stays empty but the caption
    // still names the path.
    FCurLocDir = QFileInfo(path).isDir() ? path : QString();
    caption = DisplayFolderName(path);
  } else {
    FCurLocDir.clear();
    caption = QStringLiteral("[no path]");
  }
  // Emitted on every listing, even when the folder is unchanged; captionChanged only on a change.
  emit curLocDirChanged(FCurLocDir);
  if (caption != FCaption) {
    FCaption = caption;
    emit captionChanged(caption);
  }

  // The scan: flat, hidden entries included, folders and files alike.
  QList<TFSEntry> fsList;
  if (!FCurLocDir.isEmpty()) {
    // QDir::System keeps FIFOs, sockets and device files in the list.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (ShowHidden()) filters |= QDir::Hidden;
    const QFileInfoList infos = QDir(FCurLocDir).entryInfoList(filters, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : infos) {
      TFSEntry entry;
      entry.Filename = info.fileName();
      entry.IsDir = info.isDir();
      // Folders show size 0.
      entry.Size = entry.IsDir ? 0 : info.size();
      entry.FType = FileTypeText(entry.Filename, entry.IsDir);
      entry.LastMod = info.lastModified();
      fsList.append(entry);
    }
  }

  // A fresh details object for each listing; Images[i] and Descriptions[i] belong to
  // Extensions[i].
  TFileAssociationDetails details;
  for (const TFSEntry& entry : fsList) details.AddFile(entry.Filename);
  details.GetFileIconsAndDescriptions();

  // Sorting is off while filling so rows are not resorted on each insert; it is switched back on
  // and applied once below.
  shList->setSortingEnabled(false);
  // clear() deletes the old items, so no item pointer from an earlier listing stays valid.
  shList->clear();
  const QLocale locale;
  const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(u't').trimmed();
  auto addRow = [&](const QString& name, qint64 size, const QString& type, const QDateTime& date, int icon,
                    bool parentRow, bool isDir) {
    auto* item = new TExpListItem(shList);
    item->setText(kColName, name);
    item->setData(kColName, kRoleParentRow, parentRow);
    item->setData(kColName, kRoleIsDir, isDir);
    item->setText(kColSize, FormatSize(size));
    item->setData(kColSize, kRoleSortKey, size);
    item->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(kColType, type);
    // The ".." row passes an invalid date, so its date cell stays blank and has no sort key.
    if (date.isValid()) {
      item->setText(kColDate, locale.toString(date.date(), QLocale::ShortFormat) + u' ' +
                                  locale.toString(date.time(), timeFormat));
      item->setData(kColDate, kRoleSortKey, date);
    }
    // Index -1 (no extension, or one not found) gives no icon.
    if (icon >= 0 && icon < details.Images.size()) item->setIcon(kColName, details.Images[icon]);
    // Folders read description 0, the directory one; files read the one at their icon index.
    // Example: with Extensions kDirPlaceholder, ".TXT", "a.txt" gets icon and description 1.
    const int described = isDir ? 0 : icon;
    if (described >= 0 && described < details.Descriptions.size())
      item->setToolTip(kColType, details.Descriptions[described]);
    // Rows start read-only; BeginInPlaceRename makes one of them editable.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  };
  // ".." appears only when the path bar reports a parent, and uses folder icon 0.
  if (shPath->HasParentFolder()) addRow(kParentName, 0, kDirType, {}, 0, true, true);
  for (const TFSEntry& entry : fsList) {
    int icon = -1;
    if (entry.IsDir) {
      icon = 0;
    } else {
      const QString ext = TFileAssociationDetails::ExtensionOf(entry.Filename);
      // indexOf compares the same upper-case form that AddFile stored.
      if (!ext.isEmpty()) icon = details.Extensions.indexOf(ext);
    }
    addRow(entry.Filename, entry.Size, entry.FType, entry.LastMod, icon, false, entry.IsDir);
  }
  shList->setSortingEnabled(true);
  // Re-applies the column and order last chosen in the header.
  shList->sortByColumn(shList->header()->sortIndicatorSection(), shList->header()->sortIndicatorOrder());

  // Changes made outside the program are listed by themselves.
  const QStringList watched = FWatcher->directories();
  // The watcher holds at most the current folder, and is only touched when that changes.
  if (watched != QStringList{FCurLocDir}) {
    if (!watched.isEmpty()) FWatcher->removePaths(watched);
    if (!FCurLocDir.isEmpty()) FWatcher->addPath(FCurLocDir);
  }
  // Selection, current row and scroll position come back only when the same folder was relisted;
  // another folder starts at the top.
  if (!listedBefore.isEmpty() && listedBefore == FCurLocDir) {
    SelectRows(keepSelected, keepCurrent);
    shList->verticalScrollBar()->setValue(keepScroll);
  }
  // Includes sorting and watcher setup.
  FListingMs = took.elapsed();
}

void TExpFrameEx::FitNameColumn() {
  QHeaderView* header = shList->header();
  int others = 0;
  for (int column = kColSize; column <= kColDate; ++column) others += header->sectionSize(column);
  // Example: the other columns take 77+79+150 = 306; a 500-pixel viewport leaves 194 ≥ 140, so
  // Name stretches; at 400 only 94 is left, so Name turns interactive at 140 pixels.
  const bool room = shList->viewport()->width() - others >= kMinNameWidth;
  const auto mode = room ? QHeaderView::Stretch : QHeaderView::Interactive;
  if (header->sectionResizeMode(kColName) != mode) header->setSectionResizeMode(kColName, mode);
  // Only resized when different, to avoid header work on every resize event.
  if (!room && header->sectionSize(kColName) != kMinNameWidth) header->resizeSection(kColName, kMinNameWidth);
}

// Returns whether anything got selected; the current row is set even when it is not selected
// itself.
bool TExpFrameEx::SelectRows(const QStringList& names, const QString& current) {
  QItemSelection selection;
  QTreeWidgetItem* currentItem = nullptr;
  const QSet<QString> wanted(names.begin(), names.end());
  for (int i = 0; i < shList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = shList->topLevelItem(i);
    const QString name = item->text(kColName);
    if (name == current) currentItem = item;
    // ".." may become current but is never selected.
    if (!wanted.contains(name) || IsParentRow(item)) continue;
    selection.select(shList->model()->index(i, 0), shList->model()->index(i, shList->columnCount() - 1));
  }
  if (currentItem)
    shList->selectionModel()->setCurrentIndex(shList->indexFromItem(currentItem), QItemSelectionModel::NoUpdate);
  shList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (currentItem) shList->scrollToItem(currentItem);
  return !selection.isEmpty();
}

void TExpFrameEx::WatchedFolderChanged() {
  // An open in-place rename would be lost: list once it ends.
  if (FEditing) {
    // Retried every 150 ms until closeEditor clears FEditing.
    FWatchTimer->start(150);
    return;
  }
  RefreshDir();
}

void TExpFrameEx::shPathPathSelected() {
  // Taken before RefreshDir overwrites FCurLocDir.
  const QString oldDir = FCurLocDir;
  RefreshDir();
  // A new folder drops the forward history and is appended; history steps and repeats add nothing.
  // Example: history A,B,C at position 0, going to D gives A,D at position 1.
  if (!FCurLocDir.isEmpty() && !FHistoryMove && (FHistoryPos < 0 || FHistory.value(FHistoryPos) != FCurLocDir)) {
    FHistory = FHistory.mid(0, FHistoryPos + 1);
    FHistory.append(FCurLocDir);
    FHistoryPos = int(FHistory.size()) - 1;
  }
  // Up from a folder: the folder left is selected, as in a file manager.
  if (!oldDir.isEmpty() && !FCurLocDir.isEmpty() && oldDir != FCurLocDir &&
      QFileInfo(oldDir).absolutePath() == FCurLocDir) {
    // Example: leaving "/home/u/docs" for "/home/u" selects and scrolls to "docs".
    const QString child = QFileInfo(oldDir).fileName();
    SelectRows({child}, child);
  }
  // Steps are passed on only when the host reports that local navigation leads.
  if (FSynchroHost && FSynchroHost->SynchroDrivenFromLocal()) SynchroStep(oldDir, FCurLocDir);
}

void TExpFrameEx::GoUp() {
  // At the top there is no parent, and the key does nothing.
  if (!shPath->HasParentFolder()) return;
  QDir dir(shPath->Path());
  // cdUp fails at the file-system root, leaving the path alone.
  if (dir.cdUp()) shPath->SetPath(dir.absolutePath());
}

void TExpFrameEx::GoBack() { StepHistory(-1); }

void TExpFrameEx::GoForward() { StepHistory(+1); }

void TExpFrameEx::StepHistory(int direction) {
  // Folders removed meanwhile are passed over.
  for (int pos = FHistoryPos + direction; pos >= 0 && pos < FHistory.size(); pos += direction)
    if (QFileInfo(FHistory[pos]).isDir()) {
      FHistoryPos = pos;
      // Set only for the duration of SetPath, so a pathSelected handled during the call does not
      // record the folder again.
      FHistoryMove = true;
      shPath->SetPath(FHistory[pos]);
      FHistoryMove = false;
      return;
    }
}

void TExpFrameEx::shPathRootChanged() {
  if (FSynchroHost)
    FSynchroHost->StopSynchroBrowsing(
        QStringLiteral("Synchro browsing has been disabled: local root directory or disk has changed."));
}

void TExpFrameEx::SynchroStep(const QString& oldDir, const QString& newDir) {
  // A side without a folder, or the same folder again, is no move.
  if (oldDir.isEmpty() || newDir.isEmpty()) return;
  // Example: old "/a/b", new "/a/b/c" gives "c"; new "/a" gives ".."; new "/a/x" gives "../x",
  // which contains "/" and stops synchro.
  QString rel = QDir(oldDir).relativeFilePath(newDir);
  while (rel.endsWith(u'/')) rel.chop(1);
  if (rel.isEmpty() || rel == u".") return;
  if (rel.contains(u'/')) {
    FSynchroHost->StopSynchroBrowsing(
        QStringLiteral("Synchro browsing has been disabled: jumps of 2 or more directories are not supported."));
    return;
  }
  // One level up is mirrored as ".." on the remote, unless the remote is already at "/".
  if (rel == kParentName) {
    if (FSynchroHost->RemoteCurDir() == u"/") {
      FSynchroHost->StopSynchroBrowsing(
          QStringLiteral("Synchro browsing has been disabled: cannot move \"up\" when directory is already root."));
      return;
    }
    FSynchroHost->RemoteChDir(kParentName);
    return;
  }
  // With auto-create on, the remote folder is made and entered without asking.
  if (FSynchroHost->SyncAutoCreate()) {
    FSynchroHost->RemoteMakeDir(rel);
    FSynchroHost->RemoteChDir(rel);
    return;
  }
  const QMessageBox::StandardButton answer =
      TLocalPrompts::Ask(this,
                         QStringLiteral("The path \"%1\" does not exist on your local computer. Do you want "
                                        "Synchro-Browsing to create it for you?")
                             .arg(rel),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
  switch (answer) {
    case QMessageBox::Yes:
      FSynchroHost->RemoteMakeDir(rel);
      FSynchroHost->RemoteChDir(rel);
      break;
    case QMessageBox::No:
      FSynchroHost->StopSynchroBrowsing(
          QStringLiteral("Synchro browsing has been disabled: directory does not exist on the opposite side."));
      break;
    // YesToAll also turns auto-create on, so later steps skip the question.
    case QMessageBox::YesToAll:
      FSynchroHost->RemoteMakeDir(rel);
      FSynchroHost->RemoteChDir(rel);
      FSynchroHost->SetSyncAutoCreate(true);
      break;
    // Any other answer, such as a closed dialog, moves nothing and leaves synchro on.
    default: break;
  }
}

bool TExpFrameEx::IsParentRow(const QTreeWidgetItem* item) {
  // A null item is not a parent row.
  return item && item->data(kColName, kRoleParentRow).toBool();
}

QList<QTreeWidgetItem*> TExpFrameEx::SelectedItems() const {
  QList<QTreeWidgetItem*> items;
  // The selection model keeps the order in which rows were selected.
  for (const QModelIndex& index : shList->selectionModel()->selectedRows(kColName)) {
    QTreeWidgetItem* item = shList->topLevelItem(index.row());
    // ".." is dropped from every selection result.
    if (item && !IsParentRow(item)) items.append(item);
  }
  return items;
}

QStringList TExpFrameEx::SelectedNames() const {
  QStringList names;
  for (QTreeWidgetItem* item : SelectedItems()) names.append(item->text(kColName));
  return names;
}

QStringList TExpFrameEx::SelectedPaths() const {
  QStringList paths;
  // No listed folder gives no paths.
  if (FCurLocDir.isEmpty()) return paths;
  for (const QString& name : SelectedNames()) paths.append(FullPath(name));
  return paths;
}

QMimeData* TExpFrameEx::SelectionMimeData() const {
  const QStringList paths = SelectedPaths();
  // Null when nothing is selected; the caller takes the new object.
  if (paths.isEmpty()) return nullptr;
  QList<QUrl> urls;
  for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

void TExpFrameEx::StartDrag() {
  // Ownership of mime passes to the drag at setMimeData.
  QMimeData* mime = SelectionMimeData();
  if (!mime) return;
  // Emitted before the drag, since exec blocks until the drop ends.
  emit filesDragged(SelectedPaths());
  // Parented to the list; copy is the only action offered and the default.
  auto* drag = new QDrag(shList);
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void TExpFrameEx::ListDblClick(QTreeWidgetItem* item) {
  // A file is not opened; double-click or Enter on it asks for an upload.
  if (!item) return;
  if (IsParentRow(item)) {
    QDir dir(shPath->Path());
    if (dir.cdUp()) shPath->SetPath(dir.absolutePath());
  } else if (item->data(kColName, kRoleIsDir).toBool()) {
    shPath->SetPath(FullPath(item->text(kColName)));
  } else {
    emit uploadRequested();
  }
}

void TExpFrameEx::Rename() {
  const QList<QModelIndex> rows = shList->selectionModel()->selectedRows(kColName);
  // Exactly one row must be selected, and a folder must be listed.
  if (rows.size() != 1 || FCurLocDir.isEmpty()) return;
  QTreeWidgetItem* item = shList->topLevelItem(rows.first().row());
  if (!item || IsParentRow(item)) return;
  const QString name = item->text(kColName);
  // The input starts with the current name.
  QString answer = name;
  if (!TLocalPrompts::Input(this, QStringLiteral("Rename File"), name + QStringLiteral(" ->"), answer)) return;
  // An empty answer names no entry: nothing to do.
  if (answer == name || answer.isEmpty()) return;
  const QString failed = QStringLiteral("Could not rename \"%1\" to \"%2\": %3.");
  // A "/" would move the entry into another folder, so it is refused.
  if (answer.contains(u'/')) {
    TLocalPrompts::Error(this, failed.arg(name, answer, QStringLiteral("a name cannot contain \"/\"")));
    return;
  }
  const QString source = FullPath(name);
  const QFileInfo info(source);
  // isSymLink accepts a broken link, which exists() reports as absent because it follows links.
  if (!info.exists() && !info.isSymLink()) {
    TLocalPrompts::Error(this, failed.arg(name, answer, QStringLiteral("it no longer exists")));
    return;
  }
  QString error;
  // An existing target makes the move fail with the name-clash text; nothing is overwritten.
  if (!MoveNoReplace(source, FullPath(answer), &error)) {
    TLocalPrompts::Error(this, failed.arg(name, answer, error));
    return;
  }
  // Relists, then selects the entry under its new name.
  RefreshDir();
  SelectRows({answer}, answer);
}

void TExpFrameEx::BeginInPlaceRename() {
  QTreeWidgetItem* item = shList->currentItem();
  if (!item || IsParentRow(item) || FCurLocDir.isEmpty()) return;
  // _OldName is what CommitInPlaceRename compares against and restores on failure.
  _OldName = item->text(kColName);
  // FEditing holds back watcher relists and the list's key handling until closeEditor clears it.
  FEditing = true;
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  shList->editItem(item, kColName);
}

void TExpFrameEx::CommitInPlaceRename(QTreeWidgetItem* item, const QString& newName) {
  // An unchanged name needs nothing.
  if (newName == _OldName) return;
  QString error;
  if (newName.contains(u'/')) error = QStringLiteral("a name cannot contain \"/\"");
  // An empty name fails silently: the old name returns with no message.
  if (newName.isEmpty() || !error.isEmpty() || !MoveNoReplace(FullPath(_OldName), FullPath(newName), &error)) {
    // A failed rename shows the old name again, and says why once the editor has closed.
    item->setText(kColName, _OldName);
    if (!newName.isEmpty()) {
      const QString text = QStringLiteral("Could not rename \"%1\" to \"%2\": %3.").arg(_OldName, newName, error);
      // A queued call runs after the current event, so the message box does not open from within
      // setModelData.
      QTimer::singleShot(0, this, [this, text] { TLocalPrompts::Error(this, text); });
    }
    return;
  }
  // On success the row is updated in place, with no relisting.
  const bool isDir = item->data(kColName, kRoleIsDir).toBool();
  item->setText(kColName, newName);
  item->setText(kColType, FileTypeText(newName, isDir));
  // A folder keeps its folder icon; a file's icon follows its new extension, none without one.
  if (!isDir) {
    const QString ext = TFileAssociationDetails::ExtensionOf(newName);
    item->setIcon(kColName, ext.isEmpty() ? QIcon() : TFileAssociationDetails::IconForExtension(ext));
  }
}

void TExpFrameEx::DeleteSelected() {
  // The paths are taken before asking: while the question is open the list may be listed again
  // (a change from outside), which replaces its rows.
  const QStringList names = SelectedNames();
  if (names.isEmpty() || FCurLocDir.isEmpty()) return;
  QStringList paths;
  for (const QString& name : names) paths.append(FullPath(name));
  QMessageBox::StandardButton answer;
  // One entry gets Yes/No; several get Yes/No/All, and All acts the same as Yes here.
  if (names.size() == 1) {
    answer = TLocalPrompts::Ask(this, QStringLiteral("Object \"%1\" will be deleted. Confirm?").arg(names.first()),
                                QMessageBox::Yes | QMessageBox::No);
  } else {
    answer = TLocalPrompts::Ask(
        this, FormatThousands(names.size()) + QStringLiteral(" selected objects will be deleted. Confirm?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
  }
  if (answer != QMessageBox::Yes && answer != QMessageBox::YesToAll) return;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Only a real folder is removed as a tree; a link to a folder takes the unlink path below.
    if (info.isDir() && !info.isSymLink()) {
      if (DeletePathSilently(path)) continue;
      // Whatever could go is gone; say which entry stayed and why, and stop here.
      int error = 0;
      // FirstLeftover retries entry by entry and may still finish the job; an empty result means
      // the folder is now gone.
      const QString left = FirstLeftover(path, &error);
      if (left.isEmpty()) continue;
      TLocalPrompts::Error(
          this, left == path ? QStringLiteral("Could not delete the folder \"%1\": %2.").arg(name, ErrnoText(error))
                             : QStringLiteral("Could not delete the folder \"%1\" completely: \"%2\" "
                                              "was not deleted: %3.")
                                   .arg(name, QDir(path).relativeFilePath(left), ErrnoText(error)));
      // Stops at the first failure; earlier entries stay deleted, and the list is not relisted.
      return;
    }
    // Files and links (a link is removed, never its target).
    const QByteArray native = QFile::encodeName(path);
    // unlink removes a link without touching its target.
    if (unlink(native.constData()) != 0) {
      TLocalPrompts::Error(this, QStringLiteral("Could not delete \"%1\": %2.").arg(name, ErrnoText(errno)));
      return;
    }
  }
  RefreshDir();
}

bool TExpFrameEx::CreateFolder(const QString& name) {
  if (name.isEmpty()) return false;
  const QString failed = QStringLiteral("Could not create the folder \"%1\": %2.");
  const QString folder = shPath->Path();
  // Checks that the path bar's folder still exists, so a removed folder is reported as such; the
  // relisting then empties the list.
  if (FCurLocDir.isEmpty() || !QFileInfo(folder).isDir()) {
    TLocalPrompts::Error(this, failed.arg(name, QStringLiteral("the folder \"%1\" no longer exists").arg(folder)));
    RefreshDir();
    return false;
  }
  // cleanPath folds repeated slashes and "..", and MakeFolders builds any missing levels, so "a/b"
  // creates nested folders.
  const QString target = QDir::cleanPath(FullPath(name));
  const QFileInfo info(target);
  // An existing entry, or a broken link, of that name is refused before anything is made.
  if (info.exists() || info.isSymLink()) {
    TLocalPrompts::Error(this, failed.arg(name, QStringLiteral("an entry of that name already exists")));
    return false;
  }
  int error = 0;
  if (!MakeFolders(target, &error)) {
    TLocalPrompts::Error(this, failed.arg(name, ErrnoText(error)));
    RefreshDir();
    return false;
  }
  RefreshDir();
  // Only the first part of a nested name is a row of this folder: "a/b/c" selects "a".
  const QString top = name.section(u'/', 0, 0, QString::SectionSkipEmpty);
  SelectRows({top}, top);
  return true;
}

void TExpFrameEx::lbSelectClick() {
  emit focusEntered();
  // The shared dialog is used when there is one; otherwise the frame creates its own once and
  // reuses it.
  TSelDlg* dialog = TSelDlg::Shared();
  if (!dialog) {
    if (!FOwnSelDlg) FOwnSelDlg = new TSelDlg(this);
    dialog = FOwnSelDlg;
  }
  // Just above the link, left-aligned with it.
  if (dialog->ExecAt(lbSelect->mapToGlobal(QPoint(0, 0)))) SelectByMask(dialog->Mask());
}

void TExpFrameEx::SelectByMask(const QString& mask) {
  QItemSelection selection;
  for (int i = 0; i < shList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = shList->topLevelItem(i);
    if (!NameMatchesMask(item->text(kColName), mask)) continue;
    const QModelIndex left = shList->model()->index(i, 0);
    const QModelIndex right = shList->model()->index(i, shList->columnCount() - 1);
    selection.select(left, right);
  }
  // Replaces the selection with the matching rows; no match clears it.
  shList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TExpFrameEx::SetListActions(const QList<QAction*>& actions) {
  // Old actions are removed first so repeated calls do not stack them.
  for (QAction* action : shList->actions()) shList->removeAction(action);
  shList->addActions(actions);
  // With actions, a right-click shows them as the menu; with none, default context-menu handling
  // returns.
  shList->setContextMenuPolicy(actions.isEmpty() ? Qt::DefaultContextMenu : Qt::ActionsContextMenu);
}

void TExpFrameEx::SetHighlightColor(const QColor& color) {
  QPalette palette = shpHL->palette();
  // The strip fills its background, so its Window colour is the colour shown.
  palette.setColor(QPalette::Window, color);
  shpHL->setPalette(palette);
}

bool TExpFrameEx::eventFilter(QObject* watched, QEvent* event) {
  // Keys the name editor leaves unhandled reach the list; they must not act on entries then.
  if (FEditing && watched == shList && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
    return QWidget::eventFilter(watched, event);
  // F2 renames in place, F5 relists, and Enter acts like a double-click on the current row.
  if (watched == shList && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
      BeginInPlaceRename();
      return true;
    }
    if (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier) {
      RefreshDir();
      return true;
    }
    // Enter works with any modifiers.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      ListDblClick(shList->currentItem());
      return true;
    }
  } else if (watched == shList && event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Delete acts on release and ignores auto-repeat, so holding the key asks only once.
    if (key->key() == Qt::Key_Delete && !key->isAutoRepeat()) {
      DeleteSelected();
      return true;
    }
  } else if (watched == shList->viewport() && event->type() == QEvent::Resize) {
    // Each resize re-fits the Name column.
    FitNameColumn();
  } else if (event->type() == QEvent::MouseButtonPress && (watched == shList->viewport() || watched == pnlBottom)) {
    // Not consumed: the press still selects rows or reaches the panel.
    emit focusEntered();
  } else if (watched == lbSelect && event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // A left-button release on the link opens the selection dialog.
    lbSelectClick();
    return true;
  } else if (watched == lbSelect && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return, Enter and Space activate the focused link, as they would a button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      lbSelectClick();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
