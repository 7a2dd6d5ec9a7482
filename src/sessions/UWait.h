#pragma once
// "Adding files in subfolders...": shown without blocking while a transfer command searches local
// or enumerates remote folders. It cannot be closed by the user; its STOP button does what the
// command that shows it attaches, and nothing otherwise.

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class TWaitDlg : public QDialog {
  Q_OBJECT
public:
  explicit TWaitDlg(QWidget* parent = nullptr);

  // The one dialog of the program, created on first use (or registered by the main window).
  static TWaitDlg* Instance();
  static void SetInstance(TWaitDlg* dialog);

  // The STOP handler; DetachStop removes it (STOP then does nothing).
  void AttachStop(std::function<void()> handler);
  void DetachStop();
  bool StopAttached() const { return static_cast<bool>(FStop); }

  // Texts of lbFolder (cut with an ellipsis) and lbFiles.
  void SetFolder(const QString& folder);
  void SetFiles(qint64 count);

  QLabel* lbHeading = nullptr;
  QLabel* lbFolder = nullptr;
  QLabel* lbFiles = nullptr;
  QProgressBar* pbMarquee = nullptr;
  QPushButton* btnStop = nullptr;

signals:
  // STOP was clicked while a handler was attached (after the handler ran): a session tab whose
  // client call is running stops it.
  void stopClicked();

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void btnStopClick();

  std::function<void()> FStop;  // attached STOP handler
  QString FFolder;              // full text of lbFolder
};
