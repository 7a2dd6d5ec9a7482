// The program started for real under Xvfb by scripts/screenshot.sh: it must come up, show its
// main window, an alert, both backstage pages, a second local tab and the window at its smallest
// size (with the backstage view, then with both panes empty), save each picture and end
// by itself. The pictures are checked for what a broken start would give: missing files, empty or
// one-colour images, two steps that show the same picture.

#include "common/support/Pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

namespace {

// Runs a picture program of the tests under xvfb-run with QV_SHOTS_DIR naming the pictures'
// folder and no leak report; "" when it ended normally with exit code 0, else what went wrong.
QString RunPictureProgram(const QString& program, const QString& pictures, QByteArray& output) {
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_odr_violation=0"));
  env.insert(QStringLiteral("QV_SHOTS_DIR"), pictures);
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QStringLiteral("xvfb-run"),
            {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"), program});
  if (!run.waitForStarted()) return QStringLiteral("xvfb-run did not start");
  if (!run.waitForFinished(180000)) return QStringLiteral("the picture program did not end");
  output = run.readAll();
  if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) return QString::fromLocal8Bit(output);
  return {};
}

}  // namespace

class TScreenshotTest : public QObject {
  Q_OBJECT

private slots:
  void programShowsEveryStepUnderXvfb() {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) QSKIP("xvfb-run is not installed");
    const QString source = qEnvironmentVariable("QV_SOURCE_DIR");
    const QString binary = qEnvironmentVariable("QV_BINARY_DIR");
    QVERIFY2(!source.isEmpty() && !binary.isEmpty(), "run through ctest");
    // The pictures stay in the build folder for a look afterwards.
    QDir out(binary + QStringLiteral("/screenshots"));
    QVERIFY(out.mkpath(QStringLiteral(".")));
    const QStringList names{QStringLiteral("main.png"),
                            QStringLiteral("alert.png"),
                            QStringLiteral("backstage.png"),
                            QStringLiteral("configuration.png"),
                            QStringLiteral("two-local-tabs.png"),
                            QStringLiteral("small.png"),
                            QStringLiteral("backstage-small.png"),
                            QStringLiteral("empty-panes-small.png")};
    // Only this run's pictures go beforehand: other tests save theirs into the same folder while
    // this one runs.
    for (const QString& old : names) out.remove(old);

    QProcess run;
    // A real X display this time, and no leak report from the libraries under the sanitizer.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_odr_violation=0"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {source + QStringLiteral("/scripts/screenshot.sh"), binary, out.path()});
    QVERIFY(run.waitForStarted());
    QVERIFY2(run.waitForFinished(180000), "the program did not end by itself");
    const QByteArray output = run.readAll();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());

    QHash<QString, QImage> images;
    for (const QString& name : names) {
      QImage image(out.filePath(name));
      QVERIFY2(!image.isNull(), qPrintable(name + QStringLiteral(" missing or unreadable\n") + output));
      QVERIFY2(DistinctColours(image) > 8, qPrintable(name + QStringLiteral(" is blank")));
      images.insert(name, image);
    }
    const QImage& main = images[QStringLiteral("main.png")];
    QVERIFY2(main.width() >= 640 && main.height() >= 400,
             qPrintable(QStringLiteral("main window %1x%2").arg(main.width()).arg(main.height())));
    // The small pictures show the window at its smallest size, which is still a usable one.
    const QImage& small = images[QStringLiteral("small.png")];
    QVERIFY2(small.width() <= main.width() && small.height() < main.height(),
             qPrintable(QStringLiteral("small window %1x%2").arg(small.width()).arg(small.height())));
    QVERIFY(small.width() >= 640 && small.height() >= 420);
    // The alert is a small popup, not the window.
    const QImage& alert = images[QStringLiteral("alert.png")];
    QVERIFY(alert.width() < main.width() && alert.height() < main.height());
    // Every step changed what the window shows.
    const QStringList windowSteps{QStringLiteral("main.png"),
                                  QStringLiteral("backstage.png"),
                                  QStringLiteral("configuration.png"),
                                  QStringLiteral("two-local-tabs.png"),
                                  QStringLiteral("small.png"),
                                  QStringLiteral("backstage-small.png"),
                                  QStringLiteral("empty-panes-small.png")};
    for (int i = 0; i < windowSteps.size(); ++i)
      for (int j = i + 1; j < windowSteps.size(); ++j)
        QVERIFY2(images[windowSteps[i]] != images[windowSteps[j]],
                 qPrintable(windowSteps[i] + QStringLiteral(" equals ") + windowSteps[j]));
  }

  // The session tab with a filled queue and a moving chart, and the trust and transfer dialogs,
  // drawn under Xvfb by the sessions' picture program into the same folder.
  void sessionTabAndDialogsUnderXvfb() {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) QSKIP("xvfb-run is not installed");
    const QString binary = qEnvironmentVariable("QV_BINARY_DIR");
    QVERIFY2(!binary.isEmpty(), "run through ctest");
    const QString program = binary + QStringLiteral("/tests/sessions_screens_qtest");
    if (!QFileInfo(program).isExecutable()) QSKIP("sessions_screens_qtest is not built");
    QDir out(binary + QStringLiteral("/screenshots"));
    QVERIFY(out.mkpath(QStringLiteral(".")));
    QByteArray output;
    const QString problem = RunPictureProgram(program, out.path(), output);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The picture program checks sizes and blank or equal pictures; here only that they exist.
    for (const char* name : {"session-tab-queue.png", "session-tab-log.png", "key-dialog.png", "key-dialog-changed.png",
                             "cert-dialog.png", "transfer-options.png", "file-mask.png", "wait.png"}) {
      const QImage image(out.filePath(QLatin1String(name)));
      QVERIFY2(!image.isNull(), qPrintable(QLatin1String(name) + QStringLiteral(" missing\n") + output));
      QVERIFY2(DistinctColours(image) > 8, name);
    }
  }

  // A connected FTPS tab (explicit TLS, PROT P) with its listing and log, drawn under Xvfb by
  // the FTP tab's picture program into the same folder.
  void ftpsTabUnderXvfb() {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) QSKIP("xvfb-run is not installed");
    const QString binary = qEnvironmentVariable("QV_BINARY_DIR");
    QVERIFY2(!binary.isEmpty(), "run through ctest");
    const QString program = binary + QStringLiteral("/tests/sessions_ftps_tab_screens_peer_qtest");
    if (!QFileInfo(program).isExecutable()) QSKIP("sessions_ftps_tab_screens_peer_qtest is not built");
    QDir out(binary + QStringLiteral("/screenshots"));
    QVERIFY(out.mkpath(QStringLiteral(".")));
    out.remove(QStringLiteral("ftps-tab-connected.png"));
    QByteArray output;
    const QString problem = RunPictureProgram(program, out.path(), output);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (output.contains("SKIP")) QSKIP("no FTP server for the picture");
    const QImage image(out.filePath(QStringLiteral("ftps-tab-connected.png")));
    QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("ftps-tab-connected.png missing\n") + output));
    QVERIFY(DistinctColours(image) > 8);
  }
};

QTEST_GUILESS_MAIN(TScreenshotTest)
#include "screenshot_qtest.moc"
