#include "sessions/USessionPrompts.h"

#include <QAbstractButton>
#include <QInputDialog>
#include <QLineEdit>

namespace {

const QString& Caption() {
  static const QString caption = QStringLiteral("Quillvane Transfer");
  return caption;
}

}  // namespace

std::function<void(QWidget*, const QString&)> TSessionPrompts::Error;
std::function<bool(QWidget*, const QString&)> TSessionPrompts::Confirm;
std::function<QMessageBox::StandardButton(QWidget*, const QString&)> TSessionPrompts::AskYesNoAll;
std::function<bool(QWidget*, const QString&, const QString&, QString&)> TSessionPrompts::Input;
std::function<bool(QWidget*, const QString&, QString&)> TSessionPrompts::Password;

void TSessionPrompts::Reset() {
  Error = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, Caption(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("SessionErrorBox"));
    // The server's words are never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  Confirm = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, Caption(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  AskYesNoAll = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, Caption(), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::YesToAll)->setText(QStringLiteral("All"));
    return static_cast<QMessageBox::StandardButton>(box.exec());
  };
  Input = [](QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = answer;
    return ok;
  };
  Password = [](QWidget* parent, const QString& prompt, QString& password) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, Caption(), prompt, QLineEdit::Password, QString(), &ok);
    if (ok) password = answer;
    return ok;
  };
}

namespace {
// The real boxes until a test replaces them.
struct TPromptsInit {
  TPromptsInit() { TSessionPrompts::Reset(); }
} gPromptsInit;
}  // namespace
