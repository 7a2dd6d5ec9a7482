#pragma once
// One local explorer tab: a breadcrumb path (shPath), a flat list of the folder's entries
// (shList) and a "Select..." link (lbSelect). It lists, renames, deletes, selects by mask and
// drags files out; the main window embeds one per sheet of its left tab set.
//
// Wiring by the main window:
//   focusEntered()          make this tab CurLocFrame and set LastSide := lsLeft
//   curLocDirChanged(dir)   CurLocDir := dir (empty: cleared); a non-empty dir is also the
//                           stored "LastLocalDir"
//   captionChanged(text)    the tab sheet's caption
//   uploadRequested()       run the Upload command (double-click on a file)
//   filesDragged(paths)     a copy drag of these full paths has started
//   SetListActions(...)     the pop-up menu of the list: Upload, Rename, Delete, Create Directory
//   SetHighlightColor(...)  the active-pane bar (shpHL)
//   SetSynchroHost(...)     synchro browsing; without a host the tab never moves a remote folder
// Commands: InitDir, RefreshDir, Rename, DeleteSelected, CreateFolder, lbSelectClick;
// SelectedPaths for Upload. Keys: Backspace and Alt+Up open the parent folder (the folder left
// is selected), Alt+Left and Alt+Right go back and forth, Ctrl+H shows or hides hidden files.
// The list follows changes made outside the program (a file system watcher), keeping the
// selection. Every failure of a local operation is reported through TLocalPrompts::Error with
// the name concerned and the reason. All on the UI thread.

#include <QDateTime>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QFileSystemWatcher;
class QFrame;
class QLabel;
class QMimeData;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;
class TPathBar;
class TSelDlg;

// One listed entry, kept only while a listing is built.
struct TFSEntry {
  QString Filename;    // name without folder
  qint64 Size = 0;     // bytes; 0 for folders
  QString FType;       // "-Directory", ".TXT File" or "Unknown File"
  QDateTime LastMod;   // last write, local time
  bool IsDir = false;  // listed as a folder
};

// What synchro browsing needs from the main window and its current session tab. The session
// tab side is supplied by the main window once session tabs exist.
class TLocalSynchroHost {
public:
  virtual ~TLocalSynchroHost() = default;
  // Synchro browsing is on and LastSide is lsLeft (the user drives this side).
  virtual bool SynchroDrivenFromLocal() = 0;
  // The session tab's current remote folder (FCurDir).
  virtual QString RemoteCurDir() = 0;
  virtual void RemoteChDir(const QString& dir) = 0;
  virtual void RemoteMakeDir(const QString& dir) = 0;
  // The Configuration option cbSyncAuto.
  virtual bool SyncAutoCreate() = 0;
  virtual void SetSyncAutoCreate(bool value) = 0;
  virtual void StopSynchroBrowsing(const QString& why) = 0;
};

// The modal boxes of the local tabs; tests replace them, Reset() restores the real ones.
struct TLocalPrompts {
  // A question; buttons among Yes, No and YesToAll (shown as "All"). Returns the button pressed.
  using TAsk = std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text,
                                                         QMessageBox::StandardButtons buttons)>;
  // An error message with OK.
  using TError = std::function<void(QWidget* parent, const QString& text)>;
  // An input box; false when cancelled.
  using TInput = std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& value)>;
  static TAsk Ask;
  static TError Error;
  static TInput Input;
  static void Reset();
};

class TExpFrameEx : public QWidget {
  Q_OBJECT

public:
  explicit TExpFrameEx(QWidget* parent = nullptr);
  ~TExpFrameEx() override;

  // Opens dir (a Windows drive root such as "C:\" means the home folder).
  void InitDir(const QString& dir);
  // Re-lists the current folder.
  void RefreshDir();
  // Renames the one selected entry through an input box.
  void Rename();
  // Deletes the selected entries (never "..") after confirmation.
  void DeleteSelected();
  // Creates the folder name (with missing parents) in the current folder, then lists it with
  // the new folder selected; false, after saying why, when it exists or cannot be made.
  bool CreateFolder(const QString& name);
  // Navigation history and the parent folder.
  void GoUp();
  void GoBack();
  void GoForward();
  bool CanGoBack() const { return FHistoryPos > 0; }
  bool CanGoForward() const { return FHistoryPos + 1 < FHistory.size(); }

  // "Show hidden files": one setting for every local tab, remembered across runs.
  static bool ShowHidden();
  static void SetShowHidden(bool show);
  // Opens the "Match Mask..." dialog above the link and selects by its mask.
  void lbSelectClick();
  // Selects exactly the rows (".." included) whose name matches mask.
  void SelectByMask(const QString& mask);

  // The current folder; "" when the tab shows no existing folder.
  QString CurrentDir() const;
  // Moves the tab to path as if chosen in the breadcrumb (session tabs, synchro browsing).
  void SetPath(const QString& path);
  QString Caption() const { return FCaption; }

  // Names and full paths of the selected entries in selection order, without "..".
  QStringList SelectedNames() const;
  QStringList SelectedPaths() const;
  // The drag data of the selection (file URLs); null when nothing draggable is selected.
  QMimeData* SelectionMimeData() const;

  void SetListActions(const QList<QAction*>& actions);
  void SetHighlightColor(const QColor& color);
  void SetSynchroHost(TLocalSynchroHost* host) { FSynchroHost = host; }

  // The width a tab needs to show every column whole with a readable "Name" (the default width
  // of the local pane).
  static int PreferredWidth();

  // Text of the "Type" column for an entry.
  static QString FileTypeText(const QString& fileName, bool isDir);

signals:
  void focusEntered();
  void curLocDirChanged(const QString& dir);
  void captionChanged(const QString& caption);
  void uploadRequested();
  void filesDragged(const QStringList& paths);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Shows the nearest folder of the history that still exists, one way (-1 back, +1 forth).
  void StepHistory(int direction);
  friend class TExpListDelegate;
  friend class TExpList;

  void shPathPathSelected();
  // Lists the folder again after a change from outside, once the changes have settled.
  void WatchedFolderChanged();
  // Selects the rows named (the first becomes the current row); false when none is listed.
  bool SelectRows(const QStringList& names, const QString& current);
  void ApplyShowHidden(bool show);
  // "Name" fills the width left by the other columns, but never gets narrower than a readable
  // name: a narrow pane scrolls sideways instead.
  void FitNameColumn();
  void shPathRootChanged();
  void SynchroStep(const QString& oldDir, const QString& newDir);
  void ListDblClick(QTreeWidgetItem* item);
  void BeginInPlaceRename();
  // Validates an in-place edit: the move, or the old name back in the cell.
  void CommitInPlaceRename(QTreeWidgetItem* item, const QString& newName);
  void StartDrag();
  QString FullPath(const QString& name) const;
  QList<QTreeWidgetItem*> SelectedItems() const;
  static bool IsParentRow(const QTreeWidgetItem* item);

  QFrame* shpHL = nullptr;                    // active-pane bar across the top
  TPathBar* shPath = nullptr;                 // breadcrumb path
  QTreeWidget* shList = nullptr;              // the entries, four columns
  QWidget* pnlBottom = nullptr;               // 24-pixel panel holding the link
  QLabel* lbSelect = nullptr;                 // "Select..."
  TSelDlg* FOwnSelDlg = nullptr;              // used when no shared dialog is registered
  TLocalSynchroHost* FSynchroHost = nullptr;  // not owned
  QString _OldName;                           // the name an in-place rename started from
  bool FEditing = false;                      // an in-place rename is open
  QString FCurLocDir;                         // the folder listed, "" when none
  QString FCaption;                           // sheet caption last announced
  QStringList FHistory;                       // folders visited, oldest first
  int FHistoryPos = -1;                       // index of the shown folder in FHistory
  bool FHistoryMove = false;                  // the navigation under way is a step back or forth
  QFileSystemWatcher* FWatcher = nullptr;     // the listed folder
  QTimer* FWatchTimer = nullptr;              // gathers a burst of changes into one listing
  qint64 FListingMs = 0;                      // how long the last listing took
  QAction* actShowHidden = nullptr;           // "Show hidden files", Ctrl+H
  QCheckBox* cbHidden = nullptr;              // the same in the bottom panel
};
