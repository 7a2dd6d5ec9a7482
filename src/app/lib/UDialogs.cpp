#include "app/lib/UDialogs.h"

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
  return hooks;
}

TDialogHooks& Hooks() {
  static TDialogHooks hooks = DefaultDialogs();
  return hooks;
}

}  // namespace

TDialogHooks& Dialogs() { return Hooks(); }

void ResetDialogs() { Hooks() = DefaultDialogs(); }
