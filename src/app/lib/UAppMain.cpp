#include "app/lib/UAppMain.h"

#include "app/lib/UAlertWin.h"
#include "app/lib/UBackstage.h"
#include "app/lib/UIPCServer.h"
#include "app/lib/UMain.h"
#include "common/UFuncs.h"
#include "profiles/UProfileGallery.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QJsonObject>
#include <QLineEdit>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Saves the pictures of --screenshot one after another, then ends the program: the window at
// its opening size with the first local tab, an alert, both backstage pages (the profile editor
// showing a profile), two local tabs, then the same at the smallest window size and with both
// panes empty.
void ScheduleScreenshots(TMForm* form, const QString& dir) {
  QDir().mkpath(dir);
  auto save = [dir](QWidget* widget, const char* name) {
    const QString path = QDir(dir).filePath(QLatin1String(name));
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  };
  struct TStep {
    std::function<QWidget*()> Prepare;  // changes what is shown, returns what to picture
    const char* Name;
  };
  auto steps = std::make_shared<std::vector<TStep>>(std::vector<TStep>{
      {[form] { return form; }, "main.png"},
      {[form]() -> QWidget* {
         form->StopSynchroBrowsing(QString());
         return form->AlertWin()->Show(QStringLiteral("Quillvane Transfer"),
                                       QStringLiteral("Task completed: 3 files have been transferred"));
       },
       "alert.png"},
      {[form]() -> QWidget* {
         form->ShowBackstage();
         TProfileGallery* gallery = form->ProfileGallery();
         gallery->lbCreateNewClick();
         if (auto* name = gallery->findChild<QLineEdit*>(QStringLiteral("edProfName")))
           name->setText(QStringLiteral("Office server"));
         if (auto* user = gallery->findChild<QLineEdit*>(QStringLiteral("edUser")))
           user->setText(QStringLiteral("alice"));
         return form;
       },
       "backstage.png"},
      {[form]() -> QWidget* {
         form->BStage()->ShowPage(TBackstage::pgConfiguration);
         return form;
       },
       "configuration.png"},
      {[form]() -> QWidget* {
         form->BStageCloseUp();
         form->pcLocalNewTabCreate();
         return form;
       },
       "two-local-tabs.png"},
      {[form]() -> QWidget* {
         form->resize(form->minimumSize());
         return form;
       },
       "small.png"},
      {[form]() -> QWidget* {
         form->ShowBackstage();
         form->BStage()->ShowPage(TBackstage::pgProfiles);
         return form;
       },
       "backstage-small.png"},
      {[form]() -> QWidget* {
         form->BStageCloseUp();
         while (form->pcLocal()->count() > 0) form->CloseLocalTab(0);
         return form;
       },
       "empty-panes-small.png"},
  });
  // The chain holds itself only weakly; the connection below keeps it for the window's life.
  auto next = std::make_shared<std::function<void(size_t)>>();
  std::weak_ptr<std::function<void(size_t)>> chain = next;
  *next = [form, save, steps, chain](size_t index) {
    if (index == steps->size()) {
      form->close();
      return;
    }
    QWidget* shown = (*steps)[index].Prepare();
    QTimer::singleShot(300, form, [save, steps, chain, index, shown] {
      save(shown, (*steps)[index].Name);
      if (auto step = chain.lock()) (*step)(index + 1);
    });
  };
  QObject::connect(form, &TMForm::StartUpDone, form, [next] { (*next)(0); });
}

// A termination signal (SIGTERM, SIGINT, SIGHUP) ends the program the way closing its window
// does: the handler only writes a byte into a pipe; the UI thread reads it, saves the pending
// profile edits and leaves the message loop, after which the window saves its settings.
class TTerminationWatch {
public:
  explicit TTerminationWatch(std::function<void()> onSignal) : FOnSignal(std::move(onSignal)) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return;
    fcntl(gSignalFds[1], F_SETFL, fcntl(gSignalFds[1], F_GETFL) | O_NONBLOCK);
    FNotifier = std::make_unique<QSocketNotifier>(gSignalFds[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
      char byte = 0;
      if (read(gSignalFds[0], &byte, 1) != 1) return;
      FNotifier->setEnabled(false);
      if (FOnSignal) FOnSignal();
    });
    struct sigaction action {};
    action.sa_handler = [](int) {
      const int saved = errno;
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = write(gSignalFds[1], &byte, 1);
      errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  }
  ~TTerminationWatch() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    FNotifier.reset();
    for (int& fd : gSignalFds)
      if (fd >= 0) {
        close(fd);
        fd = -1;
      }
  }

private:
  static inline int gSignalFds[2] = {-1, -1};  // [0] read by the UI thread, [1] written by the handler
  std::function<void()> FOnSignal;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

// Whether every name is an option that QGuiApplication or QApplication takes for itself.
bool OnlyQtOptions(const QStringList& names) {
  static const QStringList kQtOptions{QStringLiteral("platform"),
                                      QStringLiteral("platformpluginpath"),
                                      QStringLiteral("platformtheme"),
                                      QStringLiteral("plugin"),
                                      QStringLiteral("qwindowgeometry"),
                                      QStringLiteral("geometry"),
                                      QStringLiteral("qwindowtitle"),
                                      QStringLiteral("title"),
                                      QStringLiteral("qwindowicon"),
                                      QStringLiteral("icon"),
                                      QStringLiteral("reverse"),
                                      QStringLiteral("session"),
                                      QStringLiteral("display"),
                                      QStringLiteral("style"),
                                      QStringLiteral("stylesheet"),
                                      QStringLiteral("widgetcount"),
                                      QStringLiteral("name"),
                                      QStringLiteral("dialogs"),
                                      QStringLiteral("nograb"),
                                      QStringLiteral("dograb"),
                                      QStringLiteral("visual"),
                                      QStringLiteral("qmljsdebugger")};
  if (names.isEmpty()) return false;
  for (const QString& name : names)
    if (!kQtOptions.contains(name)) return false;
  return true;
}

void SetApplicationNames() {
  QCoreApplication::setApplicationName(QStringLiteral("Quillvane Transfer"));
  QCoreApplication::setApplicationVersion(ProgramVersion());
  QCoreApplication::setOrganizationName(QStringLiteral("quillvane"));
}

}  // namespace

int RunQuillvane(int argc, char** argv) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Quillvane Transfer: FTP, FTPS and SFTP client"));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption location(
      QStringLiteral("location"),
      QStringLiteral("Report a folder that dragged remote files were dropped into to the running "
                     "instance."),
      QStringLiteral("folder"));
  QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                QStringLiteral("Save pictures of the window into <dir>, then quit."),
                                QStringLiteral("dir"));
  // For the screenshot test only, not for users.
  screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(location);
  parser.addOption(screenshot);

  // Help, version and mistakes on the command line are answered before any window system is
  // needed, so they also work without a display.
  // Qt's own options (-platform, -style, ...) are taken off by QApplication; anything else that
  // is unknown is a mistake.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  const bool parsed = parser.parse(arguments);
  const bool early =
      parsed ? parser.isSet(help) || parser.isSet(version) || arguments.contains(QStringLiteral("--help-all"))
             : !OnlyQtOptions(parser.unknownOptionNames());
  if (parsed && !early && !parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "quillvane-transfer: unexpected argument '%s' (see --help)\n",
                 qPrintable(parser.positionalArguments().first()));
    return 1;
  }
  if (early) {
    QCoreApplication core(argc, argv);
    SetApplicationNames();
    parser.process(core);  // prints the answer or the mistake and ends the program
    return 0;
  }

  QApplication app(argc, argv);
  SetApplicationNames();
  QApplication::setApplicationDisplayName(QStringLiteral("Quillvane Transfer"));
  // The program's icon in its windows; the task bar finds it through the desktop file's name.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.quillvane.Transfer"));
  QApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral("io.quillvane.Transfer"),
      QIcon(MachineDataFolder() + QStringLiteral("/icons/hicolor/scalable/apps/io.quillvane.Transfer.svg"))));
  parser.process(app);
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "quillvane-transfer: unexpected argument '%s' (see --help)\n",
                 qPrintable(parser.positionalArguments().first()));
    return 1;
  }

  const QString serverName = IPCServerName();
  if (parser.isSet(location)) {
    QJsonObject reply;
    const QJsonObject request{
        {QStringLiteral("Location"), QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(location)))}};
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
      if (IPCSendRequest(serverName, {{QStringLiteral("Command"), QStringLiteral("Activate")}}, nullptr, 1000))
        return 0;
      QThread::msleep(250);
    }
    std::fprintf(stderr, "quillvane-transfer: another instance holds the lock but does not answer\n");
    return 0;
  }

  TMForm form;
  TTerminationWatch termination([&form] {
    form.SavePendingProfileEdits();
    QCoreApplication::quit();
  });
  if (parser.isSet(screenshot)) ScheduleScreenshots(&form, parser.value(screenshot));
  form.show();
  return app.exec();
}
