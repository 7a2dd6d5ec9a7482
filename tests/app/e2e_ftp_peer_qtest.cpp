// The program's own main window on a real X display (Xvfb), used as a user would against a
// loopback ProFTPD with explicit FTPS that requires protected data connections: open the saved
// profile from the gallery, accept the server certificate in its dialog, upload a folder tree
// (nested and empty folders, an empty file) with the ribbon's Upload, download it into another
// folder with Download, compare both copies with the original, close the window. Pictures of the
// certificate dialog and of the queue while it runs (progress bars, speed chart) are kept in the
// build folder and checked.
//
// The test program starts itself a second time under xvfb-run with private settings and data
// folders; that second run drives the window and the first one checks its result.

#include "Peers.h"
#include "WorkerTestSupport.h"
#include "app/lib/UMain.h"
#include "common/UFuncs.h"
#include "local/UExplorerFrameEx.h"
#include "profiles/UProfileGallery.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UQueueModel.h"
#include "sessions/UValidateCert.h"
#include "workers/URegisterWorkers.h"
#include "workers/UWorkerBase.h"
#include "common/support/Pictures.h"
#include "support/E2eSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

using qvtest::Pattern;
using qvtest::TreeOf;

class TE2eFtpTest : public QObject {
  Q_OBJECT

  // The second run: the window on the X display.
  void RunInWindow() {
    const QString pictures = qEnvironmentVariable("QV_E2E_PICTURES");
    qvpeers::ProftpdFtpOptions options;
    options.tls = qvpeers::ProftpdFtpOptions::Tls::Explicit;
    options.tlsRequired = true;  // a transfer over an unprotected data connection is refused
    qvpeers::ProftpdFtpPeer peer(options);
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    const QString served = QString::fromStdString(peer.rootDir());

    // The user's files: nested and empty folders, an empty file, sizes large enough for the queue
    // to be seen running.
    const QString home = QDir::homePath();
    const QString src = home + QStringLiteral("/outgoing");
    QVERIFY(Write(src + QStringLiteral("/tree/readme.txt"), "hello\n"));
    QVERIFY(Write(src + QStringLiteral("/tree/empty.bin"), QByteArray()));
    for (int i = 0; i < 4; ++i)
      QVERIFY(Write(src + QStringLiteral("/tree/data/part%1.bin").arg(i), Pattern(6 << 20, i)));
    QVERIFY(Write(src + QStringLiteral("/tree/data/deeper/still/x.txt"), "deep\n"));
    QVERIFY(QDir().mkpath(src + QStringLiteral("/tree/nothing here")));
    QVERIFY(QDir().mkpath(src + QStringLiteral("/tree/data/void/inner")));
    const QString dl = home + QStringLiteral("/incoming");
    QVERIFY(QDir().mkpath(dl));

    // The saved profile, slowed so that the queue stays on screen for a few seconds.
    TServerProfile profile;
    profile.SetName(QStringLiteral("Loopback FTPS"));
    profile.SetProtocol(1);
    profile.SetServerAddr(QStringLiteral("127.0.0.1"));
    profile.SetServerPort(peer.port());
    profile.SetUsername(QString::fromStdString(peer.user()));
    profile.WritePassword(QString::fromStdString(peer.password()));
    profile.SetRoot(QStringLiteral("/"));
    profile.SetPassiveMode(true);
    profile.SetThreads(2);
    profile.SetULSpeedLimit(3072);
    profile.SetDLSpeedLimit(6144);
    profile.SaveToFile(AppDataFolder() + QStringLiteral("/Profiles/loopback-ftps.qtprof"));

    RegisterTransferWorkers();
    auto form = std::make_unique<TMForm>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(WaitFor([&] { return form->findChild<TExpFrameEx*>() != nullptr; }, 10000));
    TE2eUser user(QStringLiteral("CertDlg"), pictures + QStringLiteral("/ftps-cert-dialog.png"));

    // Open the profile: the backstage, a double click on its card.
    const QString opened = OpenProfileFromGallery(*form, QStringLiteral("Loopback FTPS"));
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    auto findTab = [&] { return form->findChild<TCliFrameFTPS*>(); };
    QVERIFY(WaitFor(
        [&] {
          return findTab() && findTab()->IsConnected() && findTab()->lbFiles->topLevelItemCount() >= 0 &&
                 findTab()->FCurDir == QLatin1String("/");
        },
        30000));
    TCliFrameFTPS* tab = findTab();
    QCOMPARE(user.TrustDialogs, 1);
    QVERIFY2(tab->LogText().contains(QStringLiteral("PROT P")), qPrintable(tab->LogText()));

    // Upload: the folder selected in the local tab, the ribbon's Upload.
    auto* local = form->findChild<TExpFrameEx*>();
    local->InitDir(src);
    const QString uploaded = ClickWithRowSelected(form.get(), local->findChild<QTreeWidget*>(QStringLiteral("shList")),
                                                  QStringLiteral("tree"), "actUpload");
    QVERIFY2(uploaded.isEmpty(), qPrintable(uploaded));
    QCOMPARE(user.TransferQuestions, 1);
    // The queue while it runs: progress bars and the speed chart.
    QVERIFY(WaitForQueueProgress(tab, 30000));
    QCOMPARE(tab->pcBottom->currentWidget(), tab->tsProgress);
    QTest::qWait(1300);  // a speed tick
    form->grab().save(pictures + QStringLiteral("/ftps-queue.png"));
    QVERIFY(WaitForQueueDrained(tab, 120000));
    QCOMPARE(TreeOf(served + QStringLiteral("/tree")).keys(), TreeOf(src + QStringLiteral("/tree")).keys());
    QVERIFY(TreeOf(served + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));

    // Download: the remote folder selected, the local tab on another folder, the ribbon's Download.
    local->InitDir(dl);
    const QString downloaded = ClickWithRowSelected(form.get(), tab->lbFiles, QStringLiteral("tree"), "actDownload");
    QVERIFY2(downloaded.isEmpty(), qPrintable(downloaded));
    QVERIFY(WaitForQueueDrained(tab, 120000));
    QCOMPARE(TreeOf(dl + QStringLiteral("/tree")).keys(), TreeOf(src + QStringLiteral("/tree")).keys());
    QVERIFY(TreeOf(dl + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));
    QVERIFY2(!tab->LogText().contains(QStringLiteral("failed")), qPrintable(tab->LogText()));
    QVERIFY2(user.Other.isEmpty(), qPrintable(user.Other.join(u',')));

    // Closing: nothing runs, so no question; the window goes.
    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
    QVERIFY2(user.Other.isEmpty(), qPrintable(user.Other.join(u',')));
    form.reset();
  }

private slots:
  void ftpsThroughTheProgramsWindow() {
    if (qEnvironmentVariableIsSet("QV_E2E_CHILD")) {
      RunInWindow();
      return;
    }
    const TWindowRun run = RunUnderXvfb("TE2eFtpTest", "ftpsThroughTheProgramsWindow",
                                        {QStringLiteral("ftps-cert-dialog.png"), QStringLiteral("ftps-queue.png")});
    if (!run.Skipped.isEmpty()) QSKIP(qPrintable(run.Skipped));
    QVERIFY2(run.Problem.isEmpty(), qPrintable(run.Problem));
    const QImage& cert = run.Pictures[0];
    const QImage& queue = run.Pictures[1];
    QVERIFY(DistinctColours(cert) > 8);
    QVERIFY(DistinctColours(queue) > 8);
    QVERIFY(cert.width() < queue.width() && cert.height() < queue.height());
  }
};

QTEST_MAIN(TE2eFtpTest)
#include "e2e_ftp_peer_qtest.moc"
