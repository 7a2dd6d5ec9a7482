#pragma once
// Free-standing helpers used across the client: formatting of sizes, speeds and counts, unique
// identifiers, address texts, the application folders, path conversions, sounds and thin desktop
// wrappers. None keeps state between calls; all are for the UI thread. None raises. Those that need
// only Qt Core (formatting, identifiers, addresses, data folders) are in common/core/UCoreFuncs.h.
//
// Folders on Linux:
//   per-user data    $XDG_DATA_HOME (default ~/.local/share)/quillvane/Transfer
//                    with Profiles, FTPSSrvCerts and SFTPSrvCerts
//   machine-wide     the installed share folder (QV_SHARE_DIR_INSTALL) when it exists, else the
//                    source tree's share folder for runs from the build tree; it holds the drag
//                    marker file df.qvxfershi and sounds/

#include "common/UConst.h"
#include "common/core/UCoreFuncs.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

class QWidget;

// "lb" + yyyyMMddhhmmsszzz + two random bytes 00..FE in upper-case hex: 23 characters.
QString NewTabName();
// As NewTabName with the prefix "Q-": one identifier per transfer batch.
QByteArray NewQueueId();

// Full path of the drag-out marker file; neither checked nor created.
QString DragMarkerPath();
// A new private folder under the temporary folder named by 16 hex digits of the time; empty on
// failure.
QString NewCheckoutFolder();
// Removes a file or a whole tree permanently. Symbolic links are removed as links and never
// followed. True when everything is gone.
bool DeletePathSilently(const QString& path);

// The remote path with a "/" at the end; "" gives "/".
QString IncludeTrailingSlash(const QString& path);
// The local folder for remoteDir, a folder below remoteBase, when remoteBase maps to localBase.
QString RemoteToLocalPath(const QString& remoteDir, const QString& localBase, const QString& remoteBase);
// The absolute, normalised folder base/relative, always ending in "/".
QString JoinLocalPath(const QString& base, const QString& relative);
// Caption for a local tab: a folder's name, a file's folder's name, "/" for the root, else path.
QString DisplayFolderName(const QString& path);
// A start folder saved by the Windows program: a drive root such as "C:\" becomes the home folder.
QString LocalStartFolder(const QString& folder);

// The program's version text, e.g. "1.0.0.0".
QString ProgramVersion();
// Plays the sound asynchronously when its file is installed; silently does nothing otherwise.
void PlayEventSound(TAppSound sound);
// Opens fileName with the desktop's associated program and waits, processing events, until that
// program ends or the application quits. Returns at once when only xdg-open can take the file.
void ShellOpenAndWait(QWidget* owner, const QString& fileName, const QString& parameters);
// Restores, raises and activates the window; true when it is now the active window.
bool BringWindowToFront(QWidget* window);
