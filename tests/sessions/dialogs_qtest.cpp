// The transfer dialogs with their modal results driven by the test: the conflict-mode choices and
// "do not ask again", the by-mask dialog kept for the whole run, and the wait dialog that cannot
// be closed and whose STOP does only what a caller attached.

#include "sessions/UConfirmTransfer.h"
#include "sessions/UPickFileMask.h"
#include "sessions/UWait.h"
#include "support/WhenModal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

// Qt Test case for the transfer dialogs. Each private slot runs as one test, and a slot ending in
// _data supplies the rows for the slot of the same name.
class DialogsTest : public QObject {
  Q_OBJECT

private slots:
  // Each row gives a combo index to pick, the "do not ask" state to set, and the mode Execute must
  // write back. In the -1 row no entry is current, and the expected mode equals the ftmResume that
  // feaOp starts with, so Execute must leave it as it was.
  void transferOptionsMapping_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("noAsk");
    QTest::addColumn<int>("mode");
    QTest::newRow("automatic") << 0 << false << int(ftmOverwriteIfDiffSize);
    QTest::newRow("if different") << 1 << true << int(ftmOverwriteIfDiffSize);
    QTest::newRow("always") << 2 << false << int(ftmOverwrite);
    QTest::newRow("never, do not ask") << 3 << true << int(ftmSkip);
    QTest::newRow("no choice") << -1 << false << int(ftmResume);  // left as it was
  }

  // The lambda given to TWhenModal receives the dialog that Execute shows and drives it to
  // Confirm. w.Seen proves that the lambda really ran rather than the dialog closing on its own.
  void transferOptionsMapping() {
    QFETCH(int, choice);
    QFETCH(bool, noAsk);
    QFETCH(int, mode);
    QStringList texts;
    // Both start values are the opposite of what the dialog must show (index 0, unchecked), so a
    // lambda that never recorded anything fails the checks below.
    int startIndex = -2;
    bool startNoAsk = true;
    TWhenModal<TTransOptDlg> w([&](TTransOptDlg* d) {
      for (int i = 0; i < d->cbWhat->count(); ++i) texts << d->cbWhat->itemText(i);
      startIndex = d->cbWhat->currentIndex();
      startNoAsk = d->cbNoAsk->isChecked();
      d->cbWhat->setCurrentIndex(choice);
      d->cbNoAsk->setChecked(noAsk);
      QTest::mouseClick(d->btnConfirm, Qt::LeftButton);
    });
    TKvFileTransferMode feaOp = ftmResume;
    // dontAsk starts opposite to the row's expected value, so the later QCOMPARE shows that
    // Execute wrote it rather than left it.
    bool dontAsk = !noAsk;
    QCOMPARE(TTransOptDlg::Execute(feaOp, dontAsk), int(QDialog::Accepted));
    QVERIFY(w.Seen);
    QCOMPARE(int(feaOp), mode);
    QCOMPARE(dontAsk, noAsk);
    QCOMPARE(startIndex, 0);  // the first choice, whatever was answered before
    QVERIFY(!startNoAsk);
    QCOMPARE(texts, QStringList({"let Quillvane Transfer handle the situation automatically",
                                 "overwrite the destination file only if the source file is different",
                                 "always overwrite the destination file", "never overwrite the destination file"}));
  }

  // Two ways to reject the dialog, the Cancel button and the Escape key; both must end in
  // Rejected.
  void transferOptionsCancelChangesNothing_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Cancel button") << true;
    QTest::newRow("Esc") << false;
  }

  void transferOptionsCancelChangesNothing() {
    QFETCH(bool, byButton);
    QString caption, confirm, cancel;
    TWhenModal<TTransOptDlg> w([&](TTransOptDlg* d) {
      caption = d->windowTitle();
      confirm = d->btnConfirm->text();
      cancel = d->btnCancel->text();
      QVERIFY(d->btnConfirm->isDefault());
      // The choices are changed before cancelling, so the unchanged feaOp and dontAsk afterwards
      // prove that a rejected dialog discards its edits.
      d->cbWhat->setCurrentIndex(3);
      d->cbNoAsk->setChecked(true);
      if (byButton) QTest::mouseClick(d->btnCancel, Qt::LeftButton);
      else QTest::keyClick(d, Qt::Key_Escape);
    });
    TKvFileTransferMode feaOp = ftmOverwrite;
    bool dontAsk = false;
    QCOMPARE(TTransOptDlg::Execute(feaOp, dontAsk), int(QDialog::Rejected));
    QVERIFY(w.Seen);
    QCOMPARE(feaOp, ftmOverwrite);
    QVERIFY(!dontAsk);
    QCOMPARE(caption, QStringLiteral("Initiate file transfer..."));
    QCOMPARE(confirm, QStringLiteral("Confirm"));
    QCOMPARE(cancel, QStringLiteral("Cancel"));
  }

  // Builds the dialog directly without exec, checking only its fixed texts, font pixel sizes (16
  // and 15) and a minimum width of 541.
  void transferOptionsTexts() {
    TTransOptDlg d;
    QCOMPARE(d.lbHeading->text(), QStringLiteral("Your file transfer is about to begin..."));
    QCOMPARE(d.lbHeading->font().pixelSize(), 16);
    QVERIFY(d.lbText->wordWrap());
    QVERIFY(d.lbText->text().startsWith("During the transfer, conflicts may occur"));
    QCOMPARE(d.cbNoAsk->text(), QStringLiteral("do not ask again during this session"));
    QCOMPARE(d.cbWhat->font().pixelSize(), 15);
    QVERIFY(d.size().width() >= 541);
  }

  void fileMaskDialogKeepsItsValues() {
    // Instance returns the same object on every call, so the values a user enters stay in it
    // between exec calls within this run.
    TFileMaskDlg* d = TFileMaskDlg::Instance();
    QCOMPARE(TFileMaskDlg::Instance(), d);  // one instance
    QCOMPARE(d->windowTitle(), QStringLiteral("Transfer by file-mask"));
    QCOMPARE(d->edMask->text(), QStringLiteral("*.*"));
    QVERIFY(d->cbSubDir->isChecked());
    QCOMPARE(d->cbSubDir->text(),
             QStringLiteral("Include files with the same mask in all sub-directories of the \"from\" directory"));
    QCOMPARE(d->btnDoIt->text(), QStringLiteral("Do it!"));
    QVERIFY(d->btnDoIt->isDefault());

    // The "from" path is 311 characters, so its label is cut with U+2026 while the tooltip keeps
    // the full text. The short "to" path is shown unchanged.
    d->Prepare("upload", "/home/user/" + QString(300, 'd'), "/srv/ftp/in");
    QCOMPARE(d->lbAction->text(), QStringLiteral("upload"));
    QVERIFY(d->lbFrom->text().contains(QChar(0x2026)));  // cut with an ellipsis
    QCOMPARE(d->lbFrom->toolTip(), "/home/user/" + QString(300, 'd'));
    QCOMPARE(d->lbTo->text(), QStringLiteral("/srv/ftp/in"));
    bool focused = false;
    TWhenModal<TFileMaskDlg> first([&](TFileMaskDlg* dlg) {
      focused = dlg->focusWidget() == dlg->edMask;  // the focus goes to the mask edit
      dlg->edMask->setText("*.log");
      dlg->cbSubDir->setChecked(false);
      // Return inside the edit triggers the default button btnDoIt, which accepts the dialog.
      QTest::keyClick(dlg->edMask, Qt::Key_Return);  // the default button
    });
    d->cbSubDir->setFocus();  // left elsewhere: showing moves it to the mask
    QCOMPARE(d->exec(), int(QDialog::Accepted));
    QVERIFY(first.Seen);
    QVERIFY(focused);
    QCOMPARE(d->Mask(), QStringLiteral("*.log"));
    QVERIFY(!d->SubDirs());

    // The second use shows what the first left; closing otherwise than by "Do it!" cancels.
    QString shownMask;
    bool shownSub = true;
    // close() is neither "Do it!" nor Return, so exec must come back Rejected.
    TWhenModal<TFileMaskDlg> second([&](TFileMaskDlg* dlg) {
      shownMask = dlg->edMask->text();
      shownSub = dlg->cbSubDir->isChecked();
      dlg->close();
    });
    d->Prepare("download", "/srv/ftp/in", "/home/user");
    QCOMPARE(d->exec(), int(QDialog::Rejected));
    QVERIFY(second.Seen);
    QCOMPARE(shownMask, QStringLiteral("*.log"));
    QVERIFY(!shownSub);
    // Prepare updated the action label even though this exec was rejected.
    QCOMPARE(d->lbAction->text(), QStringLiteral("download"));
  }

  // The wait dialog is also a shared instance. Its flags keep it on top and remove both the close
  // button and the system menu.
  void waitDialogCannotBeClosedAndStopsOnlyWhenAttached() {
    TWaitDlg* d = TWaitDlg::Instance();
    QCOMPARE(TWaitDlg::Instance(), d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Adding files in subfolders..."));
    QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(d->windowFlags() & Qt::WindowSystemMenuHint));
    QCOMPARE(d->lbHeading->text(), QStringLiteral("This may take a while, please be patient..."));
    QCOMPARE(d->btnStop->text(), QStringLiteral("STOP"));
    QCOMPARE(d->pbMarquee->maximum(), 0);  // marquee
    QVERIFY(!d->pbMarquee->isTextVisible());

    // show() is non-modal, so the test keeps running. qWaitForWindowExposed waits until the window
    // is mapped, so the close, key and click events below reach a visible window.
    d->show();  // without blocking
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // A 408-character folder is elided; SetFiles shows the count as plain digits, 1234 as "1234".
    d->SetFolder("/remote/" + QString(400, 'f'));
    d->SetFiles(1234);
    QVERIFY(d->lbFolder->text().contains(QChar(0x2026)));
    QCOMPARE(d->lbFiles->text(), QStringLiteral("1234"));

    // Neither the window's close nor Esc closes it.
    d->close();
    QVERIFY(d->isVisible());
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(d->isVisible());

    // STOP without a handler: nothing, and the dialog stays.
    QVERIFY(!d->StopAttached());
    QTest::mouseClick(d->btnStop, Qt::LeftButton);
    QVERIFY(d->isVisible());

    // stops is captured by reference. AttachStop stores the callable for btnStop, and DetachStop
    // removes it, so the third click leaves the count at 1.
    int stops = 0;
    d->AttachStop([&stops] { ++stops; });
    QTest::mouseClick(d->btnStop, Qt::LeftButton);
    QCOMPARE(stops, 1);
    d->DetachStop();
    QTest::mouseClick(d->btnStop, Qt::LeftButton);
    QCOMPARE(stops, 1);
    // A handler may detach itself while running.
    d->AttachStop([&stops, d] {
      ++stops;
      d->DetachStop();
    });
    QTest::mouseClick(d->btnStop, Qt::LeftButton);
    QTest::mouseClick(d->btnStop, Qt::LeftButton);
    QCOMPARE(stops, 2);
    // hide() is the way the code here dismisses the dialog, since close and Esc left it visible.
    d->hide();
    QVERIFY(!d->isVisible());
  }

  // Runs once after the last test, so both shared dialogs are deleted while the QApplication made
  // by QTEST_MAIN still exists.
  void cleanupTestCase() {
    delete TFileMaskDlg::Instance();
    delete TWaitDlg::Instance();
  }
};

// QTEST_MAIN builds the QApplication and runs the slots. The .moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(DialogsTest)
#include "dialogs_qtest.moc"
