// The local explorer tab on a real temporary folder tree, driven by object names.

#include "common/UFuncs.h"
#include "local/UExplorerFrameEx.h"
#include "local/USelectWild.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QDir>
#include <QStorageInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Fixture tree:  alpha/ (inner.txt)  beta/  A.TXT  notes.txt  README  a.tar.gz  z.log
struct TTree {
  // Owns the whole fixture: the folder and everything written under it are removed when the TTree
  // goes out of scope, so each test starts from a fresh tree.
  QTemporaryDir Dir;
  QString Root;
  TTree() {
    // Root sits one level below the temporary folder, so the listed folder always has an existing
    // parent and therefore a ".." row.
    Root = Dir.path() + "/work";
    QDir().mkpath(Root + "/alpha");
    QDir().mkpath(Root + "/beta");
    // The sizes are chosen so FormatSize is exercised on a zero-byte file, on sizes in the
    // thousands and on 3 MiB. The tests compare against FormatSize rather than fixed text.
    Write("alpha/inner.txt", 7);
    Write("A.TXT", 1500);
    Write("notes.txt", 10);
    Write("README", 0);
    Write("a.tar.gz", 2048);
    Write("z.log", 3 * 1024 * 1024);
  }
  // Creates or overwrites a file of exactly size 'x' bytes. Tests also call it after listing to
  // simulate outside changes. A failure aborts the whole run through qFatal rather than failing
  // one test.
  void Write(const QString& name, qint64 size) const {
    QFile f(Root + "/" + name);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot create fixture file");
    f.write(QByteArray(size, 'x'));
  }
  QString Path(const QString& name) const { return Root + "/" + name; }
};

// Finds the file list by its object name. It returns null if the frame has no child of that name.
QTreeWidget* List(TExpFrameEx& frame) { return frame.findChild<QTreeWidget*>("shList"); }

// Only top-level rows, read from the name column in display order, so tests can check sorting.
QStringList RowNames(QTreeWidget* list) {
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  return names;
}

// Returns the first row whose name equals name exactly, case-sensitively. Tests use the null
// result to assert that an entry is not listed.
QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

// Clearing first makes the call replace the selection. Rows are selected in the order given, which
// the drag test relies on for URL order. An unknown name fails the test and stops selecting the
// rest.
void SelectNames(QTreeWidget* list, const QStringList& names) {
  list->clearSelection();
  for (const QString& name : names) {
    QTreeWidgetItem* item = Row(list, name);
    QVERIFY2(item, qPrintable(name));
    list->selectionModel()->select(list->indexFromItem(item), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

// Sorted case-insensitively so comparisons do not depend on the order in which rows were selected.
QStringList SelectedRowNames(QTreeWidget* list) {
  QStringList names;
  for (QTreeWidgetItem* item : list->selectedItems()) names << item->text(0);
  names.sort(Qt::CaseInsensitive);
  return names;
}

// Records the questions asked and answers them with a fixed button.
struct TPromptRecorder {
  // Questions and Buttons are parallel: entry i holds the text and the buttons offered by the i-th
  // question.
  QStringList Questions;
  QList<QMessageBox::StandardButtons> Buttons;
  QStringList Errors;
  // The button every question gets back. Tests set it before triggering a prompt.
  QMessageBox::StandardButton Answer = QMessageBox::Yes;
  QString InputAnswer;
  QStringList InputCalls;
  // Replaces the three prompt hooks with recorders. Input always reports acceptance and hands back
  // InputAnswer. It logs "caption|prompt|initial value" so tests can check what the dialog would
  // have shown.
  TPromptRecorder() {
    TLocalPrompts::Ask = [this](QWidget*, const QString& text, QMessageBox::StandardButtons b) {
      Questions << text;
      Buttons << b;
      return Answer;
    };
    TLocalPrompts::Error = [this](QWidget*, const QString& text) { Errors << text; };
    TLocalPrompts::Input = [this](QWidget*, const QString& caption, const QString& prompt, QString& value) {
      InputCalls << caption + "|" + prompt + "|" + value;
      value = InputAnswer;
      return true;
    };
  }
  // Restores the default hooks. Tests declare the recorder before the frame, so it is destroyed
  // after the frame.
  ~TPromptRecorder() { TLocalPrompts::Reset(); }
};

// A session side that records what synchro browsing asks of it.
struct TFakeSynchroHost : TLocalSynchroHost {
  // When false, the fake reports that browsing is driven from the remote side. Tests keep it false
  // while setting up the starting folder so that move is not forwarded.
  bool Driven = true;
  bool AutoCreate = false;
  QString RemoteDir = "/home/remote";
  // Every request from the frame, in call order, as the text the data rows compare against.
  QStringList Calls;
  bool SynchroDrivenFromLocal() override { return Driven; }
  QString RemoteCurDir() override { return RemoteDir; }
  void RemoteChDir(const QString& dir) override { Calls << "ChDir " + dir; }
  void RemoteMakeDir(const QString& dir) override { Calls << "MakeDir " + dir; }
  bool SyncAutoCreate() override { return AutoCreate; }
  // A bool passed to arg is written as 1 or 0, so enabling auto-create logs "SyncAuto 1".
  void SetSyncAutoCreate(bool value) override {
    AutoCreate = value;
    Calls << QString("SyncAuto %1").arg(value);
  }
  void StopSynchroBrowsing(const QString& why) override { Calls << "Stop " + why; }
};

}  // namespace

// Each slot builds its own TTree and TExpFrameEx, so no listing or history carries over between
// tests. Only the hidden-files setting is shared, through FSettings.
class ExplorerTest : public QObject {
  Q_OBJECT

  QTemporaryDir FSettings;  // the test's own settings folder

private slots:
  void listsEntriesWithSizesAndTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("type");
    // Folders show the type "-Directory" and size 0.
    QTest::newRow("folder") << "alpha" << qint64(0) << "-Directory";
    QTest::newRow("upper-case extension") << "A.TXT" << qint64(1500) << ".TXT File";
    QTest::newRow("lower-case extension") << "notes.txt" << qint64(10) << ".TXT File";
    QTest::newRow("no extension") << "README" << qint64(0) << "Unknown File";
    // Only the last dot starts the extension, so a.tar.gz is typed by GZ.
    QTest::newRow("last extension only") << "a.tar.gz" << qint64(2048) << ".GZ File";
    QTest::newRow("megabytes") << "z.log" << qint64(3 * 1024 * 1024) << ".LOG File";
  }
  void listsEntriesWithSizesAndTypes() {
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, type);
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    QTreeWidgetItem* row = Row(List(frame), name);
    QVERIFY(row);
    QCOMPARE(row->text(1), FormatSize(size));
    QCOMPARE(row->text(2), type);
    // The last-modified column is filled for every real entry.
    QVERIFY(!row->text(3).isEmpty());
    // A name without an extension has no icon; every other row has one.
    QCOMPARE(row->icon(0).isNull(), type == "Unknown File");
  }

  void sortsParentRowThenFoldersThenTypes() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    const QStringList names = RowNames(List(frame));
    // 8 rows are expected: the parent row, 2 folders and 5 files.
    QCOMPARE(names.size(), 8);
    QCOMPARE(names.first(), QString(".."));
    QCOMPARE(names.mid(1, 2), QStringList({"alpha", "beta"}));
    QTreeWidget* list = List(frame);
    // Rows from index 1 on must be in ascending type order by case-sensitive compare. "-Directory"
    // sorts before ".GZ File" because '-' precedes '.', and "Unknown File" comes after every ".X
    // File".
    for (int i = 2; i < list->topLevelItemCount(); ++i)
      QVERIFY(QString::compare(list->topLevelItem(i - 1)->text(2), list->topLevelItem(i)->text(2)) <= 0);
    // The parent row is typed as a folder with size 0, but has no date.
    QCOMPARE(Row(list, "..")->text(2), QString("-Directory"));
    QCOMPARE(Row(list, "..")->text(1), FormatSize(0));
    QVERIFY(Row(list, "..")->text(3).isEmpty());
  }

  void captionsAndParentRow_data() {
    QTest::addColumn<QString>("where");  // "root", "tree", "missing"
    QTest::addColumn<bool>("parentRow");
    QTest::newRow("file-system root") << "root" << false;
    QTest::newRow("folder") << "tree" << true;
    QTest::newRow("vanished folder") << "missing" << true;
  }
  void captionsAndParentRow() {
    QFETCH(QString, where);
    QFETCH(bool, parentRow);
    TTree tree;
    TExpFrameEx frame;
    QSignalSpy captions(&frame, &TExpFrameEx::captionChanged);
    QSignalSpy dirs(&frame, &TExpFrameEx::curLocDirChanged);
    // "missing" names a child folder that was never created.
    const QString path = where == "root" ? "/" : where == "tree" ? tree.Root : tree.Root + "/gone";
    frame.InitDir(path);
    QCOMPARE(Row(List(frame), "..") != nullptr, parentRow);
    QCOMPARE(frame.Caption(), DisplayFolderName(path));
    QCOMPARE(captions.last().at(0).toString(), DisplayFolderName(path));
    // For a folder that does not exist, the caption still shows the path, but CurrentDir and the
    // signal carry an empty string.
    const QString expectedDir = where == "missing" ? QString() : path;
    QCOMPARE(frame.CurrentDir(), expectedDir);
    QCOMPARE(dirs.last().at(0).toString(), expectedDir);
    // Only the parent row is listed for the missing folder.
    if (where == "missing") QCOMPARE(List(frame)->topLevelItemCount(), 1);
  }

  void noPathCaption() {
    TExpFrameEx frame;
    frame.SetPath(QString());
    // An empty path gives this caption and an empty list without even a parent row.
    QCOMPARE(frame.Caption(), QString("[no path]"));
    QCOMPARE(List(frame)->topLevelItemCount(), 0);
  }

  void driveRootStartsAtHome() {
    TExpFrameEx frame;
    // A drive-letter root is not a path on this system. The frame is expected to fall back to the
    // home folder.
    frame.InitDir("C:\\");
    QCOMPARE(frame.CurrentDir(), QDir::homePath());
  }

  void refreshPicksUpChangesOnF5() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    tree.Write("new.bin", 1);
    // Checked before the event loop has run, so nothing has listed the folder again yet.
    QVERIFY(!Row(List(frame), "new.bin"));
    // F5 must relist synchronously: the row is expected right after the key press.
    QTest::keyClick(List(frame), Qt::Key_F5);
    QVERIFY(Row(List(frame), "new.bin"));
  }

  void doubleClickOpensFoldersAndParent() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    QSignalSpy uploads(&frame, &TExpFrameEx::uploadRequested);
    QTreeWidget* list = List(frame);
    // The signal is emitted directly instead of simulating a mouse double-click, so no layout or
    // visibility is needed.
    emit list->itemDoubleClicked(Row(list, "alpha"), 0);
    QCOMPARE(frame.CurrentDir(), tree.Path("alpha"));
    QCOMPARE(RowNames(list), QStringList({"..", "inner.txt"}));
    emit list->itemDoubleClicked(Row(list, ".."), 0);
    QCOMPARE(frame.CurrentDir(), tree.Root);
    QCOMPARE(uploads.count(), 0);
    // Double-clicking a file does not change folder but asks for an upload, once per double-click.
    emit list->itemDoubleClicked(Row(list, "notes.txt"), 0);
    QCOMPARE(uploads.count(), 1);
  }

  void renameInPlace_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("renamed");
    // The three refusals by name (existing entry, slash) carry a reason. An empty name restores
    // the old name without any message.
    QTest::addColumn<QString>("said");  // the reason given when the old name comes back
    const QString exists = "an entry of that name already exists";
    QTest::newRow("file to a free name") << "notes.txt"
                                         << "notes.md" << true << "";
    QTest::newRow("folder to a free name") << "beta"
                                           << "gamma" << true << "";
    QTest::newRow("file onto an existing file") << "notes.txt"
                                                << "A.TXT" << false << exists;
    QTest::newRow("file onto an existing folder") << "notes.txt"
                                                  << "alpha" << false << exists;
    QTest::newRow("folder onto an existing file") << "beta"
                                                  << "README" << false << exists;
    QTest::newRow("into a folder by a slash") << "notes.txt"
                                              << "alpha/notes.txt" << false << "a name cannot contain \"/\"";
    QTest::newRow("empty name") << "notes.txt"
                                << "" << false << "";
  }
  void renameInPlace() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, renamed);
    QFETCH(QString, said);
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.resize(600, 400);
    // The in-place editor needs a shown widget, so the frame is shown and the test waits until it
    // is exposed.
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    // Snapshot of the folder on disk, used to prove that a refused rename changed nothing.
    const QStringList before = QDir(tree.Root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Contents of an existing target, used to prove it was not overwritten. This is empty when to
    // is empty or cannot be opened as a file, and then the content check is skipped.
    const QByteArray targetBytes = [&] {
      QFile f(tree.Path(to));
      return !to.isEmpty() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    list->setCurrentItem(Row(list, from));
    list->setFocus();
    // F2 opens the editor on the current row, prefilled with its name.
    QTest::keyClick(list, Qt::Key_F2);
    QLineEdit* editor = list->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), from);
    editor->setText(to);
    QTest::keyClick(editor, Qt::Key_Return);
    // The commit can finish after the key press returns; either a deleted or a hidden editor
    // counts as closed.
    QTRY_VERIFY(!list->viewport()->findChild<QLineEdit*>() || !list->viewport()->findChild<QLineEdit*>()->isVisible());
    if (renamed) {
      QVERIFY(!QFileInfo::exists(tree.Path(from)));
      QVERIFY(QFileInfo::exists(tree.Path(to)));
      QVERIFY(Row(list, to));
      QVERIFY(!Row(list, from));
    } else {
      QCOMPARE(QDir(tree.Root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
      QVERIFY(Row(list, from));
      if (!targetBytes.isEmpty()) {
        QFile f(tree.Path(to));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), targetBytes);
      }
    }
    // The name column is read-only again.
    for (int i = 0; i < list->topLevelItemCount(); ++i) QVERIFY(!(list->topLevelItem(i)->flags() & Qt::ItemIsEditable));
    // A refused name is explained, naming both names.
    if (said.isEmpty()) {
      // Gives a queued error report time to arrive before asserting that there is none.
      QTest::qWait(20);
      QVERIFY2(prompts.Errors.isEmpty(), qPrintable(prompts.Errors.join('\n')));
    } else {
      // Waits because the error report may be delivered after the editor closes.
      QTRY_COMPARE(prompts.Errors.size(), 1);
      QCOMPARE(prompts.Errors.first(), QString("Could not rename \"%1\" to \"%2\": %3.").arg(from, to, said));
      // The slash case must neither rename nor move the file into alpha.
      QVERIFY(!QFileInfo::exists(tree.Path("alpha/notes.txt")));
    }
  }

  void renameInPlaceNeverStartsOnParentRow() {
    TTree tree;
    TExpFrameEx frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    list->setCurrentItem(Row(list, ".."));
    QTest::keyClick(list, Qt::Key_F2);
    // No editor may open on the parent row.
    QVERIFY(!list->viewport()->findChild<QLineEdit*>());
  }

  void renameByDialog_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("file") << "README"
                          << "README.md" << true;
    QTest::newRow("folder") << "alpha"
                            << "omega" << true;
    QTest::newRow("onto an existing file") << "README"
                                           << "z.log" << false;
    // Answering with the same name is neither a rename nor an error.
    QTest::newRow("unchanged") << "README"
                               << "README" << false;
  }
  void renameByDialog() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, renamed);
    TTree tree;
    TPromptRecorder prompts;
    prompts.InputAnswer = to;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), {from});
    frame.Rename();
    // The rename dialog gets the caption "Rename File", the prompt "<old name> ->" and the old
    // name as its initial value.
    QCOMPARE(prompts.InputCalls, QStringList({"Rename File|" + from + " ->|" + from}));
    QCOMPARE(QFileInfo::exists(tree.Path(from)), !renamed);
    // A row named to exists after a rename, when the name was unchanged, or when to was already
    // there before.
    QCOMPARE(Row(List(frame), to) != nullptr, renamed || from == to || QFileInfo::exists(tree.Path(to)));
    // A clash is a refused rename to a different name: here the target z.log exists.
    const bool clash = !renamed && from != to;
    QCOMPARE(prompts.Errors.size(), clash ? 1 : 0);
    if (clash) {
      // The refused target keeps its 3 MiB size, so it was not overwritten.
      QCOMPARE(QFileInfo(tree.Path(to)).size(), qint64(3 * 1024 * 1024));
      QCOMPARE(prompts.Errors.first(),
               QString("Could not rename \"%1\" to \"%2\": an entry of that name already exists.").arg(from, to));
    }
    // The renamed entry stays selected.
    if (renamed) QCOMPARE(frame.SelectedNames(), QStringList{to});
  }

  void renameByDialogRefusals_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("vanished");
    QTest::addColumn<QString>("said");
    QTest::newRow("slash") << "alpha/README" << false << "a name cannot contain \"/\"";
    QTest::newRow("vanished meanwhile") << "README2" << true << "it no longer exists";
  }
  void renameByDialogRefusals() {
    QFETCH(QString, to);
    QFETCH(bool, vanished);
    QFETCH(QString, said);
    TTree tree;
    TPromptRecorder prompts;
    prompts.InputAnswer = to;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), {"README"});
    // README is removed after listing, so the frame still offers a row for it and must detect its
    // absence when renaming.
    if (vanished) QVERIFY(QFile::remove(tree.Path("README")));
    frame.Rename();
    QCOMPARE(prompts.Errors, QStringList{QString("Could not rename \"README\" to \"%1\": %2.").arg(to, said)});
    QCOMPARE(QFileInfo::exists(tree.Path("README")), !vanished);
    QVERIFY(!QFileInfo::exists(tree.Path("alpha/README")));
    QVERIFY(!QFileInfo::exists(tree.Path(to)));
  }

  void renameByDialogNeedsExactlyOneEntry_data() {
    QTest::addColumn<QStringList>("selection");
    QTest::newRow("none") << QStringList();
    QTest::newRow("two") << QStringList({"README", "z.log"});
    // A selection holding only the parent row counts as no entry.
    QTest::newRow("parent row") << QStringList({".."});
  }
  void renameByDialogNeedsExactlyOneEntry() {
    QFETCH(QStringList, selection);
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), selection);
    frame.Rename();
    // Without exactly one real entry, the rename dialog is never opened.
    QVERIFY(prompts.InputCalls.isEmpty());
  }

  void deleteAsksAndDeletes_data() {
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("withAll");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("gone");
    // The question names the single entry and offers only Yes and No.
    QTest::newRow("one file, yes") << QStringList({"notes.txt"}) << "Object \"notes.txt\" will be deleted. Confirm?"
                                   << false << int(QMessageBox::Yes) << QStringList({"notes.txt"});
    QTest::newRow("one folder tree, yes") << QStringList({"alpha"}) << "Object \"alpha\" will be deleted. Confirm?"
                                          << false << int(QMessageBox::Yes) << QStringList({"alpha"});
    QTest::newRow("one file, no") << QStringList({"notes.txt"}) << "Object \"notes.txt\" will be deleted. Confirm?"
                                  << false << int(QMessageBox::No) << QStringList();
    // The parent row is left out of the count: three rows selected make "2 selected objects".
    // YesToAll is offered when two or more entries are to be deleted.
    QTest::newRow("parent row with others, yes")
        << QStringList({"..", "alpha", "README"}) << "2 selected objects will be deleted. Confirm?" << true
        << int(QMessageBox::Yes) << QStringList({"alpha", "README"});
    QTest::newRow("several, all") << QStringList({"README", "z.log", "beta"})
                                  << "3 selected objects will be deleted. Confirm?" << true
                                  << int(QMessageBox::YesToAll) << QStringList({"README", "z.log", "beta"});
    QTest::newRow("several, no") << QStringList({"README", "z.log"}) << "2 selected objects will be deleted. Confirm?"
                                 << true << int(QMessageBox::No) << QStringList();
  }
  void deleteAsksAndDeletes() {
    QFETCH(QStringList, selection);
    QFETCH(QString, question);
    QFETCH(bool, withAll);
    QFETCH(int, answer);
    QFETCH(QStringList, gone);
    TTree tree;
    TPromptRecorder prompts;
    prompts.Answer = QMessageBox::StandardButton(answer);
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    const QStringList before = RowNames(List(frame));
    SelectNames(List(frame), selection);
    // The Delete key acts on its release.
    QTest::keyRelease(List(frame), Qt::Key_Delete);
    QCOMPARE(prompts.Questions, QStringList({question}));
    // The buttons always include Yes and No. YesToAll is added only for multiple entries.
    QMessageBox::StandardButtons expected = QMessageBox::Yes | QMessageBox::No;
    if (withAll) expected |= QMessageBox::YesToAll;
    QCOMPARE(prompts.Buttons.first(), expected);
    // Each entry must be gone from both disk and list exactly when it is in gone, so the list is
    // relisted after deleting.
    for (const QString& name : before) {
      if (name == "..") continue;
      QCOMPARE(QFileInfo::exists(tree.Path(name)), !gone.contains(name));
      QCOMPARE(Row(List(frame), name) != nullptr, !gone.contains(name));
    }
    // The listed folder itself and its parent row survive any deletion.
    QVERIFY(QFileInfo(tree.Root).isDir());
    QVERIFY(Row(List(frame), ".."));
  }

  void deleteWithOnlyParentRowAsksNothing() {
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), {".."});
    frame.DeleteSelected();
    // Nothing is asked when the parent row is the only selected entry.
    QVERIFY(prompts.Questions.isEmpty());
    QVERIFY(QFileInfo(tree.Root).isDir());
  }

  void deleteRemovesLinkNotTarget() {
    TTree tree;
    TPromptRecorder prompts;
    // A symbolic link to the alpha folder: deletion must not follow it into the folder.
    QVERIFY(QFile::link(tree.Path("alpha"), tree.Path("link")));
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), {"link"});
    frame.DeleteSelected();
    // isSymLink rather than exists, because exists would follow a dangling or remaining link to
    // its target.
    QVERIFY(!QFileInfo(tree.Path("link")).isSymLink());
    QVERIFY(QFileInfo::exists(tree.Path("alpha/inner.txt")));
  }

  void failedDeletionReportsAndStops() {
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), {"README", "z.log"});
    // Removed after listing, so deleting it fails with "no such file".
    QVERIFY(QFile::remove(tree.Path("README")));  // vanished after listing
    frame.DeleteSelected();
    QCOMPARE(prompts.Errors.size(), 1);
    QCOMPARE(prompts.Errors.first(),
             QString("Could not delete \"README\": %1.").arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
    // Deletion stops at the first failure: z.log, selected after README, stays.
    QVERIFY(QFileInfo::exists(tree.Path("z.log")));
    QVERIFY(Row(List(frame), "README"));  // not refreshed
  }

  void selectByMask_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("selected");
    QTest::newRow("extension, any case") << "*.txt" << QStringList({"A.TXT", "notes.txt"});
    QTest::newRow("single character") << "?eta" << QStringList({"beta"});
    // Matching ignores case: [ab]* also takes A.TXT, but not the parent row.
    QTest::newRow("set") << "[ab]*" << QStringList({"a.tar.gz", "A.TXT", "alpha", "beta"});
    QTest::newRow("range") << "[m-z]*" << QStringList({"notes.txt", "README", "z.log"});
    // The negated set excludes names starting with a, b or a dot, so ".." and A.TXT drop out, the
    // latter through case-insensitivity.
    QTest::newRow("negated set") << "[!ab.]*" << QStringList({"notes.txt", "README", "z.log"});
    QTest::newRow("everything, parent row too")
        << "*" << QStringList({"..", "a.tar.gz", "A.TXT", "alpha", "beta", "notes.txt", "README", "z.log"});
    // The mask must match the whole name, so "note" selects nothing and the earlier selection is
    // still dropped.
    QTest::newRow("whole name only") << "note" << QStringList();
  }
  void selectByMask() {
    QFETCH(QString, mask);
    QFETCH(QStringList, selected);
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    // Whatever was selected before is replaced.
    SelectNames(List(frame), {"z.log", "beta"});
    frame.SelectByMask(mask);
    // Sorted the same way as SelectedRowNames so the comparison ignores order.
    selected.sort(Qt::CaseInsensitive);
    QCOMPARE(SelectedRowNames(List(frame)), selected);
  }

  void selectLinkUsesMatchMaskDialog() {
    TTree tree;
    TSelDlg dialog;
    // The frame uses the installed shared dialog, which lets the test reach its widgets.
    TSelDlg::SetShared(&dialog);
    TExpFrameEx frame;
    frame.resize(500, 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Root);
    QSignalSpy entered(&frame, &TExpFrameEx::focusEntered);
    QCOMPARE(dialog.windowTitle(), QString("Match Mask..."));
    auto* edit = dialog.findChild<QLineEdit*>("edSele");
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString("*"));
    // A zero timer fires only once an event loop runs. Here that happens while the click is being
    // handled and the dialog is open, so it fills in the mask and confirms it from inside.
    QTimer::singleShot(0, &dialog, [&] {
      edit->setText("*.TXT");
      QTest::keyClick(edit, Qt::Key_Return);  // "Select" is the default button
    });
    QTest::mouseClick(frame.findChild<QWidget*>("lbSelect"), Qt::LeftButton);
    // Opening the dialog from the link also counts as entering the tab.
    QVERIFY(entered.count() >= 1);
    QCOMPARE(SelectedRowNames(List(frame)), QStringList({"A.TXT", "notes.txt"}));
    // Placed just above the link, left-aligned with it.
    const QPoint link = frame.findChild<QWidget*>("lbSelect")->mapToGlobal(QPoint(0, 0));
    QCOMPARE(dialog.frameGeometry().left(), link.x());
    // QRect::bottom is one pixel above the true bottom edge, so bottom + 1 is the row just under
    // the frame, which must be the link's top.
    QCOMPARE(dialog.frameGeometry().bottom() + 1, link.y());
    TSelDlg::SetShared(nullptr);
  }

  void dragCarriesSelectedFilesInSelectionOrder() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    // The parent row is selected too but must be left out of the dragged data.
    SelectNames(List(frame), {"z.log", "..", "alpha", "A.TXT"});
    // The caller owns the returned object, so the unique_ptr deletes it.
    const std::unique_ptr<QMimeData> data(frame.SelectionMimeData());
    QVERIFY(data);
    QList<QUrl> expected;
    // URLs follow the order of selection, not the list order.
    for (const char* name : {"z.log", "alpha", "A.TXT"}) expected << QUrl::fromLocalFile(tree.Path(name));
    QCOMPARE(data->urls(), expected);
    QCOMPARE(frame.SelectedPaths(), QStringList({tree.Path("z.log"), tree.Path("alpha"), tree.Path("A.TXT")}));
    SelectNames(List(frame), {".."});
    // With only the parent row selected there is nothing to drag, so no data object is returned.
    QVERIFY(!std::unique_ptr<QMimeData>(frame.SelectionMimeData()));
  }

  void focusIntoListEntersTab() {
    TTree tree;
    QWidget window;
    // A second focusable widget in the same window, so that focus can move into the list from
    // outside the frame.
    auto* other = new QLineEdit(&window);
    auto* frame = new TExpFrameEx(&window);
    frame->move(0, 40);
    window.resize(500, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QSignalSpy entered(frame, &TExpFrameEx::focusEntered);
    List(*frame)->setFocus();
    // Moving focus into the list emits focusEntered exactly once.
    QTRY_COMPARE(entered.count(), 1);
  }

  void synchroBrowsing_data() {
    QTest::addColumn<QString>("from");  // relative to the tree root
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("remoteDir");
    QTest::addColumn<bool>("autoCreate");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("calls");
    // The text is logged through StopSynchroBrowsing, so it starts with "Stop ".
    const QString jump = "Stop Synchro browsing has been disabled: jumps of 2 or more directories are not supported.";
    // Going up locally sends the remote side a ChDir to "..".
    QTest::newRow("up") << "alpha"
                        << ""
                        << "/srv/alpha" << false << 0 << QStringList({"ChDir .."});
    // The remote folder is already "/", so going up stops synchro browsing instead.
    QTest::newRow("up at remote root")
        << "alpha"
        << ""
        << "/" << false << 0
        << QStringList({"Stop Synchro browsing has been disabled: cannot move \"up\" when directory is already root."});
    // With auto-create on, the missing remote folder is made without asking.
    QTest::newRow("down, auto-create") << ""
                                       << "alpha"
                                       << "/srv" << true << 0 << QStringList({"MakeDir alpha", "ChDir alpha"});
    QTest::newRow("down, yes") << ""
                               << "alpha"
                               << "/srv" << false << int(QMessageBox::Yes)
                               << QStringList({"MakeDir alpha", "ChDir alpha"});
    QTest::newRow("down, no")
        << ""
        << "alpha"
        << "/srv" << false << int(QMessageBox::No)
        << QStringList({"Stop Synchro browsing has been disabled: directory does not exist on the opposite side."});
    // YesToAll also turns auto-create on, logged last.
    QTest::newRow("down, all") << ""
                               << "alpha"
                               << "/srv" << false << int(QMessageBox::YesToAll)
                               << QStringList({"MakeDir alpha", "ChDir alpha", "SyncAuto 1"});
    // Cancel leaves everything as it was: no calls, no stop.
    QTest::newRow("down, closed") << ""
                                  << "alpha"
                                  << "/srv" << false << int(QMessageBox::Cancel) << QStringList();
    // Only moves of one level up or down are forwarded. Two levels down or a sideways move stops
    // browsing.
    QTest::newRow("two levels down") << ""
                                     << "alpha/deep/er"
                                     << "/srv" << false << 0 << QStringList({jump});
    QTest::newRow("sideways") << "alpha"
                              << "beta"
                              << "/srv" << false << 0 << QStringList({jump});
    // Staying in the same folder asks nothing of the remote side.
    QTest::newRow("same folder") << "alpha"
                                 << "alpha"
                                 << "/srv" << false << 0 << QStringList();
  }
  void synchroBrowsing() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, remoteDir);
    QFETCH(bool, autoCreate);
    QFETCH(int, answer);
    QFETCH(QStringList, calls);
    TTree tree;
    // Extra depth so the two-level move has a real target.
    QDir().mkpath(tree.Path("alpha/deep/er"));
    TPromptRecorder prompts;
    prompts.Answer = QMessageBox::StandardButton(answer);
    TFakeSynchroHost host;
    host.RemoteDir = remoteDir;
    host.AutoCreate = autoCreate;
    TExpFrameEx frame;
    frame.SetSynchroHost(&host);
    host.Driven = false;
    // The starting folder is set while Driven is false, so only the move under test reaches
    // host.Calls.
    frame.InitDir(QDir::cleanPath(tree.Root + "/" + from));
    host.Driven = true;
    frame.SetPath(QDir::cleanPath(tree.Root + "/" + to));
    QCOMPARE(host.Calls, calls);
    // An answer of 0 marks rows where no question is expected. Auto-create also skips the
    // question.
    const bool asked = !autoCreate && answer != 0;
    QCOMPARE(prompts.Questions.size(), asked ? 1 : 0);
    if (asked)
      QCOMPARE(prompts.Questions.first(),
               QString("The path \"alpha\" does not exist on your local computer. Do you want "
                       "Synchro-Browsing to create it for you?"));
  }

  void breadcrumbButtonsSelectFolders() {
    TTree tree;
    TExpFrameEx frame;
    frame.resize(700, 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Path("alpha"));
    QSignalSpy entered(&frame, &TExpFrameEx::focusEntered);
    // One button per component from "/" on; the one before last is the tree root.
    const int depth = tree.Path("alpha").split('/', Qt::SkipEmptyParts).size();
    auto* rootButton = frame.findChild<QAbstractButton*>(QString("shPathButton%1").arg(depth - 1));
    QVERIFY(rootButton);
    QCOMPARE(rootButton->toolTip(), tree.Root);
    // Clicking a breadcrumb switches to that folder and enters the tab.
    rootButton->click();
    QCOMPARE(frame.CurrentDir(), tree.Root);
    QVERIFY(Row(List(frame), "alpha"));
    QVERIFY(entered.count() >= 1);
    // After moving up one level, the breadcrumb for the folder just left is gone.
    QVERIFY(!frame.findChild<QAbstractButton*>(QString("shPathButton%1").arg(depth)));
  }

  void typedPathSelectsExistingFoldersOnly_data() {
    QTest::addColumn<QString>("typed");  // relative to the tree root
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("said");  // %1: the typed path
    QTest::newRow("existing") << "beta"
                              << "beta"
                              << "";
    QTest::newRow("missing") << "nope"
                             << "alpha"
                             << "The folder \"%1\" does not exist.";
    QTest::newRow("a file") << "README"
                            << "alpha"
                            << "\"%1\" is not a folder.";
  }
  void typedPathSelectsExistingFoldersOnly() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(QString, said);
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Path("alpha"));
    // The edit button swaps the breadcrumbs for a line editor prefilled with the current path.
    QTest::mouseClick(frame.findChild<QAbstractButton*>("shPathEdit"), Qt::LeftButton);
    auto* edit = frame.findChild<QLineEdit*>("shPathEditor");
    QVERIFY(edit && edit->isVisible());
    QCOMPARE(edit->text(), tree.Path("alpha"));
    edit->setText(tree.Path(typed));
    QTest::keyClick(edit, Qt::Key_Return);
    // A typed path that is missing or is a file leaves the current folder unchanged.
    QCOMPARE(frame.CurrentDir(), tree.Path(expected));
    // The editor hides after Return whether or not the path was accepted.
    QVERIFY(!edit->isVisible());
    QCOMPARE(prompts.Errors, said.isEmpty() ? QStringList() : QStringList{said.arg(tree.Path(typed))});
  }

  void otherFileSystemStopsSynchroBrowsing() {
    TTree tree;
    const QString other = "/proc";
    // The test needs a path on another mount point. /proc is used when it is mounted separately
    // from the temporary folder, and the test is skipped otherwise.
    if (QStorageInfo(other).rootPath() == QStorageInfo(tree.Root).rootPath())
      QSKIP("no second mounted file system to move to");
    TFakeSynchroHost host;
    TExpFrameEx frame;
    frame.SetSynchroHost(&host);
    host.Driven = false;
    frame.InitDir(tree.Root);
    host.Driven = true;
    // Moving to another file system must stop browsing before anything else is sent to the remote
    // side.
    frame.SetPath(other);
    QVERIFY(!host.Calls.isEmpty());
    QCOMPARE(host.Calls.first(),
             QString("Stop Synchro browsing has been disabled: local root directory or disk has changed."));
  }

  void listActionsFormThePopUpMenu() {
    TExpFrameEx frame;
    QAction upload("Upload");
    QAction rename("Rename");
    // The actions become the list's own actions, shown as its context menu in the given order.
    frame.SetListActions({&upload, &rename});
    QCOMPARE(List(frame)->actions(), QList<QAction*>({&upload, &rename}));
    QCOMPARE(List(frame)->contextMenuPolicy(), Qt::ActionsContextMenu);
    frame.SetHighlightColor(QColor(199, 202, 212));
    // The highlight colour is applied as the Window colour of the shpHL child.
    QCOMPARE(frame.findChild<QWidget*>("shpHL")->palette().color(QPalette::Window), QColor(199, 202, 212));
  }

  // ---- Failures say what and why; keys, hidden files and outside changes ----

  void initTestCase() {
    // "Show hidden files" is remembered in the user's settings: keep the test's own.
    QVERIFY(FSettings.isValid());
    // Redirects the user configuration folder for native settings on Linux to a private temporary
    // folder. Qt runs initTestCase before every test slot, whatever its position in the class.
    qputenv("XDG_CONFIG_HOME", FSettings.path().toLocal8Bit());
    // Starts every test with hidden files off, whatever an earlier run stored.
    TExpFrameEx::SetShowHidden(false);
  }

  void folderDeletionFailureNamesWhatStayed() {
    TTree tree;
    TPromptRecorder prompts;
    // An entry that cannot go: immutable for root (who may delete anything else), a folder
    // without write permission for everyone else.
    const QString stuck = tree.Path("alpha/inner.txt");
    // Root may unlink files in a read-only folder, so it needs the immutable flag. Any other user
    // is stopped by removing write permission on alpha.
    const bool root = ::geteuid() == 0;
    int fd = -1;
    if (root) {
      fd = ::open(QFile::encodeName(stuck).constData(), O_RDONLY);
      int flags = 0;
      // The comma expression first ORs in the immutable bit and then sets the flags. A failure in
      // opening, reading or writing the flags skips the test.
      if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
        if (fd >= 0) ::close(fd);
        QSKIP("the file system does not keep the immutable flag");
      }
    } else {
      QVERIFY(QFile::setPermissions(tree.Path("alpha"), QFile::ReadOwner | QFile::ExeOwner));
    }
    // Undoes both blockers even when an assertion returns early, so the temporary folder can be
    // removed afterwards.
    auto release = qScopeGuard([&] {
      if (fd >= 0) {
        int flags = 0;
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
      }
      // Restores write permission in both cases, which also leaves root's folder as before.
      QFile::setPermissions(tree.Path("alpha"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    SelectNames(List(frame), {"alpha", "z.log"});
    frame.DeleteSelected();
    QCOMPARE(prompts.Errors.size(), 1);
    // The immutable flag yields EPERM, and a missing write permission yields EACCES.
    const QString reason = QString::fromLocal8Bit(std::strerror(root ? EPERM : EACCES));
    QCOMPARE(prompts.Errors.first(), QString("Could not delete the folder \"alpha\" completely: \"inner.txt\" was not "
                                             "deleted: %1.")
                                         .arg(reason));
    // The error names the folder, the entry that stayed and the system reason.
    QVERIFY(QFileInfo::exists(stuck));
    // The deletion stopped there: the next entry is still on disk.
    QVERIFY(QFileInfo::exists(tree.Path("z.log")));
  }

  void createFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("selected");
    QTest::newRow("new") << "fresh"
                         << ""
                         << "fresh";
    // Missing parents are created too, and the topmost new folder, n1, is the one selected.
    QTest::newRow("with missing parents") << "n1/n2"
                                          << ""
                                          << "n1";
    QTest::newRow("existing folder") << "beta"
                                     << "an entry of that name already exists"
                                     << "";
    QTest::newRow("existing file") << "README"
                                   << "an entry of that name already exists"
                                   << "";
    // A path under a file fails with the system's "not a directory" message.
    QTest::newRow("under a file") << "README/x" << QString::fromLocal8Bit(std::strerror(ENOTDIR)) << "";
  }
  void createFolder() {
    QFETCH(QString, name);
    QFETCH(QString, said);
    QFETCH(QString, selected);
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    // CreateFolder returns true only when the folder was made.
    QCOMPARE(frame.CreateFolder(name), said.isEmpty());
    if (said.isEmpty()) {
      QVERIFY(prompts.Errors.isEmpty());
      QVERIFY(QFileInfo(tree.Path(name)).isDir());
      QCOMPARE(frame.SelectedNames(), QStringList{selected});
    } else {
      QCOMPARE(prompts.Errors, QStringList{QString("Could not create the folder \"%1\": %2.").arg(name, said)});
    }
  }

  void createFolderInAFolderRemovedFromOutside() {
    TTree tree;
    TPromptRecorder prompts;
    TExpFrameEx frame;
    frame.InitDir(tree.Path("beta"));
    // The current folder is deleted from outside while the frame still shows it.
    QVERIFY(QDir(tree.Path("beta")).removeRecursively());
    QVERIFY(!frame.CreateFolder("inner"));
    QCOMPARE(prompts.Errors.size(), 1);
    QCOMPARE(
        prompts.Errors.first(),
        QString("Could not create the folder \"inner\": the folder \"%1\" no longer exists.").arg(tree.Path("beta")));
    // The failed create must not make the current folder again as a side effect of creating a
    // child.
    QVERIFY(!QFileInfo::exists(tree.Path("beta")));  // not made again behind the user's back
  }

  void keyboardNavigation_data() {
    QTest::addColumn<int>("upKey");
    QTest::addColumn<int>("upModifiers");
    // Both Backspace and Alt+Up go to the parent folder.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier);
  }
  void keyboardNavigation() {
    QFETCH(int, upKey);
    QFETCH(int, upModifiers);
    TTree tree;
    TExpFrameEx frame;
    frame.resize(600, 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.activateWindow();
    // Key events reach the list only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    frame.InitDir(tree.Root);
    // History is now [Root, beta]. Going up adds Root again, making [Root, beta, Root].
    frame.SetPath(tree.Path("beta"));
    QTreeWidget* list = List(frame);
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    // Up: the parent, with the folder just left selected and current.
    QTest::keyClick(list, Qt::Key(upKey), Qt::KeyboardModifiers(upModifiers));
    QCOMPARE(frame.CurrentDir(), tree.Root);
    QCOMPARE(frame.SelectedNames(), QStringList{"beta"});
    QCOMPARE(list->currentItem()->text(0), QString("beta"));
    // Back and forth through the folders visited.
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(frame.CurrentDir(), tree.Path("beta"));
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(frame.CurrentDir(), tree.Root);
    QVERIFY(!frame.CanGoBack());
    // Alt+Right replays it forward up to its end.
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(frame.CurrentDir(), tree.Path("beta"));
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(frame.CurrentDir(), tree.Root);
    QVERIFY(!frame.CanGoForward());
    // A new move drops the folders ahead.
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    // A new move after stepping back discards the entries ahead.
    frame.SetPath(tree.Path("alpha"));
    QVERIFY(!frame.CanGoForward());
    // Backspace in the path editor edits the text, it does not move.
    QTest::mouseClick(frame.findChild<QAbstractButton*>("shPathEdit"), Qt::LeftButton);
    auto* edit = frame.findChild<QLineEdit*>("shPathEditor");
    QTRY_VERIFY(edit->hasFocus());
    // Places the cursor at the end without selecting, so Backspace removes one letter: alpha
    // becomes alph.
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(frame.CurrentDir(), tree.Path("alpha"));
    QCOMPARE(edit->text(), tree.Path("alph"));
  }

  void hiddenFilesToggleIsRemembered() {
    TTree tree;
    // A hidden file and a hidden folder, to check that both kinds are filtered.
    tree.Write(".secret", 3);
    QVERIFY(QDir().mkpath(tree.Path(".cache")));
    QVERIFY(!TExpFrameEx::ShowHidden());
    TExpFrameEx frame;
    frame.resize(600, 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    QVERIFY(!Row(list, ".secret") && !Row(list, ".cache"));
    auto* box = frame.findChild<QCheckBox*>("cbHidden");
    QVERIFY(box && box->isVisible() && !box->isChecked());
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    // Ctrl+H toggles hidden files for this frame and ticks the box.
    QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(Row(list, ".secret") && Row(list, ".cache"));
    QVERIFY(box->isChecked());
    // Remembered for the next run, and every tab follows.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "quillvane", "Transfer");
    QCOMPARE(settings.value("Local/ShowHidden").toBool(), true);
    TExpFrameEx other;
    other.InitDir(tree.Root);
    QVERIFY(Row(List(other), ".secret"));
    // Unticking in one frame hides the entries in every frame and unticks the other frame's box as
    // well.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!Row(list, ".secret"));
    QVERIFY(!Row(List(other), ".secret"));
    QVERIFY(!other.findChild<QCheckBox*>("cbHidden")->isChecked());
    // Reloads from disk before checking the stored value.
    settings.sync();
    QCOMPARE(settings.value("Local/ShowHidden").toBool(), false);
  }

  void outsideChangesAreListedKeepingTheSelection() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    SelectNames(list, {"notes.txt", "z.log"});
    tree.Write("new.txt", 5);
    // The frame watches its folder: a file written from outside appears without F5, so the test
    // waits for it.
    QTRY_VERIFY(Row(list, "new.txt"));
    // Relisting keeps the selection on entries that still exist and drops only those that
    // vanished.
    QCOMPARE(SelectedRowNames(list), QStringList({"notes.txt", "z.log"}));
    QVERIFY(QFile::remove(tree.Path("z.log")));
    QTRY_VERIFY(!Row(list, "z.log"));
    QCOMPARE(SelectedRowNames(list), QStringList({"notes.txt"}));
    // The folder itself removed: the list empties instead of showing what is gone.
    frame.SetPath(tree.Path("alpha"));
    QVERIFY(Row(list, "inner.txt"));
    QVERIFY(QDir(tree.Path("alpha")).removeRecursively());
    QTRY_VERIFY(!Row(list, "inner.txt"));
    // When the listed folder is removed, the list empties and CurrentDir becomes empty.
    QCOMPARE(frame.CurrentDir(), QString());
  }

  void nameColumnStaysReadableInANarrowPane_data() {
    QTest::addColumn<int>("width");
    // 370 is too narrow for the four columns, while 900 fits them all.
    QTest::newRow("narrow pane") << 370;
    QTest::newRow("wide pane") << 900;
  }
  void nameColumnStaysReadableInANarrowPane() {
    QFETCH(int, width);
    TTree tree;
    TExpFrameEx frame;
    frame.resize(width, 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    // The name column never shrinks below 140 pixels, whatever the pane width.
    QTRY_VERIFY2(list->columnWidth(0) >= 140, qPrintable(QString::number(list->columnWidth(0))));
    int total = 0;
    for (int column = 0; column < 4; ++column) total += list->columnWidth(column);
    // Either the columns overflow and a horizontal scroll bar can reach the last one, or they fill
    // the viewport exactly.
    if (total > list->viewport()->width()) {
      // Sideways scrolling reaches the last column.
      QVERIFY(list->horizontalScrollBar()->maximum() > 0);
    } else {
      // The columns fill the width.
      QCOMPARE(total, list->viewport()->width());
    }
    QCOMPARE(total > list->viewport()->width(), width == 370);
  }

  void preferredWidthShowsEveryColumnWhole() {
    TTree tree;
    TExpFrameEx frame;
    // PreferredWidth is the frame width at which all four columns fit with no horizontal scroll
    // bar.
    frame.resize(TExpFrameEx::PreferredWidth(), 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    QTRY_VERIFY(list->columnWidth(0) >= 140);
    int total = 0;
    for (int column = 0; column < 4; ++column) total += list->columnWidth(column);
    QVERIFY2(total <= list->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(list->viewport()->width())));
    QVERIFY(!list->horizontalScrollBar()->isVisible());
  }

  // While the confirmation is open the folder changes outside and the list is listed again: the
  // deletion still removes exactly what was selected when asked.
  void deleteConfirmationSurvivesARelisting() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    SelectNames(list, {"notes.txt", "z.log"});
    int asked = 0;
    bool relisted = false;
    // Replaces only the Ask hook, so an unanswered Error or Input keeps its default.
    TLocalPrompts::Ask = [&](QWidget*, const QString&, QMessageBox::StandardButtons) {
      ++asked;
      tree.Write("arrived.txt", 1);
      // Waits up to 250 × 20 ms = 5 s, inside the question, for the watcher to list the new file.
      for (int i = 0; i < 250 && !relisted; ++i) {
        QTest::qWait(20);
        relisted = Row(list, "arrived.txt") != nullptr;
      }
      return QMessageBox::Yes;
    };
    // Restores all prompt hooks when the test ends, even after a failure.
    auto reset = qScopeGuard([] { TLocalPrompts::Reset(); });
    frame.DeleteSelected();
    QCOMPARE(asked, 1);
    QVERIFY2(relisted, "the list was not listed again while the question was open");
    // The two entries selected when the question was asked are deleted. The newly arrived file and
    // the unselected A.TXT are kept.
    QVERIFY(!QFileInfo::exists(tree.Path("notes.txt")));
    QVERIFY(!QFileInfo::exists(tree.Path("z.log")));
    QVERIFY(QFileInfo::exists(tree.Path("arrived.txt")));
    QVERIFY(QFileInfo::exists(tree.Path("A.TXT")));
    QVERIFY(Row(list, "arrived.txt") && !Row(list, "notes.txt"));
  }

  // A folder that keeps changing (files arriving every 30 ms for 1.5 s) is listed while it
  // changes, but not once per change.
  void aBusyFolderIsListedInIntervals() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    // Each listing emits curLocDirChanged, so the spy counts listings.
    QSignalSpy listings(&frame, &TExpFrameEx::curLocDirChanged);
    QElapsedTimer clock;
    clock.start();
    int written = 0;
    // About 1500 / 30 = 50 files arrive, one every 30 ms.
    while (clock.elapsed() < 1500) {
      tree.Write(QString("stream%1.dat").arg(written++), 1);
      QTest::qWait(30);
    }
    const int during = int(listings.count());
    QVERIFY2(during >= 2, qPrintable(QString("%1 listings while %2 files arrived").arg(during).arg(written)));
    // At most 1500 / 150 + 1 = 11 listings, that is about one per 150 ms, and fewer than half the
    // number of files written.
    QVERIFY2(during <= 1500 / 150 + 1, qPrintable(QString::number(during)));
    QVERIFY(during < written / 2);
    // The last file written is listed once the folder settles.
    QTRY_VERIFY(Row(List(frame), QString("stream%1.dat").arg(written - 1)));
  }

  void lastModifiedColumnShowsTheWholeDate() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    QTreeWidget* list = List(frame);
    QTreeWidgetItem* row = Row(list, "notes.txt");
    QVERIFY(row && !row->text(3).isEmpty());
    // The date column is wider than its text by more than 6 pixels, so the date is not elided.
    QVERIFY(list->columnWidth(3) > list->fontMetrics().horizontalAdvance(row->text(3)) + 6);
  }

  void selectLinkWorksFromTheKeyboard() {
    TTree tree;
    TExpFrameEx frame;
    frame.InitDir(tree.Root);
    auto* link = frame.findChild<QLabel*>("lbSelect");
    // The link accepts Tab focus, so it can be reached without a mouse.
    QVERIFY(link->focusPolicy() & Qt::TabFocus);
    TSelDlg dialog;
    TSelDlg::SetShared(&dialog);
    auto shared = qScopeGuard([] { TSelDlg::SetShared(nullptr); });
    bool shown = false;
    // Runs inside the dialog's event loop, records that the dialog is visible and closes it, so
    // the key press returns.
    QTimer::singleShot(0, [&] {
      shown = dialog.isVisible();
      dialog.reject();
    });
    // Space on the focused link opens the mask dialog.
    QTest::keyClick(link, Qt::Key_Space);
    QVERIFY(shown);
  }

  void synchroBrowsingIgnoresMovesDrivenRemotely() {
    TTree tree;
    TFakeSynchroHost host;
    host.Driven = false;
    TExpFrameEx frame;
    frame.SetSynchroHost(&host);
    frame.InitDir(tree.Root);
    frame.SetPath(tree.Path("alpha"));
    // While the remote side drives, local moves send nothing to the host.
    QVERIFY(host.Calls.isEmpty());
  }
};

// QTEST_MAIN creates the application and runs every slot of ExplorerTest.
QTEST_MAIN(ExplorerTest)
#include "explorer_qtest.moc"
