// What every session tab must do, run over each kind of tab against real servers on loopback:
// FTP (ProFTPD), FTPS (ProFTPD, explicit TLS) and SFTP (OpenSSH). Each behaviour is one test
// function whose rows are the tab kinds, driven as a user drives the tab: mouse clicks and double
// clicks on the list, its context menu, drops, the wait dialog's STOP, the real dialogs answered
// as they show. The test's host plays the main window: it wires the tab as the window does
// (TSessionTab::Wire) and its commands call the tab as the window's commands do.
//
// A silent server (a socket that accepts and never answers) stands in for a server that hangs;
// the latency relay (qvpeers::TcpProxy) makes every round trip slow, so an enumeration of folders
// is still running when the test acts.

#include "Peers.h"
#include "TcpProxy.h"
#include "common/UFuncs.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "local/UExplorerFrameEx.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UConfirmTransfer.h"
#include "sessions/UQueueModel.h"
#include "sessions/USessionTab.h"
#include "sessions/UValidateCert.h"
#include "sessions/UValidateKey.h"
#include "sessions/UWait.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/RecordingHost.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

using namespace qvpeers;

namespace {

enum TTabKind { kFtp, kFtps, kSftp };

const QString kBusyStart = QStringLiteral("The session is busy with another operation");

// Hands what a test made under a server's root to the login's account (the servers work as it).
void GiveToAccount(const QString& root) {
  const TestAccount account = EnsureTestAccount();
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList paths{root};
  while (it.hasNext()) paths << it.next();
  for (const QString& path : paths)
    if (::lchown(QFile::encodeName(path).constData(), account.uid, account.gid) != 0)
      qWarning("chown %s", qPrintable(path));
}

bool WriteFile(const QString& path, const QByteArray& data = "data\n") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QString NoSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

// A local folder tab of the program, as the main window holds it.
class TLocalPane : public ILocalPane {
public:
  explicit TLocalPane(TExpFrameEx* frame) : Frame(frame) {}
  TExpFrameEx* Frame;
  QWidget* PaneWidget() override { return Frame; }
  QString Path() const override { return Frame->CurrentDir(); }
  void InitDir(const QString& dir) override { Frame->InitDir(dir); }
  void RefreshDir() override { Frame->RefreshDir(); }
  void Rename() override { Frame->Rename(); }
  void DeleteSelected() override { Frame->DeleteSelected(); }
  QStringList SelectedNames() const override { return Frame->SelectedNames(); }
  void SelectByMask() override {}
  void SetHighlight(const QColor&) override {}
};

// The main window as far as a session tab sees it: the settings it reads, the local tab, the
// synchro-browsing hooks of the local tab, and the commands of the list's context menu.
class THost : public TRecordingHost, public TLocalSynchroHost {
public:
  TSessionTab* Tab = nullptr;
  bool AutoCreate = false;
  QString DownloadDir;  // where the Download command puts files
  int DownloadCommands = 0, DragStarts = 0, DragEnds = 0;
  std::function<void()> AtDragEnd;  // what the test looks at when a drag out of the list ends
  QAction actUpload{QStringLiteral("Upload")}, actEditRem{QStringLiteral("Edit Remote File")},
      actRename{QStringLiteral("Rename")}, actDelete{QStringLiteral("Delete")},
      actMakeDir{QStringLiteral("Create Directory")};
  QString NewFolderName = QStringLiteral("made-by-menu");

  THost() {
    QObject::connect(&actRename, &QAction::triggered, [this] { Tab->Rename(); });
    QObject::connect(&actDelete, &QAction::triggered, [this] { Tab->Delete(); });
    QObject::connect(&actMakeDir, &QAction::triggered, [this] { Tab->MakeDir(NewFolderName); });
  }
  void Wire(TSessionTab* tab) {
    Tab = tab;
    TSessionWiring w;
    w.Upload = &actUpload;
    w.EditRemote = &actEditRem;
    w.Rename = &actRename;
    w.Delete = &actDelete;
    w.MakeDir = &actMakeDir;
    w.RunDownloadCommand = [this] {
      ++DownloadCommands;
      if (!DownloadDir.isEmpty()) Tab->Download(DownloadDir);
    };
    w.OnDragOutStart = [this] { ++DragStarts; };
    w.OnDragOutEnd = [this] {
      ++DragEnds;
      if (AtDragEnd) AtDragEnd();
    };
    tab->Wire(w);
  }

  bool SynchroDrivenFromLocal() override { return Synchro && LastSide == lsLeft; }
  QString RemoteCurDir() override { return Tab->CurDir(); }
  void RemoteChDir(const QString& dir) override { Tab->ChDir(dir); }
  void RemoteMakeDir(const QString& dir) override { Tab->MakeDir(dir); }
  bool SyncAutoCreate() override { return AutoCreate; }
  void SetSyncAutoCreate(bool value) override { AutoCreate = value; }
  void StopSynchroBrowsing(const QString& why) override { TRecordingHost::StopSynchroBrowsing(why); }
};

// The user in front of the screen: answers each modal window as it shows. Server keys and
// certificates are accepted (not saved), the transfer question confirmed; input boxes take the
// next prepared text; message boxes get the prepared button and are remembered.
class TUser : public QObject {
public:
  std::deque<QString> Inputs;
  QMessageBox::StandardButton BoxAnswer = QMessageBox::Yes;
  QStringList Boxes;  // texts of the message boxes shown
  QStringList ErrorBoxes;
  int PlainErrorBoxes = 0;  // error boxes that showed their text as plain text
  TUser() {
    FTimer.setInterval(10);
    connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
    FTimer.start();
  }

private:
  void Look() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->property("answered").toBool()) return;
    w->setProperty("answered", true);
    if (auto* key = qobject_cast<TKeyDlg*>(w)) {
      key->cbSave->setChecked(false);
      QTest::mouseClick(key->btnAccept, Qt::LeftButton);
    } else if (auto* cert = qobject_cast<TCertDlg*>(w)) {
      cert->cbSave->setChecked(false);
      QTest::mouseClick(cert->btnAccept, Qt::LeftButton);
    } else if (auto* transfer = qobject_cast<TTransOptDlg*>(w)) {
      QTest::mouseClick(transfer->btnConfirm, Qt::LeftButton);
    } else if (auto* input = qobject_cast<QInputDialog*>(w)) {
      if (Inputs.empty()) return input->reject();
      input->setTextValue(Inputs.front());
      Inputs.pop_front();
      input->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (box->objectName() == QLatin1String("SessionErrorBox")) {
        ErrorBoxes << box->text();
        if (box->textFormat() == Qt::PlainText) ++PlainErrorBoxes;
        box->button(QMessageBox::Ok)->click();
        return;
      }
      Boxes << box->text();
      if (QAbstractButton* b = box->button(BoxAnswer)) b->click();
      else box->reject();
    } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
      qWarning("unexpected window %s", qPrintable(w->objectName()));
      dialog->reject();
    }
  }
  QTimer FTimer;
};

QTreeWidgetItem* Row(TSessionTab* tab, const QString& name) {
  const auto rows = tab->lbFiles->findItems(name, Qt::MatchExactly, 0);
  return rows.isEmpty() ? nullptr : rows.first();
}

QPoint RowCentre(TSessionTab* tab, const QString& name) {
  QTreeWidgetItem* row = Row(tab, name);
  return row ? tab->lbFiles->visualItemRect(row).center() : QPoint();
}

// Clicks a row as the user does (a plain click selects it alone).
bool ClickRow(TSessionTab* tab, const QString& name) {
  tab->lbFiles->scrollToItem(Row(tab, name));
  const QPoint at = RowCentre(tab, name);
  if (at.isNull()) return false;
  QTest::mouseClick(tab->lbFiles->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  return Row(tab, name)->isSelected();
}

// A relay on loopback (run by the UI thread's event loop, which runs while a tab's call waits)
// that can freeze: from Freeze() on, the connections it carries move nothing more either way and
// stay open, as a server that stops in the middle of an answer; later connections are relayed.
class TFreezingRelay : public QObject {
public:
  explicit TFreezingRelay(quint16 target) {
    FServer.listen(QHostAddress::LocalHost);
    connect(&FServer, &QTcpServer::newConnection, this, [this, target] {
      while (QTcpSocket* client = FServer.nextPendingConnection()) {
        auto pair = std::make_shared<TPair>();
        pair->Client = client;
        pair->Server = new QTcpSocket(this);
        client->setParent(this);
        FPairs.push_back(pair);
        Forward(pair, pair->Client, pair->Server);
        Forward(pair, pair->Server, pair->Client);
        pair->Server->connectToHost(QHostAddress::LocalHost, target);
      }
    });
  }
  quint16 Port() const { return FServer.serverPort(); }
  void Freeze() {
    for (const auto& pair : FPairs) pair->Frozen = true;
  }

private:
  struct TPair {
    QTcpSocket* Client = nullptr;
    QTcpSocket* Server = nullptr;
    bool Frozen = false;  // nothing more is moved; both sides stay open
  };
  void Forward(const std::shared_ptr<TPair>& pair, QTcpSocket* from, QTcpSocket* to) {
    connect(from, &QTcpSocket::readyRead, this, [pair, from, to] {
      if (!pair->Frozen) to->write(from->readAll());
    });
    connect(from, &QTcpSocket::disconnected, this, [pair, to] {
      if (!pair->Frozen) to->disconnectFromHost();
    });
  }
  QTcpServer FServer;
  std::vector<std::shared_ptr<TPair>> FPairs;
};

}  // namespace

class TSessionBehaviourTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ProftpdFtpPeer> FFtp, FFtps;
  std::unique_ptr<SshdPeer> FSftp;
  QString FSkipFtp, FSkipFtps, FSkipSftp;  // why a kind cannot run here
  std::unique_ptr<QTemporaryDir> FWork;    // one test's trusted keys, certificates and local files
  QWidget FMain;

  static TTabKind Kind() {
    return TTabKind(QTest::currentDataTag() == QByteArray("SFTP")   ? kSftp
                    : QTest::currentDataTag() == QByteArray("FTPS") ? kFtps
                                                                    : kFtp);
  }

  TestServer& Server(TTabKind kind) {
    if (kind == kSftp) return *FSftp;
    return kind == kFtps ? *FFtps : *FFtp;
  }
  QString ServerRoot(TTabKind kind) {
    return QString::fromStdString(kind == kSftp ? FSftp->rootDir() : (kind == kFtps ? FFtps : FFtp)->rootDir());
  }
  // The remote path of a folder below the server's root: the FTP servers show their root as "/".
  QString RemoteOf(TTabKind kind, const QString& rel) {
    const QString base = kind == kSftp ? QFileInfo(ServerRoot(kind)).canonicalFilePath() : QString();
    return NoSlash(base + u'/' + rel);
  }
  // Makes the folder rel below the server's root with the given files (paths relative to it).
  QString MakeTree(TTabKind kind, const QString& rel, const QStringList& files) {
    const QString top = ServerRoot(kind) + u'/' + rel;
    QDir(top).removeRecursively();
    QDir().mkpath(top);
    for (const QString& f : files) {
      if (f.endsWith(u'/')) QDir().mkpath(top + u'/' + f);
      else WriteFile(top + u'/' + f);
    }
    GiveToAccount(ServerRoot(kind));
    return top;
  }

  // A tab of the kind on a sheet of its own (the sheet holds it, as a tab sheet of the window).
  TSessionTab* NewTab(TTabKind kind, THost& host, QWidget*& sheet) {
    host.Main = &FMain;
    sheet = new QWidget;
    sheet->resize(800, 600);
    TSessionTab* tab = nullptr;
    if (kind == kSftp) {
      auto* sftp = new TCliFrameSFTP(&host, sheet);
      sftp->KeysFolder = FWork->filePath(QStringLiteral("keys"));
      QDir().mkpath(sftp->KeysFolder);
      tab = sftp;
    } else {
      tab = new TCliFrameFTPS(&host, sheet);
    }
    tab->resize(800, 600);
    host.Wire(tab);
    sheet->show();
    return tab;
  }

  // Opens the tab on rel below the server's root, through the relay on relayPort when given.
  void Open(TTabKind kind, TSessionTab* tab, const QString& rel, int relayPort = 0) {
    TestServer& server = Server(kind);
    TServerProfile p;
    p.SetProtocol(kind == kSftp ? 3 : kind == kFtps ? 1 : 0);
    p.SetServerAddr(QString::fromStdString(server.host()));
    p.SetServerPort(relayPort ? relayPort : server.port());
    const std::string user = kind == kSftp ? FSftp->user() : (kind == kFtps ? FFtps : FFtp)->user();
    const std::string pass = kind == kSftp ? FSftp->password() : (kind == kFtps ? FFtps : FFtp)->password();
    p.SetUsername(QString::fromStdString(user));
    p.WritePassword(QString::fromStdString(pass));
    p.SetRoot(RemoteOf(kind, rel));
    p.SetThreads(1);
    tab->InitByProfile(p);
  }

  void AddKindRows() {
    QTest::addColumn<int>("unused");
    QTest::newRow("FTP") << 0;
    QTest::newRow("FTPS") << 1;
    QTest::newRow("SFTP") << 2;
  }

  // Skips a row whose server cannot run here.
  bool Available(TTabKind kind) {
    const QString why = kind == kSftp ? FSkipSftp : kind == kFtps ? FSkipFtps : FSkipFtp;
    if (why.isEmpty()) return true;
    QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
    return false;
  }

private slots:
  void initTestCase() {
    ProftpdFtpOptions plain;
    FFtp = std::make_unique<ProftpdFtpPeer>(plain);
    if (!FFtp->available()) FSkipFtp = QString::fromStdString(FFtp->reason());
    else QVERIFY2(FFtp->start(), FFtp->reason().c_str());
    ProftpdFtpOptions tls;
    tls.tls = ProftpdFtpOptions::Tls::Explicit;
    tls.tlsRequired = true;
    FFtps = std::make_unique<ProftpdFtpPeer>(tls);
    if (!FFtps->available()) FSkipFtps = QString::fromStdString(FFtps->reason());
    else QVERIFY2(FFtps->start(), FFtps->reason().c_str());
    FSftp = std::make_unique<SshdPeer>();
    if (!FSftp->available()) FSkipSftp = QString::fromStdString(FSftp->reason());
    else if (!FSftp->start()) FSkipSftp = QString::fromStdString(FSftp->reason());
    else if (!FSftp->passwordAvailable()) FSkipSftp = QString::fromStdString(FSftp->passwordNote());
  }

  void cleanupTestCase() {
    FFtp.reset();
    FFtps.reset();
    FSftp.reset();
  }

  void init() {
    FWork = std::make_unique<QTemporaryDir>();
    // The trusted-certificate folder of this test only.
    qputenv("XDG_DATA_HOME", FWork->filePath(QStringLiteral("data")).toUtf8());
  }

  // A double click on a folder enters it; on a file it runs the main window's Download command,
  // which queues the file into the local folder.
  void doubleClick_data() { AddKindRows(); }
  void doubleClick() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    MakeTree(kind, QStringLiteral("dbl"), {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")});
    TUser user;
    THost host;
    host.DownloadDir = FWork->path();
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("dbl"));
    QVERIFY2(Row(tab, "a.txt"), qPrintable(tab->LogText()));

    QVERIFY(ClickRow(tab, "a.txt"));
    QTest::mouseDClick(tab->lbFiles->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(tab, "a.txt"));
    QTRY_COMPARE(host.DownloadCommands, 1);
    QTRY_COMPARE(tab->MData->Count(), 1);
    QCOMPARE(tab->MData->ItemAt(0).Remote, RemoteOf(kind, QStringLiteral("dbl/a.txt")));
    QCOMPARE(tab->MData->ItemAt(0).Local, FWork->path());

    QVERIFY(ClickRow(tab, "sub"));
    QTest::mouseDClick(tab->lbFiles->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(tab, "sub"));
    QTRY_COMPARE(NoSlash(tab->FCurDir), RemoteOf(kind, QStringLiteral("dbl/sub")));
    QVERIFY(Row(tab, "b.txt"));
    QCOMPARE(host.DownloadCommands, 1);  // a folder is entered, never downloaded
  }

  // The list's context menu is made of the main window's commands ("Edit Remote File" on FTP
  // tabs only); its Create Directory and Rename act on the folder shown.
  void contextMenu_data() { AddKindRows(); }
  void contextMenu() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    const QString top = MakeTree(kind, QStringLiteral("menu"), {QStringLiteral("old.txt")});
    TUser user;
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("menu"));
    QVERIFY(ClickRow(tab, "old.txt"));

    QStringList texts;
    QAction* chosen = nullptr;
    QString pick;
    // The menu pops up without blocking: read it and close it as the user would look at it.
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, this, [&] {
      auto* menu = tab->findChild<QMenu*>(QStringLiteral("lbFilesPopup"));
      if (!menu || !menu->isVisible()) return;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        texts << a->text();
        if (a->text() == pick) chosen = a;
      }
      menu->close();
    });
    look.start();
    auto openMenu = [&](const QString& choice) {
      texts.clear();
      chosen = nullptr;
      pick = choice;
      // A right click: the press, then the context-menu event the window system makes of it.
      QWidget* viewport = tab->lbFiles->viewport();
      const QPoint at = RowCentre(tab, "old.txt");
      QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
      QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
      QApplication::sendEvent(viewport, &menuEvent);
      QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
      QTRY_VERIFY(!texts.isEmpty());
      QTRY_VERIFY(!tab->findChild<QMenu*>(QStringLiteral("lbFilesPopup"))->isVisible());
    };
    openMenu(QStringLiteral("Create Directory"));
    QStringList expected{"Upload", "Edit Remote File", "Rename", "Delete", "Create Directory"};
    if (kind == kSftp) expected.removeAll(QStringLiteral("Edit Remote File"));
    QCOMPARE(texts, expected);
    QVERIFY(chosen);
    chosen->trigger();
    QTRY_VERIFY(QFileInfo(top + QStringLiteral("/made-by-menu")).isDir());
    QTRY_VERIFY(Row(tab, "made-by-menu"));

    QVERIFY(ClickRow(tab, "old.txt"));
    openMenu(QStringLiteral("Rename"));
    user.Inputs.push_back(QStringLiteral("new.txt"));
    chosen->trigger();
    QTRY_VERIFY(QFileInfo(top + QStringLiteral("/new.txt")).isFile());
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/old.txt")));
  }

  // Local files dropped on the list become an upload into the folder shown; rows dragged out of
  // the list start a drag of the marker file only (the overlay's signal), which the list itself
  // never takes as an upload.
  void dragAndDrop_data() { AddKindRows(); }
  void dragAndDrop() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    MakeTree(kind, QStringLiteral("dnd"), {QStringLiteral("in/"), QStringLiteral("remote.txt")});
    WriteFile(FWork->filePath(QStringLiteral("up/one.txt")));
    WriteFile(FWork->filePath(QStringLiteral("up/two words.txt")));
    TUser user;
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("dnd/in"));
    QWidget* viewport = tab->lbFiles->viewport();

    auto drop = [&](QMimeData& mime) {
      const QPoint at(20, 20);
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &dropEvent);
      return dropEvent.isAccepted();
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(FWork->filePath(QStringLiteral("up/one.txt"))),
                   QUrl::fromLocalFile(FWork->filePath(QStringLiteral("up/two words.txt")))});
    QVERIFY(drop(files));
    QTRY_COMPARE(tab->MData->Count(), 2);
    QStringList names;
    for (int i = 0; i < 2; ++i) {
      names << QFileInfo(tab->MData->ItemAt(i).Local).fileName();
      QCOMPARE(NoSlash(tab->MData->ItemAt(i).Remote), RemoteOf(kind, QStringLiteral("dnd/in")));
    }
    names.sort();
    QCOMPARE(names, (QStringList{"one.txt", "two words.txt"}));

    // Out: press on a row and move; the drag carries the marker file and is refused by the list.
    tab->ChDir(QStringLiteral(".."));
    QTRY_VERIFY(Row(tab, "remote.txt"));
    QVERIFY(ClickRow(tab, "remote.txt"));
    // What the drag carried, as the drop target would have seen it.
    QMimeData carried;
    host.AtDragEnd = [&] {
      if (auto* drag = tab->findChild<QDrag*>())
        for (const QString& format : drag->mimeData()->formats())
          carried.setData(format, drag->mimeData()->data(format));
    };
    const QPoint from = RowCentre(tab, "remote.txt");
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, QApplication::startDragDistance() + 20)),
                     viewport->mapToGlobal(QPointF(from + QPoint(0, QApplication::startDragDistance() + 20))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTRY_COMPARE(host.DragStarts, 1);
    QTRY_COMPARE(host.DragEnds, 1);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from);
    QCOMPARE(carried.urls(), QList<QUrl>{QUrl::fromLocalFile(DragMarkerPath())});
    // Dropped back on the list it came from, it is refused: never an upload of the marker.
    QVERIFY(!drop(carried));
    QCOMPARE(tab->MData->Count(), 2);  // nothing more queued
  }

  // Synchro browsing led by the remote pane: the local pane follows into an existing folder,
  // creates a missing one when "All" is answered (and from then on without asking), and goes up
  // with "..".
  void synchroFromRemote_data() { AddKindRows(); }
  void synchroFromRemote() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    MakeTree(kind, QStringLiteral("syr"), {QStringLiteral("both/"), QStringLiteral("fresh/"), QStringLiteral("new2/")});
    const QString local = FWork->filePath(QStringLiteral("local-syr"));
    QDir().mkpath(local + QStringLiteral("/both"));
    TUser user;
    user.BoxAnswer = QMessageBox::YesToAll;
    THost host;
    TExpFrameEx frame;
    TLocalPane pane(&frame);
    frame.SetSynchroHost(&host);
    frame.InitDir(local);
    host.Local = &pane;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("syr"));
    host.Synchro = true;
    host.LastSide = lsRight;

    tab->ChDir(QStringLiteral("both"));
    QCOMPARE(NoSlash(pane.Path()), local + QStringLiteral("/both"));
    tab->ChDir(QStringLiteral(".."));
    QCOMPARE(NoSlash(pane.Path()), local);
    // Missing here: asked once, "All" creates it and switches auto-create on.
    tab->ChDir(QStringLiteral("fresh"));
    QCOMPARE(user.Boxes.size(), 1);
    QVERIFY(user.Boxes.first().contains(QStringLiteral("does not exist on your local computer")));
    QVERIFY(QFileInfo(local + QStringLiteral("/fresh")).isDir());
    QCOMPARE(NoSlash(pane.Path()), local + QStringLiteral("/fresh"));
    QVERIFY(host.AutoCreate);
    tab->ChDir(QStringLiteral(".."));
    tab->ChDir(QStringLiteral("new2"));
    QCOMPARE(user.Boxes.size(), 1);  // not asked again
    QVERIFY(QFileInfo(local + QStringLiteral("/new2")).isDir());
    QVERIFY(host.Synchro);
    QVERIFY(host.StopReasons.isEmpty());
  }

  // Synchro browsing led by the local pane: the remote tab follows and the step is not mirrored
  // back (no bounce up to the root, no folder made inside itself on either side); a folder
  // missing on the server is made there when auto-create is on.
  void synchroFromLocal_data() { AddKindRows(); }
  void synchroFromLocal() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    const QString top = MakeTree(kind, QStringLiteral("syl/a"), {QStringLiteral("sub/")});
    const QString local = FWork->filePath(QStringLiteral("local-syl/a"));
    QDir().mkpath(local + QStringLiteral("/sub"));
    QDir().mkpath(local + QStringLiteral("/only-here"));
    TUser user;
    THost host;
    TExpFrameEx frame;
    TLocalPane pane(&frame);
    frame.SetSynchroHost(&host);
    frame.InitDir(local);
    host.Local = &pane;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("syl/a"));
    host.Synchro = true;
    host.LastSide = lsLeft;
    host.AutoCreate = true;

    frame.InitDir(local + QStringLiteral("/sub"));
    QTRY_COMPARE(NoSlash(tab->FCurDir), RemoteOf(kind, QStringLiteral("syl/a/sub")));
    QCOMPARE(NoSlash(pane.Path()), local + QStringLiteral("/sub"));
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/sub/sub")));
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/sub/sub")));

    frame.GoUp();
    QTRY_COMPARE(NoSlash(tab->FCurDir), RemoteOf(kind, QStringLiteral("syl/a")));
    QCOMPARE(NoSlash(pane.Path()), local);  // no cascade towards the root
    QVERIFY(host.StopReasons.isEmpty());

    frame.InitDir(local + QStringLiteral("/only-here"));
    QTRY_COMPARE(NoSlash(tab->FCurDir), RemoteOf(kind, QStringLiteral("syl/a/only-here")));
    QVERIFY(QFileInfo(top + QStringLiteral("/only-here")).isDir());
    QCOMPARE(NoSlash(pane.Path()), local + QStringLiteral("/only-here"));
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/only-here/only-here")));
    QVERIFY(user.Boxes.isEmpty());
  }

  // A failed operation reads as each protocol's tab says: an error box and a maroon line on FTP
  // tabs, a maroon line only on SFTP tabs. The box shows its text as plain text.
  void failureShownByPolicy_data() { AddKindRows(); }
  void failureShownByPolicy() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    MakeTree(kind, QStringLiteral("pol"), {QStringLiteral("x.txt")});
    TUser user;
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("pol"));
    const QString before = NoSlash(tab->FCurDir);
    tab->ChDir(QStringLiteral("<b>no-such</b>"));
    QCOMPARE(NoSlash(tab->FCurDir), before);
    QVERIFY(tab->LogText().contains(kind == kSftp ? QStringLiteral("Unable to change directory: [")
                                                  : QStringLiteral("Unaccepted server reply")));
    if (kind == kSftp) {
      QVERIFY(user.ErrorBoxes.isEmpty());
    } else {
      QTRY_COMPARE(user.ErrorBoxes.size(), 1);
      // The server's words are never read as markup, in the box or in the connection state line.
      QCOMPARE(user.PlainErrorBoxes, 1);
      QCOMPARE(tab->findChild<QLabel*>(QStringLiteral("lbConnState"))->textFormat(), Qt::PlainText);
    }
  }

  // Closing a tab while its client waits for a server that never answers: the tab leaves the
  // screen at once, takes no command meanwhile (and says so), and is freed once the call has
  // ended; nothing of it is touched after (the sanitizer build checks).
  void closeDuringSilentCall_data() { AddKindRows(); }
  void closeDuringSilentCall() {
    const TTabKind kind = Kind();
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> accepted;
    connect(&silent, &QTcpServer::newConnection, this, [&] { accepted << silent.nextPendingConnection(); });
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    QPointer<QWidget> sheetAlive(sheet);
    bool acted = false, refused = false;
    QTimer step;
    step.setInterval(5);
    connect(&step, &QTimer::timeout, this, [&] {
      if (accepted.isEmpty() || !tab->Busy()) return;
      step.stop();
      acted = true;
      tab->Upload(QStringLiteral("/etc/hostname"));
      tab->ChDir(QStringLiteral("/elsewhere"));
      refused = tab->LogText().count(kBusyStart) == 2;
      // What the main window does on closing a busy tab.
      sheet->hide();
      tab->DeleteWhenIdle(sheet);
      accepted.first()->close();  // the server goes away: the call ends
    });
    step.start();
    if (kind == kSftp) static_cast<TCliFrameSFTP*>(tab)->InitQuick(3, "127.0.0.1", silent.serverPort(), "u", "p");
    else static_cast<TCliFrameFTPS*>(tab)->InitQuick(kind == kFtps ? 1 : 0, "127.0.0.1", silent.serverPort(), "u", "p");
    QVERIFY(acted);
    QVERIFY(refused);
    QTRY_VERIFY_WITH_TIMEOUT(!sheetAlive, 20000);
  }

  // Closing a tab while a download enumerates its folders (through a slow link): no crash, the
  // wait dialog goes with the tab, the tab is freed.
  void closeDuringEnumeration_data() { AddKindRows(); }
  void closeDuringEnumeration() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    QStringList files;
    for (int i = 0; i < 12; ++i) files << QStringLiteral("tree/d%1/f.txt").arg(i);
    MakeTree(kind, QStringLiteral("cde"), files);
    TcpProxyOptions slow;
    slow.delayToClient = std::chrono::milliseconds(15);
    slow.delayToServer = std::chrono::milliseconds(15);
    TcpProxy relay(slow);
    const int port = relay.addListener(Server(kind).port());
    QVERIFY2(port > 0 && relay.start(), relay.error().c_str());
    TUser user;
    THost host;
    host.DownloadDir = FWork->path();
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    QPointer<QWidget> sheetAlive(sheet);
    Open(kind, tab, QStringLiteral("cde"), port);
    QVERIFY2(ClickRow(tab, "tree"), qPrintable(tab->LogText()));
    TWaitDlg* wait = TWaitDlg::Instance();
    bool closed = false;
    QTimer step;
    step.setInterval(5);
    connect(&step, &QTimer::timeout, this, [&] {
      if (!wait->isVisible() || !tab->Busy()) return;
      step.stop();
      closed = true;
      sheet->hide();
      sheet->setParent(nullptr);
      tab->DeleteWhenIdle(sheet);
    });
    step.start();
    // The main window's Download command with the folder selected; the tab may be freed under it.
    tab->Download(FWork->path());
    QVERIFY(closed);
    QTRY_VERIFY_WITH_TIMEOUT(!sheetAlive, 20000);
    QTRY_VERIFY(!wait->isVisible());
  }

  // STOP during a download's folder enumeration over a slow link ends the command with nothing
  // of it queued; the next commands of the tab work.
  void stopThenNextCommand_data() { AddKindRows(); }
  void stopThenNextCommand() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    QStringList files;
    for (int i = 0; i < 4; ++i) files << QStringLiteral("tree/d%1/f.txt").arg(i);
    const QString top = MakeTree(kind, QStringLiteral("stop"), files);
    TcpProxyOptions slow;
    // Every answer takes longer than one pass of the client's wait: each wait looks at the STOP
    // flag at least once before its answer comes.
    slow.delayToClient = std::chrono::milliseconds(230);
    slow.delayToServer = std::chrono::milliseconds(5);
    TcpProxy relay(slow);
    const int port = relay.addListener(Server(kind).port());
    QVERIFY2(port > 0 && relay.start(), relay.error().c_str());
    TUser user;
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("stop"), port);
    QVERIFY2(ClickRow(tab, "tree"), qPrintable(tab->LogText()));
    TWaitDlg* wait = TWaitDlg::Instance();
    bool stopped = false;
    QTimer step;
    step.setInterval(5);
    connect(&step, &QTimer::timeout, this, [&] {
      if (!wait->isVisible() || !tab->Busy()) return;
      step.stop();
      stopped = true;
      QTest::mouseClick(wait->btnStop, Qt::LeftButton);
    });
    step.start();
    tab->Download(FWork->path());
    QVERIFY(stopped);
    QVERIFY(!wait->isVisible());
    QCOMPARE(tab->MData->Count(), 0);
    // The tab works on: a folder is made and entered through the same slow link.
    tab->ChDir(RemoteOf(kind, QStringLiteral("stop")));
    tab->MakeDir(QStringLiteral("after-stop"));
    QTRY_VERIFY2(QFileInfo(top + QStringLiteral("/after-stop")).isDir(), qPrintable(tab->LogText()));
    tab->ChDir(QStringLiteral("after-stop"));
    QCOMPARE(NoSlash(tab->FCurDir), RemoteOf(kind, QStringLiteral("stop/after-stop")));
  }

  // STOP while a download's enumeration waits for a server that went silent in the middle of a
  // listing: the command ends at the click, long before the client's own time-out could end the
  // wait, the log says so, and the next command reconnects and works.
  void stopStalledEnumeration_data() { AddKindRows(); }
  void stopStalledEnumeration() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    QStringList files;
    for (int i = 0; i < 4; ++i) files << QStringLiteral("tree/d%1/f.txt").arg(i);
    const QString top = MakeTree(kind, QStringLiteral("stall"), files);
    TFreezingRelay relay(static_cast<quint16>(Server(kind).port()));
    QVERIFY(relay.Port() > 0);
    TUser user;
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("stall"), relay.Port());
    QVERIFY2(ClickRow(tab, "tree"), qPrintable(tab->LogText()));
    // The longest the client would wait for a silent server on its own.
    int limitMs = 0;
    if (kind == kSftp) {
      limitMs = static_cast<TCliFrameSFTP*>(tab)->Cli().SocketTimeout;
    } else {
      const TCvSimpleFTPSClient& c = static_cast<TCliFrameFTPS*>(tab)->Cli();
      limitMs = std::min(c.TransferTimeout, c.SocketTimeout);
    }
    QVERIFY(limitMs >= 10000);
    TWaitDlg* wait = TWaitDlg::Instance();
    bool stopped = false;
    QElapsedTimer sinceStop;
    QTimer step;
    step.setInterval(5);
    connect(&step, &QTimer::timeout, this, [&] {
      if (!wait->isVisible() || !tab->Busy()) return;
      step.stop();
      relay.Freeze();
      // STOP once the call has been left waiting on the silent link.
      QTimer::singleShot(300, this, [&] {
        stopped = true;
        sinceStop.start();
        QTest::mouseClick(wait->btnStop, Qt::LeftButton);
      });
    });
    step.start();
    tab->Download(FWork->path());
    const qint64 tookMs = stopped ? sinceStop.elapsed() : -1;
    QVERIFY(stopped);
    QVERIFY(!wait->isVisible());
    QVERIFY(!tab->Busy());
    QVERIFY2(tookMs < limitMs / 2, qPrintable(QStringLiteral("the command ended %1 ms after STOP, the client's limit "
                                                             "is %2 ms")
                                                  .arg(tookMs)
                                                  .arg(limitMs)));
    QCOMPARE(tab->MData->Count(), 0);
    if (kind != kSftp)
      QVERIFY2(tab->LogText().contains(QStringLiteral("Stopped the listing")), qPrintable(tab->LogText()));
    // The next command reconnects past the frozen connection and works.
    tab->ChDir(RemoteOf(kind, QStringLiteral("stall")));
    tab->MakeDir(QStringLiteral("after-stall"));
    QTRY_VERIFY2(QFileInfo(top + QStringLiteral("/after-stall")).isDir(), qPrintable(tab->LogText()));
  }

  // Rename and Create Directory given while a download enumerates folders act on the folder the
  // list shows at that moment, never on the folder the server is listing; given during a call they
  // are refused with a line in the log.
  void renameAndCreateDuringEnumeration_data() { AddKindRows(); }
  void renameAndCreateDuringEnumeration() {
    const TTabKind kind = Kind();
    if (!Available(kind)) return;
    QStringList files{QStringLiteral("base.txt")};
    for (int i = 0; i < 6; ++i) files << QStringLiteral("tree/d%1/f%1.txt").arg(i);
    const QString top = MakeTree(kind, QStringLiteral("ren"), files);
    TcpProxyOptions slow;
    slow.delayToClient = std::chrono::milliseconds(10);
    slow.delayToServer = std::chrono::milliseconds(10);
    TcpProxy relay(slow);
    const int port = relay.addListener(Server(kind).port());
    QVERIFY2(port > 0 && relay.start(), relay.error().c_str());
    TUser user;
    THost host;
    QWidget* sheet = nullptr;
    TSessionTab* tab = NewTab(kind, host, sheet);
    std::unique_ptr<QWidget> own(sheet);
    Open(kind, tab, QStringLiteral("ren"), port);
    QVERIFY2(ClickRow(tab, "tree"), qPrintable(tab->LogText()));
    TWaitDlg* wait = TWaitDlg::Instance();
    QString shown, renamed;
    bool refusedDuringCall = false;
    QTimer step;
    step.setInterval(0);
    connect(&step, &QTimer::timeout, this, [&] {
      if (!wait->isVisible()) return;
      if (tab->Busy()) {
        // During a call: refused, and said so.
        if (!refusedDuringCall) {
          const int before = tab->LogText().count(kBusyStart);
          tab->MakeDir(QStringLiteral("during-call"));
          refusedDuringCall = tab->LogText().count(kBusyStart) == before + 1;
        }
        return;
      }
      // Between two calls of the enumeration: the commands run, on the folder shown.
      QTreeWidgetItem* file = nullptr;
      for (int i = 0; i < tab->lbFiles->topLevelItemCount() && !file; ++i)
        if (!TCliFrame::IsDirectoryRow(tab->lbFiles->topLevelItem(i))) file = tab->lbFiles->topLevelItem(i);
      if (!file) return;
      step.stop();
      shown = NoSlash(tab->FCurDir);
      renamed = file->text(0);
      tab->lbFiles->setCurrentItem(file);
      user.Inputs.push_back(QStringLiteral("renamed-") + renamed);
      tab->Rename();
      tab->MakeDir(QStringLiteral("made-during"));
    });
    step.start();
    tab->Download(FWork->path());
    step.stop();
    QVERIFY(refusedDuringCall);
    QVERIFY2(!shown.isEmpty(), "no moment between two calls was seen");
    // shown is a remote path; its local twin under the server's root:
    const QString base = RemoteOf(kind, QStringLiteral("ren"));
    QVERIFY2(shown.startsWith(base), qPrintable(shown));
    const QString localShown = top + shown.mid(base.size());
    QVERIFY2(QFileInfo(localShown + QStringLiteral("/made-during")).isDir(), qPrintable(localShown));
    QVERIFY2(QFileInfo(localShown + QStringLiteral("/renamed-") + renamed).isFile(), qPrintable(localShown));
    QVERIFY(!QFileInfo::exists(localShown + u'/' + renamed));
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/during-call")));
    // Nowhere else: no folder of that name was made in a listed subfolder.
    int made = 0;
    QDirIterator it(top, {QStringLiteral("made-during")}, QDir::Dirs, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      ++made;
    }
    QCOMPARE(made, 1);
  }
};

QTEST_MAIN(TSessionBehaviourTest)
#include "session_behaviour_peer_qtest.moc"
