#pragma once
// The parts of the freedesktop.org Desktop Entry format that ShellOpenAndWait needs to start the
// program associated with a file type itself, so that it can wait for that program:
//   [Desktop Entry]
//   Exec=gedit --new-window %U
//   Terminal=false

#include <QString>
#include <QStringList>

// Argument list of an Exec value with file put in place of %f, %F, %u and %U (appended when there
// is none), "%%" as "%", and every other field code removed. Empty when the value is unusable.
QStringList ExpandDesktopExec(const QString& exec, const QString& file);

// Command for opening file with the entry in desktopFile; empty when the entry has no Exec line
// or needs a terminal.
QStringList DesktopEntryCommand(const QString& desktopFile, const QString& file);

// Full path of the desktop entry with the given id (e.g. "org.gnome.gedit.desktop") in the
// applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS; empty when not found.
QString FindDesktopEntry(const QString& desktopId);
