// The session tab base driven through its real widgets: the log, the queue grid with Abort and
// purge, the speed meter, the end-of-task alert and its sound, select by mask, focus tracking,
// the worker start rule and the end of a task, and the local-side services.

#include "sessions/UClientFrame.h"
#include "sessions/UQueueModel.h"
#include "sessions/UTransferManager.h"

#include "support/RecordingHost.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QAreaSeries>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>

namespace {

// Returns the colour of the last character on the last line. A cursor at EndOfBlock reports the
// format of the character just before it, which is the colour the log's newest line was written
// in.
QColor ColourOfLastLine(QTextEdit* edit) {
  const QTextBlock last = edit->document()->lastBlock();
  QTextCursor c(last);
  c.movePosition(QTextCursor::EndOfBlock);
  return c.charFormat().foreground().color();
}

// Appends one top-level row per name to the file list. Column 2 gets the "-Directory" marker for
// ".." and for any name without a dot, such as "dir", and "File" otherwise, such as "a.txt" or
// "B.TXT". TCliFrame::IsDirectoryRow is checked against this marker in selectByMask.
void AddFiles(TCliFrame& f, const QStringList& names) {
  for (const QString& n : names) {
    auto* item = new QTreeWidgetItem(f.lbFiles);
    item->setText(0, n);
    item->setText(2, n == ".." || !n.contains('.') ? QStringLiteral("-Directory") : QStringLiteral("File"));
  }
}

}  // namespace

// Apart from initTestCase, every slot builds its own TRecordingHost and TCliFrame, so frame state
// does not carry between tests. The worker factory is set per session kind through a static call,
// and the tests that set it clear it again before they end.
class FrameTest : public QObject {
  Q_OBJECT

private slots:
  // Fixes the locale to US English so number formatting matches on every machine. The "1,234" in
  // the alert text and the "1.5 KB/s" in the speed label rely on this.
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

  // Checks the frame as constructed: two bottom tabs with the raw log in front, both speed labels
  // at zero, and a stopped one-second speed timer. It also checks a pool size of 2, no workers,
  // and no connection.
  void layoutAndStartState() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    QCOMPARE(f.pcBottom->count(), 2);
    QCOMPARE(f.pcBottom->tabText(0), QStringLiteral("Raw Session"));
    QCOMPARE(f.pcBottom->tabText(1), QStringLiteral("In Progress..."));
    QCOMPARE(f.pcBottom->currentWidget(), f.tsRaw);
    QCOMPARE(f.lbSelect->text(), QStringLiteral("Select..."));
    QCOMPARE(f.lbUpSpeed->text(), QStringLiteral("0 B/s"));
    QCOMPARE(f.lbDownSpeed->text(), QStringLiteral("0 B/s"));
    QVERIFY(!f.SpeedTimer->isActive());
    QCOMPARE(f.SpeedTimer->interval(), 1000);
    QCOMPARE(f.pnlHighlight->height(), 3);
    QCOMPARE(f.pnlHighlight->palette().color(QPalette::Window), QColor(0xC7, 0xCA, 0xD4));
    QCOMPARE(f.lbFiles->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(f.reRaw->isReadOnly());
    QCOMPARE(f.reRaw->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(f.ThreadPoolSize, 2);
    QCOMPARE(f.LastSignaled, 0.0);
    QCOMPARE(f.WorkerCount(), 0);
    QVERIFY(!f.EnsureOpen());
    QVERIFY(!f.IsConnected());
  }

  // Rows made only of blanks or control characters add no line. Other rows are trimmed at both
  // ends while their inner spaces stay, as in "PASS (not shown)".
  void rawLogTrimsColoursAndFollows_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");  // "" = nothing added
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks") << "   \t "
                            << "";
    QTest::newRow("controls only") << "\r\n\x01"
                                   << "";
    QTest::newRow("trimmed") << "  230 Login successful.\r\n"
                             << "230 Login successful.";
    QTest::newRow("inner blanks kept") << "\tPASS (not shown)  "
                                       << "PASS (not shown)";
  }

  // A green line is logged first, then the row's line in blue. When nothing is added, the last
  // line must still be the green one. Otherwise the blue line follows it and the first line keeps
  // its green, so each line keeps its own colour.
  void rawLogTrimsColoursAndFollows() {
    QFETCH(QString, line);
    QFETCH(QString, shown);
    TRecordingHost host;
    TCliFrame f(&host, skSFTP);
    f.RawLog("Connecting to 127.0.0.1", QColor(0x00, 0x80, 0x00));
    f.RawLog(line, Qt::blue);
    if (shown.isEmpty()) {
      QCOMPARE(f.LogText(), QStringLiteral("Connecting to 127.0.0.1"));
      QCOMPARE(ColourOfLastLine(f.reRaw), QColor(0x00, 0x80, 0x00));
    } else {
      QCOMPARE(f.LogText(), "Connecting to 127.0.0.1\n" + shown);
      QCOMPARE(ColourOfLastLine(f.reRaw), QColor(Qt::blue));
      // Moving one character in lets charFormat report the first character's own format rather
      // than the format at the start of the block.
      QTextCursor first(f.reRaw->document()->firstBlock());
      first.movePosition(QTextCursor::NextCharacter);
      QCOMPARE(first.charFormat().foreground().color(), QColor(0x00, 0x80, 0x00));
    }
  }

  // Logs 400 lines, each over 300 characters wide, in a 600x500 window so both scroll bars are in
  // use. One call must give one block, with the view scrolled to the bottom and kept at the left
  // edge.
  void rawLogKeepsNewestLineVisible() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    // The window is shown and exposed so the text edit has a real viewport size. The scroll bar
    // ranges checked below depend on that size.
    f.resize(600, 500);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    for (int i = 0; i < 400; ++i) f.RawLog(QString("550 line %1 ").arg(i) + QString(300, 'x'), QColor(0x80, 0, 0));
    // Lets pending layout and scroll updates run before the scroll bars are read.
    QCoreApplication::processEvents();
    QScrollBar* v = f.reRaw->verticalScrollBar();
    QVERIFY(v->maximum() > 0);
    QCOMPARE(v->value(), v->maximum());
    QCOMPARE(f.reRaw->horizontalScrollBar()->value(), 0);  // the line's start, not its end
    QCOMPARE(f.reRaw->document()->blockCount(), 400);
    QCOMPARE(ColourOfLastLine(f.reRaw), QColor(0x80, 0, 0));
  }

  // StartST starts the timer and sets Iter to 59. A tick with no traffic changes nothing. The
  // first tick with traffic fills 60 points, x 0 to 58 at zero and the new value at x 59, then
  // clears UpLastSecond and moves Iter to 60. For example, 1536 bytes is shown as 1536/1024 = "1.5
  // KB/s".
  void speedMeterTicks() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    f.StartST();
    QVERIFY(f.SpeedTimer->isActive());
    QCOMPARE(f.Iter, 59);
    f.Iter = 70;
    f.StartST();  // already running: nothing changes
    QCOMPARE(f.Iter, 70);
    // Puts Iter back to the value StartST gave it, so the counts below follow from a fresh start.
    f.Iter = 59;

    // No traffic: labels and chart stay.
    f.lbUpSpeed->setText("kept");
    f.SpeedTimerTimer();
    QCOMPARE(f.lbUpSpeed->text(), QStringLiteral("kept"));
    QCOMPARE(f.Series1->count(), 0);
    QCOMPARE(f.Iter, 59);

    f.UpLastSecond = 1536;
    f.DownLastSecond = 0;
    f.SpeedTimerTimer();
    QCOMPARE(f.lbUpSpeed->text(), QStringLiteral("1.5 KB/s"));
    QCOMPARE(f.lbDownSpeed->text(), QStringLiteral("0 B/s"));
    QCOMPARE(f.Series1->count(), 60);
    QCOMPARE(f.Series2->count(), 60);
    QCOMPARE(f.Series1->at(59), QPointF(59, 1536));
    QCOMPARE(f.Series1->at(0), QPointF(0, 0));
    QCOMPARE(f.AxisX->min(), 0.0);
    QCOMPARE(f.AxisX->max(), 59.0);
    QCOMPARE(f.UpLastSecond, 0);
    QCOMPARE(f.Iter, 60);
    QVERIFY(f.AxisY->max() >= 1536);  // the point is inside the chart

    // 99 more ticks add one point each: 60 + 99 = 159 points, the last at x 158. The axis then
    // spans 99 to 158, a window of 60 points. 1048576 + 99 bytes is shown as "1 MB/s".
    for (int i = 1; i < 100; ++i) {
      f.DownLastSecond = 1048576 + i;
      f.SpeedTimerTimer();
    }
    QCOMPARE(f.Series1->count(), 159);
    QCOMPARE(f.Series2->count(), 159);
    QCOMPARE(f.AxisX->min(), 99.0);
    QCOMPARE(f.AxisX->max(), 158.0);
    QCOMPARE(f.Series2->at(158), QPointF(158, 1048576 + 99));
    QCOMPARE(f.lbDownSpeed->text(), QStringLiteral("1 MB/s"));

    // StopST stops the timer, empties both series and puts both labels back to "0 B/s".
    f.StopST();
    QVERIFY(!f.SpeedTimer->isActive());
    QCOMPARE(f.Series1->count(), 0);
    QCOMPARE(f.Series2->count(), 0);
    QCOMPARE(f.lbUpSpeed->text(), QStringLiteral("0 B/s"));
    QCOMPARE(f.lbDownSpeed->text(), QStringLiteral("0 B/s"));
  }

  // A 10 ms interval lets the real timer fire inside QTRY_COMPARE's wait. One tick with 2048 bytes
  // shows "2 KB/s" and fills the 60 points.
  void speedTimerRunsOnItsOwn() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    f.SpeedTimer->setInterval(10);
    f.StartST();
    f.UpLastSecond = 2048;
    QTRY_COMPARE(f.lbUpSpeed->text(), QStringLiteral("2 KB/s"));
    QCOMPARE(f.Series1->count(), 60);
  }

  // Columns are the host's alert switch, its sound level, the transferred and failed counts, the
  // expected text, and whether asTransferDone is played. Levels 1 and 2 play the sound and 0 does
  // not. No alert is shown when alerts are off or both counts are zero. Failures add ", N failed",
  // and one file takes the singular "file has".
  void alertRules_data() {
    QTest::addColumn<bool>("alerts");
    QTest::addColumn<int>("sounds");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<qint64>("failed");
    QTest::addColumn<QString>("text");  // "" = no alert
    QTest::addColumn<bool>("sound");
    QTest::newRow("one file") << true << 2 << qint64(1) << qint64(0) << "Task completed: 1 file has been transferred"
                              << true;
    QTest::newRow("thousands") << true << 1 << qint64(1234) << qint64(0)
                               << "Task completed: 1,234 files have been transferred" << true;
    QTest::newRow("two files, no sound") << true << 0 << qint64(2) << qint64(0)
                                         << "Task completed: 2 files have been transferred" << false;
    QTest::newRow("with failures") << true << 2 << qint64(3) << qint64(1)
                                   << "Task completed: 3 files have been transferred, 1 failed" << true;
    QTest::newRow("only failures") << true << 2 << qint64(0) << qint64(2)
                                   << "Task completed: 0 files have been transferred, 2 failed" << true;
    QTest::newRow("alerts off") << false << 2 << qint64(5) << qint64(0) << "" << false;
    QTest::newRow("nothing moved") << true << 2 << qint64(0) << qint64(0) << "" << false;
  }

  // DoAlertWin zeroes both counters whether or not it shows anything. A shown alert is recorded as
  // title and body joined by "|" and sets LastSignaled above zero. With no alert, LastSignaled
  // stays 0.
  void alertRules() {
    QFETCH(bool, alerts);
    QFETCH(int, sounds);
    QFETCH(qint64, files);
    QFETCH(qint64, failed);
    QFETCH(QString, text);
    QFETCH(bool, sound);
    TRecordingHost host;
    host.Alerts = alerts;
    host.Sounds = sounds;
    TCliFrame f(&host, skFTPS);
    f.TransFiles = files;
    f.FailedFiles = failed;
    f.DoAlertWin();
    QCOMPARE(f.TransFiles, 0);
    QCOMPARE(f.FailedFiles, 0);
    if (text.isEmpty()) {
      QVERIFY(host.AlertTexts.isEmpty());
      QCOMPARE(f.LastSignaled, 0.0);
    } else {
      QCOMPARE(host.AlertTexts, QStringList{"Quillvane Transfer|" + text});
      QVERIFY(f.LastSignaled > 0);
    }
    QCOMPARE(host.Sounds_, sound ? QList<TAppSound>{asTransferDone} : QList<TAppSound>{});
  }

  // The second call comes at once and is dropped, yet its 7 files are still cleared. LastSignaled
  // counts in days, so 0.34/86400 moves it back 0.34 s, just past the window, and the third call
  // is shown.
  void secondAlertWithinAThirdOfASecondIsDropped() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    f.TransFiles = 2;
    f.DoAlertWin();
    f.TransFiles = 7;
    f.DoAlertWin();
    QCOMPARE(host.AlertTexts.size(), 1);
    QCOMPARE(f.TransFiles, 0);  // dropped, not carried over
    QCOMPARE(host.Sounds_.size(), 1);
    // Later than 0.33 s: shown again.
    f.LastSignaled -= 0.34 / 86400.0;
    f.TransFiles = 3;
    f.DoAlertWin();
    QCOMPARE(host.AlertTexts.size(), 2);
    QCOMPARE(host.AlertTexts.last(),
             QStringLiteral("Quillvane Transfer|Task completed: 3 files have been transferred"));
  }

  // "*" selects every row, ".." and "dir" included. "*.txt" also takes "B.TXT", so matching
  // ignores case. "?" matches exactly one character.
  void selectByMask_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("selected");
    QTest::newRow("all") << "*" << QStringList({"..", "a.txt", "B.TXT", "c.doc", "dir"});
    QTest::newRow("txt") << "*.txt" << QStringList({"a.txt", "B.TXT"});
    QTest::newRow("one char") << "?.doc" << QStringList({"c.doc"});
    QTest::newRow("none") << "*.zip" << QStringList();
  }

  // Row 3, "c.doc", is selected first. For masks it does not match it must end up unselected,
  // which shows that SelectByMaskText replaces the selection rather than adding to it.
  void selectByMask() {
    QFETCH(QString, mask);
    QFETCH(QStringList, selected);
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    AddFiles(f, {"..", "a.txt", "B.TXT", "c.doc", "dir"});
    f.lbFiles->topLevelItem(3)->setSelected(true);  // an earlier selection is replaced
    f.SelectByMaskText(mask);
    QCOMPARE(f.SelectedNames(), selected);
    QCOMPARE(f.SelectedCount(), selected.size());
    // IsDirectoryRow reads the column-2 marker set by AddFiles: row 4, "dir", is a folder and row
    // 1, "a.txt", is not.
    QVERIFY(TCliFrame::IsDirectoryRow(f.lbFiles->topLevelItem(4)));
    QVERIFY(!TCliFrame::IsDirectoryRow(f.lbFiles->topLevelItem(1)));
  }

  // The mask dialog is modal, so mouseClick does not return until it closes. singleShot(0) runs
  // the lambda inside the dialog's own event loop, where it fills in "edSele" and accepts with
  // Return. The seen flag proves the lambda ran.
  void selectLinkOpensTheMaskDialog() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    AddFiles(f, {"..", "a.txt", "c.doc"});
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QWidget* dlg = QApplication::activeModalWidget();
      QVERIFY(dlg);
      auto* edit = dlg->findChild<QLineEdit*>("edSele");
      QVERIFY(edit);
      // The dialog's bottom is above the link.
      QVERIFY(dlg->frameGeometry().bottom() < f.lbSelect->mapToGlobal(QPoint(0, 0)).y());
      edit->setText("*.doc");
      seen = true;
      QTest::keyClick(dlg, Qt::Key_Return);
    });
    QTest::mouseClick(f.lbSelect, Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(f.SelectedNames(), QStringList{"c.doc"});
    // Clicking the link is also enough for the host to record this frame as current, on side
    // lsRight.
    QCOMPARE(host.LastSide, lsRight);  // the click made the tab active
    QCOMPARE(host.CurCliFrame, static_cast<ISessionPane*>(&f));
  }

  // For each of the three widgets, the test brings up the bottom tab that holds it (lbProg sits in
  // tsProgress, reRaw in tsRaw) and resets the host to lsLeft with no frame. It then gives the
  // widget focus and waits for the host to record this frame on side lsRight.
  void focusMakesTheTabActive() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // The window is made active so that setFocus produces focus-in events.
    QApplication::setActiveWindow(&f);
    for (QWidget* w :
         {static_cast<QWidget*>(f.lbFiles), static_cast<QWidget*>(f.reRaw), static_cast<QWidget*>(f.lbProg)}) {
      f.pcBottom->setCurrentWidget(w == f.lbProg ? f.tsProgress : f.tsRaw);
      // Clears any earlier focus so the setFocus call below is a real focus change.
      QApplication::focusWidget() ? QApplication::focusWidget()->clearFocus() : void();
      QCoreApplication::processEvents();
      host.LastSide = lsLeft;
      host.CurCliFrame = nullptr;
      w->setFocus();
      QTRY_COMPARE(host.LastSide, lsRight);
      QCOMPARE(host.CurCliFrame, static_cast<ISessionPane*>(&f));
    }
  }

  // QAbstractItemModelTester checks MData's model rules on every change and reports breaks as
  // QtTest failures. Three items in batches Q-1 and Q-2 give two top-level rows, and each ItemGUID
  // is 38 characters. One item is taken as running, and Abort must still empty the whole model.
  void abortEmptiesTheGridOfEveryBatch() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    QAbstractItemModelTester tester(f.MData, QAbstractItemModelTester::FailureReportingMode::QtTest);
    f.AddToQueue("Q-1", "/l/a", "/r", 1, 0);
    f.AddToQueue("Q-1", "/l/b", "/r", 1, 0);
    f.AddToQueue("Q-2", "/l", "/r/c", 0, 0);
    QCOMPARE(f.lbProg->model()->rowCount(), 2);
    QVERIFY(f.lbProg->isExpanded(f.MData->index(0, 0)));
    QCOMPARE(f.MData->ItemAt(0).ItemGUID.size(), 38);
    TQueueItem taken;
    QVERIFY(f.MData->TakeFirstWaiting(taken));
    QTest::mouseClick(f.btnAbort, Qt::LeftButton);
    QVERIFY(f.Aborted);
    QCOMPARE(f.MData->Count(), 0);
    QCOMPARE(f.lbProg->model()->rowCount(), 0);
  }

  // The first waiting item, Q-1 "/l/a", is taken as running, and the row of Q-1 "/l/b" is made
  // current. Purging Q-1 then removes only its waiting item: 3 items become 2, the running one and
  // Q-2's, and Aborted stays false.
  void purgeFromTheGridKeepsRunningItems() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    f.AddToQueue("Q-1", "/l/a", "/r", 1, 0);
    f.AddToQueue("Q-1", "/l/b", "/r", 1, 0);
    f.AddToQueue("Q-2", "/l", "/r/c", 0, 0);
    TQueueItem taken;
    QVERIFY(f.MData->TakeFirstWaiting(taken));
    f.lbProg->setCurrentIndex(f.MData->IndexOf(f.MData->ItemAt(1).ItemGUID));
    QCOMPARE(f.CurrentQueueId(), QByteArray("Q-1"));
    f.PurgeQueue(f.CurrentQueueId());
    QCOMPARE(f.MData->Count(), 2);
    QCOMPARE(f.MData->ItemAt(0).ItemGUID, taken.ItemGUID);
    QCOMPARE(f.MData->ItemAt(1).Queue, QByteArray("Q-2"));
    QVERIFY(!f.Aborted);
  }

  // The factory records Workers at each start and sees 1, 2, 3, so the count rises before the
  // factory runs. StartWorkers also clears an Aborted left from before. Rows added between
  // BeginQueueUpdate and EndQueueUpdate appear only at the end: 500 children under one expanded
  // batch row.
  void bulkAdditionsThenStartWorkers() {
    TRecordingHost host;
    TCliFrame f(&host, skSFTP);
    QList<int> seenWorkers;
    TCliFrame::SetWorkerFactory(skSFTP, [&seenWorkers](TCliFrame* frame) { seenWorkers << frame->Workers; });
    f.Aborted = true;  // left from an earlier abort
    f.BeginQueueUpdate();
    for (int i = 0; i < 500; ++i) f.AddToQueueNP("Q-B", QString("/l/%1").arg(i), "/r", 1, 0);
    QCOMPARE(f.lbProg->model()->rowCount(), 0);  // nothing drawn during the search
    f.EndQueueUpdate();
    QCOMPARE(f.lbProg->model()->rowCount(f.MData->index(0, 0)), 500);
    QVERIFY(f.lbProg->isExpanded(f.MData->index(0, 0)));
    f.ThreadPoolSize = 3;
    QCOMPARE(f.StartWorkers(), 3);
    QCOMPARE(seenWorkers, QList<int>({1, 2, 3}));  // counted before each start
    QCOMPARE(f.Workers, 3);
    QVERIFY(!f.Aborted);
    QCOMPARE(f.StartWorkers(), 0);  // never more than the pool
    // Clears the static factory so later tests do not call a lambda that captures this test's
    // locals.
    TCliFrame::SetWorkerFactory(skSFTP, nullptr);
  }

  // This factory takes no items, so every item stays waiting. Each call starts min(pool, waiting)
  // minus running workers: 0 for an empty queue, then 1, then min(4, 3) - 1 = 2, for 3 in all.
  void startWorkersNeverMoreThanWaitingItems() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    int started = 0;
    TCliFrame::SetWorkerFactory(skFTPS, [&started](TCliFrame*) { ++started; });
    f.ThreadPoolSize = 4;
    QCOMPARE(f.StartWorkers(), 0);  // empty queue
    f.AddToQueue("Q-1", "/l/a", "/r", 1, 0);
    QCOMPARE(f.StartWorkers(), 1);
    f.AddToQueue("Q-2", "/l/b", "/r", 1, 0);
    f.AddToQueue("Q-2", "/l/c", "/r", 1, 0);
    QCOMPARE(f.StartWorkers(), 2);  // min(4, 3 waiting) - 1 running
    QCOMPARE(started, 3);
    TCliFrame::SetWorkerFactory(skFTPS, nullptr);
    QVERIFY(!TCliFrame::HasWorkerFactory(skFTPS));
  }

  // Each started worker takes one item. Two workers report their ends through Transfers, and the
  // two reports add up to the alert's 3 files and 1 failure. Only the last report ends the task:
  // TaskEnded fires once, the speed meter stops and clears, the raw log comes back to the front,
  // the local tab is refreshed and TFUp and TFDown are zeroed.
  void lastWorkerEndsTheTask() {
    TRecordingHost host;
    TRecordingLocalPane local;
    host.Local = &local;
    TCliFrame f(&host, skFTPS);
    QSignalSpy ended(&f, &TCliFrame::TaskEnded);
    // Two workers start, each takes an item, and they report their ends as workers do.
    TCliFrame::SetWorkerFactory(skFTPS, [](TCliFrame* frame) {
      TQueueItem item;
      frame->MData->TakeFirstWaiting(item);
    });
    f.AddToQueue("Q-1", "/l", "/r/a", 0, 0);
    f.AddToQueue("Q-1", "/l", "/r/b", 0, 0);
    QCOMPARE(f.StartWorkers(), 2);
    QCOMPARE(f.Workers, 2);
    QVERIFY(f.SpeedTimer->isActive());  // the first worker started the speed meter
    // Brings the progress tab to the front, so the later check proves that the end of the task
    // switches back to the raw log.
    f.ShowInProgress();
    // A tick with traffic fills the series, so the clearing at the end of the task is visible.
    f.UpLastSecond = 100;
    f.SpeedTimerTimer();
    f.Transfers->WorkerFinished({2, 0, 2, 0, 0}, {});
    QCOMPARE(ended.count(), 0);
    QCOMPARE(f.Workers, 1);
    QVERIFY(f.SpeedTimer->isActive());
    f.Transfers->WorkerFinished({1, 0, 1, 1, 0}, {});
    QCOMPARE(ended.count(), 1);
    QCOMPARE(f.Workers, 0);
    QVERIFY(!f.SpeedTimer->isActive());
    QCOMPARE(f.Series1->count(), 0);
    QCOMPARE(f.lbUpSpeed->text(), QStringLiteral("0 B/s"));
    QCOMPARE(f.pcBottom->currentWidget(), f.tsRaw);
    QCOMPARE(host.AlertTexts,
             QStringList{"Quillvane Transfer|Task completed: 3 files have been transferred, 1 failed"});
    QCOMPARE(local.Refreshes, 1);  // downloads refresh the local tab
    QCOMPARE(f.TFUp, 0);
    QCOMPARE(f.TFDown, 0);
    // The next task moved nothing: the local tab is left alone.
    f.AddToQueue("Q-2", "/l", "/r/c", 0, 0);
    QCOMPARE(f.StartWorkers(), 1);
    // An empty report moves nothing, so there is neither a refresh nor an alert.
    f.Transfers->WorkerFinished({}, {});
    QCOMPARE(local.Refreshes, 1);
    QCOMPARE(host.AlertTexts.size(), 1);  // nothing moved: no alert
    TCliFrame::SetWorkerFactory(skFTPS, nullptr);
  }

  // One command that queues files at once and the files of its folders from a search: a worker
  // that runs out of items before the search has queued the rest does not end the task; the task
  // ends, with one report of every file, with the last worker after the search.
  void taskWaitsForTheSearchOfItsCommand() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    QSignalSpy ended(&f, &TCliFrame::TaskEnded);
    TCliFrame::SetWorkerFactory(skFTPS, [](TCliFrame* frame) {
      TQueueItem item;
      frame->MData->TakeFirstWaiting(item);
    });
    // While a search is marked running, a worker that ends with an empty queue does not end the
    // task, and its report is held back.
    f.Transfers->SearchRunning(true);
    f.AddToQueue("Q-1", "/l/single.txt", "/r", 1, 0);
    QCOMPARE(f.StartWorkers(), 1);
    f.Transfers->WorkerFinished({1, 1, 0, 0, 0}, {});  // done before the search found anything
    QCOMPARE(ended.count(), 0);
    QVERIFY(host.AlertTexts.isEmpty());
    f.AddToQueue("Q-1", "/l/tree/a.txt", "/r/tree", 1, 0);
    f.AddToQueue("Q-1", "/l/tree/b.txt", "/r/tree", 1, 0);
    QCOMPARE(f.StartWorkers(), 2);  // the search's end starts the workers of what it found
    // The search ends while two workers still run, so the task waits for them. Their reports join
    // the held one: 1 + 1 + 1 gives the alert's 3 files.
    f.Transfers->SearchRunning(false);
    QCOMPARE(ended.count(), 0);
    f.Transfers->WorkerFinished({1, 1, 0, 0, 0}, {});
    f.Transfers->WorkerFinished({1, 1, 0, 0, 0}, {});
    QCOMPARE(ended.count(), 1);
    QCOMPARE(host.AlertTexts, QStringList{"Quillvane Transfer|Task completed: 3 files have been transferred"});
    // A search that finds nothing after its files were done reports them when it ends.
    f.LastSignaled = 0;
    f.Transfers->SearchRunning(true);
    f.AddToQueue("Q-2", "/l/c.txt", "/r", 1, 0);
    QCOMPARE(f.StartWorkers(), 1);
    f.Transfers->WorkerFinished({1, 1, 0, 0, 0}, {});
    QCOMPARE(ended.count(), 1);
    // With no worker left, the end of the search ends the task itself and reports the held file.
    f.Transfers->SearchRunning(false);
    QCOMPARE(ended.count(), 2);
    QCOMPARE(host.AlertTexts.last(), QStringLiteral("Quillvane Transfer|Task completed: 1 file has been transferred"));
    TCliFrame::SetWorkerFactory(skFTPS, nullptr);
  }

  // TryCreateLocalSynchroPath creates every missing level of the path and points the local pane
  // there. When the folder cannot be created, it stops synchro browsing through the host with a
  // message and turns Synchro off.
  void synchroPathIsCreatedAndShown() {
    QTemporaryDir tmp;
    TRecordingHost host;
    TRecordingLocalPane local;
    host.Local = &local;
    host.Synchro = true;
    TCliFrame f(&host, skFTPS);
    const QString deep = tmp.path() + "/a/b/c";
    f.TryCreateLocalSynchroPath(deep);
    QVERIFY(QFileInfo(deep).isDir());
    QCOMPARE(local.Dir, deep);
    QVERIFY(host.StopReasons.isEmpty());
    // Under a file no folder can be made: synchro browsing stops with the message.
    QFile file(tmp.path() + "/plain");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    f.TryCreateLocalSynchroPath(tmp.path() + "/plain/sub");
    QCOMPARE(host.StopReasons,
             QStringList{"Synchro browsing has been disabled: error while trying to create directory."});
    QVERIFY(!host.Synchro);
    // RefreshLocal refreshes the host's local pane, and with no local pane set it does nothing.
    f.RefreshLocal();
    QCOMPARE(local.Refreshes, 1);
    host.Local = nullptr;
    f.RefreshLocal();  // no local tab: nothing
    QCOMPARE(local.Refreshes, 1);
  }
};

// QTEST_MAIN creates the QApplication the widgets need and runs the slots. The .moc include is
// there because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(FrameTest)
#include "frame_qtest.moc"
