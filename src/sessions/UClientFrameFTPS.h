#pragma once
// TCliFrameFTPS: the session tab for plain FTP, explicit FTPS and implicit FTPS. It owns one
// FTP/FTPS client (Cli) for browsing and the remote file operations; transfers run on workers
// with connections of their own made with a copy of the tab's connection settings (Settings())
// and copies of its certificates (CS, CliCS).
//
// The tab's client calls run on the tab's call thread (TSessionTab) while the UI stays live; the
// client's events come back to the UI thread in order (log lines) or wait for it (the certificate
// question).
//
// FTPS sessions always protect the data connections (PROT P, resuming the control connection's
// TLS session) and speak TLS 1.2 or 1.3 only; a server that refuses PROT P fails the login.

#include "remote/RemoteSettings.h"
#include "sessions/USessionPrompts.h"
#include "sessions/USessionTab.h"
#include "transport/tls/CvCertificateStorage.h"

#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QTreeWidgetItem;
class TCvSimpleFTPSClient;
class TServerProfile;

// The FTP tab's boxes are the session tabs' own.
using TFtpTabPrompts = TSessionPrompts;

// Texts of the FTP tab that callers and tests compare against.
namespace FtpTabTexts {
inline constexpr char kPassHidden[] = "PASS (not shown)";
inline constexpr char kConnecting[] = "Connecting to %1";
inline constexpr char kDeleteOne[] = "Object \"%1\" will be deleted. Confirm?";
inline constexpr char kDeleteMany[] = "%1 selected objects will be deleted. Confirm?";
inline constexpr char kRenameCaption[] = "Rename File";
inline constexpr char kCertLoadFailed[] = "Failed to load certificate, error %1";
inline constexpr const char* kSyncRoot = SessionTabTexts::kSyncRoot;
inline constexpr const char* kSyncAsk = SessionTabTexts::kSyncAsk;
inline constexpr const char* kSyncNoDir = SessionTabTexts::kSyncNoDir;
inline constexpr char kConnectFailed[] = "Connection failed: %1";
inline constexpr char kNotConnected[] = "Not connected: %1";
inline constexpr char kNoPassword[] = "Connection cancelled: no password was given.";
inline constexpr char kPasswordPrompt[] = "Password for %1 on %2:";
}  // namespace FtpTabTexts

class TCliFrameFTPS : public TSessionTab {
  Q_OBJECT
public:
  explicit TCliFrameFTPS(TSessionHost* host, QWidget* parent = nullptr);
  ~TCliFrameFTPS() override;

  const TCvSimpleFTPSClient& Cli() const { return *FCli; }
  // The settings of the tab's connections, built once from the profile or the quick-connect
  // request (with a password asked for later): workers take a copy when they start (UI thread).
  const qvremote::TRemoteSettings& Settings() const { return FSettings; }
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
  // Edit remote file: the working copy stays open and every save goes back (TEditRemote).
  bool CheckOut(const QString& fileName, QString& tempFile) override;
  void CheckIn(const QString& tempFile, const QString& fileName) override;

  // --- List events ---
  // In-place rename: F2 starts it, the validation renames on the server.
  void StartInPlaceRename();
  void lbFilesEditing(QTreeWidgetItem* item);
  // Returns the text the cell keeps: the new name, or _OldName when the rename failed.
  QString lbFilesColumn1PropertiesValidate(const QString& newText);

  // The text of the tab's connection state line ("" when connected or not yet tried).
  QString ConnectionState() const;
  // The identity trusted certificates are saved and loaded under (the configured address).
  QString ServerName() const { return FServerName; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ConfigureFixed();
  void BeginInit(const QString& address);
  void SetConnectionState(const QString& text);
  void DoChDir(const QString& dir);
  void FillList(const std::vector<class TCvFTPFileInfo>& listing);
  bool AskPasswordIfMissing();
  // Applies FSettings to the client, with the settings' client certificate into CliCS.
  void ApplySettings();
  struct TTransferSteps MakeSteps() override;

  std::unique_ptr<TCvSimpleFTPSClient> FCli;  // used by one call at a time, on the call thread
  qvremote::TRemoteSettings FSettings;        // what the tab's and its workers' connections are made with
  QString _OldName;                           // name of the entry being renamed in place
  std::atomic<bool> DontLogNextReply{false};  // the reply to the NOOP probe is not logged
  bool AlreadyPlayed = false;                 // asOpenSite played for this tab
  bool FEverOpened = false;                   // a connection has been made before (a re-open restores FCurDir)
  bool FPasswordAsked = false;                // the masked prompt has been shown
  QString FServerName;                        // configured address: certificate identity
  QLabel* lbConnState = nullptr;              // the reason of the last failed connection
  bool FInPlaceEditing = false;               // the name cell's editor is open (keys belong to it)
  class TEditRemote* FEdits = nullptr;        // edits of remote files on this tab's connection (child)
};
