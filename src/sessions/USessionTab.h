#pragma once
// TSessionTab: the parts every protocol's session tab shares, between the base (TCliFrame: log,
// queue, speed meter) and the protocol tabs (TCliFrameFTPS, TCliFrameSFTP), which add only their
// client and its calls.
//
//   calls      the tab's client calls run on a thread of the tab, one at a time, while the window
//              stays live (TSessionCalls); a command given meanwhile is refused with a log line;
//              STOP reaches the running call; a tab closed during a call leaves the screen at once
//              and is freed when the call has ended.
//   the list   the listing as data (TRemoteEntry), drawn into lbFiles; double click, drag out (the
//              marker file, for the overlay over the local tab or a shell folder), drop of local
//              files (an upload), the context menu of the main window's commands.
//   synchro    the step that makes the local pane follow the remote one.
//   policy     what differs between the protocols: FTP shows a failed operation in a message box
//              as well as the log, SFTP in the log only; the FTP menu has "Edit Remote File".
//
// Everything here runs on the UI thread.

#include "sessions/UClientFrame.h"
#include "sessions/URemoteListing.h"

#include <QList>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <vector>

class QAction;
class QMimeData;
class QTreeWidgetItem;
class TSessionCalls;

// What differs between the protocols' tabs.
struct TSessionPolicy {
  bool ErrorBox = false;    // a failed operation shows a message box besides its log line (FTP)
  bool EditInMenu = false;  // the list's context menu offers "Edit Remote File" (FTP)
};

// What the main window gives every session tab, whatever its protocol.
struct TSessionWiring {
  // The commands of the list's context menu, in order: Upload, Edit Remote File, Rename, Delete,
  // then after a separator Create Directory.
  QAction* Upload = nullptr;
  QAction* EditRemote = nullptr;
  QAction* Rename = nullptr;
  QAction* Delete = nullptr;
  QAction* MakeDir = nullptr;
  // The main window's Download command (a double click on a file, a drop on the overlay).
  std::function<void()> RunDownloadCommand;
  // A drag of remote rows starts and ends (the main window lays its overlay over the local tab).
  std::function<void()> OnDragOutStart;
  std::function<void()> OnDragOutEnd;
};

namespace SessionTabTexts {
inline constexpr char kBusy[] =
    "The session is busy with another operation: %1 was not run. Give the command again when it has ended.";
inline constexpr char kSyncRoot[] =
    "Synchro browsing has been disabled: cannot move \"up\" when directory is already root.";
inline constexpr char kSyncAsk[] =
    "The path \"%1\" does not exist on your local computer. Do you want Synchro-Browsing to create it for you?";
inline constexpr char kSyncNoDir[] =
    "Synchro browsing has been disabled: directory does not exist on the opposite side.";
}  // namespace SessionTabTexts

class TSessionTab : public TCliFrame {
  Q_OBJECT
public:
  TSessionTab(TSessionHost* host, TSessionKind kind, TSessionPolicy policy, QWidget* parent = nullptr);
  ~TSessionTab() override;

  const TSessionPolicy& Policy() const { return FPolicy; }

  // --- Main window wiring ---
  void Wire(const TSessionWiring& wiring);
  // The context menu's commands (the wiring's, without Edit Remote File where the policy has none).
  void SetListActions(const QList<QAction*>& actions);
  std::function<void()> RunDownloadCommand;
  std::function<void()> OnDragOutStart;
  std::function<void()> OnDragOutEnd;

  // --- Calls ---
  // A client call is running.
  bool Busy() const;
  // Frees victim (the tab's sheet, which holds the tab) once no call runs any more; the tab takes
  // no command after, and a wait dialog it shows goes at once.
  void DeleteWhenIdle(QObject* victim);
  bool Closing() const { return FClosing; }
  // STOP: the running call ends as soon as its client sees it.
  void StopClientCall();

  // --- The listing ---
  const std::vector<TRemoteEntry>& Listing() const { return FListing; }
  std::vector<TRemoteEntry> SelectedEntries() const override;

  // --- List events ---
  // A folder row is entered; a file row runs the main window's Download command.
  void lbFilesDblClick(QTreeWidgetItem* item);

  TTransferBatch* TransferBatch() override;

protected:
  // Runs job on the call thread (see TSessionCalls); raises when the tab is closing.
  void Call(const std::function<void()>& job);
  TSessionCalls* Calls() const { return FCalls; }
  // No call runs and the tab is not closing.
  bool Ready() const;
  // Ready(); otherwise says in the log that the command named was not run (nothing while closing).
  bool ReadyFor(const QString& command);
  // Shows entries in the list (upRow: a ".." row first) and keeps them as the listing.
  void ShowListing(std::vector<TRemoteEntry> entries, bool upRow);
  // The remote pane leads: the local pane follows dir (a name, "..", or an absolute path), unless
  // the local pane leads this step.
  void SynchroStep(const QString& dir);
  // A failed operation: the log line in maroon, and the message box where the policy has one.
  void ReportFailure(const QString& text);
  // Parent of the tab's dialogs: the main window, or none while the tab is going away.
  QWidget* DialogParent() const;
  // The remote path of a name in the folder shown (a name starting with "/" is one already).
  QString RemotePath(const QString& name) const;
  // The tab's transfer steps (built once, when the first command needs them).
  virtual struct TTransferSteps MakeSteps() = 0;
  // Called when an enumeration step starts and ends: the wait dialog's STOP reaches the call.
  void BeginEnumerationStep();
  void EndEnumerationStep();

  bool eventFilter(QObject* watched, QEvent* event) override;

  bool FDestroying = false;  // in the destructor: the host may be gone
  // A call ended by STOP since the connection was opened: an answer to it may still be on its
  // way, so the connection is not to be trusted for the next request.
  bool FStoppedSinceOpen = false;

private:
  void DragOut();
  bool AcceptDrop(const QMimeData* mime) const;
  void DropFiles(const QMimeData* mime);
  void ReleaseWaitDialog();

  TSessionPolicy FPolicy;
  TSessionCalls* FCalls = nullptr;     // the call thread (child)
  std::vector<TRemoteEntry> FListing;  // the folder shown
  QPointer<QObject> FDeleteWhenIdle;   // the sheet to free once the running call has ended
  bool FClosing = false;               // the tab was closed
  bool FEnumerating = false;           // a transfer command enumerates remote folders
  bool FDragging = false;              // a drag out of this list runs (its own drop is ignored)
  QPoint FDragStart;                   // where the mouse went down on the list
  QMetaObject::Connection FStopLink;   // the wait dialog's STOP, while an enumeration step runs
};
