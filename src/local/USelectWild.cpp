/*
 * Matches names against wildcard masks and builds the "Match Mask..." tool dialog. One dialog can
 * be registered as shared and is held weakly. ExecAt runs the dialog modally with its bottom-left
 * corner at a given point.
 */
#include "local/USelectWild.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

bool NameMatchesMask(const QString& name, const QString& mask) {
  // An empty mask selects nothing.
  if (mask.isEmpty()) return false;
  // Qt's wildcard syntax is the one wanted: "*", "?", "[...]" and "[!...]", anchored to the
  // whole name. Names carry no folder, so "*" not crossing "/" changes nothing.
  const QRegularExpression re = QRegularExpression::fromWildcard(mask, Qt::CaseInsensitive);
  // A pattern that fails to compile matches no name. Example: "*.TXT" matches "a.txt", since case
  // is ignored.
  return re.isValid() && re.match(name).hasMatch();
}

// QPointer clears itself when the dialog is destroyed, so Shared() then returns null.
static QPointer<TSelDlg> gSharedSelDlg;

TSelDlg* TSelDlg::Shared() { return gSharedSelDlg.data(); }
void TSelDlg::SetShared(TSelDlg* dialog) { gSharedSelDlg = dialog; }

TSelDlg::TSelDlg(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("SelDlg"));
  setWindowTitle(QStringLiteral("Match Mask..."));
  lbMask = new QLabel(QStringLiteral("Mask:"), this);
  lbMask->setObjectName(QStringLiteral("lbMask"));
  // The default mask "*" selects every name.
  edSele = new QLineEdit(QStringLiteral("*"), this);
  edSele->setObjectName(QStringLiteral("edSele"));
  lbMask->setBuddy(edSele);
  btnSelect = new QPushButton(QStringLiteral("Select"), this);
  btnSelect->setObjectName(QStringLiteral("btnSelect"));
  btnSelect->setDefault(true);
  lbHint = new QLabel(QStringLiteral("Wildcards, such as * and ?, are allowed..."), this);
  lbHint->setObjectName(QStringLiteral("lbHint"));
  lbHint->setStyleSheet(QStringLiteral("color: grey;"));
  connect(btnSelect, &QPushButton::clicked, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(lbMask);
  row->addWidget(edSele, 1);
  row->addWidget(btnSelect);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(lbHint);
}

QString TSelDlg::Mask() const { return edSele->text(); }

bool TSelDlg::ExecAt(const QPoint& bottomLeft) {
  FAnchor = bottomLeft;
  // FAnchored is set only while ExecAt runs, so showing the dialog any other way does not move it.
  FAnchored = true;
  const bool accepted = exec() == QDialog::Accepted;
  FAnchored = false;
  return accepted;
}

void TSelDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The frame's size is known only once shown.
  if (FAnchored) move(FAnchor.x(), FAnchor.y() - frameGeometry().height());
}
