#pragma once
// TCliFrameSFTP: the session tab of an SFTP server. It owns one TCvSimpleSFTPClient for browsing
// and the remote file operations, the connection settings it was made with (Settings(): the
// profile's private key among them) and the server keys it trusts (TKS); transfers run on workers
// with connections of their own, which copy the settings and TKS.
//
// The client's calls run on the tab's call thread (TSessionTab) while the window stays live; its
// events come back to the UI thread in order (log lines) or wait for it (the server key, the
// keyboard-interactive questions). The client's wait loop only reads the STOP flag of the
// running call. The tab catches the errors of its own operations and writes them to its log in
// maroon. Edits of remote files go through TEditRemote on the tab's connection.

#include "remote/RemoteSettings.h"
#include "sessions/USessionTab.h"
#include "transport/ssh/CvSSHKeys.h"

#include <QString>

#include <cstdint>
#include <memory>

class TCvSimpleSFTPClient;
class TEditRemote;
class TServerProfile;

class TCliFrameSFTP : public TSessionTab {
  Q_OBJECT
public:
  explicit TCliFrameSFTP(TSessionHost* host, QWidget* parent = nullptr);
  // Ends the open edits of remote files (a last upload of what changed) while the connection
  // still exists, then waits for a running call and closes the connection.
  ~TCliFrameSFTP() override;

  TCvSimpleSFTPClient& Cli() { return *FCli; }
  const TCvSimpleSFTPClient& Cli() const { return *FCli; }
  // The settings of the tab's connections, built once from the profile or the quick-connect
  // request (with a password or key asked for later): workers take a copy when they start (UI
  // thread). A change applies to the tab's next connection and to workers started after it.
  const qvremote::TRemoteSettings& Settings() const { return FSettings; }
  qvremote::TRemoteSettings& Settings() { return FSettings; }
  TCvSSHMemoryKeyStorage TKS;  // trusted server keys: saved for this server, or accepted here

  // Folder of the saved server keys; empty = the per-user default (tests use their own).
  QString KeysFolder;

  // Configures the client and opens the root folder (protocol code 3 in the log line).
  void InitQuick(int proto, const QString& host, int port, const QString& user, const QString& pass);
  void InitByProfile(const TServerProfile& profile) override;

  bool EnsureOpen() override;
  void ChDir(const QString& dir) override;
  void RefreshCurDir() override;
  void Rename() override;
  // The rename of the in-place editor and of the ribbon command.
  void RenameTo(const QString& oldName, const QString& newName);
  void Delete() override;
  void MakeDir(const QString& dir) override;
  bool CheckOut(const QString& fileName, QString& tempFile) override;
  void CheckIn(const QString& tempFile, const QString& fileName) override;

  TEditRemote* Edits() const { return FEdits; }
  // The pass phrase of an encrypted key file or the password, asked at connect time, are kept
  // for the tab's life only, in Settings(), which the workers copy.
  bool KeyPending() const { return !FPendingKey.isEmpty(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  struct TTransferSteps MakeSteps() override;

private:
  void EndEditsBeforeQuit();
  void BindClient();
  void Connecting(const QString& url);
  // The main window's options for the next connection: the SSH agent and the transfer mode.
  void ApplyHostOptions();
  // Asks what the profile lacks before a connection; false when the user cancelled.
  bool PrepareCredentials();
  // Whether a login by password would need to ask the user for it.
  bool NeedsPassword() const;
  // Asks for the password; false when the user cancelled.
  bool AskPassword();
  // ChDir's steps; false when the folder could not be entered.
  bool ChangeDir(const QString& dir);
  // RefreshCurDir's steps, also while a transfer command enumerates.
  void ListCurDir();
  void InPlaceEdited(class QTreeWidgetItem* item, int column);

  std::unique_ptr<TCvSimpleSFTPClient> FCli;  // the tab's own connection, used on the call thread
  qvremote::TRemoteSettings FSettings;        // the connection settings (the agent of the option among them)
  TEditRemote* FEdits = nullptr;              // edits of remote files (child)
  QString _OldName;                           // name of the row being renamed in place
  bool AlreadyPlayed = false;                 // the "open site" sound was played for this tab
  bool FInPlaceEdit = false;                  // an in-place rename is running
  bool FRefreshWanted = false;                // a refresh asked for during a call runs after it
  QString FPendingKey;                        // encrypted key file to unlock at connect time
  bool FAskPassword = false;                  // the password is to be asked at connect time
  bool FKbdUsedPassword = false;              // keyboard-interactive got the password already
};
