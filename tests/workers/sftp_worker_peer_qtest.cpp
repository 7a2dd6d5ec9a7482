// The SFTP tab's transfer commands and its workers against real servers on loopback (OpenSSH
// sshd, ProFTPD mod_sftp speaking version 6): trees with UTF-8 names both ways byte for byte, the
// server key the tab accepted without saving trusted by its workers and nothing else, failures
// that stay visible, Abort, and STOP during a remote enumeration.

#include "WorkerTestSupport.h"

#include "Peers.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UQueueModel.h"
#include "sessions/UValidateKey.h"
#include "sessions/UWait.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "workers/UWorkerBase.h"
#include "workers/UWrkSFTP.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace qvtest;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QString QueueDump(const TQueueModel* q) {
  QString out;
  for (int i = 0; i < q->Count(); ++i)
    out += q->ItemAt(i).Local + " | " + q->ItemAt(i).Remote + " | " + q->ItemAt(i).LastError.Message + "\n";
  return out;
}

bool AnyProgress(const TQueueModel* q) {
  for (int i = 0; i < q->Count(); ++i)
    if (q->ItemAt(i).Progress > 0) return true;
  return false;
}

// Accepts every server key dialog, without saving, as a user trusting the key for this tab only.
class TKeyAccepter {
public:
  TKeyAccepter() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* dlg = qobject_cast<TKeyDlg*>(QApplication::activeModalWidget())) {
        ++Shown;
        dlg->cbSave->setChecked(false);
        dlg->btnAccept->click();
      }
    });
    FTimer.start(20);
  }
  int Shown = 0;

private:
  QTimer FTimer;
};

// A tree of names in several scripts, nested, with an empty folder and an empty file.
void MakeUtf8Tree(const QString& root) {
  MakeSampleTree(root);
  WriteFile(root + QString::fromUtf8("/Ünïcødé/日本語.txt"), "nihongo\n");
  WriteFile(root + QString::fromUtf8("/Ünïcødé/Ελληνικά/κείμενο.bin"), Pattern(123457, 7));
  WriteFile(root + QString::fromUtf8("/emoji 🎉 party.dat"), Pattern(65536, 8));
  WriteFile(root + QString::fromUtf8("/Ünïcødé/кириллица, \"кавычки\".txt"), "quotes\n");
  QDir().mkpath(root + QString::fromUtf8("/Ünïcødé/пусто"));
}

struct TServer {
  std::unique_ptr<qvpeers::SshdPeer> Sshd;
  std::unique_ptr<qvpeers::ProftpdSftpPeer> Proftpd;
  std::string Host, User, Password;
  int Port = 0;
  QString Root;      // the served folder on disk
  QString RootPath;  // the same folder as the client names it
  QString Skip;
};

}  // namespace

class SftpWorkerPeerTest : public QObject {
  Q_OBJECT

  QTemporaryDir FTmp;
  TTestHost FHost;
  TServer FSshd;
  int FKeysFolders = 0;

  QString Local(const QString& rel) const { return FTmp.filePath(rel); }

  void StartSshd(TServer& s) {
    s.Sshd = std::make_unique<qvpeers::SshdPeer>();
    if (!s.Sshd->available()) {
      s.Skip = QString::fromStdString(s.Sshd->reason());
      return;
    }
    if (!s.Sshd->start()) {
      s.Skip = QString::fromStdString(s.Sshd->reason());
      return;
    }
    if (!s.Sshd->passwordAvailable()) {
      s.Skip = QString::fromStdString(s.Sshd->passwordNote());
      return;
    }
    s.Host = s.Sshd->host();
    s.Port = s.Sshd->port();
    s.User = s.Sshd->user();
    s.Password = s.Sshd->password();
    s.Root = QString::fromStdString(s.Sshd->rootDir());
    s.RootPath = QFileInfo(s.Root).canonicalFilePath();
  }

  // A tab connected to folder (below the served root, created for the account), trusting the
  // server's key without saving it, asking nothing before transfers.
  std::unique_ptr<TCliFrameSFTP> NewTab(const TServer& s, const QString& folder) {
    QDir().mkpath(s.Root + folder);
    HandToServer(s.Root);
    auto tab = std::make_unique<TCliFrameSFTP>(&FHost);
    tab->KeysFolder = Local(QStringLiteral("keys%1").arg(++FKeysFolders));
    QDir().mkpath(tab->KeysFolder);
    TServerProfile p;
    p.SetProtocol(3);
    p.SetServerAddr(QString::fromStdString(s.Host));
    p.SetServerPort(s.Port);
    p.SetUsername(QString::fromStdString(s.User));
    p.WritePassword(QString::fromStdString(s.Password));
    p.SetRoot(s.RootPath + folder);
    p.SetThreads(2);
    TKeyAccepter accepter;
    tab->InitByProfile(p);
    tab->feaOp = ftmOverwrite;
    tab->dontAsk = true;
    return tab;
  }

  static void SelectRows(TCliFrame& tab, const QStringList& names) {
    tab.lbFiles->clearSelection();
    for (const QString& n : names) {
      const auto rows = tab.lbFiles->findItems(n, Qt::MatchExactly);
      QVERIFY2(!rows.isEmpty(), qPrintable(n));
      rows.first()->setSelected(true);
    }
  }

private slots:
  void initTestCase() {
    QVERIFY(FTmp.isValid());
    RegisterSftpWorker();
    StartSshd(FSshd);
  }

  void cleanup() { QVERIFY(TWorkerBase::WaitAllIdle(20000)); }

  void utf8TreeRoundTrip_data() {
    QTest::addColumn<bool>("proftpd");
    QTest::newRow("OpenSSH, SFTP v3") << false;
    QTest::newRow("ProFTPD mod_sftp, SFTP v6") << true;
  }
  void utf8TreeRoundTrip() {
    QFETCH(bool, proftpd);
    TServer own;
    TServer* srv = &FSshd;
    if (proftpd) {
      qvpeers::ProftpdSftpOptions o;
      o.protocolVersions = "6";
      own.Proftpd = std::make_unique<qvpeers::ProftpdSftpPeer>(o);
      if (!own.Proftpd->available()) QSKIP(own.Proftpd->reason().c_str());
      QVERIFY2(own.Proftpd->start(), own.Proftpd->reason().c_str());
      own.Host = own.Proftpd->host();
      own.Port = own.Proftpd->port();
      own.User = own.Proftpd->user();
      own.Password = own.Proftpd->password();
      own.Root = QString::fromStdString(own.Proftpd->rootDir());
      own.RootPath = QString();  // the account is jailed in its folder: "/" is the root
      srv = &own;
    }
    if (!srv->Skip.isEmpty()) QSKIP(qPrintable(srv->Skip));
    const QString tag = proftpd ? QStringLiteral("p") : QStringLiteral("o");
    const QString src = Local(tag + QStringLiteral("/src"));
    MakeUtf8Tree(src + QStringLiteral("/tree"));
    auto tab = NewTab(*srv, QStringLiteral("/up"));
    QVERIFY2(tab->LogText().contains(QStringLiteral("Directory list acquired")), qPrintable(tab->LogText()));
    if (proftpd) QVERIFY(tab->LogText().contains(QStringLiteral("Protocol version is SFTPv6")));

    tab->Upload(Quoted({src + QStringLiteral("/tree")}));
    QVERIFY(WaitTaskEnd(tab.get(), 120000));
    QVERIFY2(tab->MData->Count() == 0, qPrintable(QueueDump(tab->MData)));
    QCOMPARE(TreeOf(srv->Root + QStringLiteral("/up/tree")).keys(), TreeOf(src + QStringLiteral("/tree")).keys());
    QVERIFY(TreeOf(srv->Root + QStringLiteral("/up/tree")) == TreeOf(src + QStringLiteral("/tree")));
    QVERIFY2(!tab->LogText().contains(QStringLiteral("failed")), qPrintable(tab->LogText()));
    // The workers trusted the key the tab accepted without saving it.
    QVERIFY(QDir(tab->KeysFolder).entryList(QDir::Files).isEmpty());
    // The list was refreshed after the uploads.
    QTRY_VERIFY(!tab->lbFiles->findItems(QStringLiteral("tree"), Qt::MatchExactly).isEmpty());

    const QString dl = Local(tag + QStringLiteral("/dl"));
    SelectRows(*tab, {QStringLiteral("tree")});
    FHost.Alerts.clear();
    // The download is a task of its own whose alert is checked below: however soon after the
    // upload's alert it ends (two alerts within 0.33 s make one), its own is shown.
    tab->LastSignaled = 0;
    tab->Download(dl);
    QVERIFY(WaitTaskEnd(tab.get(), 120000));
    QCOMPARE(TreeOf(dl + QStringLiteral("/tree")).keys(), TreeOf(src + QStringLiteral("/tree")).keys());
    QVERIFY(TreeOf(dl + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));
    QCOMPARE(FHost.Alerts.value(0), QStringLiteral("Task completed: 10 files have been transferred"));
    // The tab is back in the folder the command started in.
    QCOMPARE(QDir::cleanPath(tab->FCurDir), QDir::cleanPath(srv->RootPath + QStringLiteral("/up")));
  }

  void workersTrustOnlyTheTabsKeys() {
    if (!FSshd.Skip.isEmpty()) QSKIP(qPrintable(FSshd.Skip));
    const QString src = Local(QStringLiteral("untrusted"));
    WriteFile(src + QStringLiteral("/a.txt"), "a");
    WriteFile(src + QStringLiteral("/b.txt"), "b");
    auto tab = NewTab(FSshd, QStringLiteral("/untrusted"));
    // The tab forgets the key: its workers must refuse the server.
    tab->TKS.Clear();
    tab->Upload(Quoted({src + QStringLiteral("/a.txt"), src + QStringLiteral("/b.txt")}));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QVERIFY(TreeOf(FSshd.Root + QStringLiteral("/untrusted")).isEmpty());
    QCOMPARE(tab->MData->Count(), 2);
    for (int i = 0; i < 2; ++i) {
      QVERIFY(tab->MData->ItemAt(i).State == TItemState::Failed);
      QVERIFY(!tab->MData->ItemAt(i).LastError.Message.isEmpty());
    }
    QCOMPARE(FHost.Alerts.last(), QStringLiteral("Task completed: 0 files have been transferred, 2 failed"));
  }

  void refusedFileStaysVisible() {
    if (!FSshd.Skip.isEmpty()) QSKIP(qPrintable(FSshd.Skip));
    // A folder where the upload wants a file: the server refuses to open it for writing.
    QDir().mkpath(FSshd.Root + QStringLiteral("/refuse/clash.txt"));
    const QString src = Local(QStringLiteral("refuse"));
    WriteFile(src + QStringLiteral("/ok1.txt"), "ok1");
    WriteFile(src + QStringLiteral("/clash.txt"), "clash");
    WriteFile(src + QStringLiteral("/ok2.txt"), "ok2");
    auto tab = NewTab(FSshd, QStringLiteral("/refuse"));
    tab->Upload(Quoted(
        {src + QStringLiteral("/ok1.txt"), src + QStringLiteral("/clash.txt"), src + QStringLiteral("/ok2.txt")}));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(FSshd.Root + QStringLiteral("/refuse")).value(QStringLiteral("ok1.txt")), QByteArray("ok1"));
    QCOMPARE(TreeOf(FSshd.Root + QStringLiteral("/refuse")).value(QStringLiteral("ok2.txt")), QByteArray("ok2"));
    QCOMPARE(tab->MData->Count(), 1);
    const TQueueItem& item = tab->MData->ItemAt(0);
    QVERIFY(item.State == TItemState::Failed);
    QVERIFY(item.Local.endsWith(QStringLiteral("/clash.txt")));
    QVERIFY2(!item.LastError.Message.isEmpty(), "no message");
    QVERIFY2(tab->LogText().contains(QStringLiteral("clash.txt")), qPrintable(tab->LogText()));
    QCOMPARE(FHost.Alerts.last(), QStringLiteral("Task completed: 2 files have been transferred, 1 failed"));
    tab->PurgeQueue(item.Queue);
    QCOMPARE(tab->MData->Count(), 0);
  }

  void abortMidTransfer() {
    if (!FSshd.Skip.isEmpty()) QSKIP(qPrintable(FSshd.Skip));
    const QString src = Local(QStringLiteral("abort"));
    QStringList files;
    for (int i = 0; i < 4; ++i) {
      files << QStringLiteral("%1/big%2.bin").arg(src).arg(i);
      WriteFile(files.last(), Pattern(4 << 20, i));
    }
    auto tab = NewTab(FSshd, QStringLiteral("/abort"));
    tab->Settings().OutLimit = 512 * 1024;  // copied by the workers: slow enough to abort
    tab->Upload(Quoted(files));
    QCOMPARE(tab->Workers, 2);
    QVERIFY(WaitFor([&] { return AnyProgress(tab->MData); }, 30000));
    QTest::mouseClick(tab->btnAbort, Qt::LeftButton);
    QCOMPARE(tab->MData->Count(), 0);
    QVERIFY(WaitFor([] { return TWorkerBase::Running() == 0; }, 15000));
    QVERIFY(WaitTaskEnd(tab.get(), 10000));
    QCOMPARE(tab->Workers, 0);
    QCOMPARE(tab->MData->Count(), 0);
    QCOMPARE(tab->lbUpSpeed->text(), QStringLiteral("0 B/s"));
    // Not every file arrived: the abort cut the task short.
    QVERIFY(TreeOf(FSshd.Root + QStringLiteral("/abort")).size() < 4 ||
            TreeOf(FSshd.Root + QStringLiteral("/abort")) != TreeOf(src));
  }

  void stopDuringRemoteEnumeration() {
    if (!FSshd.Skip.isEmpty()) QSKIP(qPrintable(FSshd.Skip));
    for (int d = 0; d < 40; ++d)
      WriteFile(QStringLiteral("%1/enum/tree/d%2/f.txt").arg(FSshd.Root).arg(d, 2, 10, QChar('0')), "f");
    auto tab = NewTab(FSshd, QStringLiteral("/enum"));
    SelectRows(*tab, {QStringLiteral("tree")});
    TWaitDlg* wait = TWaitDlg::Instance();
    bool sawDialog = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      if (wait->isVisible() && wait->StopAttached() && !sawDialog) {
        sawDialog = true;
        QTest::mouseClick(wait->btnStop, Qt::LeftButton);
      }
    });
    stopper.start(0);
    tab->Download(Local(QStringLiteral("enum")));
    stopper.stop();
    QVERIFY(sawDialog);
    QVERIFY(tab->SubdirEnumAborted);
    QVERIFY(!wait->isVisible());
    QCOMPARE(tab->MData->Count(), 0);
    QCOMPARE(tab->Workers, 0);
    QVERIFY(!QDir(Local(QStringLiteral("enum"))).exists());
    // The tab is back in its folder and still works.
    QCOMPARE(QDir::cleanPath(tab->FCurDir), QDir::cleanPath(FSshd.RootPath + QStringLiteral("/enum")));
    tab->RefreshCurDir();
    QVERIFY(!tab->lbFiles->findItems(QStringLiteral("tree"), Qt::MatchExactly).isEmpty());
  }
};

QTEST_MAIN(SftpWorkerPeerTest)
#include "sftp_worker_peer_qtest.moc"
