// BringWindowToFront on real widgets (offscreen platform).

#include "common/UFuncs.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

// Checks BringWindowToFront on real top-level widgets. It must activate a window another one
// covers, and report success again when that window is already active. It must also un-minimise a
// minimised window before activating it, and return false for a null pointer.
class WindowTest : public QObject {
  Q_OBJECT

private slots:
  void bringsAnInactiveWindowToFront() {
    QWidget first;
    QWidget second;
    first.setObjectName("first");
    second.setObjectName("second");
    first.show();
    second.show();
    // The second window is shown last and then activated, so the first starts inactive;
    // QTRY_VERIFY polls because activation is not immediate.
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.activateWindow();
    QTRY_VERIFY(second.isActiveWindow());
    QVERIFY(!first.isActiveWindow());

    QVERIFY(BringWindowToFront(&first));
    QVERIFY(first.isActiveWindow());
    QCOMPARE(QApplication::activeWindow(), &first);
    // Already in front: reported as such.
    QVERIFY(BringWindowToFront(&first));
  }

  void restoresAMinimisedWindow() {
    QWidget other;
    QWidget window;
    other.show();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());

    QVERIFY(BringWindowToFront(&window));
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isActiveWindow());
  }

  void refusesNoWindow() { QVERIFY(!BringWindowToFront(nullptr)); }
};

QTEST_MAIN(WindowTest)
#include "window_qtest.moc"
