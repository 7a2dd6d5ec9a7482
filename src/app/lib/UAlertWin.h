#pragma once
// Desktop alerts: small frameless windows in the bottom-right corner of the screen with a
// caption, a text, an image and the caption buttons pin and close. An alert hides itself after
// a while unless it is pinned. Shared by every part of the program that shows alerts.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;

// One alert window.
class TAlertWindow : public QWidget {
  Q_OBJECT
public:
  TAlertWindow(QWidget* owner, const QString& caption, const QString& text, const QPixmap& image, int hideAfterMs);

  bool Pinned() const;
  // The end of the display time: hides unless pinned.
  void HideTimerTimer();

signals:
  void Closed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  QToolButton* btnPin;    // keeps the alert on screen while checked
  QToolButton* btnClose;  // closes the alert at once
  QTimer* tmrHide;        // display time; restarted when the mouse leaves the window
};

// The manager (AlertWin): creates alerts and stacks them upwards from the corner.
class TAlertWin : public QObject {
  Q_OBJECT
public:
  static constexpr int kWidth = 275;  // also the minimum width
  static constexpr int kHeight = 75;  // also the minimum height

  explicit TAlertWin(QWidget* owner);

  // Shows a new alert; returns it (owned by the owner window, deleted when closed).
  TAlertWindow* Show(const QString& caption, const QString& text);
  // Display time of alerts shown from now on.
  void SetHideAfter(int ms) { FHideAfterMs = ms; }
  QList<TAlertWindow*> Visible() const;
  // Closes every alert, pinned ones too (the program ends).
  void CloseAll();

private:
  void Arrange();

  QWidget* FOwner;                         // parent of the alert windows
  QPixmap FImage;                          // the 32 x 32 image of every alert
  int FHideAfterMs = 6000;                 // display time of an unpinned alert
  QList<QPointer<TAlertWindow>> FWindows;  // shown alerts, oldest first
};
