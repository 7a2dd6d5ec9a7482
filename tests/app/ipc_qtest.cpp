// The per-user request server: replies, the "Location" hand-over to the download timer on the UI
// thread, refusal of malformed requests, one server per name, the instance lock, and the built
// program started twice (the second start brings the first window forward and exits 0).

#include "app/lib/UDialogs.h"
#include "app/lib/UIPCServer.h"
#include "app/lib/UMain.h"
#include "support/AppTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <future>

namespace {

const QRegularExpression kGuid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

// Sends from another thread, as the companion would: the UI thread stays free meanwhile.
QJsonObject SendFromThread(const QString& name, const QJsonObject& request, bool* ok) {
  QJsonObject reply;
  auto result = std::async(std::launch::async, [&] { return IPCSendRequest(name, request, &reply); });
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) QCoreApplication::processEvents();
  *ok = result.get();
  return reply;
}

}  // namespace

class IpcTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir FRoot;

private slots:
  void initTestCase() {
    QVERIFY(FRoot.isValid());
    UsePrivateFolders(FRoot);
    ClearSettings();
    CreateSettings()->setValue("MForm/pnlLoc.Width", 0);
  }

  void serverNameIsPerUser() {
    const QString name = IPCServerName();
    QCOMPARE(name, FRoot.filePath("runtime") + "/quillvane.transfer.named.pipe");
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(IPCServerName(), QStringLiteral("quillvane.transfer.named.pipe.%1").arg(::getuid()));
    qputenv("XDG_RUNTIME_DIR", FRoot.filePath("runtime").toLocal8Bit());
  }

  void repliesAndRefusals() {
    TIPCServer server;
    std::atomic<int> requests{0};
    std::atomic<bool> onServerThread{false};
    server.OnExecuteRequest = [&](const QJsonObject& request, QJsonObject& reply) {
      ++requests;
      onServerThread = QThread::currentThread() != qApp->thread();
      reply.insert("ID", "id-" + request.value("Location").toString());
    };
    const QString name = FRoot.filePath("runtime/test.pipe");
    QVERIFY(server.Start(name));
    // Only the owner may use the socket.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(server.FullServerName()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0077, 0u);

    bool ok = false;
    QJsonObject reply = SendFromThread(name, {{"Location", "/x"}}, &ok);
    QVERIFY(ok);
    QCOMPARE(reply.value("ID").toString(), QStringLiteral("id-/x"));
    QVERIFY(onServerThread);

    // Not JSON: the connection is dropped without a reply.
    QLocalSocket raw;
    raw.connectToServer(name);
    QVERIFY(raw.waitForConnected(5000));
    raw.write("not json\n");
    QTRY_COMPARE(raw.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(raw.bytesAvailable(), 0);
    // Longer than the limit without a line end: dropped as well.
    QLocalSocket flood;
    flood.connectToServer(name);
    QVERIFY(flood.waitForConnected(5000));
    flood.write(QByteArray(TIPCServer::kMaxRequestBytes + 10, 'a'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(requests.load(), 1);

    // A second server under the same live name is refused.
    TIPCServer second;
    QVERIFY(!second.Start(name));
    server.Stop();
    QVERIFY(!IPCSendRequest(name, {{"Location", "/x"}}, nullptr, 500));
    // After the first stops, the name is free again.
    QVERIFY(second.Start(name));
  }

  void staleSocketIsReplaced() {
    const QString name = FRoot.filePath("runtime/stale.pipe");
    {
      // A socket file nobody listens on, as a crash would leave it.
      QFile stale(name);
      QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    TIPCServer server;
    server.OnExecuteRequest = [](const QJsonObject&, QJsonObject& reply) { reply.insert("ID", "ok"); };
    QVERIFY(server.Start(name));
    bool ok = false;
    QCOMPARE(SendFromThread(name, {{"Command", "Activate"}}, &ok).value("ID").toString(), "ok");
    QVERIFY(ok);
  }

  void instanceLock() {
    const QString name = FRoot.filePath("runtime/lock.pipe");
    TInstanceLock first(name);
    QVERIFY(first.TryLock());
    TInstanceLock second(name);
    QVERIFY(!second.TryLock());
  }

  void locationReachesDownloadTimer_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<bool>("downloads");
    QTest::newRow("existing folder") << "folder" << true << true;
    QTest::newRow("no session tab") << "folder" << false << false;
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("a file") << "file" << true << false;
    QTest::newRow("missing") << "missing" << true << false;
  }

  void locationReachesDownloadTimer() {
    QFETCH(QString, location);
    QFETCH(bool, withSession);
    QFETCH(bool, downloads);
    QDir().mkpath(FRoot.filePath("folder"));
    QFile file(FRoot.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = location.isEmpty() ? QString() : FRoot.filePath(location);

    TMForm form;
    QVERIFY(form.IPCActive());
    TFakeSession* session = nullptr;
    if (withSession) {
      auto* sheet = new QWidget;
      session = new TFakeSession(sheet);
      form.AddSessionTab(session, sheet, "s");
    }
    auto* timer = form.findChild<QTimer*>("DownloadTimer");
    QSignalSpy fired(timer, &QTimer::timeout);
    bool ok = false;
    const QJsonObject reply = SendFromThread(IPCServerName(), {{"Location", path}}, &ok);
    QVERIFY(ok);
    QVERIFY2(kGuid.match(reply.value("ID").toString()).hasMatch(), qPrintable(reply.value("ID").toString()));
    QTRY_COMPARE(fired.size(), 1);
    if (session) {
      QCOMPARE(session->Calls, downloads ? QStringList{"Download:" + path} : QStringList{});
      if (downloads) QVERIFY(session->DownloadOnUiThread);
    }
    QVERIFY(!timer->isActive());
    // The folder is consumed once: the timer firing again downloads nothing more.
    if (session) {
      form.DownloadTimerTimer();
      QCOMPARE(session->Calls.size(), downloads ? 1 : 0);
    }
  }

  void activateRequestBringsWindowForward() {
    TMForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    bool ok = false;
    SendFromThread(IPCServerName(), {{"Command", "Activate"}}, &ok);
    QVERIFY(ok);
    QTRY_COMPARE(form.Activations(), 1);
    QTRY_VERIFY(form.isActiveWindow());
  }

  void programStartedTwice() {
    const QString program = qEnvironmentVariable("QV_BINARY_DIR") + "/src/app/quillvane-transfer";
    if (!QFileInfo(program).isExecutable()) QSKIP("the program is not built (ninja quillvane-transfer)");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    // The first instance answers once its window exists.
    QTRY_VERIFY_WITH_TIMEOUT(IPCSendRequest(IPCServerName(), {{"Location", ""}}, nullptr, 500), 60000);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // The companion switch reports a folder and prints the reply identifier.
    QProcess companion;
    companion.setProcessEnvironment(env);
    companion.start(program, {"--location", FRoot.path()});
    QVERIFY(companion.waitForFinished(60000));
    QCOMPARE(companion.exitCode(), 0);
    QVERIFY(kGuid.match(QString::fromLatin1(companion.readAllStandardOutput()).trimmed()).hasMatch());

    first.terminate();
    QVERIFY(first.waitForFinished(60000));
    // With no instance left, the companion reports failure.
    QProcess orphan;
    orphan.setProcessEnvironment(env);
    orphan.start(program, {"--location", FRoot.path()});
    QVERIFY(orphan.waitForFinished(60000));
    QCOMPARE(orphan.exitCode(), 1);
  }
};

QTEST_MAIN(IpcTest)
#include "ipc_qtest.moc"
