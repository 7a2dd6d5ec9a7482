#pragma once
// TCliFrameFTPS: the session tab for plain FTP, explicit FTPS and implicit FTPS. It owns one
// FTP/FTPS client (Cli) for browsing and the remote file operations; transfers run on workers
// with connections of their own that copy Cli's settings and the trusted certificates (CS,
// CliCS).
//
// The tab's client calls run on a thread of the tab (TFtpTabCalls) while the UI stays live; the
// client's events come back to the UI thread in order (log lines) or wait for it (the certificate
// question). While a call runs the tab takes no new command; closing it then hides it at once
// and frees it when the call has ended (DeleteWhenIdle).
//
// FTPS sessions always protect the data connections (PROT P, resuming the control connection's
// TLS session) and speak TLS 1.2 or 1.3 only; a server that refuses PROT P fails the login.

#include "sessions/UClientFrame.h"
#include "transport/tls/CvCertificateStorage.h"

#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QTreeWidgetItem;
class TCvSimpleFTPSClient;
class TFtpTabCalls;
class TServerProfile;

// The modal boxes of the FTP tab; tests replace them, Reset() restores the real ones.
struct TFtpTabPrompts {
  // An error message with OK (what the program shows for a failed operation).
  static std::function<void(QWidget* parent, const QString& text)> Error;
  // A confirmation with Yes and No; true for Yes.
  static std::function<bool(QWidget* parent, const QString& text)> Confirm;
  // A question with Yes, No and All (YesToAll); the button pressed, or NoButton when closed.
  static std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text)> AskYesNoAll;
  // An input box with a default; false when cancelled.
  static std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& value)> Input;
  // A masked password prompt; false when cancelled.
  static std::function<bool(QWidget* parent, const QString& prompt, QString& password)> Password;
  static void Reset();
};

// Texts of the FTP tab that callers and tests compare against.
namespace FtpTabTexts {
inline constexpr char kPassHidden[] = "PASS (not shown)";
inline constexpr char kConnecting[] = "Connecting to %1";
inline constexpr char kDeleteOne[] = "Object \"%1\" will be deleted. Confirm?";
inline constexpr char kDeleteMany[] = "%1 selected objects will be deleted. Confirm?";
inline constexpr char kRenameCaption[] = "Rename File";
inline constexpr char kCertLoadFailed[] = "Failed to load certificate, error %1";
inline constexpr char kSyncRoot[] =
    "Synchro browsing has been disabled: cannot move \"up\" when directory is already root.";
inline constexpr char kSyncAsk[] =
    "The path \"%1\" does not exist on your local computer. Do you want Synchro-Browsing to create it for you?";
inline constexpr char kSyncNoDir[] =
    "Synchro browsing has been disabled: directory does not exist on the opposite side.";
inline constexpr char kConnectFailed[] = "Connection failed: %1";
inline constexpr char kNotConnected[] = "Not connected: %1";
inline constexpr char kNoPassword[] = "Connection cancelled: no password was given.";
inline constexpr char kPasswordPrompt[] = "Password for %1 on %2:";
}  // namespace FtpTabTexts

class TCliFrameFTPS : public TCliFrame {
  Q_OBJECT
public:
  explicit TCliFrameFTPS(TSessionHost* host, QWidget* parent = nullptr);
  ~TCliFrameFTPS() override;

  // The client: workers copy its connection settings in their start step (UI thread, while no
  // call of the tab runs).
  const TCvSimpleFTPSClient& Cli() const { return *FCli; }
  TCvCertificateStorage CS;     // trusted server certificates (folder + accepted in this tab)
  TCvCertificateStorage CliCS;  // the client certificate of the profile, with its key

  // Configure from a quick-connect request (protocol 0 FTP, 1 FTPS explicit, 2 FTPS implicit)
  // and open "/".
  void InitQuick(int proto, const QString& host, int port, const QString& user, const QString& pass);
  // Configure from a profile and open its initial folder.
  void InitByProfile(const TServerProfile& profile) override;

  // --- Operations ---
  bool EnsureOpen() override;
  bool IsConnected() override;
  void RefreshCurDir() override;
  void ChDir(const QString& dir) override;
  void Rename() override;
  void Delete() override;
  void MakeDir(const QString& dir) override;
  TTransferBatch* TransferBatch() override;
  // Edit remote file: the working copy stays open and every save goes back (TEditRemote).
  bool CheckOut(const QString& fileName, QString& tempFile) override;
  void CheckIn(const QString& tempFile, const QString& fileName) override;

  // --- List events ---
  void lbFilesDblClick(QTreeWidgetItem* item);
  // In-place rename: F2 starts it, the validation renames on the server.
  void StartInPlaceRename();
  void lbFilesEditing(QTreeWidgetItem* item);
  // Returns the text the cell keeps: the new name, or _OldName when the rename failed.
  QString lbFilesColumn1PropertiesValidate(const QString& newText);

  // --- Main window wiring ---
  // The commands of the list's context menu: Upload, Edit Remote File, Rename, Delete, then
  // after a separator Create Directory.
  void SetListActions(const QList<QAction*>& actions);
  // Runs the main window's Download command (double click on a file, drop on the overlay).
  std::function<void()> RunDownloadCommand;
  // A drag of remote rows starts and ends (the main window lays its overlay over the local tab).
  std::function<void()> OnDragOutStart;
  std::function<void()> OnDragOutEnd;

  // A client call is running.
  bool Busy() const;
  // Frees victim (the tab's sheet) once no call runs any more; the tab takes no command after.
  void DeleteWhenIdle(QObject* victim);
  // The text of the tab's connection state line ("" when connected or not yet tried).
  QString ConnectionState() const;
  // The identity trusted certificates are saved and loaded under (the configured address).
  QString ServerName() const { return FServerName; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ConfigureFixed();
  void BeginInit(const QString& address);
  // Runs a client call off the UI thread (see TFtpTabCalls).
  void Call(const std::function<void()>& job);
  // What the application shows for an error that reaches it: the log (maroon) and a message box.
  void ReportError(const QString& text);
  void SetConnectionState(const QString& text);
  void DoChDir(const QString& dir);
  void FillList(const std::vector<class TCvFTPFileInfo>& listing);
  void SynchroStep(const QString& dir);
  bool AskPasswordIfMissing();
  void LoadClientCertificate(const QString& file, const QString& password);
  void DragOut();
  bool AcceptDrop(const class QMimeData* mime) const;
  void DropFiles(const class QMimeData* mime);
  struct TTransferSteps MakeSteps();
  QString RemotePath(const QString& name) const;
  // Shown to commands while a call runs or the tab is closing: false stops the command.
  bool Ready() const;

  std::unique_ptr<TCvSimpleFTPSClient> FCli;  // used by one call at a time, on the call thread
  TFtpTabCalls* FCalls = nullptr;             // the call thread (child)
  QString _OldName;                           // name of the entry being renamed in place
  std::atomic<bool> DontLogNextReply{false};  // the reply to the NOOP probe is not logged
  bool AlreadyPlayed = false;                 // asOpenSite played for this tab
  bool FEverOpened = false;                   // a connection has been made before (a re-open restores FCurDir)
  bool FPasswordAsked = false;                // the masked prompt has been shown
  QString FServerName;                        // configured address: certificate identity
  QLabel* lbConnState = nullptr;              // the reason of the last failed connection
  QPointer<QObject> FDeleteWhenIdle;          // the sheet to free once the running call has ended
  bool FClosing = false;                      // the tab was closed while a call ran
  bool FInPlaceEditing = false;               // the name cell's editor is open (keys belong to it)
  bool FDragging = false;                     // a drag out of this list runs (its own drop is ignored)
  QPoint FDragStart;                          // where the mouse went down on the list
  class TEditRemote* FEdits = nullptr;        // edits of remote files on this tab's connection (child)
};
