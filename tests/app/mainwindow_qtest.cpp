// The main window driven through its real widgets, actions and settings: window state across two
// windows, the local tab set, command routing to the local tab and to a scripted session tab,
// keyboard shortcuts, the active-pane highlight, close confirmations and synchro-browsing stops.

#include "app/lib/UAlertWin.h"
#include "app/lib/UBackstage.h"
#include "app/lib/UDialogs.h"
#include "app/lib/UMain.h"
#include "app/lib/URibbon.h"
#include "common/UFuncs.h"
#include "local/UExplorerFrameEx.h"
#include "local/USelectWild.h"
#include "profiles/UProfileEditor.h"
#include "profiles/UProfileGallery.h"
#include "profiles/UProfileGalleryData.h"
#include "profiles/UProfiles.h"
#include "support/AppTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace {

// Records what the window says and answers its questions.
struct TScript {
  // Each text the window passes to the Info hook, in the order shown; tests compare the whole
  // list, so one extra message fails them.
  QStringList Infos;
  QStringList Warnings;
  // What ConfirmWarning answers: false stands for the user declining, which is how the close and
  // tab-close tests see a refused close.
  bool WarningAnswer = false;
  QStringList Inputs;
  // Written back into the edited value after the prompt is recorded, so the window receives this
  // text as if the user had typed it.
  QString InputAnswer;
  // Returned by InputQuery; false plays a cancelled prompt, as in the "cancelled" row of
  // makeDirLocal.
  bool InputOk = true;
  // The list handed back by the file picker, asked for when an upload finds no local selection.
  QStringList FilesToUpload;
  // The folder handed back when a download has no local tab to go into; cleared to an empty
  // string, it plays a cancelled choice and the session gets no call.
  QString DownloadFolder;
  int FolderQuestions = 0;
  int FileQuestions = 0;
  // One "action|source|target" entry per file-mask question, so a test can check both the
  // direction and the two folders the dialog was given.
  QStringList MaskQuestions;

  // Binds every dialog hook to this object through this, so the TScript must outlive any window
  // that still calls them; init() assigns a fresh script into the same member and installs again
  // for each test.
  void Install() {
    ResetDialogs();
    TDialogHooks& d = Dialogs();
    d.Info = [this](QWidget*, const QString& text) { Infos << text; };
    d.ConfirmWarning = [this](QWidget*, const QString& text) {
      Warnings << text;
      return WarningAnswer;
    };
    d.InputQuery = [this](QWidget*, const QString& caption, const QString& prompt, QString& value) {
      // The value recorded is the prefilled one, before it is overwritten; for Create Directory it
      // is empty, giving "Create Directory|New directory:|".
      Inputs << caption + "|" + prompt + "|" + value;
      value = InputAnswer;
      return InputOk;
    };
    d.OpenFilesToUpload = [this](QWidget*) {
      ++FileQuestions;
      return FilesToUpload;
    };
    d.ChooseDownloadFolder = [this](QWidget*) {
      ++FolderQuestions;
      return DownloadFolder;
    };
    // Always answers "*.txt" with subfolders and confirms, which is why every by-mask call the
    // fake session records ends in "|*.txt|1".
    d.PickFileMask = [this](QWidget*, const QString& action, const QString& source, const QString& target,
                            QString& mask, bool& subfolders) {
      MaskQuestions << action + "|" + source + "|" + target;
      mask = QStringLiteral("*.txt");
      subfolders = true;
      return true;
    };
  }
};

// Finds an action of the window by its object name among all its descendants; the assert stops a
// debug build at once on a name that does not exist.
QAction* Act(TMForm& form, const char* name) {
  auto* action = form.findChild<QAction*>(QLatin1String(name));
  Q_ASSERT(action);
  return action;
}

// The file list of the current local tab; this needs at least one local tab to be open, as
// currentWidget() is dereferenced directly.
QTreeWidget* ListOf(TMForm& form) {
  return form.pcLocal()->currentWidget()->findChild<QTreeWidget*>(QStringLiteral("shList"));
}

// Replaces the selection with the exact name matches in column 0; for a repeated name only its
// first item is selected, and a name that is not listed stops a debug build.
void SelectNames(QTreeWidget* list, const QStringList& names) {
  list->clearSelection();
  for (const QString& name : names) {
    const auto items = list->findItems(name, Qt::MatchExactly, 0);
    Q_ASSERT(!items.isEmpty());
    items.first()->setSelected(true);
  }
}

}  // namespace

// Each test builds its own window from settings reset by init(), so no test depends on what an
// earlier one left behind in settings or the scripted answers.
class MainWindowTest : public QObject {
  Q_OBJECT

private:
  // Root of the private folders used for the whole run: settings, profiles and the folder tree all
  // live below it.
  QTemporaryDir FRoot;
  // Holds a subfolder "sub" and three one-byte files whose names include a space and a double
  // quote, so the comma-text quoting of uploads is exercised on real paths.
  QString FTree;  // a real folder tree shown by the local tabs
  // Scripted answers to the window's dialogs; reset and reinstalled before every test.
  TScript FScript;

  // A shown window after its deferred start-up.
  std::unique_ptr<TMForm> Start() { return StartMainWindow(); }

  // The window reads this key at start-up to pick the folder of its first local tab; the settings
  // object goes out of scope here, and QSettings writes its pending changes when destroyed, before
  // any window is built.
  void StoreLastLocalDir(const QString& dir) {
    auto settings = CreateSettings();
    settings->setValue(QStringLiteral("MForm/LastLocalDir"), dir);
  }

  // The count given is what the fake reports as running workers; the close tests use 0 for idle, a
  // positive number for busy and -1 for a count that cannot be read. Adding a tab makes it the
  // current session tab.
  TFakeSession* AddSession(TMForm& form, int workers = 0) {
    auto* sheet = new QWidget;
    auto* session = new TFakeSession(sheet);
    session->FWorkers = workers;
    // The last argument becomes the tab's caption, as sessionRouting checks.
    form.AddSessionTab(session, sheet, QStringLiteral("sftp://127.0.0.1:22"));
    return session;
  }

private slots:
  // Builds the folder tree once for all tests; tests that create entries in it remove them again
  // so the listing stays the same.
  void initTestCase() {
    QVERIFY(FRoot.isValid());
    UsePrivateFolders(FRoot);
    FTree = FRoot.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(FTree + "/sub"));
    for (const char* name : {"a.txt", "b c.txt", "q\"uote.txt"}) {
      QFile file(FTree + "/" + name);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("x");
    }
  }

  // QtTest calls this before every test function and every data row: settings are cleared, the
  // tree is stored as the last local folder, and the dialog and local prompt hooks go back to
  // their scripted defaults.
  void init() {
    ClearSettings();
    StoreLastLocalDir(FTree);
    FScript = TScript();
    FScript.Install();
    TLocalPrompts::Reset();
  }

  // Puts the real dialogs back once the last test has run.
  void cleanupTestCase() { ResetDialogs(); }

  // The first window lives only inside the braces; its destruction stores its state, which the
  // settings read and the second window then check.
  void settingsRoundTrip() {
    {
      auto form = Start();
      auto* bstage = form->BStage();
      // Defaults: alerts on, auto-create off, important sounds only, design width of pnlLoc.
      QCOMPARE(bstage->findChild<QCheckBox*>("cbAlertWin")->isChecked(), true);
      QCOMPARE(bstage->findChild<QCheckBox*>("cbSyncAuto")->isChecked(), false);
      QCOMPARE(bstage->findChild<QComboBox*>("cbSounds")->currentIndex(), 1);
      // The design width, or what a local tab needs to show its columns whole in this font.
      QCOMPARE(form->LocWidth(), std::max(370, TExpFrameEx::PreferredWidth()));
      // Geometry, pane width and the three options changed here are the values the second window
      // must come back with.
      form->setGeometry(QRect(30, 40, 980, 620));
      form->SetLocWidth(333);
      bstage->findChild<QCheckBox*>("cbAlertWin")->setChecked(false);
      bstage->findChild<QCheckBox*>("cbSyncAuto")->setChecked(true);
      bstage->findChild<QComboBox*>("cbSounds")->setCurrentIndex(0);
    }
    {
      auto settings = CreateSettings();
      // Booleans are stored as the words "FALSE" and "TRUE", not as Qt bool values.
      QCOMPARE(settings->value("MForm/cbAlertWin.Checked").toString(), QStringLiteral("FALSE"));
      QCOMPARE(settings->value("MForm/cbSyncAuto.Checked").toString(), QStringLiteral("TRUE"));
      QCOMPARE(settings->value("MForm/LastLocalDir").toString(), FTree);
    }
    // Built without being shown: its restored geometry and options already come from settings at
    // construction.
    TMForm second;
    QCOMPARE(second.geometry().size(), QSize(980, 620));
    QCOMPARE(second.geometry().topLeft(), QPoint(30, 40));
    QCOMPARE(second.LocWidth(), 333);
    QCOMPARE(second.AlertsEnabled(), false);
    QCOMPARE(second.SyncAuto(), true);
    QCOMPARE(second.SoundLevel(), 0);
    QCOMPARE(second.LastLocalDir(), FTree);
  }

  // Spellings the window accepts for a stored boolean; the rows show case does not matter ("yes",
  // "Y", "No", "n"), and an unknown word such as "maybe" leaves the default of alerts on.
  void booleanSpellings_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("alerts");
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("Y") << "Y" << true;
    QTest::newRow("FALSE") << "FALSE" << false;
    QTest::newRow("No") << "No" << false;
    QTest::newRow("n") << "n" << false;
    QTest::newRow("garbage keeps default") << "maybe" << true;
  }

  // The stored word is written before the window exists, so the constructor is what reads and
  // interprets it.
  void booleanSpellings() {
    QFETCH(QString, stored);
    QFETCH(bool, alerts);
    CreateSettings()->setValue("MForm/cbAlertWin.Checked", stored);
    TMForm form;
    QCOMPARE(form.AlertsEnabled(), alerts);
  }

  // Whether the stored last local folder still exists when the window starts.
  void firstLocalTab_data() {
    QTest::addColumn<bool>("storedExists");
    QTest::newRow("stored folder") << true;
    QTest::newRow("stored folder gone: home") << false;
  }

  // For a stored folder that is gone, the first tab opens at the home folder instead; both paths
  // are compared in canonical form so a symbolic link in either does not fail the check.
  void firstLocalTab() {
    QFETCH(bool, storedExists);
    StoreLastLocalDir(storedExists ? FTree : FRoot.filePath("gone"));
    auto form = Start();
    QCOMPARE(form->pcLocal()->count(), 1);
    QVERIFY(form->CurLocFrame());
    QCOMPARE(form->LastSide(), lsLeft);
    QCOMPARE(form->LocFrames().size(), 1);
    const QString expected = storedExists ? FTree : QDir::homePath();
    QCOMPARE(QDir(form->CurLocFrame()->Path()).canonicalPath(), QDir(expected).canonicalPath());
    // The tab caption is the displayed name of the tab's folder, not the full path.
    QCOMPARE(form->pcLocal()->tabText(0), DisplayFolderName(form->CurLocFrame()->Path()));
  }

  // A stored pane width of 0 means the local side opens with no tab, and no side counts as last
  // acted on.
  void noLocalTabWhenPaneHasNoWidth() {
    CreateSettings()->setValue("MForm/pnlLoc.Width", 0);
    auto form = Start();
    QCOMPARE(form->pcLocal()->count(), 0);
    QVERIFY(!form->CurLocFrame());
    QCOMPARE(form->LastSide(), lsNone);
  }

  // A stored pane of 960 pixels in a 1000-pixel window is corrected at start to half the window,
  // 500.
  void narrowWindowCorrectedAtStartOnly() {
    auto settings = CreateSettings();
    settings->setValue("MForm/Left", 10);
    settings->setValue("MForm/Top", 10);
    // The window has a minimum size now: the pane is stored wider than the window instead.
    settings->setValue("MForm/Width", 1000);
    settings->setValue("MForm/Height", 600);
    settings->setValue("MForm/pnlLoc.Width", 960);
    // Destroying the settings object here writes the values before the window reads them.
    settings.reset();
    auto form = Start();
    QCOMPARE(form->width(), 1000);
    QCOMPARE(form->LocWidth(), 500);
    // Later resizes keep the ratio instead of correcting again.
    form->resize(1201, 600);
    // The resize is applied through the window system, so the width is waited for rather than read
    // at once.
    QTRY_COMPARE(form->width(), 1201);
    QCOMPARE(form->LocWidth(), 600);  // 600.5 rounds to even
    form->resize(1400, 600);
    QTRY_COMPARE(form->width(), 1400);
    QCOMPARE(form->LocWidth(), 700);
  }

  // A new tab opens at the current local folder, becomes current, and is registered in LocFrames
  // under its widget's object name.
  void localTabsCreateAndClose() {
    auto form = Start();
    QTabWidget* tabs = form->pcLocal();
    QCOMPARE(tabs->count(), 1);
    ILocalPane* first = form->CurLocFrame();
    QTest::mouseClick(form->findChild<QToolButton*>("btnNewLocalTab"), Qt::LeftButton);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(form->CurLocFrame() && form->CurLocFrame() != first);
    QCOMPARE(form->CurLocFrame()->Path(), FTree);  // opens at CurLocDir
    QCOMPARE(form->LocFrames().size(), 2);
    // LocFrames is keyed by the object name of each tab's widget, which starts with "lb".
    QVERIFY(form->LocFrames().contains(tabs->currentWidget()->objectName()));
    QVERIFY(tabs->currentWidget()->objectName().startsWith("lb"));
    // The close button of the second tab.
    auto* close = tabs->tabBar()->tabButton(1, QTabBar::RightSide);
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(form->LocFrames().size(), 1);
    QCOMPARE(form->CurLocFrame(), first);
    // A middle click closes too; the pane is then empty.
    QTest::mouseClick(tabs->tabBar(), Qt::MiddleButton, {}, tabs->tabBar()->tabRect(0).center());
    QCOMPARE(tabs->count(), 0);
    QVERIFY(form->LocFrames().isEmpty());
    QVERIFY(!form->CurLocFrame());
  }

  // An empty group means the action has no button of its own on the ribbon and lives only in the
  // split menu of its plain command.
  void ribbonCommands_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("group");
    QTest::newRow("upload") << "actUpload"
                            << "Upload"
                            << "Transfer"
                            << "grpTransfer";
    QTest::newRow("download") << "actDownload"
                              << "Download"
                              << "Transfer"
                              << "grpTransfer";
    QTest::newRow("upload fm") << "actUploadFM"
                               << "Upload by file-mask"
                               << "Transfer"
                               << "";
    QTest::newRow("download fm") << "actDownloadFM"
                                 << "Download by file-mask"
                                 << "Transfer"
                                 << "";
    QTest::newRow("mkdir") << "actMakeDir"
                           << "Create Directory"
                           << "Operations"
                           << "grpMeta";
    QTest::newRow("rename") << "actRename"
                            << "Rename"
                            << "Operations"
                            << "grpMeta";
    QTest::newRow("delete") << "actDelete"
                            << "Delete"
                            << "Operations"
                            << "grpMeta";
    QTest::newRow("connect to") << "actConnectTo"
                                << "Connect to..."
                                << "Operations"
                                << "grpConnect";
    QTest::newRow("edit") << "actEditRem"
                          << "Edit Remote File"
                          << "Operations"
                          << "grpUtility";
    QTest::newRow("synchro") << "actSynchro"
                             << "Synchro Browsing"
                             << "Operations"
                             << "grpUtility";
  }

  // Each command must carry its caption and a "category" property; commands with a group must also
  // sit on a button of that group whose default action it is.
  void ribbonCommands() {
    QFETCH(QString, action);
    QFETCH(QString, caption);
    QFETCH(QString, category);
    QFETCH(QString, group);
    TMForm form;
    QAction* act = Act(form, action.toLatin1().constData());
    QCOMPARE(act->text(), caption);
    QCOMPARE(act->property("category").toString(), category);
    if (group.isEmpty()) {
      // In the split menu of its plain command.
      const QString menu = action.startsWith("actUpload") ? "mnuUpload" : "mnuDownload";
      QVERIFY(form.findChild<QMenu*>(menu)->actions().contains(act));
      return;
    }
    // The button's object name is "btn" plus the action name without "act", for example actMakeDir
    // gives btnMakeDir.
    auto* button = form.findChild<QWidget*>(group)->findChild<QToolButton*>("btn" + action.mid(3));
    QVERIFY(button);
    QCOMPARE(button->defaultAction(), act);
    QCOMPARE(button->text(), caption);
  }

  // The transfer and file commands stay enabled with no session tab, so they can answer with a
  // message instead of doing nothing.
  void enablingRules() {
    auto form = Start();
    for (const char* always :
         {"actUpload", "actDownload", "actUploadFM", "actDownloadFM", "actMakeDir", "actRename", "actDelete"})
      QVERIFY2(Act(*form, always)->isEnabled(), always);
    // No session tab yet: edit and synchro are off; no profiles: connect-to is off.
    QVERIFY(!Act(*form, "actEditRem")->isEnabled());
    QVERIFY(!Act(*form, "actSynchro")->isEnabled());
    QVERIFY(!Act(*form, "actConnectTo")->isEnabled());
    AddSession(*form);
    // The enabled state follows the new session tab only after events are processed, hence the
    // retries.
    QTRY_VERIFY(Act(*form, "actEditRem")->isEnabled());
    QTRY_VERIFY(Act(*form, "actSynchro")->isEnabled());
  }

  // Side is the pane last acted on; the message is the single info the window must show instead of
  // acting.
  void noSessionMessages_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("message");
    // By-mask commands need a local and a session pane, so they report kNeedBothPanes even when
    // the local side is chosen.
    const QString noSession = QLatin1String(MainTexts::kNoSession);
    const QString bothPanes = QLatin1String(MainTexts::kNeedBothPanes);
    QTest::newRow("download") << "actDownload" << int(lsLeft) << noSession;
    QTest::newRow("rename right") << "actRename" << int(lsRight) << noSession;
    QTest::newRow("delete right") << "actDelete" << int(lsRight) << noSession;
    QTest::newRow("mkdir right") << "actMakeDir" << int(lsRight) << noSession;
    QTest::newRow("upload fm") << "actUploadFM" << int(lsLeft) << bothPanes;
    QTest::newRow("download fm") << "actDownloadFM" << int(lsLeft) << bothPanes;
    // Upload with only a local tab opens Quick Connect: mainwindow_remote_qtest.
  }

  // Each row must produce exactly one info and no input prompt.
  void noSessionMessages() {
    QFETCH(QString, action);
    QFETCH(int, side);
    QFETCH(QString, message);
    auto form = Start();
    form->SetLastSide(TLastSide(side));
    Act(*form, action.toLatin1().constData())->trigger();
    QCOMPARE(FScript.Infos, QStringList{message});
    QVERIFY(FScript.Inputs.isEmpty());
  }

  // With no side acted on yet, or the left side, delete and rename go to the local tab.
  void localDeleteAndRename_data() {
    QTest::addColumn<int>("side");
    QTest::newRow("nothing acted on yet") << int(lsNone);
    QTest::newRow("left") << int(lsLeft);
  }

  // The scripted prompts refuse both actions, so a.txt must still exist and the window must report
  // nothing through Info.
  void localDeleteAndRename() {
    QFETCH(int, side);
    auto form = Start();
    form->SetLastSide(TLastSide(side));
    SelectNames(ListOf(*form), {"a.txt"});
    QStringList asked;
    TLocalPrompts::Ask = [&asked](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      asked << text;
      return QMessageBox::No;
    };
    QStringList renames;
    TLocalPrompts::Input = [&renames](QWidget*, const QString& caption, const QString&, QString&) {
      renames << caption;
      return false;
    };
    Act(*form, "actDelete")->trigger();
    // The question names the selected entry in double quotes.
    QCOMPARE(asked, QStringList{"Object \"a.txt\" will be deleted. Confirm?"});
    Act(*form, "actRename")->trigger();
    QCOMPARE(renames, QStringList{"Rename File"});
    QVERIFY(QFile::exists(FTree + "/a.txt"));
    QVERIFY(FScript.Infos.isEmpty());
  }

  // A nested answer creates both levels, a cancelled prompt creates nothing, and an empty answer
  // confirmed with OK creates nothing either.
  void makeDirLocal_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("created");
    QTest::newRow("nested") << "n1/n2" << true << true;
    QTest::newRow("cancelled") << "x1" << false << false;
    QTest::newRow("empty") << "" << true << false;
  }

  void makeDirLocal() {
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(bool, created);
    auto form = Start();
    FScript.InputAnswer = answer;
    FScript.InputOk = ok;
    Act(*form, "actMakeDir")->trigger();
    QCOMPARE(FScript.Inputs, QStringList{"Create Directory|New directory:|"});
    // For an empty answer the folder checked is "x1", the one the cancelled row would have
    // created.
    const QString target = FTree + "/" + (answer.isEmpty() ? "x1" : answer);
    QCOMPARE(QFileInfo(target).isDir(), created);
    if (created) {
      // The list was refreshed and shows the new top folder.
      QVERIFY(!ListOf(*form)->findItems(answer.section('/', 0, 0), Qt::MatchExactly, 0).isEmpty());
      QDir(FTree + "/" + answer.section('/', 0, 0)).removeRecursively();
    }
  }

  // Adding a session tab makes it current and the right side the last one acted on; each command
  // below must reach the fake session as the recorded call shown.
  void sessionRouting() {
    auto form = Start();
    TFakeSession* session = AddSession(*form);
    QCOMPARE(form->CurCliFrame(), session);
    QCOMPARE(form->LastSide(), lsRight);
    QCOMPARE(form->pcRemote()->tabText(0), QStringLiteral("sftp://127.0.0.1:22"));

    // Download without a remote selection.
    Act(*form, "actDownload")->trigger();
    QCOMPARE(FScript.Infos, QStringList{QLatin1String(MainTexts::kNoSelection)});
    // With a selection and a local tab: into the local tab's folder.
    session->Selected = {"remote.bin"};
    Act(*form, "actDownload")->trigger();
    // With a remote selection and a local tab, the download goes into the local tab's folder with
    // no folder question.
    QCOMPARE(session->Calls.takeLast(), "Download:" + FTree);

    // Upload of the local selection, in comma-text form, ".." never included.
    SelectNames(ListOf(*form), {"..", "a.txt", "b c.txt"});
    Act(*form, "actUpload")->trigger();
    QCOMPARE(session->Calls.takeLast(), "Upload:" + FTree + "/a.txt,\"" + FTree + "/b c.txt\"");
    // Nothing selected locally: the file picker.
    ListOf(*form)->clearSelection();
    // The picked path contains a comma, so it is sent quoted, as "/tmp/x,y" in double quotes.
    FScript.FilesToUpload = {"/tmp/x,y"};
    Act(*form, "actUpload")->trigger();
    QCOMPARE(FScript.FileQuestions, 1);
    QCOMPARE(session->Calls.takeLast(), QStringLiteral("Upload:\"/tmp/x,y\""));

    // Remote side: rename, delete, create directory (an empty answer sends nothing).
    form->SetLastSide(lsRight);
    Act(*form, "actRename")->trigger();
    Act(*form, "actDelete")->trigger();
    FScript.InputAnswer = "";
    Act(*form, "actMakeDir")->trigger();
    FScript.InputAnswer = "newdir";
    Act(*form, "actMakeDir")->trigger();
    QCOMPARE(session->Calls.mid(session->Calls.size() - 3), (QStringList{"Rename", "Delete", "MakeDir:newdir"}));

    // By file mask: the dialog gets source and target, the tab the local folder.
    session->Calls.clear();
    Act(*form, "actUploadFM")->trigger();
    Act(*form, "actDownloadFM")->trigger();
    // Upload gives the dialog the local folder as source and the remote folder "/pub" as target;
    // download gives them the other way round.
    QCOMPARE(FScript.MaskQuestions, (QStringList{"upload|" + FTree + "|/pub", "download|/pub|" + FTree}));
    // Both calls pass the local folder, the mask and 1 for subfolders, as scripted in
    // PickFileMask.
    QCOMPARE(session->Calls, (QStringList{"UploadFM:" + FTree + "|*.txt|1", "DownloadFM:" + FTree + "|*.txt|1"}));

    // Edit remote file: a failed check-out skips editing and check-in.
    session->Calls.clear();
    Act(*form, "actEditRem")->trigger();
    QCOMPARE(session->Calls, QStringList{"CheckOut:remote.bin"});
  }

  // With no local tab a download asks for a folder; the first run gets "sub", the second an empty
  // answer and so adds no call.
  void downloadWithoutLocalTabAsksForFolder() {
    CreateSettings()->setValue("MForm/pnlLoc.Width", 0);
    auto form = Start();
    TFakeSession* session = AddSession(*form);
    session->Selected = {"f"};
    FScript.DownloadFolder = FTree + "/sub";
    Act(*form, "actDownload")->trigger();
    QCOMPARE(FScript.FolderQuestions, 1);
    QCOMPARE(session->Calls, QStringList{"Download:" + FTree + "/sub"});
    // Cancelled: nothing.
    FScript.DownloadFolder.clear();
    Act(*form, "actDownload")->trigger();
    QCOMPARE(session->Calls.size(), 1);
  }

  // Each row is a key with modifiers pressed in the local list, the calls the session must then
  // record, and how many file-mask questions are asked.
  void keyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("maskQuestions");
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int alt = Qt::AltModifier;
    QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << ctrl << QStringList{"Download:" + FTree} << 0;
    // Ctrl+Alt+Down triggers nothing, while Ctrl+Alt+Shift+Down still acts as Ctrl+Shift+Down.
    QTest::newRow("Ctrl+Alt+Down") << int(Qt::Key_Down) << (ctrl | alt) << QStringList{} << 0;
    QTest::newRow("Ctrl+Shift+Down") << int(Qt::Key_Down) << (ctrl | shift)
                                     << QStringList{"DownloadFM:" + FTree + "|*.txt|1"} << 1;
    QTest::newRow("Ctrl+Alt+Shift+Down") << int(Qt::Key_Down) << (ctrl | alt | shift)
                                         << QStringList{"DownloadFM:" + FTree + "|*.txt|1"} << 1;
    QTest::newRow("Ctrl+Shift+Up") << int(Qt::Key_Up) << (ctrl | shift) << QStringList{"UploadFM:" + FTree + "|*.txt|1"}
                                   << 1;
    QTest::newRow("Down alone") << int(Qt::Key_Down) << 0 << QStringList{} << 0;
    QTest::newRow("Shift+Down") << int(Qt::Key_Down) << shift << QStringList{} << 0;
  }

  // The key goes to the focused local list, not to the window, so the shortcuts must work from
  // inside a tab.
  void keyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, calls);
    QFETCH(int, maskQuestions);
    auto form = Start();
    TFakeSession* session = AddSession(*form);
    session->Selected = {"r"};
    QTreeWidget* list = ListOf(*form);
    list->setFocus();
    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(session->Calls, calls);
    QCOMPARE(FScript.MaskQuestions.size(), maskQuestions);
  }

  // Ctrl+Left and Ctrl+Right only move the last side; Ctrl+S then opens the select-by-mask command
  // of the pane named by that side.
  void ctrlLeftRightAndCtrlS() {
    auto form = Start();
    TFakeSession* session = AddSession(*form);
    QCOMPARE(form->LastSide(), lsRight);
    QTest::keyClick(form.get(), Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(form->LastSide(), lsLeft);
    QTest::keyClick(form.get(), Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(form->LastSide(), lsRight);
    // Ctrl+S acts on release, once, on the pane named by LastSide.
    session->setFocus();
    QTest::keyClick(session, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(session->Calls, QStringList{"SelectByMask"});
    // Nothing acted on yet: nothing opens.
    form->SetLastSide(lsNone);
    QTest::keyClick(session, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(session->Calls.size(), 1);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The local side opens the tab's "Match Mask..." dialog.
    form->SetLastSide(lsLeft);
    QString seen;
    // keyClick blocks inside the dialog's own event loop, so this queued call runs while the
    // dialog is up, notes its object name and rejects it so keyClick can return.
    QTimer::singleShot(0, this, [&seen] {
      QTRY_VERIFY(QApplication::activeModalWidget());
      seen = QApplication::activeModalWidget()->objectName();
      static_cast<QDialog*>(QApplication::activeModalWidget())->reject();
    });
    QTest::keyClick(ListOf(*form), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(seen, QStringLiteral("SelDlg"));
    QCOMPARE(session->Calls.size(), 1);
  }

  // The active pane is marked purple (0x80, 0x00, 0x80) and the other in the grey 199, 202, 212;
  // adding a session tab makes the right side active.
  void activePaneHighlight() {
    auto form = Start();
    auto* bar = form->pcLocal()->currentWidget()->findChild<QFrame*>("shpHL");
    QVERIFY(bar);
    TFakeSession* session = AddSession(*form);
    QTRY_COMPARE(session->Highlight, QColor(0x80, 0x00, 0x80));
    QTRY_COMPARE(bar->palette().color(bar->backgroundRole()), QColor(199, 202, 212));
    form->SetLastSide(lsLeft);
    QTRY_COMPARE(session->Highlight, QColor(199, 202, 212));
    QTRY_COMPARE(bar->palette().color(bar->backgroundRole()), QColor(0x80, 0x00, 0x80));
    // lsNone changes nothing.
    form->SetLastSide(lsNone);
    // Lets any pending update run before checking that lsNone left the previous colours in place.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(session->Highlight, QColor(199, 202, 212));
  }

  // One entry per session tab with its running-worker count; -1 counts as not readable and is
  // skipped, so {1, -1} still asks because of the 1.
  void closeConfirmation_data() {
    QTest::addColumn<QList<int>>("workers");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("no session") << QList<int>{} << false << false << true;
    QTest::newRow("idle sessions") << QList<int>{0, 0} << false << false << true;
    QTest::newRow("unreadable count skipped") << QList<int>{-1} << false << false << true;
    QTest::newRow("running, No") << QList<int>{0, 2} << false << true << false;
    QTest::newRow("running, Yes") << QList<int>{1, -1} << true << true << true;
  }

  void closeConfirmation() {
    QFETCH(QList<int>, workers);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    auto form = Start();
    for (int count : workers) AddSession(*form, count);
    FScript.WarningAnswer = answer;
    // close() returns false when the user declines; the window then stays visible and the warning
    // was shown once.
    QCOMPARE(form->close(), closed);
    QCOMPARE(form->isVisible(), !closed);
    QCOMPARE(FScript.Warnings, asked ? QStringList{QLatin1String(MainTexts::kCloseWhileWorking)} : QStringList{});
  }

  // ResetDialogs removes the scripted hooks, so this close question appears as a real QMessageBox;
  // the queued call reads its text and answers No while it is open.
  void closeAsksWithARealMessageBox() {
    ResetDialogs();
    auto form = Start();
    AddSession(*form, 3);
    QString text;
    QTimer::singleShot(0, this, [&text] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      text = box->text();
      box->button(QMessageBox::No)->click();
    });
    QVERIFY(!form->close());
    QCOMPARE(text, QLatin1String(MainTexts::kCloseWhileWorking));
    QVERIFY(form->isVisible());
  }

  // The first tab has no running workers, the second two; the second is current after being added.
  void remoteTabClose() {
    auto form = Start();
    TFakeSession* idle = AddSession(*form, 0);
    TFakeSession* busy = AddSession(*form, 2);
    QTabWidget* tabs = form->pcRemote();
    QCOMPARE(tabs->count(), 2);
    // Only the active tab shows its close button.
    QVERIFY(!tabs->tabBar()->tabButton(0, QTabBar::RightSide)->isVisibleTo(tabs));
    QVERIFY(tabs->tabBar()->tabButton(1, QTabBar::RightSide)->isVisibleTo(tabs));
    FScript.WarningAnswer = false;
    // Declined on the busy tab: CloseRemoteTab returns false and both tabs remain.
    QVERIFY(!form->CloseRemoteTab(1));
    QCOMPARE(FScript.Warnings, QStringList{QLatin1String(MainTexts::kCloseTabWhileWorking)});
    QCOMPARE(tabs->count(), 2);
    FScript.WarningAnswer = true;
    QVERIFY(form->CloseRemoteTab(1));
    QCOMPARE(tabs->count(), 1);
    // After the busy tab closes, the idle tab becomes the current session pane.
    QCOMPARE(form->CurCliFrame(), idle);
    Q_UNUSED(busy);
    // Without running workers nothing is asked.
    FScript.Warnings.clear();
    // Closing the idle tab asks nothing and leaves no session pane at all.
    QVERIFY(form->CloseRemoteTab(0));
    QVERIFY(FScript.Warnings.isEmpty());
    QVERIFY(!form->CurCliFrame());
    QVERIFY(form->RemFrames().isEmpty());
  }

  // Synchro browsing needs a session tab; creating a local tab or switching local tabs turns it
  // off and shows an alert with the text kTabChanged.
  void synchroBrowsingStops() {
    auto form = Start();
    AddSession(*form);
    QAction* synchro = Act(*form, "actSynchro");
    QTRY_VERIFY(synchro->isEnabled());
    synchro->trigger();
    QVERIFY(synchro->isChecked());
    // A change of the active local tab switches it off with one alert.
    QElapsedTimer clock;
    clock.start();
    form->pcLocalNewTabCreate();
    QVERIFY(!synchro->isChecked());
    synchro->trigger();
    QVERIFY(synchro->isChecked());
    form->pcLocal()->setCurrentIndex(0);
    QVERIFY(!synchro->isChecked());
    // Two stops happened; within 330 ms they must give exactly one alert, but on a slower run only
    // at least one alert is required.
    const auto alerts = form->AlertWin()->Visible();
    // At most one alert within 0.33 seconds.
    if (clock.elapsed() <= 330) QCOMPARE(alerts.size(), 1);
    QVERIFY(!alerts.isEmpty());
    QCOMPARE(alerts.first()->findChild<QLabel*>("lbText")->text(), QLatin1String(MainTexts::kTabChanged));
    QCOMPARE(alerts.first()->findChild<QLabel*>("lbCaption")->text(), QStringLiteral("Quillvane Transfer"));
    form->AlertWin()->CloseAll();
    // Without a session tab the command is off and stays unchecked.
    form->CloseRemoteTab(0);
    QTRY_VERIFY(!synchro->isEnabled());
    // Calling the handler directly while the action is disabled must not check it.
    form->actSynchroExecute();
    QVERIFY(!synchro->isChecked());
  }

  // With alerts switched off in the backstage, a stop unchecks the command without showing an
  // alert.
  void synchroStopWithoutAlertsOption() {
    auto form = Start();
    form->BStage()->findChild<QCheckBox*>("cbAlertWin")->setChecked(false);
    AddSession(*form);
    QTRY_VERIFY(Act(*form, "actSynchro")->isEnabled());
    Act(*form, "actSynchro")->trigger();
    form->StopSynchroBrowsing(QStringLiteral("why"));
    QVERIFY(!Act(*form, "actSynchro")->isChecked());
    QVERIFY(form->AlertWin()->Visible().isEmpty());
  }

  void initByProfile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("caption");
    QTest::newRow("sftp, blank name") << "  " << 3 << "sftp://10.0.0.5:22";
    QTest::newRow("named") << "Office" << 1 << "Office";
    QTest::newRow("unknown protocol: no tab") << "Odd" << 9 << "";
  }

  void initByProfile() {
    QFETCH(QString, name);
    QFETCH(int, protocol);
    QFETCH(QString, caption);
    TServerProfile profile;
    profile.SetName(name);
    profile.SetProtocol(protocol);
    profile.SetServerAddr("10.0.0.5");
    profile.SetServerPort(22);
    // The profile is found by its file name inside the Profiles folder of the application data.
    const QString file = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}.qtprof";
    profile.SaveToFile(AppDataFolder() + "/Profiles/" + file);
    auto form = Start();
    QList<TFakeSession*> made;
    // The factory builds fake session panes for codes 0 to 3 only and returns null otherwise,
    // which is how the unknown-protocol row opens no tab.
    form->SessionPaneFactory = [&made](int code, QWidget* sheet) -> ISessionPane* {
      if (code < 0 || code > 3) return nullptr;
      made << new TFakeSession(sheet);
      return made.last();
    };
    form->InitByProfile(file);
    // A profile file that does not exist must add no tab, so the count stays at one or zero.
    form->InitByProfile("missing.qtprof");
    QFile::remove(AppDataFolder() + "/Profiles/" + file);
    if (caption.isEmpty()) {
      QCOMPARE(form->pcRemote()->count(), 0);
      return;
    }
    QCOMPARE(form->pcRemote()->count(), 1);
    QCOMPARE(form->pcRemote()->tabText(0), caption);
    QCOMPARE(made.size(), 1);
    QCOMPARE(form->CurCliFrame(), made.first());
    QCOMPARE(form->LastSide(), lsRight);
    // The session pane is handed the profile and reports the server address it was given.
    QCOMPARE(made.first()->Calls, QStringList{"InitByProfile:10.0.0.5"});
  }

  // An item is quoted when it contains a space, comma, tab or double quote, and a double quote
  // inside it is doubled; unquoted items are joined by commas, and an empty list gives an empty
  // string.
  void commaText_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringList{"/a/b", "/c"} << "/a/b,/c";
    QTest::newRow("space") << QStringList{"/a b"} << "\"/a b\"";
    QTest::newRow("comma") << QStringList{"/a,b", "/c"} << "\"/a,b\",/c";
    QTest::newRow("quote") << QStringList{"/a\"b"} << "\"/a\"\"b\"";
    QTest::newRow("tab") << QStringList{"/a\tb"} << "\"/a\tb\"";
    QTest::newRow("empty list") << QStringList{} << "";
  }

  void commaText() {
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QCOMPARE(CommaText(items), text);
  }

  // ---- What a user meets: no lost edit, no dead end, no silent failure, a layout that fits ----

  void profileEditSurvivesCloseAndRestart_data() {
    QTest::addColumn<bool>("closeWindow");  // false: the window only goes (a termination signal)
    QTest::newRow("window closed with the backstage open") << true;
    QTest::newRow("window destroyed without a close") << false;
  }
  // Typing into the profile editor must reach the file with no explicit save, both when the window
  // is closed with the backstage open and when it is only destroyed.
  void profileEditSurvivesCloseAndRestart() {
    QFETCH(bool, closeWindow);
    const QString file = "{0C1E2D3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5}.qtprof";
    const QString path = AppDataFolder() + "/Profiles/" + file;
    TServerProfile profile;
    profile.SetName("Office");
    profile.SetServerAddr("10.0.0.5");
    profile.SetUsername("alice");
    profile.SaveToFile(path);
    {
      auto form = Start();
      form->ShowBackstage();
      TProfileGallery* gallery = form->ProfileGallery();
      const int row = gallery->Model()->FindFilename(file);
      QVERIFY(row >= 0);
      // Clicking the profile's cell opens its editor, filled with the saved user name.
      gallery->gpViewCellClick(gallery->Model()->index(row));
      auto* user = gallery->findChild<QLineEdit*>("edUser");
      QVERIFY(user && user->isVisible());
      QCOMPARE(user->text(), QStringLiteral("alice"));
      user->selectAll();
      QTest::keyClicks(user, "bob");
      QVERIFY(form->BackstageVisible());
      if (closeWindow) QVERIFY(form->close());
    }
    // Read from disk, after the window is gone, so the check does not depend on any window state.
    TServerProfile saved;
    saved.LoadFromFile(path);
    QCOMPARE(saved.Username(), QStringLiteral("bob"));
    // And after a restart the editor shows it.
    auto form = Start();
    TProfileGallery* gallery = form->ProfileGallery();
    gallery->gpViewCellClick(gallery->Model()->index(gallery->Model()->FindFilename(file)));
    QCOMPARE(gallery->findChild<QLineEdit*>("edUser")->text(), QStringLiteral("bob"));
    // The window is destroyed before its profile file is removed.
    form.reset();
    QFile::remove(path);
  }

  // An unnamed new profile must not survive closing the backstage or the window; a named one stays
  // as one file and one gallery entry.
  void newProfileLeftUnsetLeavesNoFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<bool>("kept");
    QTest::newRow("unnamed, backstage closed") << "" << false << false;
    QTest::newRow("unnamed, window closed") << "" << true << false;
    QTest::newRow("named, backstage closed") << "Mine" << false << true;
    QTest::newRow("named, window closed") << "Mine" << true << true;
  }
  void newProfileLeftUnsetLeavesNoFile() {
    QFETCH(QString, name);
    QFETCH(bool, closeWindow);
    QFETCH(bool, kept);
    QDir profiles(AppDataFolder() + "/Profiles");
    // Existing profiles are removed first so the counts below start from zero.
    for (const QString& old : profiles.entryList({"*.qtprof"}, QDir::Files)) profiles.remove(old);
    auto form = Start();
    form->ShowBackstage();
    TProfileGallery* gallery = form->ProfileGallery();
    // Creating a profile writes its file at once; the count of one shows it exists before it is
    // named.
    gallery->lbCreateNewClick();
    QCOMPARE(profiles.entryList({"*.qtprof"}, QDir::Files).size(), 1);
    if (!name.isEmpty()) {
      auto* edit = gallery->findChild<QLineEdit*>("edProfName");
      edit->selectAll();
      QTest::keyClicks(edit, name);
    }
    if (closeWindow) QVERIFY(form->close());
    else QTest::mouseClick(form->BStage()->findChild<QToolButton*>("btnBack"), Qt::LeftButton);
    QCOMPARE(profiles.entryList({"*.qtprof"}, QDir::Files).size(), kept ? 1 : 0);
    QCOMPARE(gallery->Model()->Count(), kept ? 1 : 0);
    form.reset();
    // The count is checked again after the window is destroyed, so destruction neither removes a
    // kept profile nor leaves an unnamed one.
    QCOMPARE(profiles.entryList({"*.qtprof"}, QDir::Files).size(), kept ? 1 : 0);
    for (const QString& old : profiles.entryList({"*.qtprof"}, QDir::Files)) profiles.remove(old);
  }

  // A profile with no server address opens no tab: the factory is never called and the user is
  // told which profile lacks an address.
  void profileWithoutServerOpensNoTab() {
    const QString file = "{1C1E2D3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5}.qtprof";
    TServerProfile profile;
    profile.SetName("Nowhere");
    profile.SetProtocol(3);
    profile.SaveToFile(AppDataFolder() + "/Profiles/" + file);
    auto form = Start();
    int made = 0;
    form->SessionPaneFactory = [&made](int, QWidget* sheet) -> ISessionPane* {
      ++made;
      return new TFakeSession(sheet);
    };
    form->InitByProfile(file);
    QFile::remove(AppDataFolder() + "/Profiles/" + file);
    QCOMPARE(made, 0);
    QCOMPARE(form->pcRemote()->count(), 0);
    QCOMPARE(FScript.Infos, QStringList{NoServerAddressText("Nowhere")});
    QVERIFY(FScript.Infos.first().contains("\"Nowhere\" has no server name or address"));
  }

  // Closing the only local tab shows the pcLocalEmpty page over the whole tab area; its button
  // opens a new tab at the current local folder and hides the page again.
  void closingTheLastLocalTabLeavesAWayBack() {
    auto form = Start();
    QTabWidget* tabs = form->pcLocal();
    auto* empty = tabs->findChild<QWidget*>("pcLocalEmpty");
    QVERIFY(empty);
    QVERIFY(!empty->isVisible());
    QTest::mouseClick(tabs->tabBar()->tabButton(0, QTabBar::RightSide), Qt::LeftButton);
    QCOMPARE(tabs->count(), 0);
    QVERIFY(!form->CurLocFrame());
    // The empty pane says so and offers a new tab, in full view.
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->geometry(), tabs->rect());
    auto* open = empty->findChild<QPushButton*>("btnEmptyNewLocalTab");
    QVERIFY(open && open->isVisible() && open->isEnabled());
    QVERIFY(open->width() > 0 && open->height() > 0);
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(tabs->count(), 1);
    QVERIFY(form->CurLocFrame());
    QCOMPARE(form->CurLocFrame()->Path(), FTree);
    QVERIFY(!empty->isVisible());
    // The ribbon works on it again.
    FScript.InputAnswer = "fresh";
    // Any error reported by the local tab fails the test, so the directory must be created in the
    // reopened tab.
    TLocalPrompts::Error = [](QWidget*, const QString& text) { QFAIL(qPrintable(text)); };
    Act(*form, "actMakeDir")->trigger();
    QVERIFY(QFileInfo(FTree + "/fresh").isDir());
    QDir(FTree + "/fresh").removeRecursively();
  }

  // The remote pane shows its empty page whenever no session tab is open, and its button opens the
  // backstage with the profiles.
  void remotePaneShowsAnEmptyState() {
    auto form = Start();
    auto* empty = form->pcRemote()->findChild<QWidget*>("pcRemoteEmpty");
    QVERIFY(empty && empty->isVisible());
    QVERIFY(empty->findChild<QLabel*>("lbEmptyText")->text() == "Open a server profile or use Quick Connect");
    AddSession(*form);
    QVERIFY(!empty->isVisible());
    QVERIFY(form->CloseRemoteTab(0));
    QVERIFY(empty->isVisible());
    // It leads to the profiles.
    QTest::mouseClick(empty->findChild<QPushButton*>("btnEmptyProfiles"), Qt::LeftButton);
    QVERIFY(form->BackstageVisible());
  }

  // Each row gives the answer typed for Create Directory and text the single error must contain:
  // an existing folder or file of that name, or a local folder deleted after the window opened.
  void localCreateDirectoryFailuresAreReported_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("removeFolder");
    QTest::addColumn<QString>("said");
    QTest::newRow("exists") << "sub" << false
                            << "Could not create the folder \"sub\": an entry of that name already exists.";
    QTest::newRow("a file of that name")
        << "a.txt" << false << "Could not create the folder \"a.txt\": an entry of that name already exists.";
    QTest::newRow("folder removed from outside") << "new" << true << "no longer exists";
  }
  // For the last row the window opens in a folder that is then deleted, so Create Directory runs
  // against a folder that is gone.
  void localCreateDirectoryFailuresAreReported() {
    QFETCH(QString, answer);
    QFETCH(bool, removeFolder);
    QFETCH(QString, said);
    const QString gone = FRoot.filePath("gone");
    if (removeFolder) {
      QVERIFY(QDir().mkpath(gone));
      StoreLastLocalDir(gone);
    }
    QStringList errors;
    TLocalPrompts::Error = [&errors](QWidget*, const QString& text) { errors << text; };
    auto form = Start();
    if (removeFolder) QVERIFY(QDir(gone).removeRecursively());
    FScript.InputAnswer = answer;
    Act(*form, "actMakeDir")->trigger();
    // Exactly one error per row, naming the answer the user typed.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(said), qPrintable(errors.first()));
    QVERIFY(errors.first().contains(answer));
    if (removeFolder) QVERIFY(!QFileInfo::exists(gone));  // never re-created behind the user
  }

  // Tooltips end with the key in parentheses, as in "Upload (Ctrl+Up)".
  void toolTipsNameTheKeys_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    QTest::newRow("upload") << "actUpload"
                            << "Ctrl+Up";
    QTest::newRow("download") << "actDownload"
                              << "Ctrl+Down";
    QTest::newRow("upload by mask") << "actUploadFM"
                                    << "Ctrl+Shift+Up";
    QTest::newRow("download by mask") << "actDownloadFM"
                                      << "Ctrl+Shift+Down";
    QTest::newRow("rename") << "actRename"
                            << "F2";
    QTest::newRow("delete") << "actDelete"
                            << "Del";
  }
  // The tooltip must start with the action's caption and end with its key.
  void toolTipsNameTheKeys() {
    QFETCH(QString, action);
    QFETCH(QString, key);
    auto form = Start();
    const QString tip = Act(*form, qPrintable(action))->toolTip();
    QVERIFY2(tip.endsWith("(" + key + ")"), qPrintable(tip));
    QVERIFY(tip.startsWith(Act(*form, qPrintable(action))->text()));
  }

  void layoutFitsAtOpeningAndSmallestSize_data() {
    QTest::addColumn<bool>("smallest");
    QTest::newRow("opening size") << false;
    QTest::newRow("smallest size") << true;
  }
  // The minimum size is at least 640 by 420 and the opening size at least 862 by 562; a resize to
  // 100 by 100 is held at the minimum.
  void layoutFitsAtOpeningAndSmallestSize() {
    QFETCH(bool, smallest);
    auto form = Start();
    QVERIFY(form->minimumWidth() >= 640 && form->minimumHeight() >= 420);
    QVERIFY(form->width() >= 862 && form->height() >= 562);
    if (smallest) {
      form->resize(100, 100);
      QTRY_COMPARE(form->size(), form->minimumSize());
    }
    QCoreApplication::processEvents();
    // Every ribbon label is whole: no button is narrower than its text needs.
    const auto buttons = form->Ribbon()->findChildren<QToolButton*>();
    QVERIFY(buttons.size() >= 10);
    for (QToolButton* button : buttons) {
      if (!button->isVisible()) continue;
      QVERIFY2(
          button->width() >= button->sizeHint().width(),
          qPrintable(
              QStringLiteral("%1: %2 < %3").arg(button->text()).arg(button->width()).arg(button->sizeHint().width())));
      // No visible ribbon button may extend past its parent's right edge.
      QVERIFY(button->geometry().right() < button->parentWidget()->width());
    }
    // The whole date of "Last Modified".
    QTreeWidget* list = ListOf(*form);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QString date = list->topLevelItem(i)->text(3);
      // Column 3 must be wider than each date text plus 6 pixels, so no date is elided.
      QVERIFY2(list->columnWidth(3) > list->fontMetrics().horizontalAdvance(date) + 6, qPrintable(date));
    }
    // The profile editor fits its pane.
    form->ShowBackstage();
    form->ProfileGallery()->lbCreateNewClick();
    QCoreApplication::processEvents();
    auto* editor = form->ProfileGallery()->findChild<QScrollArea*>("sbProfileEditor");
    QVERIFY(editor && editor->isVisible());
    // No horizontal scroll bar in the profile editor of a new profile, and no label without word
    // wrap cut short.
    QVERIFY2(!editor->horizontalScrollBar()->isVisible(),
             qPrintable(QStringLiteral("editor %1 wide, content %2")
                            .arg(editor->viewport()->width())
                            .arg(editor->widget()->minimumSizeHint().width())));
    const auto labels = editor->findChildren<QLabel*>();
    for (QLabel* label : labels) {
      if (!label->isVisible() || label->wordWrap()) continue;
      QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    // Closes the backstage again.
    form->BStageCloseUp();
  }

  // Uses the 700 by 460 screen main() configures for the offscreen platform; on any other platform
  // the test is skipped.
  void windowFitsASmallScreen() {
    QScreen* small = nullptr;
    for (QScreen* screen : QGuiApplication::screens())
      if (screen->geometry().width() == 700) small = screen;
    if (!small) QSKIP("the test platform has no small screen (not offscreen)");
    TMForm form;
    form.setScreen(small);
    form.move(small->geometry().topLeft());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.screen(), small);
    // Nothing larger than the screen: the window can still be seen whole there.
    QVERIFY2(form.minimumWidth() <= 700 && form.minimumHeight() <= 460,
             qPrintable(QStringLiteral("%1x%2").arg(form.minimumWidth()).arg(form.minimumHeight())));
    // The window's final size is waited for, as the platform can adjust it after showing.
    QTRY_VERIFY(form.width() <= 700 && form.height() <= 460);
  }

  // The File button opens the backstage on its profiles page; the Configuration tab offers three
  // sound choices, and Back closes it.
  void backstageAndStatusBar() {
    auto form = Start();
    QCOMPARE(form->findChild<QLabel*>("lbVersion")->text(), "Quillvane Transfer version " + ProgramVersion());
    QVERIFY(!form->BackstageVisible());
    QTest::mouseClick(form->findChild<QToolButton*>("btnFile"), Qt::LeftButton);
    QVERIFY(form->BackstageVisible());
    QVERIFY(form->BStage()->findChild<QWidget*>("pgProfiles")->isVisible());
    QTest::mouseClick(form->BStage()->findChild<QToolButton*>("tabConfiguration"), Qt::LeftButton);
    auto* sounds = form->BStage()->findChild<QComboBox*>("cbSounds");
    QVERIFY(sounds->isVisible());
    QCOMPARE(sounds->count(), 3);
    QCOMPARE(sounds->itemText(0), QStringLiteral("Do not play any sound"));
    QCOMPARE(sounds->itemText(1), QStringLiteral("Play only important sounds (file transfers and errors)"));
    QCOMPARE(sounds->itemText(2), QStringLiteral("Play all sound"));
    QTest::mouseClick(form->BStage()->findChild<QToolButton*>("btnBack"), Qt::LeftButton);
    QVERIFY(!form->BackstageVisible());
  }
};

// The offscreen platform's default screen is 800 x 600, smaller than the window is meant to
// open: the tests get a screen of a common size and, beside it, a small one.
int main(int argc, char** argv) {
  // The screen file must exist while QApplication is built; this folder lasts until main returns.
  QTemporaryDir config;
  // Only for the offscreen platform, and only when the temporary folder could be made; otherwise
  // the platform's own screens are used.
  if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen") && config.isValid()) {
    QFile file(config.filePath("screens.json"));
    if (file.open(QIODevice::WriteOnly)) {
      // Two screens side by side: a 1920 by 1080 main screen and, to its right, a 700 by 460 one
      // for windowFitsASmallScreen.
      file.write(R"({"screens": [
        {"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080},
        {"name": "small", "x": 1920, "y": 0, "width": 700, "height": 460}]})");
      file.close();
      // Passes the file to the offscreen platform through its configfile option before
      // QApplication reads the variable.
      qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
    }
  }
  QApplication app(argc, argv);
  // Fixes the font resolution at 96 DPI so the pixel sizes the layout tests compare do not depend
  // on the host.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  MainWindowTest test;
  // Records this source file's folder so QtTest can find test data relative to it.
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "mainwindow_qtest.moc"
