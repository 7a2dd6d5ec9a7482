// The FTP/FTPS session tab of the program with the workers the program installs, against ProFTPD
// (plain, and explicit FTPS that refuses unprotected data connections): local files and folders
// dropped on the remote list go up as one batch, the selected rows come back down with Download,
// byte for byte, and the tab's own log shows the workers' failures.

#include "WorkerTestSupport.h"

#include "Peers.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UQueueModel.h"
#include "sessions/UValidateCert.h"
#include "workers/URegisterWorkers.h"
#include "workers/UWorkerBase.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

using namespace qvtest;

class FtpTabPeerTest : public QObject {
  Q_OBJECT
private:
  TTestHost FHost;
  QTemporaryDir FTmp;
  QStringList FErrors;

  static bool WaitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (cond()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return cond();
  }

private slots:
  void initTestCase() {
    QVERIFY(FTmp.isValid());
    RegisterTransferWorkers();
    TFtpTabPrompts::Error = [this](QWidget*, const QString& text) { FErrors << text; };
  }

  void cleanup() { QVERIFY(TWorkerBase::WaitAllIdle(20000)); }

  void dropUploadsThenDownloadBack_data() {
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain FTP") << false;
    QTest::newRow("explicit FTPS, PROT P required") << true;
  }

  void dropUploadsThenDownloadBack() {
    QFETCH(bool, tls);
    qvpeers::ProftpdFtpOptions o;
    if (tls) {
      o.tls = qvpeers::ProftpdFtpOptions::Tls::Explicit;
      o.tlsRequired = true;
    }
    qvpeers::ProftpdFtpPeer peer(o);
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    const QString served = QString::fromStdString(peer.rootDir());
    const QString src = FTmp.path() + (tls ? "/tls" : "/plain") + "/src";
    MakeSampleTree(src + "/tree");
    WriteFile(src + "/loose.txt", "loose\n");

    // The tab's certificate question, answered as a user would (accepted, not saved).
    int certDialogs = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* cert = qobject_cast<TCertDlg*>(QApplication::activeModalWidget())) {
        ++certDialogs;
        cert->cbSave->setChecked(false);
        cert->btnAccept->click();
      }
    });
    answer.start(10);

    TCliFrameFTPS tab(&FHost);
    tab.InitQuick(tls ? 1 : 0, "127.0.0.1", peer.port(), QString::fromStdString(peer.user()),
                  QString::fromStdString(peer.password()));
    QVERIFY2(WaitFor([&] { return tab.IsConnected() && tab.FCurDir == "/"; }, 30000), qPrintable(tab.LogText()));
    QCOMPARE(certDialogs, tls ? 1 : 0);

    // A drop of a folder and a file from a file manager.
    auto answered = AnswerTransferOptions(ftmOverwrite, false, true);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(src + "/tree"), QUrl::fromLocalFile(src + "/loose.txt")});
    QWidget* target = tab.lbFiles->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QVERIFY(*answered);
    QVERIFY(tab.MData->Count() > 0 || tab.Workers > 0);
    QVERIFY(WaitTaskEnd(&tab, 60000));
    QCOMPARE(TreeOf(served + "/tree").keys(), TreeOf(src + "/tree").keys());
    QVERIFY(TreeOf(served + "/tree") == TreeOf(src + "/tree"));
    QCOMPARE(TreeOf(served).value("loose.txt"), QByteArray("loose\n"));
    QCOMPARE(FHost.Alerts.last(), QString("Task completed: 7 files have been transferred"));
    // With TLS this server refuses unprotected data connections: the workers' transfers above
    // went over PROT P.

    // The uploads refreshed the list; the rows go back down.
    QVERIFY(WaitFor([&] { return !tab.lbFiles->findItems("tree", Qt::MatchExactly).isEmpty(); }, 10000));
    tab.lbFiles->clearSelection();
    tab.lbFiles->findItems("tree", Qt::MatchExactly).first()->setSelected(true);
    tab.lbFiles->findItems("loose.txt", Qt::MatchExactly).first()->setSelected(true);
    const QString dl = FTmp.path() + (tls ? "/tls" : "/plain") + "/dl";
    answered = AnswerTransferOptions(ftmOverwrite, false, true);
    tab.Download(dl);
    QVERIFY(*answered);
    QVERIFY(WaitTaskEnd(&tab, 60000));
    QCOMPARE(TreeOf(dl + "/tree").keys(), TreeOf(src + "/tree").keys());
    QVERIFY(TreeOf(dl + "/tree") == TreeOf(src + "/tree"));
    QCOMPARE(TreeOf(dl).value("loose.txt"), QByteArray("loose\n"));
    QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    QVERIFY(!tab.LogText().contains("failed"));
  }

  // A folder download through the program's FTP tab meets symbolic links: each comes down as the
  // file it points to, none is dropped without a word.
  void folderDownloadKeepsLinks() {
    qvpeers::ProftpdFtpPeer peer;
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    const QString served = QString::fromStdString(peer.rootDir());
    WriteFile(served + "/linked/real.txt", "real");
    WriteFile(served + "/linked/sub/inner.txt", "inner");
    QVERIFY(QFile::link("real.txt", served + "/linked/link.txt"));
    QVERIFY(QFile::link("../real.txt", served + "/linked/sub/up.txt"));
    HandToServer(served);

    TCliFrameFTPS tab(&FHost);
    tab.InitQuick(0, "127.0.0.1", peer.port(), QString::fromStdString(peer.user()),
                  QString::fromStdString(peer.password()));
    QVERIFY2(WaitFor([&] { return tab.IsConnected() && tab.FCurDir == "/"; }, 30000), qPrintable(tab.LogText()));
    tab.dontAsk = true;
    tab.feaOp = ftmOverwrite;
    QVERIFY(WaitFor([&] { return !tab.lbFiles->findItems("linked", Qt::MatchExactly).isEmpty(); }, 10000));
    tab.lbFiles->clearSelection();
    tab.lbFiles->findItems("linked", Qt::MatchExactly).first()->setSelected(true);
    const QString dl = FTmp.path() + "/links-dl";
    FHost.Alerts.clear();
    tab.Download(dl);
    QVERIFY(WaitTaskEnd(&tab, 60000));
    const auto tree = TreeOf(dl + "/linked");
    QCOMPARE(tree.value("real.txt"), QByteArray("real"));
    QCOMPARE(tree.value("link.txt"), QByteArray("real"));
    QCOMPARE(tree.value("sub/inner.txt"), QByteArray("inner"));
    QCOMPARE(tree.value("sub/up.txt"), QByteArray("real"));
    QCOMPARE(FHost.Alerts, QStringList{"Task completed: 4 files have been transferred"});
  }
};

QTEST_MAIN(FtpTabPeerTest)
#include "ftp_tab_peer_qtest.moc"
