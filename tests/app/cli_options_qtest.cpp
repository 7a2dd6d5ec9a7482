// The program's command line as a user meets it, run as a real process: --help and --version
// answer without any display, the test-only option stays out of the help, a mistake is reported
// instead of starting the window, and a termination signal ends a running program like a close
// (settings written, exit code 0).

#include "app/lib/UIPCServer.h"
#include "common/UFuncs.h"
#include "support/AppTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The defaults of -1 and CrashExit describe a run that never started or did not end within the
// wait, so such a run fails the status and exit-code comparisons.
struct TRun {
  int ExitCode = -1;
  QProcess::ExitStatus Status = QProcess::CrashExit;
  QString Out;
  QString Err;
};

// The path comes from QV_BINARY_DIR. If that variable is unset, the path starts at "/src" and the
// executable check in initTestCase fails with this path.
QString Program() { return qEnvironmentVariable("QV_BINARY_DIR") + QStringLiteral("/src/app/quillvane-transfer"); }

// Without any window system: no X display, no Wayland, no offscreen platform chosen for it.
QProcessEnvironment NoDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
  // Leak detection is off so that a sanitizer build's leak report at exit cannot change the exit
  // code being checked.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_odr_violation=0"));
  return env;
}

TRun RunProgram(const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(NoDisplay());
  process.start(Program(), arguments);
  TRun run;
  // Each run may take up to 60 s; on a timeout or a failed start, the defaults are returned with
  // empty output.
  if (!process.waitForStarted() || !process.waitForFinished(60000)) return run;
  run.ExitCode = process.exitCode();
  run.Status = process.exitStatus();
  // Both streams are read only after the process has finished, so the whole text is there.
  run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.Err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

}  // namespace

class CliOptionsTest : public QObject {
  Q_OBJECT

private:
  // The temporary root lives as long as the test object, so the private folders stay in place for
  // every case.
  QTemporaryDir FRoot;

private slots:
  void initTestCase() {
    QVERIFY2(QFileInfo(Program()).isExecutable(), qPrintable("not built: " + Program()));
    QVERIFY(FRoot.isValid());
    UsePrivateFolders(FRoot);
  }

  void helpWithoutDisplay_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("long") << "--help";
    QTest::newRow("short") << "-h";
  }
  void helpWithoutDisplay() {
    QFETCH(QString, option);
    const TRun run = RunProgram({option});
    QCOMPARE(run.Status, QProcess::NormalExit);
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
    QVERIFY2(run.Out.contains("--location <folder>"), qPrintable(run.Out));
    QVERIFY(run.Out.contains("--version"));
    QVERIFY(run.Out.contains("FTP, FTPS and SFTP client"));
    // The picture-taking option is for the screenshot test only.
    QVERIFY2(!run.Out.contains("screenshot"), qPrintable(run.Out));
    // The absence of a platform-plugin message shows that the help was printed without trying to
    // open a window system.
    QVERIFY2(!run.Err.contains("platform plugin"), qPrintable(run.Err));
  }

  void versionWithoutDisplay() {
    const TRun run = RunProgram({"--version"});
    QCOMPARE(run.Status, QProcess::NormalExit);
    QCOMPARE(run.ExitCode, 0);
    QVERIFY2(run.Out.contains(ProgramVersion()), qPrintable(run.Out));
    QVERIFY(run.Out.contains("Quillvane Transfer"));
  }

  void mistakesAreReportedWithoutStarting_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("missing value") << QStringList{"--location"} << "location";
    QTest::newRow("stray argument") << QStringList{"stray"} << "stray";
  }
  void mistakesAreReportedWithoutStarting() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    const TRun run = RunProgram(arguments);
    QCOMPARE(run.Status, QProcess::NormalExit);
    // A mistake ends with exit code 1, unlike the 0 of --help and --version, and the message names
    // the offending argument.
    QCOMPARE(run.ExitCode, 1);
    QVERIFY2(run.Err.contains(named), qPrintable(run.Err));
    QVERIFY2(!run.Err.contains("platform plugin"), qPrintable(run.Err));
  }

  void terminationSignalEndsLikeAClose() {
    // The settings are cleared first, so a stored MForm/Width can only come from this run's exit.
    auto settings = CreateSettingsForTest();
    settings->clear();
    settings->sync();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the main window start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_odr_violation=0"));
    process.setProcessEnvironment(env);
    // The child's output goes straight to the test's console, so no pipe fills up during the long
    // wait.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(Program(), {});
    QVERIFY(process.waitForStarted());
    // Up once its request server answers.
    bool up = false;
    // The loop makes at most 240 tries, each a 500 ms request plus a 250 ms pause, which gives the
    // program about three minutes to come up.
    for (int i = 0; i < 240 && !up; ++i) {
      up = IPCSendRequest(IPCServerName(), {{QStringLiteral("Command"), QStringLiteral("Ping")}}, nullptr, 500);
      if (!up) QTest::qWait(250);
    }
    QVERIFY2(up, "the program did not come up");
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY2(process.waitForFinished(60000), "no end after SIGTERM");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // sync also reloads the file that the other process wrote, before the check.
    settings->sync();
    QVERIFY2(settings->contains(QStringLiteral("MForm/Width")), "settings were not saved");
    QVERIFY(settings->value(QStringLiteral("MForm/Width")).toInt() > 0);
  }

private:
  // The check reads the program's own stored settings only if this organization and application
  // name match the ones the program uses.
  static std::unique_ptr<QSettings> CreateSettingsForTest() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quillvane"),
                                       QStringLiteral("Transfer"));
  }
};

// GUI-less main: the test process needs only QCoreApplication, because every window belongs to the
// child process.
QTEST_GUILESS_MAIN(CliOptionsTest)
#include "cli_options_qtest.moc"
