// The program's own main window on a real X display (Xvfb), used as a user would against a
// loopback sshd: open the saved profile from the gallery, accept the server key in its dialog,
// upload a folder with the ribbon's Upload, download it into another folder with Download,
// compare both copies with the original byte for byte. Pictures of the key dialog and of the
// queue while it runs are kept in the build folder and checked.
//
// The test program starts itself a second time under xvfb-run with private settings and data
// folders; that second run drives the window and the first one checks its result.

#include "WorkerTestSupport.h"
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

}  // namespace

using qvtest::Pattern;
using qvtest::TreeOf;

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
    TE2eUser user(QStringLiteral("KeyDlg"), pictures + QStringLiteral("/sftp-key-dialog.png"));

    // Open the profile: the backstage, a double click on its card.
    const QString opened = OpenProfileFromGallery(form, QStringLiteral("Loopback SFTP"));
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    auto findTab = [&] { return form.findChild<TCliFrameSFTP*>(); };
    QVERIFY(WaitFor(
        [&] { return findTab() && !findTab()->lbFiles->findItems(QStringLiteral(".."), Qt::MatchExactly).isEmpty(); },
        30000));
    TCliFrameSFTP* tab = findTab();
    QCOMPARE(user.TrustDialogs, 1);
    QVERIFY2(tab->LogText().contains(QStringLiteral("Successfully authenticated")), qPrintable(tab->LogText()));
    QCOMPARE(tab->FCurDir, served);

    // Upload: the folder selected in the local tab, the ribbon's Upload.
    auto* local = form.findChild<TExpFrameEx*>();
    local->InitDir(src);
    const QString uploaded = ClickWithRowSelected(&form, local->findChild<QTreeWidget*>(QStringLiteral("shList")),
                                                  QStringLiteral("tree"), "actUpload");
    QVERIFY2(uploaded.isEmpty(), qPrintable(uploaded));
    QCOMPARE(user.TransferQuestions, 1);
    // The queue while it runs.
    QVERIFY(WaitForQueueProgress(tab, 30000));
    QTest::qWait(600);  // a speed tick or two
    form.grab().save(pictures + QStringLiteral("/sftp-queue.png"));
    QVERIFY(WaitForQueueDrained(tab, 120000));
    QVERIFY(TreeOf(served + QStringLiteral("/tree")) == TreeOf(src + QStringLiteral("/tree")));

    // Download: the remote folder selected, the local tab on another folder, the ribbon's Download.
    local->InitDir(dl);
    const QString downloaded = ClickWithRowSelected(&form, tab->lbFiles, QStringLiteral("tree"), "actDownload");
    QVERIFY2(downloaded.isEmpty(), qPrintable(downloaded));
    QVERIFY(WaitForQueueDrained(tab, 120000));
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
    const TWindowRun run = RunUnderXvfb("TE2eSftpTest", "sftpThroughTheProgramsWindow",
                                        {QStringLiteral("sftp-key-dialog.png"), QStringLiteral("sftp-queue.png")});
    if (!run.Skipped.isEmpty()) QSKIP(qPrintable(run.Skipped));
    QVERIFY2(run.Problem.isEmpty(), qPrintable(run.Problem));
    const QImage& key = run.Pictures[0];
    const QImage& queue = run.Pictures[1];
    QVERIFY(DistinctColours(key) > 8);
    QVERIFY(DistinctColours(queue) > 8);
    // The dialog is a window of its own, smaller than the main window.
    QVERIFY(key.width() < queue.width() && key.height() < queue.height());
  }
};

QTEST_MAIN(TE2eSftpTest)
#include "e2e_sftp_peer_qtest.moc"
