/*
 * Builds the single by-mask transfer dialog and hands it out through a process-wide guarded
 * pointer. Instance makes it on first use with no parent, SetInstance lets another dialog take its
 * place, and callers fill the labels with Prepare before showing it and read Mask and SubDirs once
 * it is accepted. The mask and check box keep whatever the user typed between uses, because the
 * same object is shown again.
 */
#include "sessions/UPickFileMask.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The QPointer turns null when the dialog is deleted, so the next Instance call builds a fresh one
// instead of returning a dangling pointer.
QPointer<TFileMaskDlg>& SharedDlg() {
  static QPointer<TFileMaskDlg> dlg;
  return dlg;
}

QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  // Plain text keeps folder names with markup characters from being rendered; the ignored
  // horizontal policy and one-pixel minimum stop a long path from widening the dialog.
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(1);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

TFileMaskDlg::TFileMaskDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FileMaskDlg"));
  setWindowTitle(QStringLiteral("Transfer by file-mask"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QFont base(QStringLiteral("Tahoma"));
  base.setPixelSize(11);
  setFont(base);

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Action:"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("From:"), this), 1, 0);
  grid->addWidget(new QLabel(QStringLiteral("To:"), this), 2, 0);
  grid->addWidget(new QLabel(QStringLiteral("What:"), this), 3, 0);
  lbAction = ValueLabel(this, "lbAction", QStringLiteral("upload/download"));
  lbFrom = ValueLabel(this, "lbFrom", QStringLiteral("%s"));
  lbTo = ValueLabel(this, "lbTo", QStringLiteral("%s"));
  grid->addWidget(lbAction, 0, 1);
  grid->addWidget(lbFrom, 1, 1);
  grid->addWidget(lbTo, 2, 1);
  edMask = new QLineEdit(QStringLiteral("*.*"), this);
  edMask->setObjectName(QStringLiteral("edMask"));
  grid->addWidget(edMask, 3, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  auto* bottom = new QHBoxLayout;
  cbSubDir = new QCheckBox(
      QStringLiteral("Include files with the same mask in all sub-directories of the \"from\" directory"), this);
  cbSubDir->setObjectName(QStringLiteral("cbSubDir"));
  cbSubDir->setChecked(true);
  bottom->addWidget(cbSubDir, 1);
  btnDoIt = new QPushButton(QStringLiteral("Do it!"), this);
  btnDoIt->setObjectName(QStringLiteral("btnDoIt"));
  // As the default button, Enter in the mask field accepts the dialog.
  btnDoIt->setDefault(true);
  bottom->addWidget(btnDoIt);
  layout->addLayout(bottom);
  connect(btnDoIt, &QPushButton::clicked, this, &QDialog::accept);

  resize(634, 128);
}

TFileMaskDlg* TFileMaskDlg::Instance() {
  if (!SharedDlg()) SharedDlg() = new TFileMaskDlg(nullptr);
  return SharedDlg();
}

void TFileMaskDlg::SetInstance(TFileMaskDlg* dialog) { SharedDlg() = dialog; }

void TFileMaskDlg::Prepare(const QString& action, const QString& from, const QString& to) {
  lbAction->setText(action);
  // Long folders are cut in the middle with an ellipsis; the tooltip keeps the whole text.
  const int width = std::max(200, lbFrom->width());
  // Both labels are elided to lbFrom's width with a floor of 200 pixels, since the label may not
  // be laid out yet: a label reporting 150 px still gets up to 200 px of text.
  lbFrom->setText(lbFrom->fontMetrics().elidedText(from, Qt::ElideMiddle, width));
  lbFrom->setToolTip(from);
  lbTo->setText(lbTo->fontMetrics().elidedText(to, Qt::ElideMiddle, width));
  lbTo->setToolTip(to);
}

QString TFileMaskDlg::Mask() const { return edMask->text(); }

bool TFileMaskDlg::SubDirs() const { return cbSubDir->isChecked(); }

void TFileMaskDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Focus is set after the base handling, each time the dialog appears, so a mask can be typed at
  // once.
  edMask->setFocus();
}
