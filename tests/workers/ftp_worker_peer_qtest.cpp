// The transfer commands and the FTP workers against real servers on loopback: folder trees both
// ways, by mask, conflict choices, abort, STOP, failures that stay visible, the worker start rule,
// an untrusted certificate and a tab closed in mid-transfer.

#include "WorkerTestSupport.h"

#include "Peers.h"
#include "sessions/UQueueModel.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UWait.h"
#include "workers/UWorkerBase.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace qvtest;

namespace {

// Builds the connection facts from a running peer's host, port, user and password; the TLS flag
// comes from the caller, because ProFTPD runs both plain and FTPS, and the last field is always
// left false.
template <class Peer>
TServerFacts FactsOf(const Peer& p, bool tls) {
  return {p.host(), p.port(), p.user(), p.password(), tls, false};
}

// ProftpdFtps is started once in initTestCase and shared through FFtps; the other kinds are
// started per data row in treeRoundTrip.
enum class TServer { ProftpdPlain, ProftpdFtps, VsftpdFtps };

// One started server of a kind.
struct TRunning {
  // Only one of the two pointers is ever set, chosen by the server kind; the other stays null.
  std::unique_ptr<qvpeers::ProftpdFtpPeer> Proftpd;
  std::unique_ptr<qvpeers::VsftpdPeer> Vsftpd;
  // Left default-constructed when Skip is set, so it is only meaningful once Skip is empty.
  TServerFacts Facts;
  QString Root;  // the folder the client sees as "/"
  QString Skip;  // why it cannot run here
};

// Always returns an object, never null: when the server binary is missing or fails to start, Skip
// carries the reason and Facts and Root stay empty, so every caller must test Skip before
// connecting. VsftpdFtps takes its own early-returning branch; both ProFTPD kinds share the code
// after it.
std::unique_ptr<TRunning> StartServer(TServer kind) {
  auto r = std::make_unique<TRunning>();
  if (kind == TServer::VsftpdFtps) {
    qvpeers::VsftpdOptions o;
    o.tls = qvpeers::VsftpdOptions::Tls::Explicit;
    o.forceTlsLogin = true;
    o.forceTlsData = true;  // PROT C transfers are refused
    r->Vsftpd = std::make_unique<qvpeers::VsftpdPeer>(o);
    // Availability is checked before start, so a missing server reports its reason unprefixed,
    // while a failed start gets the server's name prepended.
    if (!r->Vsftpd->available()) {
      r->Skip = QString::fromStdString(r->Vsftpd->reason());
      return r;
    }
    if (!r->Vsftpd->start()) {
      r->Skip = "vsftpd did not start: " + QString::fromStdString(r->Vsftpd->reason());
      return r;
    }
    r->Facts = FactsOf(*r->Vsftpd, true);
    r->Root = QString::fromStdString(r->Vsftpd->rootDir());
    return r;
  }
  qvpeers::ProftpdFtpOptions o;
  if (kind == TServer::ProftpdFtps) {
    o.tls = qvpeers::ProftpdFtpOptions::Tls::Explicit;
    o.tlsRequired = true;  // control and data protected, or refused
  }
  r->Proftpd = std::make_unique<qvpeers::ProftpdFtpPeer>(o);
  if (!r->Proftpd->available()) {
    r->Skip = QString::fromStdString(r->Proftpd->reason());
    return r;
  }
  if (!r->Proftpd->start()) {
    r->Skip = "proftpd did not start: " + QString::fromStdString(r->Proftpd->reason());
    return r;
  }
  // Only ProftpdFtps is marked as TLS; ProftpdPlain reaches here with the default, non-TLS
  // options.
  r->Facts = FactsOf(*r->Proftpd, kind == TServer::ProftpdFtps);
  r->Root = QString::fromStdString(r->Proftpd->rootDir());
  return r;
}

}  // namespace

class FtpWorkerPeerTest : public QObject {
  Q_OBJECT
private:
  // Stands in for the main window; its Alerts list records each task-completion message the tests
  // compare.
  TTestHost FHost;
  // Its Skip may be non-empty, so each test using it starts with a QSKIP check.
  std::unique_ptr<TRunning> FFtps;  // ProFTPD with explicit FTPS required, shared by most tests
  QTemporaryDir FTmp;

  // The tab is set never to ask and to overwrite, so a transfer runs without a modal dialog; tests
  // that want the dialog clear dontAsk afterwards. With a remoteDir the folder is made directly
  // under the server's root, HandToServer is applied to that root, and only then does the tab
  // change into it; an empty remoteDir leaves the tab where it connected.
  std::unique_ptr<TTestFtpTab> NewTab(const TRunning& server, const QString& remoteDir) {
    auto tab = std::make_unique<TTestFtpTab>(&FHost, server.Facts);
    tab->dontAsk = true;
    tab->feaOp = ftmOverwrite;
    if (!remoteDir.isEmpty()) {
      QDir().mkpath(server.Root + remoteDir);
      HandToServer(server.Root);
      tab->ChDir(remoteDir);
    }
    return tab;
  }

  QString Local(const QString& name) { return FTmp.path() + "/" + name; }

  // Events are processed in slices of up to 10 ms so that signals queued by worker threads reach
  // the tab while waiting; the condition is tested once more after the deadline, so one that
  // became true during the last slice still counts.
  static bool WaitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (cond()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return cond();
  }

  // True as soon as any queued item reports progress above zero, which is how the tests know a
  // transfer is really under way before they abort it or close its tab.
  static bool AnyProgress(TQueueModel* q) {
    for (int i = 0; i < q->Count(); ++i)
      if (q->ItemAt(i).Progress > 0) return true;
    return false;
  }

private slots:
  // A server that cannot start does not fail here: FFtps keeps the reason and each dependent test
  // skips.
  void initTestCase() {
    QVERIFY(FTmp.isValid());
    RegisterTestFtpWorkers();
    FFtps = StartServer(TServer::ProftpdFtps);
  }

  // Runs after every test: any worker still busy after 20 s fails that test instead of leaking
  // into the next one.
  void cleanup() { QVERIFY(TWorkerBase::WaitAllIdle(20000)); }

  void treeRoundTrip_data() {
    QTest::addColumn<int>("server");
    QTest::newRow("ProFTPD plain") << int(TServer::ProftpdPlain);
    QTest::newRow("ProFTPD explicit FTPS, PROT P required") << int(TServer::ProftpdFtps);
    QTest::newRow("vsftpd explicit FTPS, PROT P required") << int(TServer::VsftpdFtps);
  }

  // The FTPS row reuses the shared server; the other rows start their own, which `own` shuts down
  // when the test ends. The server number is part of the local paths, so the rows never share
  // folders.
  void treeRoundTrip() {
    QFETCH(int, server);
    std::unique_ptr<TRunning> own;
    TRunning* srv = FFtps.get();
    if (TServer(server) != TServer::ProftpdFtps) {
      own = StartServer(TServer(server));
      srv = own.get();
    }
    if (!srv->Skip.isEmpty()) QSKIP(qPrintable(srv->Skip));
    const QString src = Local(QString("rt%1/src").arg(server));
    MakeSampleTree(src + "/tree");
    // A name with a comma and double quotes checks that Quoted's escaping survives the upload
    // command.
    WriteFile(src + "/single, \"odd\".txt", "single\n");
    auto tab = NewTab(*srv, "/rt");

    tab->Upload(Quoted({src + "/tree", src + "/single, \"odd\".txt"}));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    // Comparing the key lists first makes a mismatch show the differing names; the map equality
    // that follows also checks every file's bytes.
    QCOMPARE(TreeOf(srv->Root + "/rt/tree").keys(), TreeOf(src + "/tree").keys());
    QVERIFY(TreeOf(srv->Root + "/rt/tree") == TreeOf(src + "/tree"));
    QCOMPARE(TreeOf(srv->Root + "/rt").value("single, \"odd\".txt"), QByteArray("single\n"));
    // Finished items leave the queue, so an empty queue means nothing failed or stayed behind.
    QCOMPARE(tab->MData->Count(), 0);
    // The count covers the sample tree's files plus the single file, in one task.
    QCOMPARE(FHost.Alerts.last(), QString("Task completed: 7 files have been transferred"));
    QVERIFY(!tab->LogText().contains("failed"));
    // The remote list was refreshed after the uploads.
    QVERIFY(!tab->lbFiles->findItems("tree", Qt::MatchExactly).isEmpty());

    const QString dl = Local(QString("rt%1/dl").arg(server));
    tab->RefreshCurDir();
    tab->SelectRows({"tree", "single, \"odd\".txt"});
    // Cleared so that value(0) below can only be the download's own alert.
    FHost.Alerts.clear();
    // A task of its own: however soon after the upload's alert it ends (two alerts within
    // 0.33 s make one), its own alert is the one checked.
    tab->LastSignaled = 0;
    tab->Download(dl);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(dl + "/tree").keys(), TreeOf(src + "/tree").keys());
    QVERIFY(TreeOf(dl + "/tree") == TreeOf(src + "/tree"));
    QCOMPARE(TreeOf(dl).value("single, \"odd\".txt"), QByteArray("single\n"));
    QCOMPARE(FHost.Alerts.value(0), QString("Task completed: 7 files have been transferred"));
    // The tab's own connection is back where the command started.
    QCOMPARE(QString::fromStdString(tab->Client.GetCurrentDir()), QString("/rt"));
  }

  // Uploads and downloads by the "*.txt" mask, with and without recursion, each into a fresh
  // folder.
  void byMask() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    const QString src = Local("mask/src");
    MakeSampleTree(src);
    auto tab = NewTab(*FFtps, "/mask1");
    // Without recursion only the files directly in src are matched.
    tab->UploadFM(src, "*.txt", false);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(FFtps->Root + "/mask1").keys(), QStringList{"top.txt"});

    // Back at the root before the new folder is made on disk, so the later ChDir lists a folder
    // the server already sees.
    tab->ChDir("/");
    QDir().mkpath(FFtps->Root + "/mask2");
    HandToServer(FFtps->Root);
    tab->ChDir("/mask2");
    tab->UploadFM(src, "*.txt", true);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    const QMap<QString, QByteArray> up = TreeOf(FFtps->Root + "/mask2");
    // Uploading by mask with recursion enters every folder, matching names or not, and brings the
    // folders along.
    QCOMPARE(up.keys(),
             (QStringList{"a", "a/b", "a/b/c", "a/b/c/three.txt", "top.txt", "with space", "with space/n a m e.txt"}));
    QCOMPARE(up.value("a/b/c/three.txt"), QByteArray("deep\n"));

    // Downloads by mask: the first level's folders are entered, below it only folders whose
    // names match the mask, so a/b/c/three.txt stays behind.
    tab->RefreshCurDir();
    tab->DownloadFM(Local("mask/flat"), "*.txt", false);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(Local("mask/flat")).keys(), QStringList{"top.txt"});
    tab->DownloadFM(Local("mask/deep"), "*.txt", true);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(Local("mask/deep")).keys(), (QStringList{"top.txt", "with space", "with space/n a m e.txt"}));
  }

  void conflictChoices_data() {
    QTest::addColumn<int>("mode");
    // c.txt differs in size (remote "remote-old" is 10 bytes, local 21), while d.txt is 11 bytes
    // on both sides, so each row separates the three modes.
    QTest::addColumn<QByteArray>("bigger");  // remote file of another size afterwards
    QTest::addColumn<QByteArray>("same");    // remote file of the same size afterwards
    QTest::newRow("overwrite") << int(ftmOverwrite) << QByteArray("local, longer content") << QByteArray("same-size-L");
    QTest::newRow("skip") << int(ftmSkip) << QByteArray("remote-old") << QByteArray("same-size-R");
    QTest::newRow("overwrite if the size differs")
        << int(ftmOverwriteIfDiffSize) << QByteArray("local, longer content") << QByteArray("same-size-R");
  }

  void conflictChoices() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    QFETCH(int, mode);
    QFETCH(QByteArray, bigger);
    QFETCH(QByteArray, same);
    const QString dir = QString("/conflict%1").arg(mode);
    WriteFile(FFtps->Root + dir + "/c.txt", "remote-old");
    WriteFile(FFtps->Root + dir + "/d.txt", "same-size-R");
    const QString src = Local(QString("conflict%1").arg(mode));
    WriteFile(src + "/c.txt", "local, longer content");
    WriteFile(src + "/d.txt", "same-size-L");
    auto tab = NewTab(*FFtps, dir);
    // Lets the options dialog show; the answer accepts the given mode with "don't ask again"
    // unticked, as the checks on feaOp and dontAsk below confirm.
    tab->dontAsk = false;
    auto answered = AnswerTransferOptions(TKvFileTransferMode(mode), false, true);
    tab->Upload(Quoted({src + "/c.txt", src + "/d.txt"}));
    // Already answered when Upload returns, so the dialog is shown modally inside the Upload call.
    QVERIFY(*answered);
    QCOMPARE(int(tab->feaOp), mode);
    QVERIFY(!tab->dontAsk);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(FFtps->Root + dir).value("c.txt"), bigger);
    QCOMPARE(TreeOf(FFtps->Root + dir).value("d.txt"), same);
    QCOMPARE(tab->MData->Count(), 0);

    // The same choice downloading onto the local files.
    WriteFile(src + "/back/c.txt", "local-old");
    WriteFile(src + "/back/d.txt", "same-size-L");
    const QByteArray remoteC = TreeOf(FFtps->Root + dir).value("c.txt");
    const QByteArray remoteD = TreeOf(FFtps->Root + dir).value("d.txt");
    tab->RefreshCurDir();
    tab->SelectRows({"c.txt", "d.txt"});
    answered = AnswerTransferOptions(TKvFileTransferMode(mode), false, true);
    tab->Download(src + "/back");
    QVERIFY(*answered);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    const QMap<QString, QByteArray> back = TreeOf(src + "/back");
    switch (TKvFileTransferMode(mode)) {
      case ftmOverwrite:
        QCOMPARE(back.value("c.txt"), remoteC);
        QCOMPARE(back.value("d.txt"), remoteD);
        break;
      case ftmSkip:
        QCOMPARE(back.value("c.txt"), QByteArray("local-old"));
        QCOMPARE(back.value("d.txt"), QByteArray("same-size-L"));
        break;
      // Only ftmOverwriteIfDiffSize reaches here.
      default:
        QCOMPARE(back.value("c.txt"), remoteC);                    // sizes differ: replaced
        QCOMPARE(back.value("d.txt"), QByteArray("same-size-L"));  // same size: kept
        break;
    }
  }

  void doNotAskAgainAndCancel() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    const QString src = Local("ask");
    WriteFile(src + "/one.txt", "one");
    WriteFile(src + "/two.txt", "two");
    auto tab = NewTab(*FFtps, "/ask");
    tab->dontAsk = false;
    // Skip is preset so that an answered Overwrite visibly changes the remembered mode.
    tab->feaOp = ftmSkip;

    // Cancelled: nothing is queued and no worker starts.
    auto answered = AnswerTransferOptions(ftmOverwrite, true, false);
    tab->Upload(Quoted({src + "/one.txt"}));
    QVERIFY(*answered);
    QCOMPARE(tab->MData->Count(), 0);
    // A cancelled dialog leaves the mode, the flag, the queue and the workers untouched.
    QCOMPARE(tab->Workers, 0);
    QVERIFY(!tab->dontAsk);
    QCOMPARE(int(tab->feaOp), int(ftmSkip));

    answered = AnswerTransferOptions(ftmOverwrite, true, true);
    tab->Upload(Quoted({src + "/one.txt"}));
    QVERIFY(*answered);
    QVERIFY(tab->dontAsk);
    QCOMPARE(int(tab->feaOp), int(ftmOverwrite));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));

    // Not asked again: no dialog shows up, the file goes with the remembered mode.
    bool dialogSeen = false;
    // Polls every 5 ms for any modal widget, closes it and records it, so a dialog that should not
    // appear cannot block the test.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        dialogSeen = true;
        w->close();
      }
    });
    watch.start(5);
    // Changed content makes the remembered Overwrite visible on the server.
    WriteFile(src + "/one.txt", "one, changed");
    tab->Upload(Quoted({src + "/one.txt", src + "/two.txt"}));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    watch.stop();
    QVERIFY(!dialogSeen);
    QCOMPARE(TreeOf(FFtps->Root + "/ask").value("one.txt"), QByteArray("one, changed"));
    QCOMPARE(TreeOf(FFtps->Root + "/ask").value("two.txt"), QByteArray("two"));
  }

  void abortMidTransfer() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    const QString src = Local("abort");
    // Four files of 4 << 20 = 4194304 bytes each; at 512 KiB/s one takes about 8 s, so the abort
    // lands mid-file.
    for (int i = 0; i < 4; ++i) WriteFile(QString("%1/big%2.bin").arg(src).arg(i), Pattern(4 << 20, i));
    auto tab = NewTab(*FFtps, "/abort");
    tab->Settings.OutLimit = 512 * 1024;  // copied by the workers: slow enough to abort
    QStringList files;
    for (int i = 0; i < 4; ++i) files << QString("%1/big%2.bin").arg(src).arg(i);
    tab->Upload(Quoted(files));
    // Two workers start at once for four files, checked immediately after Upload returns.
    QCOMPARE(tab->Workers, 2);
    QVERIFY(WaitFor([&] { return AnyProgress(tab->MData); }, 30000));
    QTest::mouseClick(tab->btnAbort, Qt::LeftButton);
    // The queue is emptied at once by the click, before the workers have stopped.
    QCOMPARE(tab->MData->Count(), 0);
    QVERIFY(WaitFor([&] { return TWorkerBase::Running() == 0; }, 10000));
    QVERIFY(WaitTaskEnd(tab.get(), 10000));
    QCOMPARE(tab->Workers, 0);
    QCOMPARE(tab->MData->Count(), 0);
    // The speed display is reset after the abort.
    QCOMPARE(tab->lbUpSpeed->text(), QString("0 B/s"));
    // Nothing was reported as transferred or failed.
    QVERIFY(!tab->LogText().contains("failed"));
  }

  void stopDuringRemoteEnumeration() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    for (int d = 0; d < 30; ++d)
      WriteFile(QString("%1/enum/tree/d%2/f.txt").arg(FFtps->Root).arg(d, 2, 10, QChar('0')), "f");
    auto tab = NewTab(*FFtps, "/enum");
    tab->SelectRows({"tree"});
    TWaitDlg* wait = TWaitDlg::Instance();
    bool sawDialog = false;
    QTimer stopper;
    // With a zero interval this fires inside Download's own event loop while the remote tree is
    // listed, pressing Stop once the wait dialog shows with its stop attached.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      if (wait->isVisible() && wait->StopAttached()) {
        sawDialog = true;
        QTest::mouseClick(wait->btnStop, Qt::LeftButton);
      }
    });
    stopper.start(0);
    tab->Download(Local("enum"));
    stopper.stop();
    QVERIFY(sawDialog);
    QVERIFY(tab->SubdirEnumAborted);
    QVERIFY(!wait->isVisible());
    QVERIFY(!wait->StopAttached());
    QCOMPARE(tab->MData->Count(), 0);
    QCOMPARE(tab->Workers, 0);
    // Stopped during enumeration, the download creates nothing locally and restores the remote
    // folder.
    QVERIFY(!QDir(Local("enum")).exists());
    QCOMPARE(QString::fromStdString(tab->Client.GetCurrentDir()), QString("/enum"));
  }

  void refusedFileStaysVisible() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    // A folder where the upload wants a file: the server refuses the STOR.
    QDir().mkpath(FFtps->Root + "/refuse/clash.txt");
    const QString src = Local("refuse");
    WriteFile(src + "/ok1.txt", "ok1");
    WriteFile(src + "/clash.txt", "clash");
    WriteFile(src + "/ok2.txt", "ok2");
    auto tab = NewTab(*FFtps, "/refuse");
    tab->Upload(Quoted({src + "/ok1.txt", src + "/clash.txt", src + "/ok2.txt"}));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(FFtps->Root + "/refuse").value("ok1.txt"), QByteArray("ok1"));
    QCOMPARE(TreeOf(FFtps->Root + "/refuse").value("ok2.txt"), QByteArray("ok2"));
    // The two successful items leave the queue; only the failed one stays, for the user to see.
    QCOMPARE(tab->MData->Count(), 1);
    const TQueueItem& item = tab->MData->ItemAt(0);
    QVERIFY(item.State == TItemState::Failed);
    QVERIFY(item.Local.endsWith("/clash.txt"));
    QVERIFY2(!item.LastError.Message.isEmpty(), "no message");
    // The server refused it: its layer, and another try would be refused again.
    QCOMPARE(ErrorLayerText(item.LastError.Layer), ErrorLayerText(TErrorLayer::Server));
    QVERIFY(!item.LastError.Transient);
    const QModelIndex row = tab->MData->IndexOf(item.ItemGUID);
    // The row's tooltip carries the same message as the item's error.
    QVERIFY(row.data(Qt::ToolTipRole).toString().contains(item.LastError.Message));
    QVERIFY2(tab->LogText().contains("clash.txt") && tab->LogText().contains(item.LastError.Message),
             qPrintable(tab->LogText()));
    QCOMPARE(FHost.Alerts.last(), QString("Task completed: 2 files have been transferred, 1 failed"));
    // Purging its batch removes it.
    tab->PurgeQueue(item.Queue);
    QCOMPARE(tab->MData->Count(), 0);

    // Downloading onto a local folder of the file's name fails with the system's message.
    QDir().mkpath(src + "/back/ok1.txt");
    tab->RefreshCurDir();
    tab->SelectRows({"ok1.txt", "ok2.txt"});
    tab->LastSignaled = 0;  // a task of its own, with its own alert
    tab->Download(src + "/back");
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(src + "/back").value("ok2.txt"), QByteArray("ok2"));
    QCOMPARE(tab->MData->Count(), 1);
    QVERIFY(tab->MData->ItemAt(0).State == TItemState::Failed);
    QVERIFY(tab->MData->ItemAt(0).Remote.endsWith("/ok1.txt"));
    QCOMPARE(ErrorLayerText(tab->MData->ItemAt(0).LastError.Layer), ErrorLayerText(TErrorLayer::Local));
    QVERIFY(!tab->MData->ItemAt(0).LastError.Transient);
    // ok2.txt arrived and ok1.txt failed, in one task with its own alert.
    QCOMPARE(FHost.Alerts.last(), QString("Task completed: 1 file has been transferred, 1 failed"));
  }

  void workerStartRule() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    const QString src = Local("rule");
    QStringList ten;
    for (int i = 0; i < 10; ++i) {
      WriteFile(QString("%1/f%2.bin").arg(src).arg(i), Pattern(256 * 1024, i));
      ten << QString("%1/f%2.bin").arg(src).arg(i);
    }
    {
      auto tab = NewTab(*FFtps, "/rule1");
      // One file of 256 KiB at 256 KiB/s takes about a second, long enough to observe the worker
      // count.
      tab->Settings.OutLimit = 256 * 1024;
      tab->Upload(Quoted({ten.first()}));
      // A single file starts only one worker.
      QCOMPARE(tab->Workers, 1);
      QVERIFY(WaitTaskEnd(tab.get(), 60000));
    }
    auto tab = NewTab(*FFtps, "/rule10");
    // Ten files of 256 KiB at 512 KiB/s keep both workers busy while the second batch is added.
    tab->Settings.OutLimit = 512 * 1024;
    tab->Upload(Quoted(ten));
    QCOMPARE(tab->Workers, 2);
    // The global count shows no other tab's worker still running.
    QCOMPARE(TWorkerBase::Running(), 2);
    // A second batch while they run: a new group, no worker beyond the limit.
    WriteFile(src + "/second.txt", "second");
    tab->Upload(Quoted({src + "/second.txt"}));
    // The second upload becomes its own queue, yet it starts no third worker.
    QCOMPARE(tab->MData->Queues().size(), 2);
    QCOMPARE(tab->Workers, 2);
    QVERIFY(WaitTaskEnd(tab.get(), 120000));
    // Ten files plus second.txt, reported together as one task.
    QCOMPARE(TreeOf(FFtps->Root + "/rule10").size(), 11);
    QCOMPARE(FHost.Alerts.last(), QString("Task completed: 11 files have been transferred"));
  }

  void untrustedCertificateFailsVisibly() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    const QString src = Local("untrusted");
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/b.txt", "b");
    auto tab = NewTab(*FFtps, "/untrusted");
    tab->ShareTrust = false;  // the workers hold no trusted certificate
    tab->Upload(Quoted({src + "/a.txt", src + "/b.txt"}));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QVERIFY(TreeOf(FFtps->Root + "/untrusted").isEmpty());
    QCOMPARE(tab->MData->Count(), 2);
    // Marked failed with the reason, not left taken or waiting.
    for (int i = 0; i < 2; ++i) {
      QVERIFY(tab->MData->ItemAt(i).State == TItemState::Failed);
      // The item's message is lower-case, while the log line below begins with a capital.
      QVERIFY(tab->MData->ItemAt(i).LastError.Message.contains("transfer connection failed"));
    }
    // No item is left waiting for a worker that can never connect.
    QCOMPARE(tab->MData->WaitingCount(), 0);
    QVERIFY(tab->LogText().contains("Transfer connection failed"));
    QCOMPARE(FHost.Alerts.last(), QString("Task completed: 0 files have been transferred, 2 failed"));
  }

  void tabClosedInMidTransfer() {
    if (!FFtps->Skip.isEmpty()) QSKIP(qPrintable(FFtps->Skip));
    const QString src = Local("closed");
    // Two files of 8 << 20 = 8388608 bytes; at 512 KiB/s each takes about 16 s, so both are still
    // moving when the tab goes.
    WriteFile(src + "/big.bin", Pattern(8 << 20, 9));
    WriteFile(src + "/big2.bin", Pattern(8 << 20, 10));
    auto tab = NewTab(*FFtps, "/closed");
    tab->Settings.OutLimit = 512 * 1024;
    tab->Upload(Quoted({src + "/big.bin", src + "/big2.bin"}));
    QVERIFY(WaitFor([&] { return AnyProgress(tab->MData); }, 30000));
    tab.reset();  // the tab goes while its workers transfer
    // Without their tab the workers must still stop on their own within 15 s.
    QVERIFY(WaitFor([] { return TWorkerBase::Running() == 0; }, 15000));
    QVERIFY(TWorkerBase::WaitAllIdle(1000));
  }
};

// Qt Test runs initTestCase first, then each private slot with its data rows, calling cleanup
// after each.
QTEST_MAIN(FtpWorkerPeerTest)
#include "ftp_worker_peer_qtest.moc"
