// Batches against a real server (ProFTPD on loopback): each transfer command is a batch of its
// own. Two batches with different conflict modes over the same files keep their modes while the
// first batch's workers take the second's items; a second upload given while the first one's
// local search still runs goes to its own folder, with its own queue id; a local folder the
// search cannot read is counted, logged in words and named in the end-of-task report; a remote
// link comes down as the file it points to. Workers move files while the UI thread is busy.

#include "WorkerTestSupport.h"

#include "Peers.h"
#include "sessions/UQueueModel.h"
#include "sessions/UTransferBatch.h"
#include "workers/UWorkerBase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTreeWidget>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace qvtest;

namespace {

// While it lives, this thread and the threads it starts lack the capabilities that let root
// read any folder, so a folder with mode 000 is unreadable to them as to any user. Restored when
// it ends.
class TNoReadOverride {
public:
  TNoReadOverride() {
    FHeader.version = _LINUX_CAPABILITY_VERSION_3;
    FHeader.pid = 0;
    if (syscall(SYS_capget, &FHeader, FSaved) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, FSaved, sizeof lowered);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    FLowered = syscall(SYS_capset, &FHeader, lowered) == 0;
  }
  ~TNoReadOverride() {
    if (FLowered) syscall(SYS_capset, &FHeader, FSaved);
  }

private:
  __user_cap_header_struct FHeader{};
  __user_cap_data_struct FSaved[2]{};
  bool FLowered = false;
};

}  // namespace

class BatchesPeerTest : public QObject {
  Q_OBJECT
private:
  TTestHost FHost;
  QTemporaryDir FTmp;
  std::unique_ptr<qvpeers::ProftpdFtpPeer> FPeer;
  QString FServed;  // the folder the server shows as "/"

  std::unique_ptr<TTestFtpTab> NewTab(const QString& remoteDir) {
    TServerFacts facts{FPeer->host(), FPeer->port(), FPeer->user(), FPeer->password(), false, false};
    auto tab = std::make_unique<TTestFtpTab>(&FHost, facts);
    tab->dontAsk = true;
    QDir().mkpath(FServed + remoteDir);
    HandToServer(FServed);
    tab->ChDir(remoteDir);
    return tab;
  }

private slots:
  void initTestCase() {
    QVERIFY(FTmp.isValid());
    RegisterTestFtpWorkers();
    FPeer = std::make_unique<qvpeers::ProftpdFtpPeer>(qvpeers::ProftpdFtpOptions{});
    if (!FPeer->available()) QSKIP(FPeer->reason().c_str());
    QVERIFY2(FPeer->start(), FPeer->reason().c_str());
    FServed = QString::fromStdString(FPeer->rootDir());
  }

  void cleanup() { QVERIFY(TWorkerBase::WaitAllIdle(20000)); }

  // The first batch's workers are still running when the second batch is queued (the pool is
  // full, so no worker starts for it): they take its items, each with the second batch's mode.
  void eachBatchKeepsItsConflictMode_data() {
    QTest::addColumn<int>("firstMode");
    QTest::addColumn<int>("secondMode");
    QTest::addColumn<bool>("replaced");  // the second batch's existing local files are replaced
    QTest::newRow("overwrite, then never overwrite") << int(ftmOverwrite) << int(ftmSkip) << false;
    QTest::newRow("never overwrite, then overwrite") << int(ftmSkip) << int(ftmOverwrite) << true;
  }

  void eachBatchKeepsItsConflictMode() {
    QFETCH(int, firstMode);
    QFETCH(int, secondMode);
    QFETCH(bool, replaced);
    const QString tag = QString::number(firstMode) + "-" + QString::number(secondMode);
    const QString remote = "/modes" + tag;
    WriteFile(FServed + remote + "/big1.bin", Pattern(3 << 20, 1));
    WriteFile(FServed + remote + "/big2.bin", Pattern(3 << 20, 2));
    QStringList names;
    for (int i = 1; i <= 5; ++i) {
      names << QString("f%1.txt").arg(i);
      WriteFile(FServed + remote + "/" + names.last(), "server copy " + QByteArray::number(i));
    }
    const QString firstDir = FTmp.path() + "/first" + tag;
    const QString secondDir = FTmp.path() + "/second" + tag;
    for (int i = 1; i <= 5; ++i) WriteFile(secondDir + "/" + names[i - 1], "my copy " + QByteArray::number(i));
    auto tab = NewTab(remote);
    tab->ThreadPoolSize = 2;

    tab->feaOp = TKvFileTransferMode(firstMode);
    tab->SelectRows({"big1.bin", "big2.bin"});
    tab->Download(firstDir);
    QCOMPARE(tab->Workers, 2);
    tab->feaOp = TKvFileTransferMode(secondMode);
    tab->SelectRows(names);
    tab->Download(secondDir);
    QCOMPARE(tab->Workers, 2);  // no worker of its own: the first batch's workers take its items
    QCOMPARE(tab->MData->Queues().size(), 2);

    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(TreeOf(firstDir).value("big2.bin"), Pattern(3 << 20, 2));
    for (int i = 1; i <= 5; ++i) {
      const QByteArray expected = (replaced ? "server copy " : "my copy ") + QByteArray::number(i);
      QCOMPARE(TreeOf(secondDir).value(names[i - 1]), expected);
    }
    QCOMPARE(tab->MData->Count(), 0);
  }

  // Workers never wait for the UI thread: with the UI thread busy (running no events) from the
  // moment the command returns, they still connect, take every item and move every file; the
  // grid, counters and alert catch up when the UI runs again.
  void workersGoOnWhileTheUiThreadIsBusy() {
    const QString src = FTmp.path() + "/busy";
    QStringList files;
    for (int i = 0; i < 6; ++i) {
      files << src + QString("/f%1.txt").arg(i);
      WriteFile(files.last(), "busy " + QByteArray::number(i));
    }
    auto tab = NewTab("/busy");
    tab->feaOp = ftmOverwrite;
    FHost.Alerts.clear();
    tab->Upload(Quoted(files));
    QCOMPARE(tab->Workers, 2);
    QDeadlineTimer deadline(60000);
    while (TreeOf(FServed + "/busy") != TreeOf(src) && !deadline.hasExpired()) QThread::msleep(20);
    QVERIFY(TreeOf(FServed + "/busy") == TreeOf(src));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QCOMPARE(tab->MData->Count(), 0);
    QCOMPARE(FHost.Alerts, QStringList{"Task completed: 6 files have been transferred"});
  }

  // A second upload while the first upload's folder search has not delivered a single file:
  // each batch keeps its own target folder, roots and queue id, and both arrive whole.
  void secondUploadDuringASearchIsItsOwnBatch() {
    const QString a = FTmp.path() + "/search/alpha";
    const QString b = FTmp.path() + "/search/beta";
    for (int i = 0; i < 40; ++i)
      WriteFile(a + QString("/d%1/a%2.txt").arg(i % 4).arg(i), "alpha " + QByteArray::number(i));
    WriteFile(b + "/b1.txt", "beta 1");
    WriteFile(b + "/inner/b2.txt", "beta 2");
    QDir().mkpath(FServed + "/into2");
    auto tab = NewTab("/into1");
    tab->feaOp = ftmOverwrite;

    tab->Upload(Quoted({a}));
    auto* batch = tab->findChild<TTransferBatch*>();
    QVERIFY(batch && batch->Searching());  // nothing of the search has reached the UI thread yet
    tab->ChDir("/into2");
    tab->Upload(Quoted({b}));

    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QVERIFY(TreeOf(FServed + "/into1/alpha") == TreeOf(a));
    QVERIFY(TreeOf(FServed + "/into2/beta") == TreeOf(b));
    QVERIFY(!QFileInfo::exists(FServed + "/into2/alpha"));
    QVERIFY(!QFileInfo::exists(FServed + "/into1/beta"));
    QCOMPARE(tab->MData->Count(), 0);
    QVERIFY2(!tab->LogText().contains("failed"), qPrintable(tab->LogText()));
  }

  // A folder download meets a link: it comes down as the file it points to.
  void linksComeDownAsFiles() {
    const QString remote = FServed + "/links";
    WriteFile(remote + "/real.txt", "real");
    WriteFile(remote + "/sub/inner.txt", "inner");
    QVERIFY(QFile::link("real.txt", remote + "/link.txt"));
    const QString dl = FTmp.path() + "/links-dl";
    auto tab = NewTab("/");
    tab->feaOp = ftmOverwrite;
    FHost.Alerts.clear();
    tab->SelectRows({"links"});
    tab->Download(dl);
    QVERIFY(WaitTaskEnd(tab.get(), 60000));

    QCOMPARE(TreeOf(dl + "/links").value("link.txt"), QByteArray("real"));
    QCOMPARE(TreeOf(dl + "/links").value("real.txt"), QByteArray("real"));
    QCOMPARE(TreeOf(dl + "/links").value("sub/inner.txt"), QByteArray("inner"));
    QCOMPARE(FHost.Alerts, QStringList{"Task completed: 3 files have been transferred"});
  }

  // An unreadable subfolder of an uploaded tree: the rest goes up, and the user is told which
  // folder was left out and why, in the log and in the end-of-task alert.
  void unreadableFolderIsCountedAndReported() {
    const QString src = FTmp.path() + "/unreadable/tree";
    WriteFile(src + "/ok.txt", "ok");
    WriteFile(src + "/more/x.txt", "x");
    WriteFile(src + "/locked/hidden.txt", "hidden");
    QVERIFY(QFile::setPermissions(src + "/locked", QFileDevice::Permissions()));
    auto tab = NewTab("/up");
    tab->feaOp = ftmOverwrite;
    FHost.Alerts.clear();
    {
      TNoReadOverride asAUser;
      if (QDir(src + "/locked").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains("hidden.txt")) {
        QFile::setPermissions(src + "/locked",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSKIP("this process reads folders with mode 000 (capabilities cannot be lowered here)");
      }
      tab->Upload(Quoted({src}));
      QVERIFY(WaitTaskEnd(tab.get(), 60000));
    }
    QFile::setPermissions(src + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QCOMPARE(TreeOf(FServed + "/up/tree").value("ok.txt"), QByteArray("ok"));
    QCOMPARE(TreeOf(FServed + "/up/tree").value("more/x.txt"), QByteArray("x"));
    QVERIFY(!QFileInfo::exists(FServed + "/up/tree/locked/hidden.txt"));
    const QString log = tab->LogText();
    QVERIFY2(log.contains("Skipped the folder " + src + "/locked/ and everything in it: Permission denied"),
             qPrintable(log));
    QCOMPARE(FHost.Alerts, QStringList{"Task completed: 2 files have been transferred, 1 skipped"});
  }
};

QTEST_MAIN(BatchesPeerTest)
#include "batches_peer_qtest.moc"
