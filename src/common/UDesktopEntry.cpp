/*
 * Turns a desktop entry into a command line for opening one file. FindDesktopEntry locates the
 * entry file for an id in the XDG data folders. DesktopEntryCommand reads the main group's Exec,
 * TryExec and Terminal keys. ExpandDesktopExec unescapes, splits and fills in the Exec value. An
 * empty list from any step means no usable command.
 */
#include "common/UDesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The string escapes every value of a desktop entry may use.
QString UnescapeValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar next = value[i + 1];
      if (next == u's') {
        out += u' ';
        ++i;
        continue;
      }
      if (next == u'n') {
        out += u'\n';
        ++i;
        continue;
      }
      if (next == u't') {
        out += u'\t';
        ++i;
        continue;
      }
      if (next == u'r') {
        out += u'\r';
        ++i;
        continue;
      }
      if (next == u'\\') {
        out += u'\\';
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

// Splits an Exec value into arguments by the entry format's quoting rules: blanks separate,
// double quotes group, and inside quotes a backslash escapes '"', '`', '$' and '\'.
bool SplitExec(const QString& exec, QStringList& args) {
  QString current;
  // started marks an argument in progress, so a quoted "" still gives one empty argument while
  // runs of blanks give none; an unclosed quote makes the whole value unusable.
  bool started = false;
  bool quoted = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar ch = exec[i];
    if (quoted) {
      // Inside quotes a backslash before any other character is kept as it is.
      if (ch == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
        current += exec[++i];
      } else if (ch == u'"') {
        quoted = false;
      } else {
        current += ch;
      }
    } else if (ch == u' ' || ch == u'\t') {
      if (started) args << current;
      current.clear();
      started = false;
    } else if (ch == u'"') {
      quoted = true;
      started = true;
    } else {
      current += ch;
      started = true;
    }
  }
  if (quoted) return false;
  if (started) args << current;
  return true;
}

bool IsFileCode(QChar code) { return code == u'f' || code == u'F' || code == u'u' || code == u'U'; }

// The user's folder comes first, so its entries win. An unset or relative XDG_DATA_HOME falls back
// to ~/.local/share, an unset XDG_DATA_DIRS to /usr/local/share and /usr/share, and relative
// entries are dropped.
QStringList DataDirs() {
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty() || QDir::isRelativePath(home)) home = QDir::homePath() + "/.local/share";
  QStringList dirs{home};
  QString system = qEnvironmentVariable("XDG_DATA_DIRS");
  if (system.isEmpty()) system = QStringLiteral("/usr/local/share/:/usr/share/");
  for (const QString& dir : system.split(u':', Qt::SkipEmptyParts)) {
    if (!QDir::isRelativePath(dir)) dirs << dir;
  }
  return dirs;
}

}  // namespace

QStringList ExpandDesktopExec(const QString& exec, const QString& file) {
  QStringList tokens;
  // Escapes are removed before splitting, so the quoting rules apply to the unescaped text.
  if (!SplitExec(UnescapeValue(exec), tokens)) return {};
  // The program itself must be named; a field code there would run the file.
  if (tokens.isEmpty() || tokens.first().startsWith(u'%')) return {};
  QStringList args;
  bool fileUsed = false;
  for (const QString& token : tokens) {
    // A field code standing alone is one argument or none at all.
    if (token.size() == 2 && token[0] == u'%' && token[1] != u'%') {
      if (IsFileCode(token[1]) && !fileUsed) {
        args << file;
        fileUsed = true;
      }
      continue;
    }
    QString arg;
    // Inside a longer token, "%%" gives "%", only the first file code in the command gives the
    // file, and other codes or a final lone "%" are dropped: "--file=%f" becomes "--file="
    // followed by the path.
    for (qsizetype i = 0; i < token.size(); ++i) {
      if (token[i] != u'%') {
        arg += token[i];
      } else if (i + 1 < token.size()) {
        const QChar code = token[++i];
        if (code == u'%') {
          arg += u'%';
        } else if (IsFileCode(code) && !fileUsed) {
          arg += file;
          fileUsed = true;
        }
      }
    }
    args << arg;
  }
  if (args.isEmpty() || args.first().isEmpty()) return {};
  // With no file code the file is appended, so "gedit" gives "gedit" and the path.
  if (!fileUsed) args << file;
  return args;
}

QStringList DesktopEntryCommand(const QString& desktopFile, const QString& file) {
  QFile entry(desktopFile);
  if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
  bool inMainGroup = false;
  QString exec;
  QString tryExec;
  bool terminal = false;
  // Only keys in the [Desktop Entry] group count, a later duplicate key overwrites an earlier one,
  // and lines without "=" or starting with it are skipped. Exec stays escaped for
  // ExpandDesktopExec, while TryExec is unescaped here.
  for (QString line : lines) {
    line = line.trimmed();
    if (line.startsWith(u'[')) {
      inMainGroup = line == u"[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == u"Exec") exec = value;
    else if (key == u"TryExec") tryExec = UnescapeValue(value);
    else if (key == u"Terminal") terminal = value == u"true";
  }
  // A program in a terminal window cannot be waited for sensibly; xdg-open takes those.
  if (exec.isEmpty() || terminal) return {};
  // An absolute TryExec must be an executable file; a bare name is searched for in PATH.
  if (!tryExec.isEmpty()) {
    const bool found = QDir::isAbsolutePath(tryExec) ? QFileInfo(tryExec).isExecutable()
                                                     : !QStandardPaths::findExecutable(tryExec).isEmpty();
    if (!found) return {};
  }
  return ExpandDesktopExec(exec, file);
}

QString FindDesktopEntry(const QString& desktopId) {
  // Ids holding "/" or starting with "." are refused, so the lookup stays inside the applications
  // folders.
  if (desktopId.isEmpty() || desktopId.contains(u'/') || desktopId.startsWith(u'.')) return {};
  // An entry in a subfolder has the folder and a "-" in its id: "kde4-kate.desktop".
  QStringList candidates{desktopId};
  QString relative = desktopId;
  // Dashes are replaced one after another, keeping earlier replacements: "a-b-c.desktop" tries
  // "a/b-c.desktop" and then "a/b/c.desktop".
  for (qsizetype dash = relative.indexOf(u'-'); dash > 0; dash = relative.indexOf(u'-', dash + 1)) {
    relative[dash] = u'/';
    candidates << relative;
  }
  // Folders form the outer loop, so any candidate in an earlier data folder wins over all
  // candidates in later ones.
  for (const QString& dir : DataDirs()) {
    for (const QString& candidate : candidates) {
      const QString path = QDir::cleanPath(dir + "/applications/" + candidate);
      if (QFileInfo(path).isFile()) return path;
    }
  }
  return {};
}
