// The main window's SFTP options as the SFTP tab and its workers use them, against OpenSSH's sshd
// on loopback: "Use the SSH agent" with an ssh-agent the test starts (passwords off on the
// server, the agent holding the only accepted key), "SFTP transfers" seen on the wire (the window
// adjustments sshd receives from the tab's and from a worker's connection) with byte-identical
// transfers in both modes, and failures in words in the tab's log and in the queue (a refused
// login, a refused connection), for the FTP tab too.

#include "WorkerTestSupport.h"

#include "Peers.h"
#include "base/CvErrorText.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UQueueModel.h"
#include "sessions/USftpTabSetup.h"
#include "sessions/UValidateKey.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "workers/UWorkerBase.h"
#include "workers/UWrkSFTP.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

using namespace qvtest;

namespace {

// A window host whose two SFTP options the test sets.
class TOptionsHost : public TTestHost {
public:
  bool Agent = false;
  TKvSftpTransferTuning Tuning = TKvSftpTransferTuning::sttFast;
  bool UseSshAgent() const override { return Agent; }
  TKvSftpTransferTuning SftpTransfers() const override { return Tuning; }
};

// Accepts server key dialogs without saving; closes (and counts) any other dialog, so a test that
// expects none is never stuck in one.
class TDialogs {
public:
  TDialogs() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (auto* dlg = qobject_cast<TKeyDlg*>(w)) {
        dlg->cbSave->setChecked(false);
        dlg->btnAccept->click();
      } else if (auto* dlg2 = qobject_cast<QDialog*>(w)) {
        ++Prompts;
        dlg2->reject();
      }
    });
    FTimer.start(20);
  }
  int Prompts = 0;

private:
  QTimer FTimer;
};

QString Quoted(const QString& path) { return "\"" + QString(path).replace("\"", "\"\"") + "\""; }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString SshdLog(const qvpeers::SshdPeer& peer) { return QString::fromStdString(qvpeers::ReadTextFile(peer.logPath())); }

int Count(const QString& hay, const QString& needle) { return int(hay.count(needle)); }

QString QueueDump(const TQueueModel* q) {
  QString out;
  for (int i = 0; i < q->Count(); ++i)
    out += q->ItemAt(i).Local + " | " + q->ItemAt(i).Remote + " | " + q->ItemAt(i).LastError.Message + "\n";
  return out;
}

// The system's words for a refused connection, as a user should read them.
QString RefusedWords() {
  return QString::fromStdString(std::string(std::strerror(ECONNREFUSED)) + " (" + std::to_string(ECONNREFUSED) + ")");
}

// Window adjustments sshd received, as its DEBUG2 log states them.
QString Adjust(std::uint32_t bytes) { return QStringLiteral("rcvd adjust %1").arg(bytes); }

}  // namespace

class SftpOptionsPeerTest : public QObject {
  Q_OBJECT

  QTemporaryDir FTmp;
  TOptionsHost FHost;
  int FFolders = 0;
  QByteArray FOldAgentSocket;

  QString Local(const QString& rel) const { return FTmp.filePath(rel); }

  std::unique_ptr<TCliFrameSFTP> NewTab() {
    auto tab = std::make_unique<TCliFrameSFTP>(&FHost);
    tab->KeysFolder = Local(QStringLiteral("keys%1").arg(++FFolders));
    QDir().mkpath(tab->KeysFolder);
    tab->feaOp = ftmOverwrite;
    tab->dontAsk = true;
    return tab;
  }

  std::unique_ptr<TCliFrameSFTP> ProfileTab(const qvpeers::SshdPeer& peer) {
    auto tab = NewTab();
    TServerProfile p;
    p.SetProtocol(3);
    p.SetServerAddr(QString::fromStdString(peer.host()));
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.WritePassword(QString::fromStdString(peer.password()));
    p.SetRoot(QString::fromStdString(peer.rootDir()));
    p.SetThreads(1);
    TDialogs dialogs;
    tab->InitByProfile(p);
    tab->feaOp = ftmOverwrite;
    tab->dontAsk = true;
    return tab;
  }

  // Workers of SFTP tabs connect to port instead of their tab's server, with the tab's login and
  // keys (the servers of one test share the account and the host keys).
  void RedirectWorkers(const qvpeers::SshdPeer& peer, int port) {
    const std::string host = peer.host(), user = peer.user(), password = peer.password();
    RegisterSftpWorker([host, port, user, password](TCliFrame& tab) {
      TSftpWorkerSource s = SftpTabSource(tab);
      if (s.Settings) {
        s.Settings->Host = host;
        s.Settings->Port = port;
        s.Settings->User = user;
        s.Settings->Password = password;
      }
      return s;
    });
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
    FOldAgentSocket = qgetenv("SSH_AUTH_SOCK");
  }

  void init() {
    FHost.Agent = false;
    FHost.Tuning = TKvSftpTransferTuning::sttFast;
    FHost.Alerts.clear();
    RegisterSftpWorker();
    qunsetenv("SSH_AUTH_SOCK");
  }

  void cleanup() {
    QVERIFY(TWorkerBase::WaitAllIdle(30000));
    RegisterSftpWorker();
  }

  void cleanupTestCase() {
    if (FOldAgentSocket.isEmpty()) qunsetenv("SSH_AUTH_SOCK");
    else qputenv("SSH_AUTH_SOCK", FOldAgentSocket);
  }

  // The agent holds the only key sshd accepts; passwords are off. With the option on, the tab
  // logs in by the agent (named in its log) without asking anything, and a worker transfers with
  // the agent's key too. With it off, the tab's login is refused and the refusal reads in words;
  // a worker started after the option went off is refused the same way, in the queue.
  void agentLogin() {
    for (const char* tool : {"/usr/bin/ssh-agent", "/usr/bin/ssh-add"})
      if (qvpeers::FindExecutable({tool}).empty()) QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(tool)));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string socket = (dir.path() + "/agent.sock").toStdString();
    qvpeers::PeerProcess agent;
    QVERIFY2(agent.start({"/usr/bin/ssh-agent", "-D", "-a", socket}, (dir.path() + "/agent.log").toStdString()),
             agent.error().c_str());
    QTRY_VERIFY(QFileInfo::exists(QString::fromStdString(socket)));
    const qvpeers::SshKey key =
        qvpeers::MakeSshKey((dir.path() + "/id_ed25519").toStdString(), "ed25519", false, false);
    const qvpeers::CommandResult added = qvpeers::RunCommand({"/usr/bin/ssh-add", key.privatePath}, "",
                                                             std::chrono::seconds(30), {{"SSH_AUTH_SOCK", socket}});
    QVERIFY2(added.exitCode == 0, added.output.c_str());
    qputenv("SSH_AUTH_SOCK", QByteArray::fromStdString(socket));

    qvpeers::SshdOptions o;
    o.passwordAuth = false;
    o.kbdInteractiveAuth = false;
    o.clientKeyTypes = {};
    qvpeers::SshdPeer peer(o);
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    peer.authorizeKey(key.publicLine);
    const QString root = QString::fromStdString(peer.rootDir());
    HandToServer(root);

    // On: the tab connects by the agent's key, with no password asked.
    FHost.Agent = true;
    auto tab = NewTab();
    {
      TDialogs dialogs;
      tab->InitQuick(3, "127.0.0.1", peer.port(), QString::fromStdString(peer.user()), QString());
      tab->ChDir(root);
      QCOMPARE(dialogs.Prompts, 0);
    }
    // Initialisation chose the conflict mode's defaults: no question before the transfers.
    tab->feaOp = ftmOverwrite;
    tab->dontAsk = true;
    const QString log = tab->LogText();
    QVERIFY2(log.contains("Attempting AGENT auth..."), qPrintable(log));
    QVERIFY2(log.contains("Successfully authenticated"), qPrintable(log));
    QVERIFY2(log.contains("Directory list acquired"), qPrintable(log));
    QCOMPARE(QDir::cleanPath(tab->FCurDir), QDir::cleanPath(QFileInfo(root).canonicalFilePath()));
    const QString sshd = SshdLog(peer);
    QVERIFY2(Count(sshd, "Accepted publickey for") == 1 && sshd.contains(QString::fromStdString(key.fingerprint)),
             qPrintable(sshd));

    // A worker of that tab logs in with the agent's key and moves the file byte for byte.
    const QByteArray data = Pattern(700001, 3);
    WriteFile(Local("agent/up.bin"), data);
    tab->Upload(Quoted(Local("agent/up.bin")));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QVERIFY2(tab->MData->Count() == 0, qPrintable(QueueDump(tab->MData)));
    QCOMPARE(ReadAll(root + "/up.bin"), data);
    QCOMPARE(Count(SshdLog(peer), "Accepted publickey for"), 2);

    // Off for the next connection: a worker started now has no key to offer. Its items stay in
    // the queue, failed, with the refusal in words; the tab's log says the same.
    FHost.Agent = false;
    WriteFile(Local("agent/second.bin"), "second");
    tab->Upload(Quoted(Local("agent/second.bin")));
    QVERIFY(WaitTaskEnd(tab.get(), 60000));
    QVERIFY(!QFileInfo::exists(root + "/second.bin"));
    QCOMPARE(tab->MData->Count(), 1);
    const TQueueItem failed = tab->MData->ItemAt(0);
    QVERIFY(failed.State == TItemState::Failed);
    QVERIFY2(failed.LastError.Message.contains("(114)"), qPrintable(failed.LastError.Message));
    QVERIFY2(!failed.LastError.Message.contains("Connection error (114)"), qPrintable(failed.LastError.Message));
    QVERIFY2(failed.LastError.Message.contains("authentication", Qt::CaseInsensitive),
             qPrintable(failed.LastError.Message));
    const QString notTransferred = QStringLiteral("Not transferred: the transfer connection failed: ");
    QVERIFY2(failed.LastError.Message.startsWith(notTransferred), qPrintable(failed.LastError.Message));
    QVERIFY2(
        tab->LogText().contains("Transfer connection failed: " + failed.LastError.Message.mid(notTransferred.size())),
        qPrintable(tab->LogText() + "\n" + failed.LastError.Message));
    QCOMPARE(Count(SshdLog(peer), "Accepted publickey for"), 2);

    // Off from the start: the tab's own login is refused, in words, and nothing is listed.
    auto off = NewTab();
    {
      TDialogs dialogs;
      off->InitQuick(3, "127.0.0.1", peer.port(), QString::fromStdString(peer.user()), QStringLiteral("unused"));
      QCOMPARE(dialogs.Prompts, 0);
    }
    const QString offLog = off->LogText();
    QVERIFY2(!offLog.contains("AGENT"), qPrintable(offLog));
    QVERIFY2(!offLog.contains("Directory list acquired"), qPrintable(offLog));
    const QString refusal = offLog.section("Connection failed: ", 1).section('\n', 0, 0);
    QVERIFY2(refusal.contains("(114)") && refusal.contains("authentication", Qt::CaseInsensitive), qPrintable(offLog));
    QCOMPARE(Count(SshdLog(peer), "Accepted publickey for"), 2);
  }

  // "SFTP transfers" as the connections use it. The tab's client carries the fast settings or the
  // fixed block table after connecting, and on the wire sshd receives window adjustments of the
  // mode's size from the tab's connection and from a worker's (a server of its own, so every
  // adjustment in its log is the worker's). The files arrive byte for byte in both modes.
  void transferMode_data() {
    QTest::addColumn<bool>("fast");
    QTest::newRow("fast (recommended)") << true;
    QTest::newRow("compatible (fixed block table)") << false;
  }
  void transferMode() {
    QFETCH(bool, fast);
    qvpeers::SshdOptions o;
    o.logLevel = "DEBUG2";  // sshd logs each window adjustment it receives
    qvpeers::SshdPeer tabServer(o), workerServer(o);
    if (!tabServer.available()) QSKIP(tabServer.reason().c_str());
    QVERIFY2(tabServer.start(), tabServer.reason().c_str());
    QVERIFY2(workerServer.start(), workerServer.reason().c_str());
    if (!tabServer.passwordAvailable()) QSKIP(tabServer.passwordNote().c_str());
    const QString root = QString::fromStdString(tabServer.rootDir());
    const QByteArray big = Pattern(5 * 1024 * 1024 + 321, 11);
    WriteFile(root + "/big.bin", big);
    HandToServer(root);

    FHost.Tuning = fast ? TKvSftpTransferTuning::sttFast : TKvSftpTransferTuning::sttCompatible;
    RedirectWorkers(workerServer, workerServer.port());
    auto tab = ProfileTab(tabServer);
    QVERIFY2(tab->LogText().contains("Directory list acquired"), qPrintable(tab->LogText()));
    TCvSimpleSFTPClient& cli = tab->Cli();
    QCOMPARE(cli.DefaultWindowSize, fast ? std::int32_t(SftpTuning::kWindowBytes) : 2048000);
    QCOMPARE(cli.MinWindowSize, fast ? std::int32_t(SftpTuning::kWindowBytes / 2) : 2048);
    QCOMPARE(bool(cli.Engine().OnBlockTransferPrepared), fast);

    // The tab's own connection (edit remote file uses it): a download.
    QVERIFY(QDir().mkpath(Local("mode")));
    tab->Cli().DownloadFile((root + "/big.bin").toStdString(), Local("mode/tab.bin").toStdString());
    QCOMPARE(ReadAll(Local("mode/tab.bin")), big);
    const QString tabLog = SshdLog(tabServer);
    QVERIFY2(tabLog.contains(Adjust(fast ? SftpTuning::kWindowBytes : 2048000)), qPrintable(tabLog.right(3000)));
    QVERIFY2(!tabLog.contains(Adjust(fast ? 2048000 : SftpTuning::kWindowBytes)), qPrintable(tabLog.right(3000)));

    // A worker: the download of the row, then an upload, both byte for byte.
    SelectRows(*tab, {QStringLiteral("big.bin")});
    tab->Download(Local("mode/worker"));
    QVERIFY(WaitTaskEnd(tab.get(), 120000));
    QVERIFY2(tab->MData->Count() == 0, qPrintable(QueueDump(tab->MData) + tab->LogText()));
    QCOMPARE(ReadAll(Local("mode/worker/big.bin")), big);
    const QByteArray up = Pattern(3 * 1024 * 1024 + 17, 12);
    WriteFile(Local("mode/up.bin"), up);
    tab->Upload(Quoted(Local("mode/up.bin")));
    QVERIFY(WaitTaskEnd(tab.get(), 120000));
    QVERIFY2(tab->MData->Count() == 0, qPrintable(QueueDump(tab->MData) + tab->LogText()));
    QCOMPARE(ReadAll(root + "/up.bin"), up);
    const QString workerLog = SshdLog(workerServer);
    QVERIFY2(workerLog.contains("Accepted password for"), qPrintable(workerLog.right(3000)));
    QVERIFY2(workerLog.contains(Adjust(fast ? SftpTuning::kWindowBytes : 2048000)), qPrintable(workerLog.right(3000)));
    QVERIFY2(!workerLog.contains(Adjust(fast ? 2048000 : SftpTuning::kWindowBytes)), qPrintable(workerLog.right(3000)));
  }

  // A connection nobody accepts reads as the system's text: in the SFTP tab's log, in the FTP
  // tab's log, and for a worker in the tab's log and in the queue.
  void refusedConnectionsInWords() {
    const int dead = qvpeers::FreePort();
    const QString words = RefusedWords();

    auto tab = NewTab();
    tab->InitQuick(3, "127.0.0.1", dead, "qvtest", "unused");
    const QString failure = tab->LogText().section("Connection failed: ", 1).section('\n', 0, 0);
    QVERIFY2(failure.endsWith(words), qPrintable(tab->LogText()));
    QVERIFY2(!tab->LogText().contains(QStringLiteral("Connection error (%1)").arg(ECONNREFUSED)),
             qPrintable(tab->LogText()));

    {
      TFtpTabPrompts::Error = [](QWidget*, const QString&) {};
      TCliFrameFTPS ftp(&FHost);
      ftp.InitQuick(0, "127.0.0.1", dead, "qvtest", "unused");
      QTRY_VERIFY2(ftp.LogText().contains("Connection failed: "), qPrintable(ftp.LogText()));
      QVERIFY2(ftp.LogText().contains(words), qPrintable(ftp.LogText()));
      TFtpTabPrompts::Reset();
    }

    qvpeers::SshdPeer peer;
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    if (!peer.passwordAvailable()) QSKIP(peer.passwordNote().c_str());
    RedirectWorkers(peer, dead);
    auto good = ProfileTab(peer);
    QVERIFY2(good->LogText().contains("Directory list acquired"), qPrintable(good->LogText()));
    WriteFile(Local("refused/a.bin"), "a");
    good->Upload(Quoted(Local("refused/a.bin")));
    QVERIFY(WaitTaskEnd(good.get(), 60000));
    QCOMPARE(good->MData->Count(), 1);
    QVERIFY(good->MData->ItemAt(0).State == TItemState::Failed);
    QVERIFY2(good->MData->ItemAt(0).LastError.Message.contains(words),
             qPrintable(good->MData->ItemAt(0).LastError.Message));
    QVERIFY2(!good->MData->ItemAt(0).LastError.Message.contains(QStringLiteral("error (%1)").arg(ECONNREFUSED)),
             qPrintable(good->MData->ItemAt(0).LastError.Message));
    QVERIFY2(good->LogText().section("Transfer connection failed: ", 1).section('\n', 0, 0).endsWith(words),
             qPrintable(good->LogText()));
  }
};

QTEST_MAIN(SftpOptionsPeerTest)
#include "sftp_options_peer_qtest.moc"
