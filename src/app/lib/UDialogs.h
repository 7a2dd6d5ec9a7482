#pragma once
// The modal questions and pickers the main window's commands use, as replaceable functions: the
// defaults show the real dialogs (transfer by file mask included); tests put in scripted answers.
// Quick connect and the connect-to picker are empty by default: the main window then shows its
// own instances of them.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

struct TDialogHooks {
  // Information box with OK.
  std::function<void(QWidget* owner, const QString& text)> Info;
  // Warning with Yes and No; true for Yes.
  std::function<bool(QWidget* owner, const QString& text)> ConfirmWarning;
  // Input box; false when cancelled.
  std::function<bool(QWidget* owner, const QString& caption, const QString& prompt, QString& value)> InputQuery;
  // "Select files to upload...": existing files, several allowed; empty when cancelled.
  std::function<QStringList(QWidget* owner)> OpenFilesToUpload;
  // "Download to...": an existing folder; empty when cancelled.
  std::function<QString(QWidget* owner)> ChooseDownloadFolder;
  // Opens an address in the desktop's browser.
  std::function<void(const QUrl& url)> OpenUrl;

  // Replacements of the main window's own quick connect dialog and connect-to picker.
  std::function<void(QWidget* owner)> QuickConnect;
  std::function<void(QWidget* owner, QPoint at)> ConnectTo;
  // The transfer-by-file-mask dialog; false when cancelled.
  std::function<bool(QWidget* owner, const QString& action, const QString& source, const QString& target, QString& mask,
                     bool& subfolders)>
      PickFileMask;
};

// The hooks in use, filled with the defaults on first use.
TDialogHooks& Dialogs();
// Back to the defaults.
void ResetDialogs();
