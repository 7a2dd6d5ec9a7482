#pragma once
// "Initiate file transfer...": asks before a transfer what to do with files that already exist at
// the destination, and whether to ask again in this tab.

#include "transport/CvTransferTypes.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class TTransOptDlg : public QDialog {
  Q_OBJECT
public:
  // Shows a fresh dialog modally. On OK sets feaOp from the choice and dontAsk from the check
  // box; on cancel leaves both alone. Returns QDialog::Accepted or Rejected.
  static int Execute(TKvFileTransferMode& feaOp, bool& dontAsk, QWidget* parent = nullptr);

  explicit TTransOptDlg(QWidget* parent = nullptr);

  // The mode of a choice of cbWhat; false for no choice (index -1 or out of range).
  static bool ModeOfChoice(int index, TKvFileTransferMode& mode);

  QLabel* lbHeading = nullptr;
  QLabel* lbText = nullptr;
  QComboBox* cbWhat = nullptr;
  QCheckBox* cbNoAsk = nullptr;
  QPushButton* btnConfirm = nullptr;
  QPushButton* btnCancel = nullptr;
};
