// The Configuration page's SFTP options ("Use the SSH agent", "SFTP transfers"): their defaults,
// their texts, that the window hands them to the session tabs as the host's settings, and that
// both survive a restart of the main window as stored settings.

#include "app/lib/UBackstage.h"
#include "app/lib/UMain.h"
#include "sessions/USessionHost.h"
#include "sftp/CvSftpTransferTuning.h"
#include "support/AppTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The temporary folder lives as long as the test program, so settings stored by one window are
// still there when the next window is built; survivesARestart depends on that.
class SftpOptionsTest : public QObject {
  Q_OBJECT

  QTemporaryDir FRoot;

  // Both look the options up by object name under the backstage view and return null if none is
  // found; defaultsAndTexts checks for null before the other tests dereference them.
  static QCheckBox* Agent(TMForm& form) { return form.BStage()->findChild<QCheckBox*>("cbSshAgent"); }
  static QComboBox* Transfers(TMForm& form) { return form.BStage()->findChild<QComboBox*>("cbSftpTransfers"); }

private slots:
  // UsePrivateFolders has to run before the first window or settings object reads any settings.
  void initTestCase() {
    QVERIFY(FRoot.isValid());
    UsePrivateFolders(FRoot);
  }

  // Runs before every test and every data row, so each one starts from the built-in defaults.
  void init() { ClearSettings(); }

  void defaultsAndTexts() {
    auto form = StartMainWindow();
    QCheckBox* agent = Agent(*form);
    QComboBox* transfers = Transfers(*form);
    QVERIFY(agent);
    QVERIFY(transfers);
    QCOMPARE(agent->text(), QStringLiteral("Use the SSH agent"));
    QCOMPARE(agent->isChecked(), false);
    QCOMPARE(transfers->count(), 2);
    QCOMPARE(transfers->itemText(0), QStringLiteral("fast (recommended)"));
    QCOMPARE(transfers->itemText(1), QStringLiteral("compatible (fixed block table)"));
    QCOMPARE(transfers->currentIndex(), 0);
    auto* label = form->BStage()->findChild<QLabel*>("lbSftpTransfers");
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("SFTP transfers"));
    QCOMPARE(label->buddy(), transfers);
    // What a session tab reads through its host.
    const TSessionHost& host = *form;
    // The window is itself the session host, so reading through a TSessionHost reference checks
    // what a session tab receives, not just what the widgets show.
    QCOMPARE(host.UseSshAgent(), false);
    QVERIFY(host.SftpTransfers() == TKvSftpTransferTuning::sttFast);
  }

  // There is no apply step: a click on the box or a change of the combo index alone has to change
  // what the host reports.
  void changesReachTheTabsAtOnce() {
    auto form = StartMainWindow();
    const TSessionHost& host = *form;
    // The user opens the Configuration page and ticks the box.
    form->ShowBackstage();
    form->BStage()->ShowPage(TBackstage::pgConfiguration);
    // Polls until the box is visible instead of assuming the page shows at once.
    QTRY_VERIFY(Agent(*form)->isVisible());
    Agent(*form)->click();
    QCOMPARE(host.UseSshAgent(), true);
    // Index 1 maps to sttCompatible and index 0 back to sttFast; going there and back checks the
    // mapping in both directions.
    Transfers(*form)->setCurrentIndex(1);
    QVERIFY(host.SftpTransfers() == TKvSftpTransferTuning::sttCompatible);
    Transfers(*form)->setCurrentIndex(0);
    QVERIFY(host.SftpTransfers() == TKvSftpTransferTuning::sttFast);
  }

  // storedAgent is the raw text expected in the settings: the checkbox is stored as "TRUE" or
  // "FALSE".
  void survivesARestart_data() {
    QTest::addColumn<bool>("agent");
    QTest::addColumn<int>("transfers");
    QTest::addColumn<QString>("storedAgent");
    QTest::newRow("agent, compatible") << true << 1 << "TRUE";
    QTest::newRow("no agent, fast") << false << 0 << "FALSE";
    QTest::newRow("agent, fast") << true << 0 << "TRUE";
  }
  // For the row "agent, compatible": FALSE and index 0 are stored first, the first window shows
  // them and is switched to checked and 1, is destroyed at the closing brace, the settings then
  // hold "TRUE" and 1, and a second window and its host must show the same.
  void survivesARestart() {
    QFETCH(bool, agent);
    QFETCH(int, transfers);
    QFETCH(QString, storedAgent);
    {
      // The opposite of what is stored last, so the saved values are the test's.
      CreateSettings()->setValue("MForm/cbSshAgent.Checked", agent ? "FALSE" : "TRUE");
      // 1 - transfers swaps 0 and 1, so the loaded index always differs from the one the test then
      // sets.
      CreateSettings()->setValue("MForm/cbSftpTransfers.ItemIndex", 1 - transfers);
      // This window is destroyed at the end of the block, before the stored values are read.
      auto form = StartMainWindow();
      QCOMPARE(Agent(*form)->isChecked(), !agent);
      QCOMPARE(Transfers(*form)->currentIndex(), 1 - transfers);
      Agent(*form)->setChecked(agent);
      Transfers(*form)->setCurrentIndex(transfers);
    }
    {
      // A new settings object, so the values come from storage and not from the first window.
      auto settings = CreateSettings();
      QCOMPARE(settings->value("MForm/cbSshAgent.Checked").toString(), storedAgent);
      QCOMPARE(settings->value("MForm/cbSftpTransfers.ItemIndex").toInt(), transfers);
    }
    // Built without StartMainWindow, so it is neither shown nor waited for; the options must
    // already be loaded by the constructor.
    TMForm second;
    QCOMPARE(Agent(second)->isChecked(), agent);
    QCOMPARE(Transfers(second)->currentIndex(), transfers);
    const TSessionHost& host = second;
    QCOMPARE(host.UseSshAgent(), agent);
    QVERIFY(host.SftpTransfers() ==
            (transfers == 1 ? TKvSftpTransferTuning::sttCompatible : TKvSftpTransferTuning::sttFast));
  }

  // Values the loader cannot use: "maybe", "" and "2" for the checkbox; 7, -1 and a word for a
  // combo that has only indexes 0 and 1.
  void storedNonsenseKeepsTheDefaults_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("transfers");
    QTest::newRow("out of range") << "maybe"
                                  << "7";
    QTest::newRow("negative") << ""
                              << "-1";
    QTest::newRow("not a number") << "2"
                                  << "compatible";
  }
  // The combo must stay at 0 for every row, so 7 is not clamped to 1; the box must stay unchecked
  // even for "2".
  void storedNonsenseKeepsTheDefaults() {
    QFETCH(QString, agent);
    QFETCH(QString, transfers);
    CreateSettings()->setValue("MForm/cbSshAgent.Checked", agent);
    CreateSettings()->setValue("MForm/cbSftpTransfers.ItemIndex", transfers);
    TMForm form;
    QCOMPARE(Agent(form)->isChecked(), false);
    QCOMPARE(Transfers(form)->currentIndex(), 0);
  }
};

// QTEST_MAIN creates the QApplication that the widgets need.
QTEST_MAIN(SftpOptionsTest)
#include "sftp_options_qtest.moc"
