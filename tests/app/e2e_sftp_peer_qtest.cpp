// The program's own main window on a real X display (Xvfb), used as a user would against a
// loopback sshd: open the saved profile from the gallery, accept the server key in its dialog,
// upload a folder with the ribbon's Upload, download it into another folder with Download,
// compare both copies with the original byte for byte. Pictures of the key dialog and of the
// queue while it runs are kept in the build folder and checked.
//
// The test program starts itself a second time under xvfb-run with private settings and data
// folders; that second run drives the window and the first one checks its result.

#include "app/lib/UMain.h"
#include "common/UFuncs.h"
#include "local/UExplorerFrameEx.h"
#include "profiles/UProfileGallery.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UConfirmTransfer.h"
#include "sessions/UQueueModel.h"
#include "sessions/UValidateKey.h"
#include "workers/UWorkerBase.h"
#include "workers/UWrkSFTP.h"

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
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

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

// OpenSSH's sshd on a loopback port, in a folder of its own, with a host key and a client key
// made for this run. The login is the current account with the client key; the SFTP subsystem
// starts in Root.
class TLoopbackSshd {
public:
  explicit TLoopbackSshd(const QString& dir) : FDir(dir) {}
  ~TLoopbackSshd() {
    if (FProc.state() != QProcess::NotRunning) {
      FProc.terminate();
      if (!FProc.waitForFinished(5000)) FProc.kill();
      FProc.waitForFinished(2000);
    }
  }
  QString Why;        // why it could not start
  QString Root;       // the served folder (canonical)
  QString ClientKey;  // private key file of the login
  QString User;
  int Port = 0;

  bool Start() {
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/lib/openssh/sftp-server"})
      if (!QFileInfo(QLatin1String(tool)).isExecutable())
        return Fail(QStringLiteral("%1 is not installed").arg(QLatin1String(tool)));
    if (geteuid() != 0) return Fail(QStringLiteral("sshd needs root here"));
    QDir().mkpath(QStringLiteral("/run/sshd"));
    QDir().mkpath(FDir + QStringLiteral("/served"));
    Root = QFileInfo(FDir + QStringLiteral("/served")).canonicalFilePath();
    User = QString::fromLocal8Bit(qgetenv("USER"));
    if (User.isEmpty()) User = QStringLiteral("root");
    const QString hostKey = FDir + QStringLiteral("/host_ed25519");
    ClientKey = FDir + QStringLiteral("/id_ed25519");
    for (const QString& k : {hostKey, ClientKey})
      if (QProcess::execute(QStringLiteral("/usr/bin/ssh-keygen"),
                            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                             QStringLiteral("-N"), QString(), QStringLiteral("-f"), k}) != 0)
        return Fail(QStringLiteral("ssh-keygen failed"));
    QFile::copy(ClientKey + QStringLiteral(".pub"), FDir + QStringLiteral("/authorized_keys"));
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return Fail(QStringLiteral("no free port"));
    Port = probe.serverPort();
    probe.close();
    const QString config = FDir + QStringLiteral("/sshd_config");
    const QByteArray text =
        QStringLiteral(
            "Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3/sshd.pid\nAuthorizedKeysFile %3/authorized_keys\n"
            "Subsystem sftp /usr/lib/openssh/sftp-server -d %4\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin prohibit-password\nUseDNS no\n"
            "MaxStartups 64\nMaxSessions 32\nLogLevel VERBOSE\n")
            .arg(Port)
            .arg(hostKey, FDir, Root)
            .toUtf8();
    if (!Write(config, text)) return Fail(QStringLiteral("cannot write the configuration"));
    FProc.setProcessChannelMode(QProcess::MergedChannels);
    FProc.start(QStringLiteral("/usr/sbin/sshd"),
                {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    if (!FProc.waitForStarted(5000)) return Fail(QStringLiteral("sshd did not start"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, quint16(Port));
      if (s.waitForConnected(200)) return true;
      if (FProc.state() == QProcess::NotRunning) break;
      QThread::msleep(50);
    }
    return Fail(QStringLiteral("sshd is not listening: ") + QString::fromLocal8Bit(FProc.readAll()));
  }

private:
  bool Fail(const QString& why) {
    Why = why;
    return false;
  }
  QString FDir;
  QProcess FProc;
};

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
  int KeyDialogs = 0, TransferQuestions = 0;
  QStringList Other;

private:
  void Look() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == FLast || !w->isVisible()) return;
    FLast = w;
    if (auto* key = qobject_cast<TKeyDlg*>(w)) {
      ++KeyDialogs;
      // Let it paint once on the real display before its picture is taken.
      QCoreApplication::processEvents();
      key->grab().save(FPictures + QStringLiteral("/sftp-key-dialog.png"));
      key->cbSave->setChecked(false);
      QTest::mouseClick(key->btnAccept, Qt::LeftButton);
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

class TE2eSftpTest : public QObject {
  Q_OBJECT

  // The second run: the window on the X display.
  void RunInWindow() {
    const QString pictures = qEnvironmentVariable("QV_E2E_PICTURES");
    TLoopbackSshd sshd(QDir::homePath() + QStringLiteral("/sshd"));
    if (!sshd.Start()) QSKIP(qPrintable(sshd.Why));
    const QString served = sshd.Root;

    // The user's files: a folder of a few sizes, large enough for the queue to be seen running.
    const QString home = QDir::homePath();
    const QString src = home + QStringLiteral("/outgoing");
    QVERIFY(Write(src + QStringLiteral("/tree/readme.txt"), "hello\n"));
    QVERIFY(Write(src + QStringLiteral("/tree/empty.bin"), QByteArray()));
    for (int i = 0; i < 4; ++i)
      QVERIFY(Write(src + QStringLiteral("/tree/data/part%1.bin").arg(i), Pattern(3 << 20, i)));
    QVERIFY(Write(src + QString::fromUtf8("/tree/ünïcødé/日本.txt"), "utf-8\n"));
    const QString dl = home + QStringLiteral("/incoming");
    QVERIFY(QDir().mkpath(dl));

    // The saved profile, slowed so that the queue stays on screen for a few seconds.
    TServerProfile profile;
    profile.SetName(QStringLiteral("Loopback SFTP"));
    profile.SetProtocol(3);
    profile.SetServerAddr(QStringLiteral("127.0.0.1"));
    profile.SetServerPort(sshd.Port);
    profile.SetUsername(sshd.User);
    // Public-key login with the profile's key file.
    profile.SetCertificate(sshd.ClientKey);
    profile.SetRoot(served);
    profile.SetThreads(2);
    profile.SetULSpeedLimit(3072);
    profile.SetDLSpeedLimit(6144);
    profile.SaveToFile(AppDataFolder() + QStringLiteral("/Profiles/loopback.qtprof"));

    RegisterSftpWorker();
    TMForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(WaitFor([&] { return form.findChild<TExpFrameEx*>() != nullptr; }, 10000));
    TUser user(pictures);

    // Open the profile: the backstage, a double click on its card.
    form.ShowBackstage();
    auto* cards = form.ProfileGallery()->findChild<QListView*>(QStringLiteral("gpView"));
    QVERIFY(cards);
    QVERIFY(WaitFor([&] { return cards->model()->rowCount() > 0; }, 10000));
    QModelIndex card;
    for (int r = 0; r < cards->model()->rowCount(); ++r) {
      const QModelIndex i = cards->model()->index(r, 0);
      if (i.data().toString().contains(QStringLiteral("Loopback SFTP"))) card = i;
    }
    QVERIFY(card.isValid());
    QTRY_VERIFY(cards->isVisible());
    const QPoint at = cards->visualRect(card).center();
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(cards->viewport(), Qt::LeftButton, {}, at);
    auto findTab = [&] { return form.findChild<TCliFrameSFTP*>(); };
    QVERIFY(WaitFor(
        [&] { return findTab() && !findTab()->lbFiles->findItems(QStringLiteral(".."), Qt::MatchExactly).isEmpty(); },
        30000));
    TCliFrameSFTP* tab = findTab();
    QCOMPARE(user.KeyDialogs, 1);
    QVERIFY2(tab->LogText().contains(QStringLiteral("Successfully authenticated")), qPrintable(tab->LogText()));
    QCOMPARE(tab->FCurDir, served);

    // Upload: the folder selected in the local tab, the ribbon's Upload.
    auto* local = form.findChild<TExpFrameEx*>();
    local->InitDir(src);
    auto* localList = local->findChild<QTreeWidget*>(QStringLiteral("shList"));
    QVERIFY(localList);
    QVERIFY(WaitFor([&] { return !localList->findItems(QStringLiteral("tree"), Qt::MatchExactly).isEmpty(); }, 10000));
    localList->clearSelection();
    localList->findItems(QStringLiteral("tree"), Qt::MatchExactly).first()->setSelected(true);
    localList->setFocus();
    QToolButton* upload = RibbonButton(&form, "actUpload");
    QVERIFY(upload);
    QTest::mouseClick(upload, Qt::LeftButton);
    QCOMPARE(user.TransferQuestions, 1);
    // The queue while it runs.
    QVERIFY(WaitFor(
        [&] {
          for (int i = 0; i < tab->MData->Count(); ++i)
            if (tab->MData->ItemAt(i).Progress > 0) return true;
          return false;
        },
        30000));
    QTest::qWait(600);  // a speed tick or two
    form.grab().save(pictures + QStringLiteral("/sftp-queue.png"));
    QVERIFY(
        WaitFor([&] { return tab->Workers == 0 && TWorkerBase::Running() == 0 && tab->MData->Count() == 0; }, 120000));
    QVERIFY(TreeOf(served + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));

    // Download: the remote folder selected, the local tab on another folder, the ribbon's Download.
    local->InitDir(dl);
    QVERIFY(
        WaitFor([&] { return !tab->lbFiles->findItems(QStringLiteral("tree"), Qt::MatchExactly).isEmpty(); }, 10000));
    tab->lbFiles->clearSelection();
    tab->lbFiles->findItems(QStringLiteral("tree"), Qt::MatchExactly).first()->setSelected(true);
    tab->lbFiles->setFocus();
    QToolButton* download = RibbonButton(&form, "actDownload");
    QVERIFY(download);
    QTest::mouseClick(download, Qt::LeftButton);
    QVERIFY(
        WaitFor([&] { return tab->Workers == 0 && TWorkerBase::Running() == 0 && tab->MData->Count() == 0; }, 120000));
    QCOMPARE(TreeOf(dl + QStringLiteral("/tree")).keys(), TreeOf(src + QStringLiteral("/tree")).keys());
    QVERIFY(TreeOf(dl + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));
    QVERIFY2(user.Other.isEmpty(), qPrintable(user.Other.join(u',')));
    // No key was saved: the workers used the one accepted in the dialog.
    QVERIFY(QDir(AppDataFolder() + QStringLiteral("/SFTPSrvCerts")).entryList(QDir::Files).isEmpty());
  }

private slots:
  void sftpThroughTheProgramsWindow() {
    if (qEnvironmentVariableIsSet("QV_E2E_CHILD")) {
      RunInWindow();
      return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) QSKIP("xvfb-run is not installed");
    const QString binary = qEnvironmentVariable("QV_BINARY_DIR");
    QVERIFY2(!binary.isEmpty(), "run through ctest");
    QDir out(binary + QStringLiteral("/screenshots"));
    QVERIFY(out.mkpath(QStringLiteral(".")));
    for (const char* name : {"sftp-key-dialog.png", "sftp-queue.png"}) out.remove(QLatin1String(name));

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
               QCoreApplication::applicationFilePath(), QStringLiteral("sftpThroughTheProgramsWindow")});
    QVERIFY(run.waitForStarted());
    QVERIFY2(run.waitForFinished(300000), "the window run did not end");
    const QByteArray output = run.readAll();
    if (output.contains("SKIP   :")) QSKIP(output.constData());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TE2eSftpTest::sftpThroughTheProgramsWindow()"), output.constData());

    const QImage key(out.filePath(QStringLiteral("sftp-key-dialog.png")));
    const QImage queue(out.filePath(QStringLiteral("sftp-queue.png")));
    QVERIFY2(!key.isNull() && !queue.isNull(), output.constData());
    QVERIFY(DistinctColours(key) > 8);
    QVERIFY(DistinctColours(queue) > 8);
    // The dialog is a window of its own, smaller than the main window.
    QVERIFY(key.width() < queue.width() && key.height() < queue.height());
  }
};

QTEST_MAIN(TE2eSftpTest)
#include "e2e_sftp_peer_qtest.moc"
