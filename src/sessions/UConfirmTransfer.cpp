/*
 * Builds the "Initiate file transfer..." dialog and turns its choice into a transfer mode. Execute
 * runs a fresh dialog modally. On Confirm, it maps the combo index through ModeOfChoice into feaOp
 * and reads the check box into dontAsk. The position of each kChoices entry is the index that
 * ModeOfChoice switches on.
 */
#include "sessions/UConfirmTransfer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The order matters: entry N becomes combo index N, which ModeOfChoice maps, so inserting or
// reordering an entry changes which mode each line selects.
const char* const kChoices[] = {
    "let Quillvane Transfer handle the situation automatically",
    "overwrite the destination file only if the source file is different",
    "always overwrite the destination file",
    "never overwrite the destination file",
};

}  // namespace

TTransOptDlg::TTransOptDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TransOptDlg"));
  setWindowTitle(QStringLiteral("Initiate file transfer..."));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QFont base(QStringLiteral("Tahoma"));
  base.setPixelSize(11);
  setFont(base);

  auto* layout = new QVBoxLayout(this);
  lbHeading = new QLabel(QStringLiteral("Your file transfer is about to begin..."), this);
  lbHeading->setObjectName(QStringLiteral("lbHeading"));
  QFont heading = base;
  heading.setPixelSize(16);
  lbHeading->setFont(heading);
  layout->addWidget(lbHeading);

  lbText = new QLabel(QStringLiteral("During the transfer, conflicts may occur: files being transferred may already "
                                     "exist in the destination location. Please choose how to handle such events."),
                      this);
  lbText->setObjectName(QStringLiteral("lbText"));
  lbText->setWordWrap(true);
  layout->addWidget(lbText);

  cbWhat = new QComboBox(this);
  cbWhat->setObjectName(QStringLiteral("cbWhat"));
  QFont list = base;
  list.setPixelSize(15);
  cbWhat->setFont(list);
  for (const char* c : kChoices) cbWhat->addItem(QString::fromLatin1(c));
  // With index 0 preselected, confirming without touching the list gives ftmOverwriteIfDiffSize.
  cbWhat->setCurrentIndex(0);
  layout->addWidget(cbWhat);

  auto* bottom = new QHBoxLayout;
  cbNoAsk = new QCheckBox(QStringLiteral("do not ask again during this session"), this);
  cbNoAsk->setObjectName(QStringLiteral("cbNoAsk"));
  bottom->addWidget(cbNoAsk);
  bottom->addStretch();
  btnConfirm = new QPushButton(QStringLiteral("Confirm"), this);
  btnConfirm->setObjectName(QStringLiteral("btnConfirm"));
  // As the default button, Confirm also takes Enter, which accepts the dialog.
  btnConfirm->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  bottom->addWidget(btnConfirm);
  bottom->addWidget(btnCancel);
  layout->addLayout(bottom);
  connect(btnConfirm, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  resize(541, 152);
}

// Entries 0 and 1 share ftmOverwriteIfDiffSize, so the automatic choice behaves like "only if
// different". For example, index 3 yields ftmSkip, while index -1 returns false and leaves mode as
// it was.
bool TTransOptDlg::ModeOfChoice(int index, TKvFileTransferMode& mode) {
  switch (index) {
    case 0:
    case 1: mode = ftmOverwriteIfDiffSize; return true;
    case 2: mode = ftmOverwrite; return true;
    case 3: mode = ftmSkip; return true;
    default: return false;
  }
}

int TTransOptDlg::Execute(TKvFileTransferMode& feaOp, bool& dontAsk, QWidget* parent) {
  TTransOptDlg dlg(parent);
  const int result = dlg.exec();
  if (result != QDialog::Accepted) return result;
  // The result can be ignored because the combo holds the four entries added in the constructor,
  // so its current index stays in range.
  ModeOfChoice(dlg.cbWhat->currentIndex(), feaOp);
  dontAsk = dlg.cbNoAsk->isChecked();
  return QDialog::Accepted;
}
