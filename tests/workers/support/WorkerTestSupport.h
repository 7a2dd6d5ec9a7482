#pragma once
// Shared pieces of the worker and batch tests: a window host that records alerts, a small FTP
// session tab over a real client (connect, list, change folder) for driving the transfer commands
// against real servers, folder-tree fixtures and comparisons, and a driver for the modal
// transfer-options dialog.

#include "ftp/CvSimpleFTPSClient.h"
#include "remote/RemoteSettings.h"
#include "sessions/UClientFrame.h"
#include "sessions/USessionHost.h"
#include "transport/tls/CvCertificateStorage.h"

#include <QMap>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace qvtest {

class TTestHost : public TSessionHost {
public:
  TTestHost();
  ~TTestHost() override;
  void SetLastSide(TLastSide) override {}
  void SetCurCliFrame(ISessionPane*) override {}
  ILocalPane* CurLocFrame() const override { return nullptr; }
  bool AlertsEnabled() const override { return true; }
  int SoundLevel() const override { return 0; }
  void ShowDesktopAlert(const QString& caption, const QString& text) override;
  void PlaySound(TAppSound, int) override {}
  bool SynchroChecked() const override { return false; }
  void StopSynchroBrowsing(const QString&) override {}
  void BringMainToFront() override {}
  QWidget* MainWidget() override { return FMain.get(); }

  QStringList Alerts;  // texts of the desktop alerts shown
private:
  std::unique_ptr<QWidget> FMain;
};

// Connection facts of a loopback server.
struct TServerFacts {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Password;
  bool Tls = false;
  bool Implicit = false;
};

// An FTP/FTPS session tab over a real client: the tab's own connection trusts the server's
// certificate (as a user accepting it would) and keeps it in CS for the workers.
class TTestFtpTab : public TCliFrame {
  Q_OBJECT
public:
  TTestFtpTab(TSessionHost* host, const TServerFacts& server);
  ~TTestFtpTab() override;

  qvremote::TRemoteSettings Settings;  // the tab's connection settings; the workers take a copy
  TCvSimpleFTPSClient Client;          // the tab's own connection, made with Settings
  TCvCertificateStorage CS;            // certificates this tab trusts
  TCvCertificateStorage CliCS;         // client certificates (none)
  bool TrustServer = true;             // the tab accepts the server's certificate (and stores it in CS)
  bool ShareTrust = true;              // the workers get CS; false: they get an empty storage

  bool EnsureOpen() override;
  bool IsConnected() override;
  void ChDir(const QString& dir) override;
  void RefreshCurDir() override;
  void Upload(const QString& list) override;
  void Download(const QString& localDir) override;
  void UploadFM(const QString& srcDir, const QString& mask, bool recursive) override;
  void DownloadFM(const QString& dstDir, const QString& mask, bool recursive) override;

  // Selects the rows of the file list with these names (others deselected).
  void SelectRows(const QStringList& names);
};

// Installs the FTP worker factory for TTestFtpTab tabs.
void RegisterTestFtpWorkers();

// Relative path -> content ("<dir>" for a folder) of every entry below root.
QMap<QString, QByteArray> TreeOf(const QString& root);
// A tree of nested folders, empty folders, a 0-byte file and files of several sizes.
void MakeSampleTree(const QString& root);
void WriteFile(const QString& path, const QByteArray& data);
// Local paths in the comma text the Upload command takes: each quoted, quotes doubled.
QString Quoted(const QStringList& items);
QByteArray Pattern(qint64 size, int seed);

// Gives every entry below root to the servers' test account (when the tests run as root), so
// fixtures written straight into a served folder can be replaced through the server.
void HandToServer(const QString& root);

// Waits (running the event loop) until the tab's task has ended and no worker runs.
bool WaitTaskEnd(TCliFrame* tab, int ms);

// Answers the next transfer-options dialog: the choice of mode, "do not ask again", OK or cancel.
// Returns a flag that becomes true once a dialog has been answered.
std::shared_ptr<bool> AnswerTransferOptions(TKvFileTransferMode mode, bool noAsk, bool confirm);

}  // namespace qvtest
