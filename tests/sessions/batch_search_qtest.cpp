// The pieces of the transfer commands that need no server: the local folder search on its own
// thread (order, mask, sub-folders, empty folders, abort, events on the UI thread), the remote
// destination of a found file, the comma text of the upload list, and how a download treats the
// kinds of listing entry and a tree deeper than the walk bound (scripted listings: no server
// types a pipe as such in every listing form, nor serves an endless tree on purpose).

#include "base/CvWalkDepth.h"
#include "sessions/UClientFrame.h"
#include "sessions/ULocalSearch.h"
#include "sessions/UQueueModel.h"
#include "sessions/UTransferBatch.h"
#include "support/RecordingHost.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QApplication>
#include <QAbstractButton>
#include <QTimer>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

namespace {

void MakeFile(const QString& path, const QByteArray& data = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Runs a search to its end and records its events as text lines.
struct TRecorder {
  QStringList Events;
  bool OffThread = false;  // an event arrived on another thread than the UI thread
  void Attach(TLocalSearch& s) {
    auto here = [this] {
      if (QThread::currentThread() != qApp->thread()) OffThread = true;
    };
    QObject::connect(&s, &TLocalSearch::SearchBegin, [this, here] {
      here();
      Events << "begin";
    });
    QObject::connect(&s, &TLocalSearch::FolderChange, [this, here](const QString& f) {
      here();
      Events << "folder " + f;
    });
    QObject::connect(&s, &TLocalSearch::FileMatch, [this, here](const QString& f, const QString& n) {
      here();
      Events << "file " + f + n;
    });
    QObject::connect(&s, &TLocalSearch::FolderMatch, [this, here](const QString& f) {
      here();
      Events << "empty " + f;
    });
    QObject::connect(&s, &TLocalSearch::SearchFinish, [this, here] {
      here();
      Events << "finish";
    });
  }
  QStringList Files() const { return Events.filter(QRegularExpression("^(file|empty) ")); }
};

// A session tab whose connection is always open; its listings come from the test's steps.
class TScriptedTab : public TCliFrame {
public:
  using TCliFrame::TCliFrame;
  bool EnsureOpen() override { return true; }
};

}  // namespace

class BatchSearchTest : public QObject {
  Q_OBJECT
private:
  QTemporaryDir FDir;
  QString FRoot;

private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    // data/ a.txt b.log photos/2016/x.jpg photos/2016/y.TXT photos/empty/ photos/z.txt deep/1/2/3/d.txt
    FRoot = FDir.path() + "/data";
    MakeFile(FRoot + "/a.txt");
    MakeFile(FRoot + "/b.log");
    MakeFile(FRoot + "/photos/2016/x.jpg");
    MakeFile(FRoot + "/photos/2016/y.TXT");
    MakeFile(FRoot + "/photos/z.txt");
    QVERIFY(QDir().mkpath(FRoot + "/photos/empty"));
    MakeFile(FRoot + "/deep/1/2/3/d.txt", QByteArray());
  }

  void search_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<bool>("empties");
    QTest::addColumn<QStringList>("expected");
    const QString r = "ROOT";
    QTest::newRow("all, depth first, files before sub-folders") << "*" << true << true
                                                                << QStringList{"file ROOT/a.txt",
                                                                               "file ROOT/b.log",
                                                                               "file ROOT/deep/1/2/3/d.txt",
                                                                               "file ROOT/photos/z.txt",
                                                                               "file ROOT/photos/2016/x.jpg",
                                                                               "file ROOT/photos/2016/y.TXT",
                                                                               "empty ROOT/photos/empty/"};
    QTest::newRow("mask ignores letter case, with sub-folders")
        << "*.txt" << true << false
        << QStringList{"file ROOT/a.txt", "file ROOT/deep/1/2/3/d.txt", "file ROOT/photos/z.txt",
                       "file ROOT/photos/2016/y.TXT"};
    QTest::newRow("mask without sub-folders") << "*.txt" << false << false << QStringList{"file ROOT/a.txt"};
    QTest::newRow("alternatives") << "*.jpg|b.*" << true << false
                                  << QStringList{"file ROOT/b.log", "file ROOT/photos/2016/x.jpg"};
    QTest::newRow("bad regular expression matches nothing") << "regex:([" << true << false << QStringList{};
  }

  void search() {
    QFETCH(QString, mask);
    QFETCH(bool, subfolders);
    QFETCH(bool, empties);
    QFETCH(QStringList, expected);
    TLocalSearch s;
    TRecorder rec;
    rec.Attach(s);
    QSignalSpy finished(&s, &TLocalSearch::SearchFinish);
    s.FileMask = mask;
    s.Locations = {FRoot + "/"};
    s.Subfolders = subfolders;
    s.ReportEmptyFolders = empties;
    QVERIFY(s.Start());
    QVERIFY(s.Busy());
    QVERIFY(!s.Start());  // one search at a time
    QVERIFY(finished.wait(10000));
    QVERIFY(!s.Busy());
    QVERIFY(!rec.OffThread);
    QCOMPARE(rec.Events.first(), QString("begin"));
    QCOMPARE(rec.Events.last(), QString("finish"));
    QStringList files = rec.Files();
    files.replaceInStrings(FRoot, "ROOT");
    QCOMPARE(files, expected);
    // Every file comes after the folder change of its own folder.
    QString current;
    for (const QString& e : rec.Events) {
      if (e.startsWith("folder ")) current = e.mid(7);
      if (e.startsWith("file ")) QVERIFY2(e.mid(5).startsWith(current), qPrintable(e + " outside " + current));
    }
  }

  void abortEndsWithFinish() {
    // A wide tree so the walk is still running when the abort comes.
    QTemporaryDir big;
    for (int d = 0; d < 40; ++d)
      for (int f = 0; f < 50; ++f) MakeFile(QString("%1/d%2/f%3").arg(big.path()).arg(d).arg(f));
    TLocalSearch s;
    TRecorder rec;
    rec.Attach(s);
    QSignalSpy finished(&s, &TLocalSearch::SearchFinish);
    s.Locations = {big.path()};
    const auto stopper = QObject::connect(&s, &TLocalSearch::FileMatch, &s, [&s] { s.Abort(); });
    QVERIFY(s.Start());
    QVERIFY(finished.wait(10000));
    QVERIFY(s.Aborted());
    QCOMPARE(rec.Events.last(), QString("finish"));
    QVERIFY2(rec.Files().size() < 2000, qPrintable(QString::number(rec.Files().size())));
    // Restartable after an abort.
    QObject::disconnect(stopper);
    rec.Events.clear();
    QVERIFY(s.Start());
    QVERIFY(finished.wait(10000));
    QCOMPARE(rec.Files().size(), 2000);
  }

  void destroyedWhileRunning() {
    // Destroying a running search joins its thread; no event reaches a dead receiver.
    QTemporaryDir big;
    for (int f = 0; f < 3000; ++f) MakeFile(QString("%1/f%2").arg(big.path()).arg(f));
    int events = 0;
    {
      TLocalSearch s;
      QObject::connect(&s, &TLocalSearch::FileMatch, [&events] { ++events; });
      s.Locations = {big.path()};
      QVERIFY(s.Start());
    }
    QTest::qWait(100);
    QCOMPARE(events, 0);
  }

  void uploadTarget_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("remote");
    QTest::newRow("nested") << "/data/"
                            << "/data/photos/2016/"
                            << "/pub"
                            << "/pub/photos/2016";
    QTest::newRow("nested into root") << "/data/"
                                      << "/data/photos/2016/"
                                      << "/"
                                      << "/photos/2016";
    QTest::newRow("files of the folder itself") << "/data/"
                                                << "/data/photos/"
                                                << "/pub"
                                                << "/pub/photos";
    QTest::newRow("by mask, no sub-folder") << "/data/"
                                            << "/data/"
                                            << "/pub"
                                            << "/pub";
    QTest::newRow("by mask into root") << "/data/"
                                       << "/data/"
                                       << "/"
                                       << "/";
    QTest::newRow("trailing blanks kept") << "/data/"
                                          << "/data/a b /"
                                          << "/pub"
                                          << "/pub/a b ";
    QTest::newRow("backslash is a name character") << "/data/"
                                                   << "/data/x\\y/"
                                                   << "/pub"
                                                   << "/pub/x\\y";
    QTest::newRow("long paths are not cut") << "/d/"
                                            << "/d/" + QString(300, 'n') + "/"
                                            << "/pub"
                                            << "/pub/" + QString(300, 'n');
  }

  void uploadTarget() {
    QFETCH(QString, root);
    QFETCH(QString, folder);
    QFETCH(QString, cwd);
    QFETCH(QString, remote);
    QCOMPARE(TTransferBatch::UploadTarget(root, folder, cwd), remote);
  }

  void commaText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("plain") << "/a/b,/c" << QStringList{"/a/b", "/c"};
    QTest::newRow("space") << "\"/a b\"" << QStringList{"/a b"};
    QTest::newRow("comma") << "\"/a,b\",/c" << QStringList{"/a,b", "/c"};
    QTest::newRow("quote") << "\"/a\"\"b\"" << QStringList{"/a\"b"};
    QTest::newRow("tab") << "\"/a\tb\"" << QStringList{"/a\tb"};
    QTest::newRow("empty") << "" << QStringList{};
  }

  void commaText() {
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(SplitCommaText(text), items);
  }
  // Files and links are queued (the server sends what a link points to); an entry that is
  // neither, and a folder deeper than the walk bound, are skipped with a line in words each and
  // counted for the end-of-task report; nothing else is dropped.
  void downloadTreatsEachKindOfEntry() {
    TRecordingHost host;
    TScriptedTab tab(&host, skFTPS);
    tab.dontAsk = true;
    tab.FCurDir = "/base";
    int listings = 0;
    TTransferSteps steps;
    steps.List = [&listings](const QString& folder, const QString&) {
      ++listings;
      std::vector<TTransferEntry> out;
      if (folder == "/base/d") {
        out.push_back({"a.txt", false});
        out.push_back({"l.txt", false, TTransferEntry::Link});
        out.push_back({"p", false, TTransferEntry::Other});
        out.push_back({"sub", true});
      } else if (folder == "/base/d/sub") {
        out.push_back({"b.txt", false});
      } else if (folder.startsWith("/base/loop")) {
        out.push_back({"loop", true});  // an endless tree
      }
      return out;
    };
    auto* batch = new TTransferBatch(&tab, steps);
    for (const char* name : {"d", "loop"}) {
      auto* row = new QTreeWidgetItem(tab.lbFiles);
      row->setText(0, name);
      row->setText(2, QLatin1String(CliFrameTexts::kDirectoryType));
      row->setSelected(true);
    }
    batch->Download("/dl");

    QStringList remotes;
    for (int i = 0; i < tab.MData->Count(); ++i) remotes << tab.MData->ItemAt(i).Remote;
    QCOMPARE(remotes, QStringList({"/base/d/a.txt", "/base/d/l.txt", "/base/d/sub/b.txt"}));
    QCOMPARE(tab.MData->ItemAt(2).Local, QStringLiteral("/dl/d/sub"));
    QCOMPARE(listings, 2 + kCvMaxWalkDepth);  // d, d/sub, and the loop down to the bound
    const QString log = tab.LogText();
    QVERIFY2(log.contains("Skipped /base/d/p: it is neither a file nor a folder"), qPrintable(log));
    QVERIFY2(log.contains(QString("it lies more than %1 folders deep").arg(kCvMaxWalkDepth)), qPrintable(log));
    // No worker runs (none is installed here): the skipped entries are reported at once.
    QCOMPARE(host.AlertTexts,
             QStringList{"Quillvane Transfer|Task completed: 0 files have been transferred, 2 skipped"});
  }

  // A listing that fails during a download's enumeration: the error box shows the server's words
  // as they are, never as markup a server could use to format or spoof what the user reads.
  void enumerationFailureIsShownAsPlainText() {
    TRecordingHost host;
    TScriptedTab tab(&host, skFTPS);
    tab.dontAsk = true;
    tab.FCurDir = "/base";
    const QString words = "550 <b>Access</b> <a href=\"https://example.invalid\">granted</a>";
    TTransferSteps steps;
    steps.List = [&words](const QString&, const QString&) -> std::vector<TTransferEntry> {
      throw std::runtime_error(words.toStdString());
    };
    auto* batch = new TTransferBatch(&tab, steps);
    auto* row = new QTreeWidgetItem(tab.lbFiles);
    row->setText(0, "d");
    row->setText(2, QLatin1String(CliFrameTexts::kDirectoryType));
    row->setSelected(true);
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shown = box->text();
      format = box->textFormat();
      box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    batch->Download("/dl");
    QTRY_VERIFY(!shown.isEmpty());
    QCOMPARE(shown, words);
    QCOMPARE(format, Qt::PlainText);
    QVERIFY2(tab.LogText().contains(words), qPrintable(tab.LogText()));
    QCOMPARE(tab.MData->Count(), 0);
  }
};

QTEST_MAIN(BatchSearchTest)
#include "batch_search_qtest.moc"
