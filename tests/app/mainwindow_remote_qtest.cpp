// The main window's remote side with real FTP/FTPS session tabs: Quick Connect through its
// dialog, the connect-to picker over real profile files, the tab rules of pcRemote (a tab closed
// while its client waits goes at once), and synchro browsing switched off by a tab change.
// Servers: a loopback port nothing listens on (connection refused) and a loopback listener that
// never answers; the protocol exchange itself is proven by the session tab's tests.

#include "app/lib/UDialogs.h"
#include "app/lib/UMain.h"
#include "app/lib/URibbon.h"
#include "common/UFuncs.h"
#include "profiles/UConnToDlg.h"
#include "profiles/UProfiles.h"
#include "profiles/UQuickConn.h"
#include "sessions/UClientFrameFTPS.h"
#include "support/AppTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

QAction* Act(TMForm& form, const char* name) {
  auto* action = form.findChild<QAction*>(QLatin1String(name));
  Q_ASSERT(action);
  return action;
}

// A loopback port with nothing listening on it.
quint16 RefusedPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) return 1;
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Fills the Quick Connect dialog once it shows and presses Connect (or Escape when cancel).
void AnswerQuickConnect(TMForm& form, int protocol, const QString& server, int port, bool cancel = false,
                        QPoint* shownAt = nullptr) {
  auto* timer = new QTimer(&form);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, &form, [&form, timer, protocol, server, port, cancel, shownAt] {
    TQuickConnDlg* dlg = form.QuickConnDlg();
    if (!dlg->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    if (shownAt) *shownAt = dlg->pos();
    if (cancel) {
      QTest::keyClick(dlg, Qt::Key_Escape);
      return;
    }
    dlg->findChild<QComboBox*>("cbProto")->setCurrentIndex(protocol);
    auto* edServer = dlg->findChild<QLineEdit*>("edServer");
    edServer->clear();
    QTest::keyClicks(edServer, server);
    dlg->findChild<QSpinBox*>("sePort")->setValue(port);
    auto* edUser = dlg->findChild<QLineEdit*>("edUser");
    edUser->clear();
    QTest::keyClicks(edUser, "qvtest");
    auto* edPass = dlg->findChild<QLineEdit*>("edPass");
    edPass->clear();
    QTest::keyClicks(edPass, "secret-pass");
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnConnect"), Qt::LeftButton);
  });
  timer->start();
}

QString WriteProfile(const QString& name, int protocol, const QString& server, int port) {
  TServerProfile profile;
  profile.SetName(name);
  profile.SetProtocol(protocol);
  profile.SetServerAddr(server);
  profile.SetServerPort(port);
  profile.SetUsername("qvtest");
  profile.WritePassword("secret-pass");
  const QString file = QString::fromLatin1(NewGuidString()) + ".qtprof";
  QDir().mkpath(AppDataFolder() + "/Profiles");
  profile.SaveToFile(AppDataFolder() + "/Profiles/" + file);
  return file;
}

}  // namespace

class MainWindowRemoteTest : public QObject {
  Q_OBJECT

  QTemporaryDir FRoot;

  std::unique_ptr<TMForm> Start() { return StartMainWindow(); }

private slots:
  void initTestCase() {
    QVERIFY(FRoot.isValid());
    UsePrivateFolders(FRoot);
  }
  void init() {
    ClearSettings();
    ResetDialogs();
    QDir(AppDataFolder() + "/Profiles").removeRecursively();
    // A failed connection is no error box; anything else would be recorded here.
    TFtpTabPrompts::Reset();
    TFtpTabPrompts::Error = [](QWidget*, const QString& text) { qWarning("error box: %s", qPrintable(text)); };
    // Every connection here has its password: a prompt would be a fault.
    TFtpTabPrompts::Password = [](QWidget*, const QString& prompt, QString&) {
      qWarning("password asked: %s", qPrintable(prompt));
      return false;
    };
  }
  void cleanupTestCase() { ResetDialogs(); }

  // Quick Connect with every FTP kind: the dialog under the ribbon, one FTP/FTPS tab captioned
  // scheme://server:port, current and active, that reports the refused connection in its log and
  // above its list.
  void quickConnectOpensTab_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("mode");
    QTest::newRow("FTP") << 0 << "ftp://"
                         << "(plain)";
    QTest::newRow("FTPS (Explicit)") << 1 << "ftps://"
                                     << "(explicit SSL/TLS)";
    QTest::newRow("FTPS (Implicit)") << 2 << "ftps://"
                                     << "(implicit SSL/TLS)";
  }
  void quickConnectOpensTab() {
    QFETCH(int, protocol);
    QFETCH(QString, scheme);
    QFETCH(QString, mode);
    auto form = Start();
    const quint16 port = RefusedPort();
    QPoint shownAt;
    AnswerQuickConnect(*form, protocol, "127.0.0.1", port, false, &shownAt);
    QTest::mouseClick(form->findChild<QToolButton*>("btnQC"), Qt::LeftButton);

    QCOMPARE(shownAt, form->Ribbon()->mapToGlobal(QPoint(6, form->Ribbon()->height() - 16)));
    QCOMPARE(form->pcRemote()->count(), 1);
    const QString caption = scheme + "127.0.0.1:" + QString::number(port);
    QCOMPARE(form->pcRemote()->tabText(0), caption);
    auto* tab = dynamic_cast<TCliFrameFTPS*>(form->CurCliFrame());
    QVERIFY(tab);
    QCOMPARE(form->pcRemote()->currentWidget()->findChild<TCliFrameFTPS*>(), tab);
    QCOMPARE(form->LastSide(), lsRight);
    QVERIFY(form->RemFrames().contains(form->pcRemote()->currentWidget()->objectName()));
    QVERIFY(tab->LogText().startsWith("Connecting to " + caption + " " + mode));
    QVERIFY(tab->LogText().contains("Connection failed: "));
    QVERIFY(tab->ConnectionState().startsWith("Not connected: "));
    QVERIFY(!tab->LogText().contains("secret-pass"));
    // The dialog keeps the values for the next use.
    QCOMPARE(form->QuickConnDlg()->Server(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form->QuickConnDlg()->Port(), int(port));
  }

  // Upload with a local tab and no session opens Quick Connect; cancelling it opens nothing.
  void uploadWithoutSessionAsksQuickConnect() {
    auto form = Start();
    QVERIFY(form->CurLocFrame());
    QVERIFY(!form->CurCliFrame());
    bool shown = false;
    QPoint at;
    AnswerQuickConnect(*form, 0, "", 21, true, &at);
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] { shown = shown || form->QuickConnDlg()->isVisible(); });
    probe.start(5);
    Act(*form, "actUpload")->trigger();
    QVERIFY(shown);
    QCOMPARE(form->pcRemote()->count(), 0);
  }

  // The picker: enabled with profiles, shown under the ribbon right of Quick Connect, eight rows
  // for eleven profiles; a click opens the profile's tab (captioned with its name) and hides it.
  void connectToPicker() {
    const quint16 port = RefusedPort();
    QString target;
    for (int i = 0; i < 11; ++i) {
      const QString file =
          WriteProfile(QStringLiteral("Server %1").arg(i, 2, 10, QLatin1Char('0')), 1, "127.0.0.1", port);
      if (i == 4) target = file;
    }
    auto form = Start();
    QTRY_VERIFY(Act(*form, "actConnectTo")->isEnabled());
    Act(*form, "actConnectTo")->trigger();
    TConnToDlg* picker = form->ConnToDlg();
    QTRY_VERIFY(picker->isVisible());
    const QPoint expected = form->Ribbon()->mapToGlobal(QPoint(0, 0)) +
                            QPoint(form->findChild<QToolButton*>("btnQC")->width() + 66, form->Ribbon()->height() - 16);
    QCOMPARE(picker->pos(), expected);
    QCOMPARE(picker->height(), 8 * picker->CalcHeight + 2);

    auto* view = picker->findChild<QTableView*>("ctgView");
    QCOMPARE(view->model()->index(4, 0).data().toString(), QStringLiteral("Server 04"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(4, 0)).center());
    QTRY_COMPARE(form->pcRemote()->count(), 1);
    QVERIFY(!picker->isVisible());
    QCOMPARE(form->pcRemote()->tabText(0), QStringLiteral("Server 04"));
    auto* tab = dynamic_cast<TCliFrameFTPS*>(form->CurCliFrame());
    QVERIFY(tab);
    QTRY_VERIFY(tab->LogText().contains("Connection failed: "));
    QVERIFY(
        tab->LogText().startsWith(QStringLiteral("Connecting to ftps://127.0.0.1:%1 (explicit SSL/TLS)").arg(port)));
  }

  // A tab whose server does not answer: the window stays usable (a new local tab opens) and
  // closing the tab removes it at once; it is freed when its call has ended.
  void closeTabWhileConnecting() {
    QTcpServer dead;
    QVERIFY(dead.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> accepted;
    connect(&dead, &QTcpServer::newConnection, this, [&] { accepted << dead.nextPendingConnection(); });
    auto form = Start();
    const int localTabs = form->pcLocal()->count();

    QPointer<TCliFrameFTPS> tab;
    bool closedAtOnce = false;
    bool usable = false;
    QTimer step;
    step.setInterval(10);
    connect(&step, &QTimer::timeout, this, [&] {
      auto* current = dynamic_cast<TCliFrameFTPS*>(form->CurCliFrame());
      if (accepted.isEmpty() || !current || !current->Busy()) return;
      step.stop();
      tab = current;
      form->pcLocalNewTabCreate();  // the window works while the tab waits
      usable = form->pcLocal()->count() == localTabs + 1;
      // The close button of the active tab.
      QWidget* close = form->pcRemote()->tabBar()->tabButton(0, QTabBar::RightSide);
      if (close) QTest::mouseClick(close, Qt::LeftButton);
      closedAtOnce = form->pcRemote()->count() == 0 && tab && tab->Busy();
      accepted.first()->close();
    });
    step.start();
    form->QuickConnectOpen(0, "127.0.0.1", dead.serverPort(), "qvtest", "secret-pass");
    QVERIFY(usable);
    QVERIFY(closedAtOnce);
    QVERIFY(!form->CurCliFrame());
    QTRY_VERIFY(!tab);
  }

  // Synchro browsing is switched off when the active session tab changes.
  void synchroStopsOnTabChange() {
    auto form = Start();
    const quint16 port = RefusedPort();
    form->QuickConnectOpen(0, "127.0.0.1", port, "qvtest", "secret-pass");
    form->QuickConnectOpen(2, "127.0.0.1", port, "qvtest", "secret-pass");
    QCOMPARE(form->pcRemote()->count(), 2);
    QVERIFY(form->CurLocFrame());
    QTRY_VERIFY(Act(*form, "actSynchro")->isEnabled());
    Act(*form, "actSynchro")->trigger();
    QVERIFY(form->SynchroChecked());
    form->pcRemote()->setCurrentIndex(0);
    QVERIFY(!form->SynchroChecked());
    QCOMPARE(dynamic_cast<TCliFrameFTPS*>(form->CurCliFrame()),
             form->pcRemote()->widget(0)->findChild<TCliFrameFTPS*>());
  }
};

QTEST_MAIN(MainWindowRemoteTest)
#include "mainwindow_remote_qtest.moc"
