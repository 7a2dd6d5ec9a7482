/*
 * Shared helpers for the worker tests: a host that records desktop alerts, a small FTP tab that
 * drives its own client and hands TTransferBatch the steps over it, a worker registration that
 * gives FTP workers that tab's settings and trust stores, and file helpers (tree snapshots,
 * repeatable byte patterns, quoted lists, handing files to the server's account). WaitTaskEnd and
 * AnswerTransferOptions pump or poll the Qt event loop, so a test calls them from the GUI thread
 * while a transfer command or its dialog is under way.
 */
#include "WorkerTestSupport.h"

#include "remote/RemoteApply.h"
#include "remote/RemoteProtocols.h"
#include "sessions/UConfirmTransfer.h"
#include "sessions/UQueueModel.h"
#include "sessions/UTransferBatch.h"
#include "transport/tls/CvX509Certificate.h"
#include "workers/UWrkFTPS.h"
#include "workers/UWorkerBase.h"

#include "PeerCredentials.h"
#include "PeerProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

namespace qvtest {

TTestHost::TTestHost() : FMain(std::make_unique<QWidget>()) {}
TTestHost::~TTestHost() = default;

// Only the text is kept, in arrival order, so tests compare Alerts.last() or Alerts.value(0) with
// the task summary; the title is dropped.
void TTestHost::ShowDesktopAlert(const QString&, const QString& text) { Alerts << text; }

// The tab's steps of the transfer commands over its own connection.
TTransferSteps FtpTransferSteps(TCvSimpleFTPSClient& cli) {
  TTransferSteps s;
  TCvSimpleFTPSClient* c = &cli;
  // List changes the client's folder before listing, so the connection's current folder moves;
  // ReturnToBase puts it back afterwards. Links and special entries override the folder flag's
  // Kind, and only plain files carry a size.
  s.List = [c](const QString& folder, const QString& mask) {
    c->Cwd(folder.toStdString());
    std::vector<TCvFTPFileInfo> listing;
    c->ListDirectory(std::string(), listing, mask.toStdString(), false, true, true);
    std::vector<TTransferEntry> out;
    for (const TCvFTPFileInfo& i : listing) {
      if (i.Name == "." || i.Name == "..") continue;
      TTransferEntry entry{QString::fromStdString(i.Name), i.FileType == TKvFileEntryType::fetDirectory};
      if (i.FileType == TKvFileEntryType::fetSymlink) entry.Kind = TTransferEntry::Link;
      if (i.FileType == TKvFileEntryType::fetSpecial) entry.Kind = TTransferEntry::Other;
      if (i.FileType == TKvFileEntryType::fetFile) entry.Size = i.Size;
      out.push_back(entry);
    }
    return out;
  };
  s.ReturnToBase = [c](const QString& base) {
    // After a dropped connection no command is sent, so returning to the base folder cannot throw.
    if (c->Active()) c->Cwd(base.toStdString());
  };
  return s;
}

TTestFtpTab::TTestFtpTab(TSessionHost* host, const TServerFacts& server) : TCliFrame(host, skFTPS) {
  // No TLS gives plain FTP; with TLS, Implicit picks implicit FTPS and otherwise explicit FTPS.
  Settings.Protocol = !server.Tls       ? qvremote::rpFTP
                      : server.Implicit ? qvremote::rpFTPSImplicit
                                        : qvremote::rpFTPSExplicit;
  Settings.Host = server.Host;
  Settings.Port = server.Port;
  Settings.User = server.User;
  Settings.Password = server.Password;
  // Comes after every field above is set, so the client is configured from the complete settings.
  qvremote::ApplyFtpSettings(Settings, Client);
  // Acceptance follows TrustServer alone; an accepted certificate goes into CS only once, so
  // repeated connections add no duplicates.
  Client.OnCertificateValidate = [this](TCvSimpleFTPSClient&, const TCvX509Certificate& cert, bool& validate) {
    validate = TrustServer;
    if (validate && !CS.Contains(cert)) CS.Add(cert, false);
  };
}

TTestFtpTab::~TTestFtpTab() = default;

// An open connection that has not logged in counts as closed, so EnsureOpen opens and logs in
// again.
bool TTestFtpTab::IsConnected() { return Client.Active() && Client.FTPState() == fsLoggedIn; }

bool TTestFtpTab::EnsureOpen() {
  if (IsConnected()) return true;
  // A failed open or login becomes a dark red log line and false; ChDir then returns without
  // touching FCurDir or the list.
  try {
    Client.Open();
    Client.Login();
    FCurDir = QString::fromStdString(Client.GetCurrentDir());
    return true;
  } catch (const std::exception& e) {
    RawLog(QString::fromStdString(e.what()), QColor(0x80, 0, 0));
    return false;
  }
}

void TTestFtpTab::ChDir(const QString& dir) {
  if (!EnsureOpen()) return;
  Client.Cwd(dir.toStdString());
  // FCurDir takes the server's answer, not dir, so it holds the path as the server names it.
  FCurDir = QString::fromStdString(Client.GetCurrentDir());
  std::vector<TCvFTPFileInfo> listing;
  Client.ListDirectory(std::string(), listing, "*", false, true, true);
  lbFiles->clear();
  for (const TCvFTPFileInfo& i : listing) {
    if (i.Name == "." || i.Name == "..") continue;
    auto* row = new QTreeWidgetItem(lbFiles);
    row->setText(0, QString::fromStdString(i.Name));
    row->setText(2, i.FileType == TKvFileEntryType::fetDirectory ? QString::fromLatin1(CliFrameTexts::kDirectoryType)
                                                                 : QStringLiteral("File"));
  }
}

// With no folder yet the tab lists "/".
void TTestFtpTab::RefreshCurDir() { ChDir(FCurDir.isEmpty() ? QStringLiteral("/") : FCurDir); }

void TTestFtpTab::Upload(const QString& list) {
  // Each command builds its steps from this tab's client through a factory handed to
  // TTransferBatch::Of.
  TTransferBatch::Of(this, [this] { return FtpTransferSteps(Client); })->Upload(list);
}
void TTestFtpTab::Download(const QString& localDir) {
  TTransferBatch::Of(this, [this] { return FtpTransferSteps(Client); })->Download(localDir);
}
void TTestFtpTab::UploadFM(const QString& srcDir, const QString& mask, bool recursive) {
  TTransferBatch::Of(this, [this] { return FtpTransferSteps(Client); })->UploadFM(srcDir, mask, recursive);
}
void TTestFtpTab::DownloadFM(const QString& dstDir, const QString& mask, bool recursive) {
  TTransferBatch::Of(this, [this] { return FtpTransferSteps(Client); })->DownloadFM(dstDir, mask, recursive);
}

void TTestFtpTab::SelectRows(const QStringList& names) {
  // Every row is set, so rows not named are deselected; names with no row are ignored without
  // failing.
  for (int i = 0; i < lbFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lbFiles->topLevelItem(i);
    row->setSelected(names.contains(row->text(0)));
  }
}

void RegisterTestFtpWorkers() {
  RegisterFtpWorker([](TCliFrame& tab) -> TFtpWorkerSource {
    // With ShareTrust off, workers get this empty store instead of CS, so certificates the tab
    // accepted do not carry over to them. Tabs of other types yield an empty source.
    static const TCvCertificateStorage kEmpty;
    auto* t = dynamic_cast<TTestFtpTab*>(&tab);
    if (!t) return {};
    return {t->Settings, t->ShareTrust ? &t->CS : &kEmpty, &t->CliCS};
  });
}

QMap<QString, QByteArray> TreeOf(const QString& root) {
  QMap<QString, QByteArray> out;
  // Folders map to "<dir>" so empty folders take part in a comparison, and unreadable files to
  // "<unreadable>"; keys are relative, so two trees in different places compare equal when names
  // and bytes match.
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = QDir(root).relativeFilePath(path);
    if (QFileInfo(path).isDir()) {
      out.insert(rel, "<dir>");
    } else {
      QFile f(path);
      out.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
  }
  return out;
}

QByteArray Pattern(qint64 size, int seed) {
  QByteArray b(size, Qt::Uninitialized);
  // The seed is mixed into the start state, and each byte is the top eight bits of a linear
  // congruential step, so the same size and seed always give the same bytes and different seeds
  // give different data.
  quint32 x = 2166136261u ^ static_cast<quint32>(seed);
  for (qint64 i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<char>(x >> 24);
  }
  return b;
}

void WriteFile(const QString& path, const QByteArray& data) {
  // Parent folders are created first; if the file cannot be opened nothing is written and nothing
  // is reported.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(data);
}

QString Quoted(const QStringList& items) {
  QStringList out;
  // Inner quotes are doubled and items joined by commas: {a"b, c} becomes "a""b","c".
  for (QString i : items) out << "\"" + i.replace("\"", "\"\"") + "\"";
  return out.join(',');
}

void MakeSampleTree(const QString& root) {
  WriteFile(root + "/top.txt", "top level\n");
  WriteFile(root + "/zero.bin", QByteArray());
  WriteFile(root + "/a/one.bin", Pattern(70000, 1));
  WriteFile(root + "/a/b/two.bin", Pattern(300000, 2));
  WriteFile(root + "/a/b/c/three.txt", "deep\n");
  WriteFile(root + "/with space/n a m e.txt", "spaces\n");
  QDir().mkpath(root + "/empty");
  QDir().mkpath(root + "/a/empty inner");
  QDir().mkpath(root + "/only/empty/below");
}

void HandToServer(const QString& root) {
  // Only as root: every entry below root goes to the test account so the server's login can use
  // it; lchown changes links themselves, and failures are skipped.
  if (!qvpeers::RunningAsRoot()) return;
  const qvpeers::TestAccount a = qvpeers::EnsureTestAccount();
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QByteArray p = QFile::encodeName(it.next());
    if (::lchown(p.constData(), a.uid, a.gid) != 0) continue;
  }
}

bool WaitTaskEnd(TCliFrame* tab, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    auto* batch = tab->findChild<TTransferBatch*>(QString(), Qt::FindDirectChildrenOnly);
    const bool searching = batch && batch->Searching();
    // Done only when no batch is still enumerating, the tab has no workers, no worker runs
    // anywhere and nothing waits in the queue; deferred deletes are then flushed so objects passed
    // to deleteLater are gone before the test checks.
    if (!searching && tab->Workers == 0 && TWorkerBase::Running() == 0 && tab->MData->WaitingCount() == 0) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return true;
    }
  }
  return false;
}

std::shared_ptr<bool> AnswerTransferOptions(TKvFileTransferMode mode, bool noAsk, bool confirm) {
  auto done = std::make_shared<bool>(false);
  // Parented to qApp, the timer polls every 10 ms, answers one dialog, then stops and deletes
  // itself; if no dialog ever appears it keeps running and *done stays false.
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, done, mode, noAsk, confirm] {
    auto* dlg = qobject_cast<TTransOptDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    // The loop does not stop at a match, so if several choices give the mode the last one is
    // selected.
    for (int i = 0; i < dlg->cbWhat->count(); ++i) {
      TKvFileTransferMode m;
      if (TTransOptDlg::ModeOfChoice(i, m) && m == mode) dlg->cbWhat->setCurrentIndex(i);
    }
    dlg->cbNoAsk->setChecked(noAsk);
    (confirm ? dlg->btnConfirm : dlg->btnCancel)->click();
    *done = true;
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
  return done;
}

}  // namespace qvtest
