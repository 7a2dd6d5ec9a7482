/*
 * Keeps one process-wide set of dialog hooks. DefaultDialogs fills each one with a real Qt dialog,
 * except QuickConnect and ConnectTo, which it leaves empty. Hooks creates the set on first use,
 * and tests overwrite it through Dialogs or restore it with ResetDialogs.
 */
#include "app/lib/UDialogs.h"

#include "sessions/UPickFileMask.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

TDialogHooks DefaultDialogs() {
  TDialogHooks hooks;
  hooks.Info = [](QWidget* owner, const QString& text) {
    QMessageBox::information(owner, QStringLiteral("Quillvane Transfer"), text);
  };
  hooks.ConfirmWarning = [](QWidget* owner, const QString& text) {
    return QMessageBox::warning(owner, QStringLiteral("Quillvane Transfer"), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  };
  hooks.InputQuery = [](QWidget* owner, const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, value, &ok);
    // value serves as both the initial text and the result, and it changes only on OK, so
    // cancelling keeps what was there.
    if (ok) value = answer;
    return ok;
  };
  hooks.OpenFilesToUpload = [](QWidget* owner) {
    return QFileDialog::getOpenFileNames(owner, QStringLiteral("Select files to upload..."), QString(),
                                         QStringLiteral("All Files (*)"));
  };
  hooks.ChooseDownloadFolder = [](QWidget* owner) {
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Download to..."));
  };
  hooks.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // The one file-mask dialog of the run: what was typed stays for the next use.
  hooks.PickFileMask = [](QWidget* owner, const QString& action, const QString& source, const QString& target,
                          QString& mask, bool& subfolders) {
    TFileMaskDlg* dlg = TFileMaskDlg::Instance();
    // The shared dialog is given a parent only once, from the first owner. Passing its own window
    // flags keeps it a separate dialog window rather than turning it into a child widget.
    if (owner && !dlg->parentWidget()) dlg->setParent(owner, dlg->windowFlags());
    dlg->Prepare(action, source, target);
    // On cancel, mask and subfolders are left untouched.
    if (dlg->exec() != QDialog::Accepted) return false;
    mask = dlg->Mask();
    subfolders = dlg->SubDirs();
    return true;
  };
  return hooks;
}

TDialogHooks& Hooks() {
  // This function-local static is built from DefaultDialogs once, on the first call to either
  // Dialogs or ResetDialogs.
  static TDialogHooks hooks = DefaultDialogs();
  return hooks;
}

}  // namespace

TDialogHooks& Dialogs() { return Hooks(); }

// This replaces every hook, including any that a test put in.
void ResetDialogs() { Hooks() = DefaultDialogs(); }
