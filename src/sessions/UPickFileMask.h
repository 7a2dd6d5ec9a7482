#pragma once
// "Transfer by file-mask": the mask and the sub-folder option of the two by-mask transfer
// commands. One instance for the whole run, so the values typed stay for the next use.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFileMaskDlg : public QDialog {
  Q_OBJECT
public:
  explicit TFileMaskDlg(QWidget* parent = nullptr);

  // The one dialog of the program, created on first use (or registered by the main window).
  static TFileMaskDlg* Instance();
  static void SetInstance(TFileMaskDlg* dialog);

  // Fills the three value labels ("upload" or "download", source and destination folders).
  void Prepare(const QString& action, const QString& from, const QString& to);
  QString Mask() const;
  bool SubDirs() const;

  QLabel* lbAction = nullptr;
  QLabel* lbFrom = nullptr;
  QLabel* lbTo = nullptr;
  QLineEdit* edMask = nullptr;
  QCheckBox* cbSubDir = nullptr;
  QPushButton* btnDoIt = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
};
