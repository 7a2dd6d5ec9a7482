/*
 * Provides one shared progress window for long folder scans. It has a busy bar, the folder being
 * processed, a count of queued files and a STOP button. The dialog is reached through a static
 * QPointer, either created on first use or registered from outside. STOP runs only the handler the
 * current command attached, then emits stopClicked. Closing by the window button or Esc is
 * swallowed. The folder label is cut in the middle to fit, and it is cut again from the stored
 * full text each time the dialog is resized.
 */
#include "sessions/UWait.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A QPointer becomes null when the dialog is destroyed, so Instance then builds a new one instead
// of returning a dangling pointer.
QPointer<TWaitDlg>& SharedDlg() {
  static QPointer<TWaitDlg> dlg;
  return dlg;
}

}  // namespace

TWaitDlg::TWaitDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("WaitDlg"));
  setWindowTitle(QStringLiteral("Adding files in subfolders..."));
  // A title but no system buttons, above every other window.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  // Tahoma at 11 pixels is the base for every child; the heading copies it at 16 pixels.
  QFont base(QStringLiteral("Tahoma"));
  base.setPixelSize(11);
  setFont(base);

  auto* layout = new QVBoxLayout(this);
  lbHeading = new QLabel(QStringLiteral("This may take a while, please be patient..."), this);
  lbHeading->setObjectName(QStringLiteral("lbHeading"));
  QFont heading = base;
  heading.setPixelSize(16);
  lbHeading->setFont(heading);
  layout->addWidget(lbHeading);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Processing folder:"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Files queued:"), this), 1, 0);
  lbFolder = new QLabel(this);
  lbFolder->setObjectName(QStringLiteral("lbFolder"));
  lbFolder->setTextFormat(Qt::PlainText);
  // Width policy Ignored keeps a long path from widening the dialog; SetFolder elides the text to
  // the current width instead.
  lbFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbFiles = new QLabel(QStringLiteral("0"), this);
  lbFiles->setObjectName(QStringLiteral("lbFiles"));
  grid->addWidget(lbFolder, 0, 1);
  grid->addWidget(lbFiles, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  pbMarquee = new QProgressBar(this);
  pbMarquee->setObjectName(QStringLiteral("pbMarquee"));
  pbMarquee->setRange(0, 0);  // marquee
  pbMarquee->setTextVisible(false);
  QPalette pal = pbMarquee->palette();
  pal.setColor(QPalette::Highlight, QColor(0x80, 0x00, 0x80));
  pbMarquee->setPalette(pal);
  layout->addWidget(pbMarquee);

  btnStop = new QPushButton(QStringLiteral("STOP"), this);
  btnStop->setObjectName(QStringLiteral("btnStop"));
  // Turning off autoDefault keeps STOP from becoming the default button, so Enter does not stop
  // the command.
  btnStop->setAutoDefault(false);
  layout->addWidget(btnStop);
  connect(btnStop, &QPushButton::clicked, this, &TWaitDlg::btnStopClick);

  resize(492, 143);
}

TWaitDlg* TWaitDlg::Instance() {
  // A dialog built here has no parent, so no widget owns it.
  if (!SharedDlg()) SharedDlg() = new TWaitDlg(nullptr);
  return SharedDlg();
}

// Replaces the shared pointer without deleting the dialog it held before.
void TWaitDlg::SetInstance(TWaitDlg* dialog) { SharedDlg() = dialog; }

// Only one handler at a time; attaching again replaces the previous one.
void TWaitDlg::AttachStop(std::function<void()> handler) { FStop = std::move(handler); }

void TWaitDlg::DetachStop() { FStop = nullptr; }

void TWaitDlg::btnStopClick() {
  // With no handler attached the click does nothing at all, and stopClicked is not emitted either.
  if (!FStop) return;
  auto handler = FStop;  // the handler may detach itself
  handler();
  // Emitted after the handler has run, even if the handler detached itself.
  emit stopClicked();
}

void TWaitDlg::SetFolder(const QString& folder) {
  FFolder = folder;
  // Elides to the label's current width, with a floor of 50 pixels so that a label not yet laid
  // out still shows some text.
  lbFolder->setText(lbFolder->fontMetrics().elidedText(folder, Qt::ElideMiddle, std::max(50, lbFolder->width())));
  // The tooltip always holds the full path, since the label may show only part of it.
  lbFolder->setToolTip(folder);
}

void TWaitDlg::SetFiles(qint64 count) { lbFiles->setText(QString::number(count)); }

// Every close request is refused, including the title-bar button and programmatic close().
void TWaitDlg::closeEvent(QCloseEvent* event) { event->ignore(); }

void TWaitDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {  // no closing by Esc either
    event->accept();
    return;
  }
  // Every key other than Esc gets the normal QDialog handling.
  QDialog::keyPressEvent(event);
}

void TWaitDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Re-elides from the full text saved in FFolder; before any SetFolder call there is nothing to
  // redo.
  if (!FFolder.isEmpty()) SetFolder(FFolder);
}
