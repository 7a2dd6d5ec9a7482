#include "common/core/UCoreFuncs.h"

#include "QvVersion.h"
#include "profiles/UProfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>

namespace {

// Units are binary: 1536 bytes shows as "1.5 KB".
constexpr qint64 kKB = 1024;
constexpr qint64 kMB = 1048576;
constexpr qint64 kGB = 1073741824;

// Pattern "#.##": the value rounded to two decimals, trailing zeros and separator dropped.
QString TwoDecimals(double value, const QLocale& locale) {
  // Rounding happens once, to whole hundredths, so carries come out right: 1.999 gives 200 and
  // prints "2", and 1.05 gives 105 and prints "1.05".
  const qint64 hundredths = std::llround(value * 100);
  QString text = QString::number(hundredths / 100);
  const int fraction = static_cast<int>(hundredths % 100);
  if (fraction != 0) {
    text += locale.decimalPoint();
    // A fraction of 50 prints as "5" and one of 5 prints as "05".
    text += fraction % 10 == 0 ? QString::number(fraction / 10)
                               : QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
  }
  return text;
}

QString FormatUnits(qint64 n, const QLocale& locale, const char* gb, const char* mb, const char* bytes,
                    const char* kb) {
  // The bounds are strict: exactly 1073741824 prints as "1024 MB" and exactly 1024 as "1024
  // bytes". Negative values fall through to the unscaled bytes branch.
  if (n > kGB) return TwoDecimals(double(n) / kGB, locale) + QLatin1String(gb);
  if (n > kMB) return TwoDecimals(double(n) / kMB, locale) + QLatin1String(mb);
  // Whole numbers of bytes need no rounding (and n * 100 could overflow).
  if (n <= kKB) return QString::number(n) + QLatin1String(bytes);
  return TwoDecimals(double(n) / kKB, locale) + QLatin1String(kb);
}

}  // namespace

QString FormatSize(qint64 bytes, const QLocale& locale) {
  return FormatUnits(bytes, locale, " GB", " MB", " bytes", " KB");
}

QString FormatSpeed(qint64 bytesPerSecond, const QLocale& locale) {
  return FormatUnits(bytesPerSecond, locale, " GB/s", " MB/s", " B/s", " KB/s");
}

QString FormatThousands(qint64 value, const QLocale& locale) {
  // The magnitude as unsigned, so that the smallest 64-bit value has one too.
  const quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : quint64(value);
  QString text = QString::number(magnitude);
  const QString separator = locale.groupSeparator();
  // Inserting from the right leaves the positions still to come unchanged: "1234567" gets a
  // separator at index 4, then at 1, giving "1,234,567". Three digits or fewer get none.
  for (qsizetype p = text.size() - 2; p > 1; p -= 3) text.insert(p - 1, separator);
  if (value < 0) text.prepend(u'-');
  return text;
}

QByteArray NewGuidString() {
  const QUuid uuid = QUuid::createUuid();
  if (uuid.isNull()) return {};
  return uuid.toByteArray(QUuid::WithBraces).toUpper();
}

QString ProfileUrl(const TServerProfile& profile, bool withMode) {
  return QuickUrl(profile.Protocol(), profile.ServerAddr(), profile.ServerPort(), withMode);
}

// Protocols 1 and 2 share the ftps scheme and differ only in the mode text. Protocol 3 has no mode
// text, and a value outside 0..3 gives only host:port.
QString QuickUrl(int protocol, const QString& host, int port, bool withMode) {
  static const char* const kSchemes[] = {"ftp://", "ftps://", "ftps://", "sftp://"};
  static const char* const kModes[] = {"(plain)", "(explicit SSL/TLS)", "(implicit SSL/TLS)"};
  QString text;
  if (protocol >= 0 && protocol <= 3) text = QLatin1String(kSchemes[protocol]);
  text += host + u':' + QString::number(port);
  if (withMode && protocol >= 0 && protocol <= 2) text += u' ' + QLatin1String(kModes[protocol]);
  return text;
}

QString AppDataFolder() {
  QString root = qEnvironmentVariable("XDG_DATA_HOME");
  if (root.isEmpty() || QDir::isRelativePath(root)) root = QDir::homePath() + "/.local/share";
  const QString folder = QDir::cleanPath(root + "/quillvane/Transfer");
  // Profiles and trusted keys are the user's own: the folders are created for the owner only.
  const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  QDir dir;
  if (!dir.exists(folder)) {
    // Parent folders get default permissions, and only the last one is owner-only. A folder that
    // already exists keeps its permissions. Failures are not reported, and the path is returned
    // either way.
    dir.mkpath(QFileInfo(folder).path());
    dir.mkdir(folder, ownerOnly);
  }
  for (const char* sub : {"/Profiles", "/FTPSSrvCerts", "/SFTPSrvCerts"}) {
    const QString path = folder + QLatin1String(sub);
    if (!dir.exists(path)) dir.mkdir(path, ownerOnly);
  }
  return folder;
}

QString MachineDataFolder() {
  // Both paths are fixed at build time; at run time only the installed one is checked.
  const QString installed = QStringLiteral(QV_SHARE_DIR_INSTALL);
  return QFileInfo(installed).isDir() ? installed : QStringLiteral(QV_SHARE_DIR_BUILD);
}
