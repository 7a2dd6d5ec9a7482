// A server profile as the program's tabs and workers take it, against real servers on loopback
// (pyftpdlib for FTP, OpenSSH's sshd for SFTP): the profile's integers are bounded once, in 64
// bits (a speed limit of 4194305 KiB/s is not 1 KiB/s after a 32-bit product, a keep-alive or
// buffer of INT_MAX is the largest the program uses, a profile file without a buffer size keeps
// the client's own packet size), the tab still connects and its workers move files both ways byte
// for byte; and what the profile says reaches the workers' connections: their client gets the
// same limits, and with passive mode off their data connections are active on the wire.

#include "WorkerTestSupport.h"

#include "Peers.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "profiles/UProfiles.h"
#include "remote/RemoteSettings.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UValidateKey.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "workers/URegisterWorkers.h"
#include "workers/UWorkerBase.h"
#include "workers/UWrkFTPS.h"
#include "workers/UWrkSFTP.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

using namespace qvtest;

namespace {

QString Quoted(const QString& path) { return "\"" + QString(path).replace("\"", "\"\"") + "\""; }

// Accepts every server key dialog without saving, as a user trusting the key for this tab only.
class TKeyAccepter {
public:
  TKeyAccepter() {
    QObject::connect(&FTimer, &QTimer::timeout, [] {
      if (auto* dlg = qobject_cast<TKeyDlg*>(QApplication::activeModalWidget())) {
        dlg->cbSave->setChecked(false);
        dlg->btnAccept->click();
      }
    });
    FTimer.start(20);
  }

private:
  QTimer FTimer;
};

// What a connection made from the profile must be given.
struct TExpected {
  std::int32_t InLimit;      // bytes per second
  std::int32_t OutLimit;     // bytes per second
  std::int32_t KeepAliveMs;  // FTP NOOP interval or SFTP keep-alive period
  std::int32_t Buffer;       // FTP transfer buffer or SFTP largest SSH packet
};

}  // namespace

class ProfileSettingsPeerTest : public QObject {
  Q_OBJECT

  QTemporaryDir FTmp;
  TTestHost FHost;
  int FFiles = 0;

  QString Local(const QString& rel) const { return FTmp.filePath(rel); }

  // The profile as the main window opens one: written to its file and read back. The attributes
  // named in absent are left out of the file, so they read as absent values.
  TServerProfile SavedProfile(TServerProfile p, const QStringList& absent) {
    const QString file = Local(QStringLiteral("profile%1.qtprof").arg(++FFiles));
    p.SaveToFile(file);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    for (const QString& name : absent) text.remove(QRegularExpression(QStringLiteral(" %1=\"[^\"]*\"").arg(name)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(text.toUtf8());
    f.close();
    TServerProfile loaded;
    loaded.LoadFromFile(file);
    return loaded;
  }

  static bool WaitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  // Up through the tab's workers into the tab's folder, then the listed row down again; both
  // copies equal the original.
  void RoundTrip(TCliFrame& tab, const QString& served, const QString& name) {
    const QByteArray data = Pattern(300000, FFiles);
    const QString src = Local(QStringLiteral("src%1/").arg(FFiles)) + name;
    WriteFile(src, data);
    tab.feaOp = ftmOverwrite;
    tab.dontAsk = true;
    FHost.Alerts.clear();
    tab.Upload(Quoted(src));
    QVERIFY2(WaitTaskEnd(&tab, 120000), qPrintable(tab.LogText()));
    QCOMPARE(TreeOf(served).value(name), data);
    QCOMPARE(FHost.Alerts, QStringList{QStringLiteral("Task completed: 1 file has been transferred")});
    QVERIFY(WaitFor([&] { return !tab.lbFiles->findItems(name, Qt::MatchExactly).isEmpty(); }, 30000));
    tab.lbFiles->clearSelection();
    tab.lbFiles->findItems(name, Qt::MatchExactly).first()->setSelected(true);
    const QString dl = Local(QStringLiteral("dl%1").arg(FFiles));
    tab.Download(dl);
    QVERIFY2(WaitTaskEnd(&tab, 120000), qPrintable(tab.LogText()));
    // (The download's own alert may fall inside the alerts' coalescing window: not looked at.)
    QCOMPARE(TreeOf(dl).value(name), data);
    QVERIFY2(!tab.LogText().contains(QStringLiteral("failed")), qPrintable(tab.LogText()));
  }

  // The profile's integers: huge ones, or none at all for the buffer size.
  static void Rows() {
    QTest::addColumn<qint32>("speed");
    QTest::addColumn<qint32>("keepAlive");
    QTest::addColumn<qint32>("bufSize");
    QTest::addColumn<bool>("noBufSize");
    QTest::addColumn<int>("inLimit");
    QTest::addColumn<int>("keepAliveMs");
    QTest::addColumn<int>("buffer");  // 0: the client's own
    // 4194305 KiB/s times 1024 is 1 KiB/s in 32 bits; bounded, it is no practical limit.
    QTest::newRow("huge values") << qint32(4194305) << qint32(INT_MAX) << qint32(INT_MAX) << false << INT_MAX
                                 << int(qvremote::kMaxKeepAliveSeconds * 1000) << int(qvremote::kMaxBufferBytes);
    QTest::newRow("largest values") << qint32(INT_MAX) << qint32(3600) << qint32(1024) << false << INT_MAX << 3600000
                                    << 1048576;
    QTest::newRow("no buffer size in the file") << qint32(0) << qint32(60) << qint32(0) << true << 0 << 60000 << 0;
  }

private slots:
  void initTestCase() {
    QVERIFY(FTmp.isValid());
    RegisterTransferWorkers();
  }

  void cleanup() { QVERIFY(TWorkerBase::WaitAllIdle(30000)); }

  void ftpTabAndWorkersTakeBoundedValues_data() { Rows(); }
  void ftpTabAndWorkersTakeBoundedValues() {
    QFETCH(qint32, speed);
    QFETCH(qint32, keepAlive);
    QFETCH(qint32, bufSize);
    QFETCH(bool, noBufSize);
    QFETCH(int, inLimit);
    QFETCH(int, keepAliveMs);
    QFETCH(int, buffer);
    qvpeers::PyftpdPeer peer;
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());

    TServerProfile p;
    p.SetName(QStringLiteral("bounded"));
    p.SetProtocol(0);
    p.SetServerAddr(QStringLiteral("127.0.0.1"));
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.WritePassword(QString::fromStdString(peer.password()));
    p.SetRoot(QStringLiteral("/"));
    p.SetPassiveMode(true);
    p.SetThreads(1);
    p.SetDLSpeedLimit(speed);
    p.SetULSpeedLimit(speed);
    p.SetKeepAlive(keepAlive);
    p.SetBufSize(bufSize);
    const TServerProfile saved = SavedProfile(p, noBufSize ? QStringList{QStringLiteral("BufSize")} : QStringList{});
    if (noBufSize) QCOMPARE(saved.BufSize(), qint32(INT_MIN));

    TCliFrameFTPS tab(&FHost);
    tab.InitByProfile(saved);
    QVERIFY2(WaitFor([&] { return tab.IsConnected() && tab.FCurDir == "/"; }, 30000), qPrintable(tab.LogText()));
    // The transfer buffer the tab's client is made with before a profile says otherwise.
    const int ownBuffer = 262144;
    const TExpected want{inLimit, inLimit, keepAliveMs, buffer ? buffer : ownBuffer};

    // The tab's own connection, and the client a worker of this tab is made with.
    TCvCertificateStorage cs, cliCs;
    TCvSimpleFTPSClient worker;
    CopyFtpWorkerSettings(FtpTabSource(tab), worker, cs, cliCs);
    for (const TCvSimpleFTPSClient* c : std::initializer_list<const TCvSimpleFTPSClient*>{&tab.Cli(), &worker}) {
      QCOMPARE(c->IncomingSpeedLimit(), want.InLimit);
      QCOMPARE(c->OutgoingSpeedLimit(), want.OutLimit);
      QCOMPARE(c->TransferKeepAliveInterval, want.KeepAliveMs);
      QCOMPARE(c->FTPBufferSize(), want.Buffer);
    }

    RoundTrip(tab, QString::fromStdString(peer.rootDir()), QStringLiteral("bounded.bin"));
  }

  void sftpTabAndWorkersTakeBoundedValues_data() { Rows(); }
  void sftpTabAndWorkersTakeBoundedValues() {
    QFETCH(qint32, speed);
    QFETCH(qint32, keepAlive);
    QFETCH(qint32, bufSize);
    QFETCH(bool, noBufSize);
    QFETCH(int, inLimit);
    QFETCH(int, keepAliveMs);
    QFETCH(int, buffer);
    qvpeers::SshdPeer peer;
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    if (!peer.passwordAvailable()) QSKIP(peer.passwordNote().c_str());
    const QString root = QString::fromStdString(peer.rootDir());
    QDir().mkpath(root + "/bounded");
    HandToServer(root);

    TServerProfile p;
    p.SetName(QStringLiteral("bounded"));
    p.SetProtocol(3);
    p.SetServerAddr(QString::fromStdString(peer.host()));
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.WritePassword(QString::fromStdString(peer.password()));
    p.SetRoot(QFileInfo(root).canonicalFilePath() + "/bounded");
    p.SetThreads(1);
    p.SetDLSpeedLimit(speed);
    p.SetULSpeedLimit(speed);
    p.SetKeepAlive(keepAlive);
    p.SetBufSize(bufSize);
    const TServerProfile saved = SavedProfile(p, noBufSize ? QStringList{QStringLiteral("BufSize")} : QStringList{});
    if (noBufSize) QCOMPARE(saved.BufSize(), qint32(INT_MIN));

    TCliFrameSFTP tab(&FHost);
    tab.KeysFolder = Local(QStringLiteral("keys%1").arg(++FFiles));
    QDir().mkpath(tab.KeysFolder);
    {
      TKeyAccepter accepter;
      tab.InitByProfile(saved);
    }
    QVERIFY2(tab.Cli().Active(), qPrintable(tab.LogText()));
    // The packet size the tab's client is made with before a profile says otherwise.
    const int ownPacket = 262144;
    const TExpected want{inLimit, inLimit, keepAliveMs, buffer ? buffer : ownPacket};

    TCvSSHMemoryKeyStorage tks;
    qvremote::TRemoteSettings workerSettings;
    TCvSimpleSFTPClient worker;
    CopySftpWorkerSettings(SftpTabSource(tab), &FHost, worker, tks, workerSettings);
    for (const TCvSimpleSFTPClient* c : std::initializer_list<const TCvSimpleSFTPClient*>{&tab.Cli(), &worker}) {
      QCOMPARE(c->IncomingSpeedLimit, want.InLimit);
      QCOMPARE(c->OutgoingSpeedLimit, want.OutLimit);
      QCOMPARE(c->KeepAlivePeriod(), std::int64_t(want.KeepAliveMs));
      QCOMPARE(c->MaxSSHPacketSize, want.Buffer);
    }

    RoundTrip(tab, root + "/bounded", QStringLiteral("bounded.bin"));
  }

  // Passive mode off in the profile: the workers' data connections are active (PORT or EPRT on
  // the wire, never PASV or EPSV); on, passive.
  void passiveModeReachesTheWorkers_data() {
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive off") << false;
    QTest::newRow("passive on") << true;
  }
  void passiveModeReachesTheWorkers() {
    QFETCH(bool, passive);
    qvpeers::PyftpdOptions o;
    o.verbose = true;
    qvpeers::PyftpdPeer peer(o);
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());

    TServerProfile p;
    p.SetName(QStringLiteral("mode"));
    p.SetProtocol(0);
    p.SetServerAddr(QStringLiteral("127.0.0.1"));
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.WritePassword(QString::fromStdString(peer.password()));
    p.SetRoot(QStringLiteral("/"));
    p.SetPassiveMode(passive);
    p.SetThreads(1);
    TCliFrameFTPS tab(&FHost);
    tab.InitByProfile(SavedProfile(p, {}));
    QVERIFY2(WaitFor([&] { return tab.IsConnected() && tab.FCurDir == "/"; }, 30000), qPrintable(tab.LogText()));
    TCvCertificateStorage cs, cliCs;
    TCvSimpleFTPSClient worker;
    CopyFtpWorkerSettings(FtpTabSource(tab), worker, cs, cliCs);
    QCOMPARE(worker.PassiveMode, passive);

    RoundTrip(tab, QString::fromStdString(peer.rootDir()), QStringLiteral("mode.bin"));
    // The server's own account of the commands it was sent, the workers' STOR and RETR among them.
    QString log;
    const bool logged = WaitFor(
        [&] {
          log = QString::fromStdString(qvpeers::ReadTextFile(peer.logPath()));
          return log.contains(QStringLiteral("<- STOR ")) && log.contains(QStringLiteral("<- RETR "));
        },
        10000);
    QVERIFY2(logged, qPrintable(log));
    const bool active = log.contains(QRegularExpression(QStringLiteral("<- (PORT|EPRT) ")));
    const bool pasv = log.contains(QRegularExpression(QStringLiteral("<- (PASV|EPSV)\\b")));
    QVERIFY2(active == !passive, qPrintable(log));
    QVERIFY2(pasv == passive, qPrintable(log));
  }
};

QTEST_MAIN(ProfileSettingsPeerTest)
#include "profile_settings_peer_qtest.moc"
