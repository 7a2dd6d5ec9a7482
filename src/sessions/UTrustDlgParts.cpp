/*
 * Builds the widgets the two trust dialogs share and runs such a dialog modally. Each builder
 * parents its widgets to the dialog, so they go with it, and the buttons end exec through accept
 * and reject.
 */
#include "sessions/UTrustDlgParts.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace TrustDlgParts {

QLabel* Value(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  // Plain text, so a value from the server is shown as written and never read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* AddDifferentWarning(QDialog* dlg, QBoxLayout* layout, const char* savedText, const char* acceptedText,
                            TOtherTrusted other) {
  auto* label = new QLabel(QLatin1String(other == TOtherTrusted::Accepted ? acceptedText : savedText), dlg);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("lbDifferent"));
  label->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  label->setWordWrap(true);
  // The label is added to the layout even for None, only hidden.
  label->setVisible(other != TOtherTrusted::None);
  layout->addWidget(label);
  return label;
}

void AddDecisionButtons(QDialog* dlg, QBoxLayout* row, QPushButton*& accept, QPushButton*& refuse) {
  accept = new QPushButton(QStringLiteral("Accept Key"), dlg);
  accept->setObjectName(QStringLiteral("btnAccept"));
  accept->setDefault(true);
  refuse = new QPushButton(QStringLiteral("Refuse Key"), dlg);
  refuse->setObjectName(QStringLiteral("btnRefuse"));
  row->addWidget(accept);
  row->addWidget(refuse);
  QObject::connect(accept, &QPushButton::clicked, dlg, &QDialog::accept);
  QObject::connect(refuse, &QPushButton::clicked, dlg, &QDialog::reject);
}

int RunModal(QDialog& dlg, const QCheckBox* save, bool& keep) {
  const int result = dlg.exec();
  // The save box is read whatever the result, so keep reflects it even on refusal; save must not
  // be null.
  keep = save->isChecked();
  // Any result other than Accepted maps to Rejected.
  return result == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
}

}  // namespace TrustDlgParts
