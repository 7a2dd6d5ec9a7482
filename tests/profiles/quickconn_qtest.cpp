// The Quick Connect dialog driven by object names: the port that follows the protocol, the
// values kept between uses, and what OK and cancel hand back.

#include "profiles/UQuickConn.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

// Looks a widget up by object name and stops the whole run with qFatal when it is missing, so a
// renamed widget fails at once instead of being dereferenced as null.
template <typename T>
T* Child(QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (!child) qFatal("no child %s", name);
  return child;
}

// Runs action once the dialog is showing modally (exec) and returns exec's result.
int ExecWith(TQuickConnDlg& dlg, const std::function<void()>& action) {
  // The zero-delay timer fires inside the event loop that ExecAt's modal run starts, and
  // QTRY_VERIFY polls until the dialog is shown. The action must close the dialog, or the modal
  // run never returns. Passing &dlg as the context drops the timer if the dialog goes away first.
  QTimer::singleShot(0, &dlg, [&dlg, action] {
    QTRY_VERIFY(dlg.isVisible());
    action();
  });
  return dlg.ExecAt(QPoint(10, 10));
}

}  // namespace

class QuickConnTest : public QObject {
  Q_OBJECT

private slots:
  // Checks the four protocol entries in order with FTP selected, port 21, the placeholders, masked
  // password input, and Connect as the default button.
  void initialState() {
    TQuickConnDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Quick Connect"));
    auto* proto = Child<QComboBox>(dlg, "cbProto");
    QCOMPARE(proto->count(), 4);
    const QStringList items{"FTP", "FTPS (Explicit)", "FTPS (Implicit)", "SFTP"};
    for (int i = 0; i < items.size(); ++i) QCOMPARE(proto->itemText(i), items[i]);
    QCOMPARE(proto->currentText(), QStringLiteral("FTP"));
    QCOMPARE(Child<QSpinBox>(dlg, "sePort")->value(), 21);
    QCOMPARE(Child<QLineEdit>(dlg, "edServer")->placeholderText(), QStringLiteral("(server)"));
    QCOMPARE(Child<QLineEdit>(dlg, "edUser")->placeholderText(), QStringLiteral("(username)"));
    auto* pass = Child<QLineEdit>(dlg, "edPass");
    QCOMPARE(pass->placeholderText(), QStringLiteral("(password)"));
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    auto* connectButton = Child<QPushButton>(dlg, "btnConnect");
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    // Being the default button lets Return in a line edit press Connect, which the second run in
    // connectAcceptsAndKeepsValues relies on.
    QVERIFY(connectButton->isDefault());
  }

  // Each row: the port before, the protocols chosen one after another, the port after each.
  void portFollowsProtocol_data() {
    QTest::addColumn<int>("startPort");
    QTest::addColumn<QList<int>>("protocols");
    QTest::addColumn<QList<int>>("ports");
    QTest::newRow("ftp to implicit and back") << 21 << QList<int>{2, 0} << QList<int>{990, 21};
    QTest::newRow("explicit keeps 21") << 21 << QList<int>{1} << QList<int>{21};
    QTest::newRow("sftp and back to explicit") << 21 << QList<int>{3, 1} << QList<int>{22, 21};
    QTest::newRow("implicit to sftp") << 990 << QList<int>{2, 3} << QList<int>{990, 22};
    QTest::newRow("typed 8021 never changes") << 8021 << QList<int>{2, 3, 0, 1} << QList<int>{8021, 8021, 8021, 8021};
    QTest::newRow("typed 2121 never changes") << 2121 << QList<int>{3, 2} << QList<int>{2121, 2121};
  }
  // The rows expect the port to change to the new protocol's usual port (21, 990 or 22) only while
  // it holds one of those values; any other value, such as 8021, stays.
  void portFollowsProtocol() {
    QFETCH(int, startPort);
    QFETCH(QList<int>, protocols);
    QFETCH(QList<int>, ports);
    TQuickConnDlg dlg;
    auto* proto = Child<QComboBox>(dlg, "cbProto");
    auto* port = Child<QSpinBox>(dlg, "sePort");
    // The dialog starts on FTP. Starting at 990 and then choosing index 2 leaves 990, and choosing
    // index 3 then moves it to 22.
    port->setValue(startPort);
    for (int i = 0; i < protocols.size(); ++i) {
      proto->setCurrentIndex(protocols[i]);
      QCOMPARE(port->value(), ports[i]);
    }
  }

  // Choosing index 2 sets the port to 990 with no typing. The dialog object is reused, so the
  // second run must show the entries from the first.
  void connectAcceptsAndKeepsValues() {
    TQuickConnDlg dlg;
    const int result = ExecWith(dlg, [&dlg] {
      Child<QComboBox>(dlg, "cbProto")->setCurrentIndex(2);
      QTest::keyClicks(Child<QLineEdit>(dlg, "edServer"), "127.0.0.1");
      QTest::keyClicks(Child<QLineEdit>(dlg, "edUser"), "qvtest");
      QTest::keyClicks(Child<QLineEdit>(dlg, "edPass"), "s3cret, \"quoted\"");
      QTest::mouseClick(Child<QPushButton>(dlg, "btnConnect"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dlg.Protocol(), 2);
    QCOMPARE(dlg.Server(), QStringLiteral("127.0.0.1"));
    QCOMPARE(dlg.Port(), 990);
    QCOMPARE(dlg.User(), QStringLiteral("qvtest"));
    QCOMPARE(dlg.Password(), QStringLiteral("s3cret, \"quoted\""));

    // Shown again: the last values are still there, and Return connects (the default button).
    const int again = ExecWith(dlg, [&dlg] {
      QCOMPARE(Child<QLineEdit>(dlg, "edServer")->text(), QStringLiteral("127.0.0.1"));
      QCOMPARE(Child<QLineEdit>(dlg, "edPass")->text(), QStringLiteral("s3cret, \"quoted\""));
      QCOMPARE(Child<QSpinBox>(dlg, "sePort")->value(), 990);
      // Return in edUser closes the dialog as Accepted through the default button.
      QTest::keyClick(Child<QLineEdit>(dlg, "edUser"), Qt::Key_Return);
    });
    QCOMPARE(again, int(QDialog::Accepted));
  }

  // Escape rejects even after text was typed.
  void escapeCancels() {
    TQuickConnDlg dlg;
    const int result = ExecWith(dlg, [&dlg] {
      QTest::keyClicks(Child<QLineEdit>(dlg, "edServer"), "example");
      QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    QCOMPARE(result, int(QDialog::Rejected));
  }
};

QTEST_MAIN(QuickConnTest)
#include "quickconn_qtest.moc"
