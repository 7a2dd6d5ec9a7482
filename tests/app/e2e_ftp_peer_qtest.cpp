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

namespace {

int DistinctColours(const QImage& image) {
  QSet<QRgb> colours;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); y += 2)
    for (int x = 0; x < rgb.width(); x += 2) colours.insert(rgb.pixel(x, y));
  return int(colours.size());
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QByteArray Pattern(qint64 size, int seed) {
  QByteArray data(size, Qt::Uninitialized);
  quint32 x = 2463534242u + quint32(seed);
  for (qint64 i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = char(x);
  }
  return data;
}

bool Write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Relative path -> content ("<dir>" for folders).
QMap<QString, QByteArray> TreeOf(const QString& root) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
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

QToolButton* RibbonButton(QWidget* form, const char* action) {
  auto* act = form->findChild<QAction*>(QLatin1String(action));
  if (!act) return nullptr;
  for (QToolButton* b : form->findChildren<QToolButton*>())
    if (b->defaultAction() == act && b->isVisible()) return b;
  return nullptr;
}

// Answers the program's modal windows the way the user of this test does, with pictures.
class TUser : public QObject {
public:
  explicit TUser(const QString& pictures) : FPictures(pictures) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
    FTimer.start(30);
  }
  int CertDialogs = 0, TransferQuestions = 0;
  QStringList Other;

private:
  void Look() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == FLast || !w->isVisible()) return;
    FLast = w;
    if (auto* cert = qobject_cast<TCertDlg*>(w)) {
      ++CertDialogs;
      QCoreApplication::processEvents();
      cert->grab().save(FPictures + QStringLiteral("/ftps-cert-dialog.png"));
      cert->cbSave->setChecked(false);
      QTest::mouseClick(cert->btnAccept, Qt::LeftButton);
    } else if (w->objectName() == QLatin1String("TransOptDlg")) {
      ++TransferQuestions;
      if (auto* confirm = w->findChild<QPushButton*>(QStringLiteral("btnConfirm")))
        QTest::mouseClick(confirm, Qt::LeftButton);
    } else {
      Other << w->objectName() + u'/' + QString::fromLatin1(w->metaObject()->className());
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
  }
  QString FPictures;
  QTimer FTimer;
  QPointer<QWidget> FLast;
};

}  // namespace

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
    TUser user(pictures);

    // Open the profile: the backstage, a double click on its card.
    form->ShowBackstage();
    auto* cards = form->ProfileGallery()->findChild<QListView*>(QStringLiteral("gpView"));
    QVERIFY(cards);
    QVERIFY(WaitFor([&] { return cards->model()->rowCount() > 0; }, 10000));
    QModelIndex card;
    for (int r = 0; r < cards->model()->rowCount(); ++r) {
      const QModelIndex i = cards->model()->index(r, 0);
      if (i.data().toString().contains(QStringLiteral("Loopback FTPS"))) card = i;
    }
    QVERIFY(card.isValid());
    QTRY_VERIFY(cards->isVisible());
    const QPoint at = cards->visualRect(card).center();
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(cards->viewport(), Qt::LeftButton, {}, at);
    auto findTab = [&] { return form->findChild<TCliFrameFTPS*>(); };
    QVERIFY(WaitFor(
        [&] {
          return findTab() && findTab()->IsConnected() && findTab()->lbFiles->topLevelItemCount() >= 0 &&
                 findTab()->FCurDir == QLatin1String("/");
        },
        30000));
    TCliFrameFTPS* tab = findTab();
    QCOMPARE(user.CertDialogs, 1);
    QVERIFY2(tab->LogText().contains(QStringLiteral("PROT P")), qPrintable(tab->LogText()));

    // Upload: the folder selected in the local tab, the ribbon's Upload.
    auto* local = form->findChild<TExpFrameEx*>();
    local->InitDir(src);
    auto* localList = local->findChild<QTreeWidget*>(QStringLiteral("shList"));
    QVERIFY(localList);
    QVERIFY(WaitFor([&] { return !localList->findItems(QStringLiteral("tree"), Qt::MatchExactly).isEmpty(); }, 10000));
    localList->clearSelection();
    localList->findItems(QStringLiteral("tree"), Qt::MatchExactly).first()->setSelected(true);
    localList->setFocus();
    QToolButton* upload = RibbonButton(form.get(), "actUpload");
    QVERIFY(upload);
    QTest::mouseClick(upload, Qt::LeftButton);
    QCOMPARE(user.TransferQuestions, 1);
    // The queue while it runs: progress bars and the speed chart.
    QVERIFY(WaitFor(
        [&] {
          for (int i = 0; i < tab->MData->Count(); ++i)
            if (tab->MData->ItemAt(i).Progress > 0) return true;
          return false;
        },
        30000));
    QCOMPARE(tab->pcBottom->currentWidget(), tab->tsProgress);
    QTest::qWait(1300);  // a speed tick
    form->grab().save(pictures + QStringLiteral("/ftps-queue.png"));
    QVERIFY(
        WaitFor([&] { return tab->Workers == 0 && TWorkerBase::Running() == 0 && tab->MData->Count() == 0; }, 120000));
    QCOMPARE(TreeOf(served + QStringLiteral("/tree")).keys(), TreeOf(src + QStringLiteral("/tree")).keys());
    QVERIFY(TreeOf(served + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));

    // Download: the remote folder selected, the local tab on another folder, the ribbon's Download.
    local->InitDir(dl);
    QVERIFY(
        WaitFor([&] { return !tab->lbFiles->findItems(QStringLiteral("tree"), Qt::MatchExactly).isEmpty(); }, 10000));
    tab->lbFiles->clearSelection();
    tab->lbFiles->findItems(QStringLiteral("tree"), Qt::MatchExactly).first()->setSelected(true);
    tab->lbFiles->setFocus();
    QToolButton* download = RibbonButton(form.get(), "actDownload");
    QVERIFY(download);
    QTest::mouseClick(download, Qt::LeftButton);
    QVERIFY(
        WaitFor([&] { return tab->Workers == 0 && TWorkerBase::Running() == 0 && tab->MData->Count() == 0; }, 120000));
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
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) QSKIP("xvfb-run is not installed");
    const QString binary = qEnvironmentVariable("QV_BINARY_DIR");
    QVERIFY2(!binary.isEmpty(), "run through ctest");
    QDir out(binary + QStringLiteral("/screenshots"));
    QVERIFY(out.mkpath(QStringLiteral(".")));
    for (const char* name : {"ftps-cert-dialog.png", "ftps-queue.png"}) out.remove(QLatin1String(name));

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    for (const char* d : {"config", "data", "runtime", "home"}) QVERIFY(QDir(scratch.path()).mkpath(QLatin1String(d)));
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QV_E2E_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QV_E2E_PICTURES"), out.path());
    env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_odr_violation=0"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
               QCoreApplication::applicationFilePath(), QStringLiteral("ftpsThroughTheProgramsWindow")});
    QVERIFY(run.waitForStarted());
    QVERIFY2(run.waitForFinished(300000), "the window run did not end");
    const QByteArray output = run.readAll();
    if (output.contains("SKIP   :")) QSKIP(output.constData());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TE2eFtpTest::ftpsThroughTheProgramsWindow()"), output.constData());

    const QImage cert(out.filePath(QStringLiteral("ftps-cert-dialog.png")));
    const QImage queue(out.filePath(QStringLiteral("ftps-queue.png")));
    QVERIFY2(!cert.isNull() && !queue.isNull(), output.constData());
    QVERIFY(DistinctColours(cert) > 8);
    QVERIFY(DistinctColours(queue) > 8);
    QVERIFY(cert.width() < queue.width() && cert.height() < queue.height());
  }
};

QTEST_MAIN(TE2eFtpTest)
#include "e2e_ftp_peer_qtest.moc"
