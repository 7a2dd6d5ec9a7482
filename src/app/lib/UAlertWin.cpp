/*
 * Builds desktop alert windows and a manager that stacks them. TAlertWin::Show creates a
 * TAlertWindow with the shared painted image and the current display time, lists it, rearranges
 * the stack and shows it. The window's Closed signal removes it from the list and schedules
 * another arrangement. Each window's single-shot timer closes it unless the pin button is checked;
 * hovering stops the timer and leaving restarts it.
 */
#include "app/lib/UAlertWin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace {

// The same colour fills the icon's disc and the window's top stripe.
constexpr QRgb kPurple = 0x800080;

QPixmap AlertImage() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(kPurple));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 30, 30);
  painter.setPen(QPen(Qt::white, 3));
  // An arrow down into a tray: the transfer symbol.
  painter.drawLine(16, 7, 16, 20);
  painter.drawLine(10, 15, 16, 21);
  painter.drawLine(22, 15, 16, 21);
  painter.drawLine(9, 24, 23, 24);
  return pixmap;
}

}  // namespace

TAlertWindow::TAlertWindow(QWidget* owner, const QString& caption, const QString& text, const QPixmap& image,
                           int hideAfterMs)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("AlertWindow"));
  // The alert appears without taking focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // close() also deletes the window, which is why the manager holds its windows through QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumSize(TAlertWin::kWidth, TAlertWin::kHeight);
  resize(TAlertWin::kWidth, TAlertWin::kHeight);

  auto* lbImage = new QLabel(this);
  lbImage->setObjectName(QStringLiteral("lbImage"));
  lbImage->setPixmap(image);
  lbImage->setFixedSize(32, 32);

  auto* lbCaption = new QLabel(caption, this);
  lbCaption->setObjectName(QStringLiteral("lbCaption"));
  QFont captionFont = lbCaption->font();
  captionFont.setPointSize(10);
  captionFont.setBold(true);
  lbCaption->setFont(captionFont);

  auto* lbText = new QLabel(text, this);
  lbText->setObjectName(QStringLiteral("lbText"));
  lbText->setWordWrap(true);
  // Plain text keeps caption and text from being read as rich text markup.
  lbText->setTextFormat(Qt::PlainText);
  QFont textFont = lbText->font();
  textFont.setPointSize(8);
  lbText->setFont(textFont);
  lbCaption->setTextFormat(Qt::PlainText);

  btnPin = new QToolButton(this);
  btnPin->setObjectName(QStringLiteral("btnPin"));
  btnPin->setCheckable(true);
  btnPin->setAutoRaise(true);
  btnPin->setText(QStringLiteral("\u25CB"));
  btnPin->setToolTip(tr("Pin"));
  connect(btnPin, &QToolButton::toggled, this, [this](bool on) {
    btnPin->setText(on ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"));
    // Unpinning restarts the full interval rather than resuming the time that was left.
    if (on) tmrHide->stop();
    else tmrHide->start();
  });

  btnClose = new QToolButton(this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setAutoRaise(true);
  btnClose->setText(QStringLiteral("\u2715"));
  btnClose->setToolTip(tr("Close"));
  connect(btnClose, &QToolButton::clicked, this, &QWidget::close);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 4, 4, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(2);
  // The image spans both rows on the left, and the text runs under the caption and both buttons;
  // column 1 takes the spare width.
  grid->addWidget(lbImage, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(lbCaption, 0, 1);
  grid->addWidget(btnPin, 0, 2);
  grid->addWidget(btnClose, 0, 3);
  grid->addWidget(lbText, 1, 1, 1, 3, Qt::AlignTop);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(1, 1);

  tmrHide = new QTimer(this);
  tmrHide->setObjectName(QStringLiteral("tmrHide"));
  tmrHide->setSingleShot(true);
  // The interval comes from the manager's FHideAfterMs at creation, so later SetHideAfter calls
  // leave this window alone.
  tmrHide->setInterval(hideAfterMs);
  connect(tmrHide, &QTimer::timeout, this, &TAlertWindow::HideTimerTimer);
  tmrHide->start();
}

bool TAlertWindow::Pinned() const { return btnPin->isChecked(); }

void TAlertWindow::HideTimerTimer() {
  if (!Pinned()) close();
}

void TAlertWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xF7, 0xF7, 0xF9));
  painter.fillRect(QRect(0, 0, width(), 3), QColor(kPurple));
  painter.setPen(QColor(0xC7, 0xCA, 0xD4));
  // Shrinking the rect by one pixel keeps the one-pixel border inside the widget: at 275 x 75 it
  // is drawn from (0,0) to (274,74).
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// While the user reads (mouse over the alert) it stays; leaving restarts the display time.
void TAlertWindow::enterEvent(QEnterEvent*) { tmrHide->stop(); }

void TAlertWindow::leaveEvent(QEvent*) {
  // enterEvent stops the timer even for a pinned alert, and a pinned alert is not restarted here,
  // so it stays up.
  if (!Pinned()) tmrHide->start();
}

void TAlertWindow::closeEvent(QCloseEvent* event) {
  // The manager reacts to Closed while the window still exists; WA_DeleteOnClose deletes it
  // afterwards.
  emit Closed();
  event->accept();
}

// The image is painted once and shared by every alert.
TAlertWin::TAlertWin(QWidget* owner) : QObject(owner), FOwner(owner), FImage(AlertImage()) {
  setObjectName(QStringLiteral("AlertWin"));
}

TAlertWindow* TAlertWin::Show(const QString& caption, const QString& text) {
  auto* window = new TAlertWindow(FOwner, caption, text, FImage, FHideAfterMs);
  FWindows.append(window);
  connect(window, &TAlertWindow::Closed, this, [this, window] {
    FWindows.removeAll(window);
    // The closing window is still listed as a QPointer until deleted: arrange after it is gone.
    QTimer::singleShot(0, this, &TAlertWin::Arrange);
  });
  // Arranging before show() lets the new window appear at its final place, since it is already in
  // the list.
  Arrange();
  window->show();
  return window;
}

QList<TAlertWindow*> TAlertWin::Visible() const {
  QList<TAlertWindow*> result;
  for (const auto& window : FWindows)
    if (window && window->isVisible()) result.append(window);
  return result;
}

void TAlertWin::Arrange() {
  // Removes the entries whose window has already been deleted.
  FWindows.removeAll(nullptr);
  QScreen* screen = FOwner && FOwner->screen() ? FOwner->screen() : QApplication::primaryScreen();
  // With no screen at all, the windows keep their current positions.
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  int bottom = area.bottom() - 8;
  // Newest at the bottom, older ones above it.
  for (qsizetype i = FWindows.size() - 1; i >= 0; --i) {
    TAlertWindow* window = FWindows[i];
    // On a 1920 x 1080 area at the origin, bottom starts at 1071, the newest window goes to (1637,
    // 997), and the next bottom is 1071 - 81 = 990.
    window->move(area.right() - 8 - kWidth + 1, bottom - kHeight + 1);
    bottom -= kHeight + 6;
  }
}

void TAlertWin::CloseAll() {
  // Iterating over a copy is needed because each close() emits Closed, which removes the window
  // from FWindows.
  const auto windows = FWindows;
  for (const auto& window : windows)
    if (window) window->close();
}
