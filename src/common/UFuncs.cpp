#include "common/UFuncs.h"

#include "QvVersion.h"
#include "common/UDesktopEntry.h"
#include "common/UWaveSound.h"
#include "profiles/UProfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <bit>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Local time as yyyyMMddhhmmsszzz: 17 digits.
QString TimeStamp() { return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMddhhmmsszzz")); }

// Two bytes drawn from 0..254 (0xFF is never drawn), upper-case hex.
QString RandomTail() {
  QString tail;
  for (int i = 0; i < 2; ++i) {
    tail += QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(255), 2, 16, QLatin1Char('0'));
  }
  return tail.toUpper();
}

// Removes name inside the folder dirFd without following symbolic links: a link is unlinked, a
// folder is opened with O_NOFOLLOW (so a folder swapped for a link meanwhile is refused) and emptied.
bool RemoveEntryAt(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0;

  const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    close(fd);
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  // Names first: entries removed while reading a folder may or may not be listed again.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  bool ok = true;
  for (const std::string& child : names) ok = RemoveEntryAt(dirfd(dir), child.c_str()) && ok;
  closedir(dir);
  return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

// Opens a descriptor that becomes readable when process pid ends; -1 where unsupported.
int OpenPidFd(qint64 pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  Q_UNUSED(pid);
  errno = ENOSYS;
  return -1;
#endif
}

// Processes events until process pid ends or the application quits.
void WaitForProcess(qint64 pid) {
  if (!QCoreApplication::instance()) return;
  QEventLoop loop;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  const int pidFd = OpenPidFd(pid);
  if (pidFd >= 0) {
    QSocketNotifier notifier(pidFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    loop.exec();
    notifier.setEnabled(false);
    close(pidFd);
    return;
  }
  if (errno == ESRCH) return;  // already gone
  // No pidfd: look for the process now and then. The started program is not our child (it was
  // started detached so that it outlives us), so waitpid cannot be used.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, pid] {
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) loop.quit();
  });
  poll.start(250);
  loop.exec();
}

// The desktop's default program for the file's type, as a command; empty when none is usable.
QStringList AssociatedCommand(const QString& file) {
  const QString mimeType = QMimeDatabase().mimeTypeForFile(file).name();
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
  if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
    query.kill();
    query.waitForFinished(1000);
    return {};
  }
  // The answer may list several ids separated by ";"; the first is the default.
  const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed().section(u';', 0, 0);
  const QString entry = FindDesktopEntry(id);
  return entry.isEmpty() ? QStringList() : DesktopEntryCommand(entry, file);
}

}  // namespace

QString NewTabName() { return QStringLiteral("lb") + TimeStamp() + RandomTail(); }

QByteArray NewQueueId() { return (QStringLiteral("Q-") + TimeStamp() + RandomTail()).toLatin1(); }

QString DragMarkerPath() { return MachineDataFolder() + "/df.qvxfershi"; }

// Names tried after the time's own before a check-out gives up.
constexpr int kCheckoutNameAttempts = 1000;

QString NewCheckoutFolder() {
  try {
    // Qt gives an empty path when $TMPDIR names no folder; never fall back to the root.
    QString temp = QDir::tempPath();
    if (temp.isEmpty() || !QFileInfo(temp).isDir()) return {};
    if (!temp.endsWith(u'/')) temp += u'/';
    // The time as days since 30 December 1899 with the time of day as fraction, as raw bits.
    const QDateTime now = QDateTime::currentDateTime();
    const double days = double(QDate(1899, 12, 30).daysTo(now.date())) + now.time().msecsSinceStartOfDay() / 86400000.0;
    quint64 bits = std::bit_cast<quint64>(days);
    QDir dir;
    // The temporary folder is shared: a folder that already exists may belong to someone else
    // (or to a check-out of the same millisecond), so only a folder made here, for the owner only,
    // is used; a name taken already gives way to the next number.
    for (int attempt = 0; attempt < kCheckoutNameAttempts; ++attempt, ++bits) {
      const QString path = temp + QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0')).toUpper();
      if (dir.mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) return path;
      if (!QFileInfo::exists(path)) return {};  // not a name clash: the folder cannot be made
    }
    return {};
  } catch (...) {
    return {};
  }
}

bool DeletePathSilently(const QString& path) {
  try {
    if (path.isEmpty()) return false;
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (full == u"/") return false;
    const QFileInfo info(full);
    const int parentFd = open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return false;
    const bool ok = RemoveEntryAt(parentFd, QFile::encodeName(info.fileName()).constData());
    close(parentFd);
    return ok;
  } catch (...) {
    return false;
  }
}

QString IncludeTrailingSlash(const QString& path) { return path.endsWith(u'/') ? path : path + u'/'; }

QString RemoteToLocalPath(const QString& remoteDir, const QString& localBase, const QString& remoteBase) {
  // The tail comes from server listings: "." and ".." segments are dropped so that a hostile
  // folder name cannot lead outside localBase.
  QStringList segments = remoteDir.mid(remoteBase.size()).split(u'/');
  segments.removeIf([](const QString& s) { return s == u"." || s == u".."; });
  QString local = localBase + u'/' + segments.join(u'/');
  while (local.contains(QStringLiteral("//"))) local.replace(QStringLiteral("//"), QStringLiteral("/"));
  return local;
}

QString JoinLocalPath(const QString& base, const QString& relative) {
  QString full = base.endsWith(u'/') ? base : base + u'/';
  full += relative;
  if (QDir::isRelativePath(full)) full = QDir::currentPath() + u'/' + full;
  full = QDir::cleanPath(full);
  // cleanPath keeps ".." above the root; the root's parent is the root.
  while (full.startsWith(QStringLiteral("/..")) && (full.size() == 3 || full[3] == u'/')) {
    full.remove(0, 3);
  }
  if (full.isEmpty()) full = QStringLiteral("/");
  return full.endsWith(u'/') ? full : full + u'/';
}

QString DisplayFolderName(const QString& path) {
  if (path.isEmpty()) return path;
  const QFileInfo info(path);
  QString folder;
  if (info.isDir()) {
    folder = QDir::cleanPath(info.absoluteFilePath());
  } else if (info.exists()) {
    folder = QDir::cleanPath(info.absolutePath());
  } else {
    return path;
  }
  return folder == u"/" ? folder : folder.section(u'/', -1);
}

QString LocalStartFolder(const QString& folder) {
  static const QRegularExpression kDriveRoot(QStringLiteral("^[A-Za-z]:[\\\\/]?$"));
  return kDriveRoot.match(folder).hasMatch() ? QDir::homePath() : folder;
}

QString ProgramVersion() { return QStringLiteral(QV_VERSION_TEXT); }

void PlayEventSound(TAppSound sound) {
  static const char* const kFiles[] = {"openapp.wav", "opensite.wav", "closesite.wav", "error.wav", "ftfinish.wav"};
  if (sound < asOpenApp || sound > asTransferDone) return;
  const QString path = MachineDataFolder() + "/sounds/" + QLatin1String(kFiles[sound]);
  if (QFileInfo(path).isFile()) PlayWaveFile(path);
}

void ShellOpenAndWait(QWidget* owner, const QString& fileName, const QString& parameters) {
  Q_UNUSED(owner);
  try {
    // An absolute path cannot be taken for an option by the started program.
    const QString file = QFileInfo(fileName).absoluteFilePath();
    QStringList command = AssociatedCommand(file);
    if (!command.isEmpty()) {
      if (!parameters.isEmpty()) command += QProcess::splitCommand(parameters);
      // Started without a shell, so no file name can inject commands; detached, so that the
      // program lives on if we quit while it runs.
      qint64 pid = 0;
      const QString program = command.takeFirst();
      if (QProcess::startDetached(program, command, QString(), &pid)) {
        WaitForProcess(pid);
        return;
      }
    }
    // No program we could wait for: hand the file to the desktop and return at once.
    QProcess::startDetached(QStringLiteral("xdg-open"), {file});
  } catch (...) {
  }
}

bool BringWindowToFront(QWidget* window) {
  if (!window) return false;
  if (window->isMinimized()) window->showNormal();
  if (window->isActiveWindow()) return true;
  window->raise();
  window->activateWindow();
  // Activation is delivered as an event by the window system.
  QCoreApplication::processEvents();
  return window->isActiveWindow();
}
