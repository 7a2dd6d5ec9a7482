// The transfer queue and its grid model: insertion order, look-up by GUID, the worker steps,
// grouping by batch, purge of one batch, clearing, bulk additions that reach the view in one
// insertion, what an item carries (its batch's conflict mode, attempts, error and layer), takes
// from many threads at once, and the grid following changes made on other threads.

#include "sessions/UQueueModel.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TQueueItem Item(const QByteArray& guid, const QByteArray& queue, int op = 0, const QString& local = "/l") {
  TQueueItem it;
  it.ItemGUID = guid;
  it.Queue = queue;
  it.Operation = op;
  it.Local = local + "/" + QString::fromLatin1(guid);
  it.Remote = "/r/" + QString::fromLatin1(guid);
  return it;
}

QStringList GuidsInOrder(const TQueueModel& m) {
  QStringList out;
  for (int i = 0; i < m.Count(); ++i) out << QString::fromLatin1(m.ItemAt(i).ItemGUID);
  return out;
}

// Every row of the grid as "queue:guid", walking the model the way a view does.
QStringList ViewRows(const TQueueModel& m) {
  QStringList out;
  for (int g = 0; g < m.rowCount(); ++g) {
    const QModelIndex group = m.index(g, 0);
    for (int r = 0; r < m.rowCount(group); ++r) {
      const QModelIndex row = m.index(r, 0, group);
      out << QString::fromLatin1(group.data(TQueueModel::QueueRole).toByteArray() + ":" +
                                 row.data(TQueueModel::GUIDRole).toByteArray());
    }
  }
  return out;
}

}  // namespace

class QueueTest : public QObject {
  Q_OBJECT

private slots:
  void groupsByBatchKeepsInsertionOrder() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(m.Append(Item("a1", "QA")));
    QVERIFY(m.Append(Item("b1", "QB", 1)));
    QVERIFY(m.Append(Item("a2", "QA")));
    QCOMPARE(GuidsInOrder(m), QStringList({"a1", "b1", "a2"}));
    QCOMPARE(ViewRows(m), QStringList({"QA:a1", "QA:a2", "QB:b1"}));
    QCOMPARE(m.Queues(), QList<QByteArray>({"QA", "QB"}));
    QCOMPARE(m.QueueCount("QA"), 2);
    // Every field is kept and shown.
    const std::optional<TQueueItem> b1 = m.Find("b1");
    QVERIFY(b1);
    QCOMPARE(b1->Operation, 1);
    QCOMPARE(b1->Local, QStringLiteral("/l/b1"));
    QCOMPARE(b1->Remote, QStringLiteral("/r/b1"));
    QCOMPARE(b1->Progress, 0.0);
    QCOMPARE(b1->State, TItemState::Waiting);
    const QModelIndex row = m.IndexOf("b1");
    QCOMPARE(row.siblingAtColumn(TQueueModel::colLocal).data().toString(), QStringLiteral("/l/b1"));
    QCOMPARE(row.siblingAtColumn(TQueueModel::colRemote).data().toString(), QStringLiteral("/r/b1"));
    QCOMPARE(row.siblingAtColumn(TQueueModel::colOp).data(TQueueModel::OperationRole).toInt(), 1);
    QVERIFY(!(m.flags(row) & Qt::ItemIsEditable));
    // A GUID is a key: no second item with it, and none without one.
    QVERIFY(!m.Append(Item("a1", "QC")));
    QVERIFY(!m.Append(Item("", "QC")));
    QCOMPARE(m.Count(), 3);
  }

  void workerStepsTakeInQueueOrderOnce() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.Append(Item("a1", "QA"));
    m.Append(Item("b1", "QB"));
    m.Append(Item("a2", "QA"));
    TQueueItem t;
    QVERIFY(m.TakeFirstWaiting(t));
    QCOMPARE(t.ItemGUID, QByteArray("a1"));
    QCOMPARE(m.Find("a1")->State, TItemState::Taken);
    QVERIFY(m.TakeFirstWaiting(t));
    QCOMPARE(t.ItemGUID, QByteArray("b1"));  // insertion order, not grid order
    QCOMPARE(m.WaitingCount(), 1);
    QVERIFY(m.SetProgress("b1", 42.5));
    QCOMPARE(m.IndexOf("b1").siblingAtColumn(TQueueModel::colProgress).data(TQueueModel::ProgressRole).toDouble(),
             42.5);
    QVERIFY(m.SetProgress("b1", 250));
    QCOMPARE(m.Find("b1")->Progress, 100.0);
    // Given back, an item is taken again before later ones.
    QVERIFY(m.PutBack("a1"));
    QVERIFY(m.TakeFirstWaiting(t));
    QCOMPARE(t.ItemGUID, QByteArray("a1"));
    QVERIFY(m.Remove("a1"));
    QVERIFY(!m.Remove("a1"));
    QVERIFY(!m.SetProgress("a1", 1));
    QVERIFY(m.TakeFirstWaiting(t));
    QCOMPARE(t.ItemGUID, QByteArray("a2"));
    QVERIFY(!m.TakeFirstWaiting(t));  // none waiting: nothing is taken twice
    QVERIFY(m.Remove("b1"));
    QCOMPARE(m.Count(), 1);
    QVERIFY(!m.Find("b1"));
    // The rows leave the grid together, shortly after.
    QTRY_COMPARE(ViewRows(m), QStringList({"QA:a2"}));
    QVERIFY(m.Remove("a2"));
    m.Settle();
    QCOMPARE(m.rowCount(), 0);  // the empty batch leaves the grid
  }

  void failedItemStaysMarkedUntilPurge() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.Append(Item("a1", "QA"));
    m.Append(Item("a2", "QA"));
    m.Append(Item("a3", "QA"));
    m.Append(Item("b1", "QB"));
    TQueueItem t;
    QVERIFY(m.TakeFirstWaiting(t));  // a1 runs
    QVERIFY(m.TakeFirstWaiting(t));  // a2 runs
    QVERIFY(m.MarkFailed("a2", "550 Permission denied"));
    const QModelIndex a2 = m.IndexOf("a2");
    QVERIFY(a2.data(TQueueModel::FailedRole).toBool());
    QCOMPARE(a2.data(Qt::ToolTipRole).toString(), QStringLiteral("550 Permission denied"));
    QVERIFY(!m.PutBack("a2"));  // a failed item is not retried by itself
    QVERIFY(m.TakeFirstWaiting(t));
    QCOMPARE(t.ItemGUID, QByteArray("a3"));
    QVERIFY(m.PutBack("a3"));
    // Purge: the waiting (a3) and failed (a2) items of the batch go; the running one (a1) and
    // other batches stay.
    QCOMPARE(m.PurgeQueue("QA"), 2);
    QCOMPARE(ViewRows(m), QStringList({"QA:a1", "QB:b1"}));
    QCOMPARE(m.WaitingCount(), 1);
    QCOMPARE(m.PurgeQueue("QX"), 0);
  }

  void clearEmptiesEveryBatch() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.Append(Item("a1", "QA"));
    m.Append(Item("b1", "QB"));
    m.Append(Item("c1", "QC"), false);  // pending
    TQueueItem t;
    QVERIFY(m.TakeFirstWaiting(t));
    m.Clear();
    QCOMPARE(m.Count(), 0);
    QCOMPARE(m.WaitingCount(), 0);
    QCOMPARE(m.rowCount(), 0);
    QVERIFY(!m.TakeFirstWaiting(t));
    QVERIFY(!m.Find("c1"));
    QVERIFY(!m.SetProgress("a1", 5));  // a running worker's later report finds nothing
  }

  void removedRowsLeaveInOneLayoutChangeKeepingTheView() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&m);
    view.resize(400, 300);
    view.show();
    for (int i = 0; i < 50; ++i) m.Append(Item("a" + QByteArray::number(i), "QA"));
    m.Append(Item("b0", "QB"));
    view.expandAll();
    view.setCurrentIndex(m.IndexOf("a40"));
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    for (int i = 0; i < 30; ++i) {
      TQueueItem t;
      QVERIFY(m.TakeFirstWaiting(t));
      QVERIFY(m.Remove(t.ItemGUID));
    }
    QVERIFY(m.Remove("b0"));
    QCOMPARE(m.Count(), 20);
    QCOMPARE(m.WaitingCount(), 20);
    QTRY_COMPARE(layout.count(), 1);  // 31 removals, one change of the grid
    QCOMPARE(removed.count(), 0);
    QCOMPARE(ViewRows(m).size(), 20);
    QCOMPARE(m.rowCount(), 1);  // the emptied batch is gone
    // The current row and the expanded group followed their items.
    QCOMPARE(view.currentIndex().data(TQueueModel::GUIDRole).toByteArray(), QByteArray("a40"));
    QVERIFY(view.isExpanded(m.index(0, 0)));
    // A removed item is gone for the worker steps at once.
    QVERIFY(!m.SetProgress("a0", 10));
    QVERIFY(!m.PutBack("a0"));
  }

  void pendingAdditionIsStoredByTheNextOne() {
    TQueueModel m;
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QVERIFY(m.Append(Item("a1", "QA"), false));
    QCOMPARE(m.Count(), 1);  // seen by reads at once
    QVERIFY(m.Find("a1"));
    QCOMPARE(m.rowCount(), 0);  // not in the grid yet
    QVERIFY(m.Append(Item("a2", "QA"), true));
    QCOMPARE(ViewRows(m), QStringList({"QA:a1", "QA:a2"}));
    QVERIFY(m.Append(Item("a3", "QA"), false));
    m.Post();
    QCOMPARE(ViewRows(m), QStringList({"QA:a1", "QA:a2", "QA:a3"}));
    // And without either, the event loop stores it.
    QVERIFY(m.Append(Item("a4", "QA"), false));
    QTRY_COMPARE(m.rowCount(m.index(0, 0)), 4);
  }

  void bulkAdditionsReachTheViewInOneInsertion() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&m);
    view.show();
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    m.BeginBulk();
    for (int i = 0; i < 20000; ++i) QVERIFY(m.Append(Item("g" + QByteArray::number(i), "QBIG"), false));
    QCOMPARE(m.Count(), 20000);
    QCOMPARE(inserted.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(inserted.count(), 0);  // not even when the event loop runs during the search
    m.EndBulk();
    // One insertion for the group row and one for its 20,000 items.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(m.rowCount(m.index(0, 0)), 20000);
    QCOMPARE(m.ItemAt(19999).ItemGUID, QByteArray("g19999"));
    QCOMPARE(m.WaitingCount(), 20000);
  }
  void itemKeepsItsModeAttemptsAndError() {
    TTransferQueue q;
    TTransferItem a = Item("a1", "QA");
    a.Mode = ftmOverwrite;
    a.Connection = "conn-1";
    TTransferItem b = Item("b1", "QB");
    b.Mode = ftmSkip;
    QVERIFY(q.Append(a));
    QVERIFY(q.Append(b));
    TTransferItem t;
    QVERIFY(q.TakeNext(t));
    QCOMPARE(t.ItemGUID, QByteArray("a1"));
    QCOMPARE(t.Mode, ftmOverwrite);
    QCOMPARE(t.Connection, QByteArray("conn-1"));
    QCOMPARE(t.Attempts, 1);
    QCOMPARE(t.State, TItemState::Taken);
    // Given back and taken again: a second attempt, with the item's own mode still.
    QVERIFY(q.PutBack("a1"));
    QCOMPARE(q.Find("a1")->State, TItemState::Waiting);
    QVERIFY(q.TakeNext(t));
    QCOMPARE(t.ItemGUID, QByteArray("a1"));
    QCOMPARE(t.Attempts, 2);
    QVERIFY(q.TakeNext(t));
    QCOMPARE(t.ItemGUID, QByteArray("b1"));
    QCOMPARE(t.Mode, ftmSkip);  // the later batch's mode, whoever takes it
    QVERIFY(q.Fail("b1", {TErrorLayer::Server, "550 No such file"}));
    const auto failed = q.Find("b1");
    QCOMPARE(failed->State, TItemState::Failed);
    QCOMPARE(failed->LastError.Layer, TErrorLayer::Server);
    QCOMPARE(failed->LastError.Message, QStringLiteral("550 No such file"));
    QCOMPARE(ErrorLayerText(failed->LastError.Layer), QStringLiteral("server"));
    QVERIFY(!q.PutBack("b1"));  // failed: not taken again by itself
    QCOMPARE(q.WaitingCount(), 0);
  }

  // Many workers take from one queue at once, while the UI thread appends and purges: every
  // item is taken at most once, and every item that was not purged is taken.
  void concurrentTakesNeverTakeAnItemTwice() {
    TTransferQueue q;
    constexpr int kItems = 20000;
    for (int i = 0; i < kItems / 2; ++i) QVERIFY(q.Append(Item("x" + QByteArray::number(i), "QX")));
    std::vector<std::vector<QByteArray>> taken(4);
    std::atomic<bool> appending{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&q, &taken, &appending, w] {
        TTransferItem t;
        for (;;) {
          if (q.TakeNext(t)) {
            q.SetProgress(t.ItemGUID, 50);
            taken[std::size_t(w)].push_back(t.ItemGUID);
            q.Remove(t.ItemGUID);
          } else if (!appending) {
            break;
          }
        }
      });
    for (int i = kItems / 2; i < kItems; ++i) q.Append(Item("y" + QByteArray::number(i), "QY"));
    const int purged = q.Purge("QY");  // whatever of QY still waits
    appending = false;
    for (auto& t : workers) t.join();
    QSet<QByteArray> seen;
    int total = 0;
    for (const auto& list : taken)
      for (const QByteArray& g : list) {
        QVERIFY2(!seen.contains(g), g.constData());
        seen.insert(g);
        ++total;
      }
    QCOMPARE(total + purged, kItems);
    QCOMPARE(q.Count(), 0);
    QCOMPARE(q.WaitingCount(), 0);
  }

  // Workers change items on their own threads; the grid hears of it and follows.
  void gridFollowsChangesMadeOnOtherThreads() {
    TQueueModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 10; ++i) QVERIFY(m.Append(Item("a" + QByteArray::number(i), "QA")));
    std::thread worker([&m] {
      TTransferQueue& q = m.Queue();
      TTransferItem t;
      for (int i = 0; i < 3; ++i) {
        q.TakeNext(t);
        q.Remove(t.ItemGUID);
      }
      q.TakeNext(t);  // a3 runs
      q.SetProgress(t.ItemGUID, 64);
      q.TakeNext(t);  // a4 fails
      q.Fail(t.ItemGUID, {TErrorLayer::Connection, "Connection lost"});
    });
    worker.join();
    QTRY_COMPARE(m.rowCount(m.index(0, 0)), 7);
    const QModelIndex a3 = m.IndexOf("a3");
    QCOMPARE(a3.siblingAtColumn(TQueueModel::colProgress).data(TQueueModel::ProgressRole).toDouble(), 64.0);
    QCOMPARE(a3.data(TQueueModel::StatusRole).toInt(), int(TItemState::Taken));
    const QModelIndex a4 = m.IndexOf("a4");
    QVERIFY(a4.data(TQueueModel::FailedRole).toBool());
    QCOMPARE(a4.data(Qt::ToolTipRole).toString(), QStringLiteral("Connection lost"));
    QCOMPARE(ViewRows(m).first(), QStringLiteral("QA:a3"));
  }
};

QTEST_MAIN(QueueTest)
#include "queue_qtest.moc"
