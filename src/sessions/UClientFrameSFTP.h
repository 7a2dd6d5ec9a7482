#pragma once
// TCliFrameSFTP: the session tab of an SFTP server. It owns one TCvSimpleSFTPClient for browsing
// and the remote file operations, the private key of the profile (KS) and the server keys it
// trusts (TKS); transfers run on workers with connections of their own, which copy all three.
//
// The tab catches the errors of its own operations and writes them to its log in maroon. While
// the client waits, its message loop lets the window run (the wait dialog's STOP works); an
// operation that the user starts from inside such a wait is not run, because the client is
// already in a call. Edits of remote files go through TEditRemote on the tab's connection.

#include "sessions/UClientFrame.h"
#include "transport/ssh/CvSSHKeys.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class TCvSimpleSFTPClient;
class TCvSSHAgentClient;
class TEditRemote;
class TServerProfile;

class TCliFrameSFTP : public TCliFrame {
  Q_OBJECT
public:
  explicit TCliFrameSFTP(TSessionHost* host, QWidget* parent = nullptr);
  // Ends the open edits of remote files (a last upload of what changed) while the connection
  // still exists, then closes it.
  ~TCliFrameSFTP() override;

  TCvSimpleSFTPClient& Cli() { return *FCli; }
  const TCvSimpleSFTPClient& Cli() const { return *FCli; }
  TCvSSHMemoryKeyStorage KS;   // the user's private key, when the profile names one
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
  TTransferBatch* TransferBatch() override;
  bool CheckOut(const QString& fileName, QString& tempFile) override;
  void CheckIn(const QString& tempFile, const QString& fileName) override;

  // The client's message-loop callback: lets the window run, false once STOP was pressed.
  bool CliMessageLoop();
  // True while the client is inside a call and the window runs from its wait.
  bool InClientWait() const { return FWaitDepth > 0; }

  TEditRemote* Edits() const { return FEdits; }
  // The pass phrase of an encrypted key file or the password, asked at connect time, are kept
  // for the tab's life only. Exposed for the workers: the password is part of Cli().
  bool KeyPending() const { return !FPendingKey.isEmpty(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Parent of the tab's dialogs: the main window, or none once the tab is being destroyed.
  QWidget* DialogParent();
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
  void SynchroStep(const QString& dir);
  void lbFilesDblClick();
  void InPlaceEdited(class QTreeWidgetItem* item, int column);
  void ShowPopup(const QPoint& pos);
  // Runs fn later, once the client is out of its wait.
  void WhenFree(const std::function<void()>& fn);

  std::unique_ptr<TCvSimpleSFTPClient> FCli;  // the tab's own connection
  std::unique_ptr<TCvSSHAgentClient> FAgent;  // the SSH agent, when the option asks for it
  TEditRemote* FEdits = nullptr;              // edits of remote files (child)
  QString _OldName;                           // name of the row being renamed in place
  bool AlreadyPlayed = false;                 // the "open site" sound was played for this tab
  bool FInPlaceEdit = false;                  // an in-place rename is running
  int FWaitDepth = 0;                         // client waits running the window's events
  QString FPendingKey;                        // encrypted key file to unlock at connect time
  bool FAskPassword = false;                  // the password is to be asked at connect time
  bool FKbdUsedPassword = false;              // keyboard-interactive got the password already
  bool FDestroying = false;                   // in the destructor: the host may be gone
};
