// Desktop alerts (pin, close, auto-hide, stacking) and the drop overlay (placement, copy drops of
// files only).

#include "app/lib/UAlertWin.h"
#include "app/lib/ULayeredDrop.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Each slot makes its own owner widget and TAlertWin on the stack, so alerts from one case are
// gone before the next case starts.
class AlertTest : public QObject {
  Q_OBJECT

private slots:
  void showsCaptionTextAndSize() {
    QWidget owner;
    TAlertWin alerts(&owner);
    TAlertWindow* alert = alerts.Show("Quillvane Transfer", "Task completed: 2 files");
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->findChild<QLabel*>("lbCaption")->text(), QStringLiteral("Quillvane Transfer"));
    QCOMPARE(alert->findChild<QLabel*>("lbText")->text(), QStringLiteral("Task completed: 2 files"));
    QVERIFY(alert->findChild<QLabel*>("lbCaption")->font().bold());
    // The minimum size is checked rather than the actual size, so a longer text may still grow the
    // window.
    QCOMPARE(alert->minimumSize(), QSize(275, 75));
    QCOMPARE(alert->findChild<QLabel*>("lbImage")->pixmap().size(), QSize(32, 32));
  }

  void closeButton() {
    QWidget owner;
    TAlertWin alerts(&owner);
    // A QPointer turns null when the alert is deleted, which is how the test sees the deletion; a
    // raw pointer would dangle here.
    QPointer<TAlertWindow> alert = alerts.Show("c", "t");
    QTest::mouseClick(alert->findChild<QToolButton*>("btnClose"), Qt::LeftButton);
    // QTRY_VERIFY keeps processing events until the pointer clears, so a deletion that waits on
    // the event loop still passes.
    QTRY_VERIFY(!alert);  // closed and deleted
    QVERIFY(alerts.Visible().isEmpty());
  }

  void autoHideUnlessPinned_data() {
    QTest::addColumn<bool>("pinned");
    QTest::newRow("unpinned hides") << false;
    QTest::newRow("pinned stays") << true;
  }

  void autoHideUnlessPinned() {
    QFETCH(bool, pinned);
    QWidget owner;
    TAlertWin alerts(&owner);
    // A display time of 50 ms keeps the unpinned row short.
    alerts.SetHideAfter(50);
    QPointer<TAlertWindow> alert = alerts.Show("c", "t");
    auto* timer = alert->findChild<QTimer*>("tmrHide");
    if (pinned) QTest::mouseClick(alert->findChild<QToolButton*>("btnPin"), Qt::LeftButton);
    QCOMPARE(alert->Pinned(), pinned);
    // The hide timer runs only while the alert is unpinned: pinning stops it, and the next check
    // shows that unpinning starts it again.
    QCOMPARE(timer->isActive(), !pinned);
    // The end of the display time, as the timer would deliver it.
    alert->HideTimerTimer();
    if (pinned) {
      // A pinned alert outlives the end of its display time.
      QVERIFY(alert && alert->isVisible());
      // Unpinning restarts the display time, which then hides it.
      QTest::mouseClick(alert->findChild<QToolButton*>("btnPin"), Qt::LeftButton);
      QVERIFY(timer->isActive());
    }
    // For the unpinned row the alert goes after the simulated timeout; for the pinned row the
    // restarted 50 ms timer has to fire. The 10 s limit only bounds a failure.
    QTRY_VERIFY_WITH_TIMEOUT(!alert, 10000);
  }

  void stackedUpwards() {
    QWidget owner;
    TAlertWin alerts(&owner);
    TAlertWindow* first = alerts.Show("1", "a");
    TAlertWindow* second = alerts.Show("2", "b");
    QCOMPARE(alerts.Visible().size(), 2);
    // The first alert ends at or above the second's top edge, so the two never overlap, and the
    // equal x keeps them in one column.
    QVERIFY(first->y() + first->height() <= second->y());
    QCOMPARE(first->x(), second->x());
    // The closing is awaited with QTRY because the alerts may leave the visible list only after
    // events are processed.
    alerts.CloseAll();
    QTRY_VERIFY(alerts.Visible().isEmpty());
  }

  void dropLayerCoversTarget() {
    QWidget window;
    window.resize(400, 300);
    auto* target = new QWidget(&window);
    target->setGeometry(20, 30, 150, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TDropLayer layer(&window);
    layer.ShowOver(target);
    QVERIFY(layer.isVisible());
    // The layer is compared in screen coordinates: a target at (20, 30) in the window is expected
    // at the window's client origin plus (20, 30), with the target's 150×100 size.
    QCOMPARE(layer.geometry(), QRect(target->mapToGlobal(QPoint(0, 0)), target->size()));
    // The opacity is compared on the 0–255 scale, so floating-point rounding cannot break an exact
    // comparison.
    QCOMPARE(qRound(layer.windowOpacity() * 255), 64);
  }

  void dropLayerTakesCopiesOfFiles_data() {
    QTest::addColumn<bool>("files");
    QTest::addColumn<int>("actions");
    QTest::addColumn<bool>("dropped");
    // A drag is accepted only when it carries files and offers copying; a move-only drag and plain
    // text are refused.
    QTest::newRow("files, copy") << true << int(Qt::CopyAction) << true;
    QTest::newRow("files, copy or move") << true << int(Qt::CopyAction | Qt::MoveAction) << true;
    QTest::newRow("files, move only") << true << int(Qt::MoveAction) << false;
    QTest::newRow("text") << false << int(Qt::CopyAction) << false;
  }

  void dropLayerTakesCopiesOfFiles() {
    QFETCH(bool, files);
    QFETCH(int, actions);
    QFETCH(bool, dropped);
    // No parent and no shown window are needed, because the events are sent straight to the layer.
    TDropLayer layer(nullptr);
    int drops = 0;
    layer.OnDrop = [&drops] { ++drops; };
    QMimeData data;
    if (files) data.setUrls({QUrl::fromLocalFile("/tmp/df.qvxfershi")});
    else data.setText("x");
    QDragEnterEvent enter(QPoint(1, 1), Qt::DropActions(actions), &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&layer, &enter);
    QCOMPARE(enter.isAccepted(), dropped);
    // Even when copy or move is offered, the layer picks copy.
    if (dropped) QCOMPARE(enter.dropAction(), Qt::CopyAction);
    // The drop is sent for refused rows too, to prove that OnDrop then stays uncalled.
    QDropEvent drop(QPointF(1, 1), Qt::DropActions(actions), &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&layer, &drop);
    QCOMPARE(drops, dropped ? 1 : 0);
  }
};

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(AlertTest)
#include "alert_qtest.moc"
