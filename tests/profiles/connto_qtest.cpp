// The connect-to picker over a real profile list: its height by the number of profiles, the
// rows it shows, a click that picks a profile, and hiding when the user clicks elsewhere.

#include "profiles/UConnToDlg.h"
#include "profiles/UProfileGalleryData.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

namespace {

void Fill(TProfileData& data, int count) {
  data.Clear();
  for (int i = 0; i < count; ++i)
    data.Append({QStringLiteral("Server %1").arg(i, 2, 10, QLatin1Char('0')),
                 QStringLiteral("ftp://10.0.0.%1:21").arg(i + 1), QStringLiteral("{profile-%1}.qtprof").arg(i)});
}

// Rows wholly inside the grid's viewport.
int VisibleRows(QTableView* view) {
  const int height = view->viewport()->height();
  int rows = 0;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    const int top = view->rowViewportPosition(row);
    if (top >= 0 && top + view->rowHeight(row) <= height) ++rows;
  }
  return rows;
}

}  // namespace

class ConnToTest : public QObject {
  Q_OBJECT

private slots:
  void rowsByProfileCount_data() {
    QTest::addColumn<int>("profiles");
    QTest::addColumn<int>("rows");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("eight") << 8 << 8;
    QTest::newRow("ten shows all ten") << 10 << 10;
    QTest::newRow("eleven shows eight") << 11 << 8;
    QTest::newRow("forty shows eight") << 40 << 8;
  }
  void rowsByProfileCount() {
    QFETCH(int, profiles);
    QFETCH(int, rows);
    TProfileData data;
    Fill(data, profiles);
    TConnToDlg picker(&data);
    picker.ShowAt(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QVERIFY(picker.CalcHeight > 1);
    QCOMPARE(picker.height(), rows * picker.CalcHeight + 2);
    auto* view = picker.findChild<QTableView*>("ctgView");
    QVERIFY(view);
    QCOMPARE(view->model()->rowCount(), profiles);
    QCOMPARE(view->viewport()->height(), rows * picker.CalcHeight);
    QCOMPARE(VisibleRows(view), rows);
    QCOMPARE(view->verticalScrollBar()->maximum() > 0, profiles > rows);
    QVERIFY(view->horizontalHeader()->isHidden());
    QCOMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("Server 00"));
    QCOMPARE(view->model()->index(0, 1).data().toString(), QStringLiteral("ftp://10.0.0.1:21"));
    QVERIFY(view->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  }

  void noProfileKeepsHeight() {
    TProfileData data;
    TConnToDlg picker(&data);
    const int before = picker.height();
    picker.ShowAt(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(picker.height(), before);
  }

  void listFollowsTheProfiles() {
    TProfileData data;
    Fill(data, 3);
    TConnToDlg picker(&data);
    auto* view = picker.findChild<QTableView*>("ctgView");
    QCOMPARE(view->model()->rowCount(), 3);
    data.Append({"Aaa first", "sftp://10.0.0.9:22", "{new}.qtprof"});
    QCOMPARE(view->model()->rowCount(), 4);
    QCOMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("Aaa first"));
    data.Remove("{profile-0}.qtprof");
    QCOMPARE(view->model()->rowCount(), 3);
    // Shown again after a change: sized to the new count.
    picker.ShowAt(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(picker.height(), 3 * picker.CalcHeight + 2);
  }

  void clickPicksTheProfileAndHides() {
    TProfileData data;
    Fill(data, 5);
    TConnToDlg picker(&data);
    QSignalSpy chosen(&picker, &TConnToDlg::profileChosen);
    picker.ShowAt(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    auto* view = picker.findChild<QTableView*>("ctgView");
    const QRect cell = view->visualRect(view->model()->index(3, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("{profile-3}.qtprof"));
    QVERIFY(!picker.isVisible());
  }

  void clickOutsideHidesWithoutConnecting() {
    TProfileData data;
    Fill(data, 4);
    QWidget other;
    other.resize(200, 200);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    TConnToDlg picker(&data);
    QSignalSpy chosen(&picker, &TConnToDlg::profileChosen);
    picker.ShowAt(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowActive(&picker));
    // The user clicks into another window: it becomes the active one.
    other.activateWindow();
    QTRY_VERIFY(!picker.isVisible());
    QCOMPARE(chosen.count(), 0);
  }
};

QTEST_MAIN(ConnToTest)
#include "connto_qtest.moc"
