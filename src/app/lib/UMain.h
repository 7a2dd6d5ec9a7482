#pragma once
// The main window TMForm: ribbon, backstage view, the local pane (pcLocal) and the remote pane
// (pcRemote) side by side, the status bar, the persisted window state and options, the keyboard
// shortcuts, the request server that keeps the program to one instance, and the routing of every
// ribbon command to the pane it concerns.
//
// Everything here runs on the UI thread except IPCExecuteRequest (the request server's thread),
// which only stores the reported folder under a lock and posts the rest to the UI thread.

#include "app/lib/UIPCServer.h"
#include "common/UPanes.h"
#include "common/UConst.h"
#include "local/UExplorerFrameEx.h"
#include "sessions/USessionHost.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QLabel;
class QMessageBox;
class QSettings;
class QStackedWidget;
class QTabWidget;
class QThread;
class QTimer;
class QToolButton;
class TAlertWin;
class TBackstage;
class TExpFrameEx;
class TProfileGallery;
class TSelDlg;
class TDropLayer;
class TConnToDlg;
class TQuickConnDlg;
class TRibbon;
class TServerProfile;
class TWorkArea;
struct TUpdateAnswer;

// The comma-text form of a list: items separated by commas; an item holding a character at or
// below the space, a comma or a double quote is quoted, inner quotes doubled.
QString CommaText(const QStringList& items);

// The settings store of the program (per user).
std::unique_ptr<QSettings> CreateSettings();

// Texts of the main window that tests and other parts compare against.
namespace MainTexts {
inline constexpr char kNoSession[] =
    "Currently there is no active connection: please connect to a remote server in order to "
    "perform the requested operation.";
inline constexpr char kNoSelection[] =
    "No files selected. Please select the files you want to download and then push the Download "
    "button again.";
inline constexpr char kNeedBothPanes[] =
    "You need both a local explorer frame and an active FTP(S)/SFTP connection in order to use "
    "this function.";
inline constexpr char kCloseWhileWorking[] =
    "Closing Quillvane Transfer will terminate all ongoing file transfers. Are you sure you want "
    "to close it now?";
inline constexpr char kCloseTabWhileWorking[] =
    "A file transfer is still active. Closing this tab will terminate it. Are you sure you want "
    "to close this tab?";
inline constexpr char kTabChanged[] = "Synchro browsing has been disabled because the active browser tab has changed.";
inline constexpr char kUpdateText[] =
    "The version of Quillvane Transfer you're running is not up to date. Please update your "
    "Transfer to version %1";
}  // namespace MainTexts

class TMForm : public QMainWindow, public TLocalSynchroHost, public TSessionHost {
  Q_OBJECT
public:
  explicit TMForm(QWidget* parent = nullptr);
  ~TMForm() override;

  // ---- State read and written by the tabs ----
  TLastSide LastSide() const { return FLastSide; }
  void SetLastSide(TLastSide side);
  ILocalPane* CurLocFrame() const { return FCurLocFrame; }
  void SetCurLocFrame(ILocalPane* pane);
  ISessionPane* CurCliFrame() const { return FCurCliFrame; }
  void SetCurCliFrame(ISessionPane* pane);
  // The current local tab's folder; setting it also sets the stored "LastLocalDir" unless empty.
  QString CurLocDir() const { return FCurLocDir; }
  void SetCurLocDir(const QString& dir);
  QString LastLocalDir() const { return FLastLocalDir; }
  QDateTime LastCheckUpd() const { return FLastCheckUpd; }
  double PrevRatio() const { return FPrevRatio; }
  // Width of pnlLoc.
  int LocWidth() const;
  void SetLocWidth(int width);
  const QMap<QString, ILocalPane*>& LocFrames() const { return FLocFrames; }
  const QMap<QString, ISessionPane*>& RemFrames() const { return FRemFrames; }
  // The profile shown in the profile editor.
  TServerProfile& CurEditProfile() const;
  TProfileGallery* ProfileGallery() const { return FGallery; }

  // The Configuration options.
  int SoundLevel() const;
  bool AlertsEnabled() const;
  bool SyncAuto() const;
  void SetSyncAuto(bool on);
  void PlaySound(TAppSound sound, int minLevel) override;
  bool UseSshAgent() const override;
  TKvSftpTransferTuning SftpTransfers() const override;

  // TSessionHost: what a session tab needs from the window.
  void ShowDesktopAlert(const QString& caption, const QString& text) override;
  void BringMainToFront() override;
  QWidget* MainWidget() override { return this; }

  TAlertWin* AlertWin() const { return FAlertWin; }
  TDropLayer* DropLayer() const { return FDropLayer; }
  TBackstage* BStage() const { return FBStage; }
  TRibbon* Ribbon() const { return FRibbon; }
  QTabWidget* pcLocal() const { return FpcLocal; }
  QTabWidget* pcRemote() const { return FpcRemote; }
  bool IPCActive() const { return FIPCServer.Active(); }
  QString IPCFullName() const { return FIPCServer.FullServerName(); }
  bool BackstageVisible() const;

  // The explorer tab of a local tab sheet.
  static TExpFrameEx* ExplorerOf(ILocalPane* pane);
  // Creates the session tab for a protocol code on sheet; null when the code has no tab class.
  // The default makes the FTP/FTPS tab for codes 0 to 2, wired to the window's commands.
  std::function<ISessionPane*(int protocol, QWidget* sheet)> SessionPaneFactory;
  // Quick Connect: a session tab for the typed server (protocol 0-3), captioned scheme +
  // server + ":" + port; null when the protocol has no tab class.
  ISessionPane* QuickConnectOpen(int protocol, const QString& server, int port, const QString& user,
                                 const QString& password);
  // The two windows of the ribbon group "Connect", created once.
  TQuickConnDlg* QuickConnDlg() const { return FQuickConnDlg; }
  TConnToDlg* ConnToDlg() const { return FConnToDlg; }
  // Running transfer workers of the whole window (the close confirmation asks when above 0).
  int RunningWorkers() const;

  // ---- Commands ----
  void actUploadExecute();
  void actDownloadExecute();
  void actUploadFMExecute();
  void actDownloadFMExecute();
  void actEditRemExecute();
  void actRenameExecute();
  void actDeleteExecute();
  void actMakeDirExecute();
  void actConnectToExecute();
  void actSynchroExecute();
  void btnQCClick();
  void DownloadToChosenFolder();
  // Upload or download by file mask between the local tab's folder and the session tab's.
  void TransferByMask(bool upload);
  void StopSynchroBrowsing(const QString& why) override;
  bool SynchroChecked() const override;

  // TLocalSynchroHost: what a local tab needs for synchro browsing.
  bool SynchroDrivenFromLocal() override;
  QString RemoteCurDir() override;
  void RemoteChDir(const QString& dir) override;
  void RemoteMakeDir(const QString& dir) override;
  bool SyncAutoCreate() override { return SyncAuto(); }
  void SetSyncAutoCreate(bool value) override { SetSyncAuto(value); }
  // Opens a session tab for a profile file name (no folder) of the profiles folder.
  void InitByProfile(const QString& profile);
  // Puts a session tab on a new sheet of pcRemote and makes it current.
  QWidget* AddSessionTab(ISessionPane* pane, QWidget* sheet, const QString& caption);
  // Tab sets.
  ILocalPane* pcLocalNewTabCreate();
  bool CloseLocalTab(int index);
  bool CloseRemoteTab(int index);
  // Backstage view.
  void ShowBackstage();
  void BStageCloseUp();
  // Writes the profile editor into its profile file (window close, termination signal).
  void SavePendingProfileEdits();

  // ---- Start-up and background ----
  void ShowTimerTimer();
  void DownloadTimerTimer();
  // Starts the update check when due and an address is set; true when started.
  bool CheckForUpdatesIfDue();
  bool UpdateCheckRunning() const { return FUpdThread != nullptr; }
  QMessageBox* UpdDlg() const { return FUpdDlg; }
  // Brings the window forward for a second start of the program.
  void ActivateFromSecondInstance();
  int Activations() const { return FActivations; }

  // Runs on the request server's thread.
  void IPCExecuteRequest(const QJsonObject& request, QJsonObject& reply);

signals:
  void UpdateCheckFinished();
  void StartUpDone();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // True when a session tab is current; otherwise tells the user that the command needs one.
  bool HasSessionTab();
  void CreateActions();
  void CreateRibbon();
  void CreateWorkArea();
  void CreateStatusBar();
  void LoadSettings();
  void SaveSettings();
  void FormKeyDown(QKeyEvent* event);
  void FormKeyUp(QKeyEvent* event);
  void cxSplitter1Moved();
  void pcLocalChange();
  void pcRemoteChange();
  void AppFocusChanged(QWidget* old, QWidget* now);
  void RequestIdle();
  void AppEventsIdle();
  void UpdateActions();
  void CreateFirstLocalTab();
  ILocalPane* NewLocalTab(const QString& dir);
  void UpdateCheckDone(const TUpdateAnswer& answer);
  void UpdDlgButtonClicked(QAbstractButton* button);
  void OpenAddress(const QString& key);
  void ShowRemoteCloseButtons();
  // A session tab of any protocol, wired to the window's commands and the drop overlay.
  ISessionPane* WireSessionTab(class TSessionTab* tab);
  int CountProfiles() const;
  ILocalPane* MakeLocalPane(QWidget* sheet);

  // Pane state.
  TLastSide FLastSide = lsNone;             // pane the user acted on last
  ILocalPane* FCurLocFrame = nullptr;       // local tab in front
  ISessionPane* FCurCliFrame = nullptr;     // session tab in front
  QString FCurLocDir;                       // the current local tab's folder
  QString FLastLocalDir;                    // stored: folder of the last listed local tab
  QDateTime FLastCheckUpd;                  // stored: when the last update check completed
  QDateTime FLastSignaledSBStop;            // last synchro-stop alert
  double FPrevRatio = 0;                    // pnlLoc width / window width
  QMap<QString, ILocalPane*> FLocFrames;    // sheet name -> local tab
  QMap<QString, ISessionPane*> FRemFrames;  // sheet name -> session tab

  // Request server and the folder it reported.
  TIPCServer FIPCServer;
  QMutex FDroppedLock;   // guards FDroppedDir (server thread vs UI thread)
  QString FDroppedDir;   // consumed once by DownloadTimerTimer
  int FActivations = 0;  // second starts seen

  // Widgets.
  QStackedWidget* FStack = nullptr;  // work page / backstage view
  TRibbon* FRibbon = nullptr;
  TBackstage* FBStage = nullptr;
  TProfileGallery* FGallery = nullptr;  // the backstage "Profiles" page
  TSelDlg* FSelDlg = nullptr;           // the select-by-mask dialog of every tab
  TWorkArea* FWork = nullptr;           // pnlLoc, cxSplitter1, pcRemote
  QTabWidget* FpcLocal = nullptr;
  QTabWidget* FpcRemote = nullptr;
  QToolButton* FbtnQC = nullptr;
  QLabel* FlbVersion = nullptr;
  TAlertWin* FAlertWin = nullptr;
  TDropLayer* FDropLayer = nullptr;
  TQuickConnDlg* FQuickConnDlg = nullptr;  // Quick Connect, keeps its values for the run
  TConnToDlg* FConnToDlg = nullptr;        // the connect-to picker
  QMessageBox* FUpdDlg = nullptr;
  QAbstractButton* FbtnDownloadUpdate = nullptr;

  // Actions.
  QAction* actUpload = nullptr;
  QAction* actDownload = nullptr;
  QAction* actUploadFM = nullptr;
  QAction* actDownloadFM = nullptr;
  QAction* actMakeDir = nullptr;
  QAction* actRename = nullptr;
  QAction* actDelete = nullptr;
  QAction* actConnectTo = nullptr;
  QAction* actEditRem = nullptr;
  QAction* actSynchro = nullptr;

  // Timers.
  QTimer* ShowTimer = nullptr;      // deferred start-up, once
  QTimer* DownloadTimer = nullptr;  // hands a reported folder to the session tab
  QTimer* FIdleTimer = nullptr;     // coalesces highlight and action updates
  bool FShownOnce = false;

  QThread* FUpdThread = nullptr;  // the running update check

  // Key events are seen once per widget they propagate through: remember the last one handled.
  const QEvent* FLastKeyEvent = nullptr;
  QObject* FLastKeyReceiver = nullptr;
};

// The main window of the program, or null before it exists and after it is gone.
TMForm* MForm();
