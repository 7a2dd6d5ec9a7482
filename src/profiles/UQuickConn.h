#pragma once
// TQuickConnDlg: the "Quick Connect" tool window of the ribbon group "Connect". It connects to a
// server typed in on the spot, without a profile. One instance lives for the whole run and keeps
// the last values typed (password included, in memory only) for the next use.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TQuickConnDlg : public QDialog {
  Q_OBJECT
public:
  explicit TQuickConnDlg(QWidget* parent = nullptr);

  // The default port of a protocol code (0 FTP, 1 FTPS explicit, 2 FTPS implicit, 3 SFTP).
  static int DefaultPort(int protocol);

  // The values as the caller reads them after OK.
  int Protocol() const;
  QString Server() const;
  int Port() const;
  QString User() const;
  QString Password() const;

  // Shows the dialog modally with its top-left corner at screen position at.
  int ExecAt(const QPoint& at);

  // The protocol list changed: a default port follows the protocol, any other port stays.
  void cbProtoPropertiesChange();

  QComboBox* cbProto = nullptr;
  QLineEdit* edServer = nullptr;
  QSpinBox* sePort = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPass = nullptr;
  QPushButton* btnConnect = nullptr;
};
