#pragma once
// The helpers of UFuncs that need no more than Qt Core, so that the command-line program uses them
// without the GUI's libraries: formatting of sizes, speeds and counts, identifiers, address texts
// and the application's data folders. None keeps state between calls. None raises.
//
// Folders on Linux:
//   per-user data    $XDG_DATA_HOME (default ~/.local/share)/quillvane/Transfer
//                    with Profiles, FTPSSrvCerts and SFTPSrvCerts
//   machine-wide     the installed share folder (QV_SHARE_DIR_INSTALL) when it exists, else the
//                    source tree's share folder for runs from the build tree

#include <QByteArray>
#include <QLocale>
#include <QString>

class TServerProfile;

// "1.5 KB", "1024 bytes": at most two decimals, the locale's decimal separator.
QString FormatSize(qint64 bytes, const QLocale& locale = QLocale());
// As FormatSize with "GB/s", "MB/s", "KB/s" and "B/s".
QString FormatSpeed(qint64 bytesPerSecond, const QLocale& locale = QLocale());
// "-1,234,567" with the locale's group separator.
QString FormatThousands(qint64 value, const QLocale& locale = QLocale());

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38 characters; empty on failure.
QByteArray NewGuidString();

// "ftps://host:21 (explicit SSL/TLS)"; the suffix only with withMode and never for SFTP.
QString ProfileUrl(const TServerProfile& profile, bool withMode);
QString QuickUrl(int protocol, const QString& host, int port, bool withMode);

// The per-user data folder without a trailing "/", created with its three subfolders if missing.
QString AppDataFolder();
// The machine-wide folder holding the installed read-only files.
QString MachineDataFolder();
