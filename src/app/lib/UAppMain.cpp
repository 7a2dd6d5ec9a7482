#include "app/lib/UAppMain.h"

#include "app/lib/UAlertWin.h"
#include "app/lib/UBackstage.h"
#include "app/lib/UIPCServer.h"
#include "app/lib/UMain.h"
#include "common/UFuncs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QJsonObject>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// Saves the pictures of --screenshot one after another, then ends the program.
void ScheduleScreenshots(TMForm* form, const QString& dir) {
  QDir().mkpath(dir);
  auto save = [dir](QWidget* widget, const char* name) {
    const QString path = QDir(dir).filePath(QLatin1String(name));
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  };
  QObject::connect(form, &TMForm::StartUpDone, form, [form, save] {
    QTimer::singleShot(300, form, [form, save] {
      save(form, "main.png");
      form->StopSynchroBrowsing(QString());
      TAlertWindow* alert = form->AlertWin()->Show(
          QStringLiteral("Quillvane Transfer"), QStringLiteral("Task completed: 3 files have been transferred"));
      QTimer::singleShot(200, form, [form, save, alert] {
        save(alert, "alert.png");
        form->ShowBackstage();
        QTimer::singleShot(200, form, [form, save] {
          save(form, "backstage.png");
          form->BStage()->ShowPage(TBackstage::pgConfiguration);
          QTimer::singleShot(200, form, [form, save] {
            save(form, "configuration.png");
            form->BStageCloseUp();
            form->pcLocalNewTabCreate();
            QTimer::singleShot(200, form, [form, save] {
              save(form, "two-local-tabs.png");
              form->close();
            });
          });
        });
      });
    });
  });
}

}  // namespace

int RunQuillvane(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillvane Transfer"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillvane Transfer"));
  // The program's icon in its windows; the task bar finds it through the desktop file's name.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.quillvane.Transfer"));
  QApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral("io.quillvane.Transfer"),
      QIcon(MachineDataFolder() + QStringLiteral("/icons/hicolor/scalable/apps/io.quillvane.Transfer.svg"))));
  QApplication::setApplicationVersion(ProgramVersion());
  QApplication::setOrganizationName(QStringLiteral("quillvane"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Quillvane Transfer: FTP, FTPS and SFTP client"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption location(
      QStringLiteral("location"),
      QStringLiteral("Report a folder that dragged remote files were dropped into to the running "
                     "instance."),
      QStringLiteral("folder"));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save pictures of the window into <dir>, then quit."), QStringLiteral("dir"));
  parser.addOption(location);
  parser.addOption(screenshot);
  parser.process(app);

  const QString serverName = IPCServerName();
  if (parser.isSet(location)) {
    QJsonObject reply;
    const QJsonObject request{
        {QStringLiteral("Location"), QDir::cleanPath(QDir::current().absoluteFilePath(
                                         parser.value(location)))}};
    if (!IPCSendRequest(serverName, request, &reply)) {
      std::fprintf(stderr, "quillvane-transfer: no running instance to report the folder to\n");
      return 1;
    }
    std::printf("%s\n", qPrintable(reply.value(QStringLiteral("ID")).toString()));
    return 0;
  }

  // One instance per user: a second start brings the first window forward and ends.
  TInstanceLock instanceLock(serverName);
  if (!instanceLock.TryLock()) {
    // The first instance may still be starting its server: give it a few seconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (IPCSendRequest(serverName, {{QStringLiteral("Command"), QStringLiteral("Activate")}},
                         nullptr, 1000))
        return 0;
      QThread::msleep(250);
    }
    std::fprintf(stderr, "quillvane-transfer: another instance holds the lock but does not answer\n");
    return 0;
  }

  TMForm form;
  if (parser.isSet(screenshot)) ScheduleScreenshots(&form, parser.value(screenshot));
  form.show();
  return app.exec();
}
