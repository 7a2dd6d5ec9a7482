#pragma once
// The modal boxes of the session tabs (FTP, FTPS and SFTP alike): an error, a confirmation, the
// Yes/No/All question of synchro browsing, an input box and a masked password prompt. The real
// boxes are set at start; Reset() puts them back. Every box a tab shows goes through here, so the
// tabs ask the same way.

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

struct TSessionPrompts {
  // An error message with OK (what the program shows for a failed operation). The text is shown
  // as plain text: it may hold the server's own words.
  static std::function<void(QWidget* parent, const QString& text)> Error;
  // A confirmation with Yes and No; true for Yes.
  static std::function<bool(QWidget* parent, const QString& text)> Confirm;
  // A question with Yes, No and All (YesToAll); the button pressed, or NoButton when closed.
  static std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text)> AskYesNoAll;
  // An input box with a default; false when cancelled.
  static std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& value)> Input;
  // A masked password prompt; false when cancelled.
  static std::function<bool(QWidget* parent, const QString& prompt, QString& password)> Password;
  static void Reset();
};
