// Editing a remote file: the working folder, the watch on it and every upload, against a real
// sshd on loopback through a real SFTP client. The "editor" here is the test itself writing the
// working file the two ways editors save: in place, and by writing a new file and renaming it over
// the old one.

#include "sessions/UEditRemote.h"

#include "Peers.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/USessionHost.h"
#include "support/RecordingHost.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>
#include <cstdio>
#include <memory>

namespace {

// A file that cannot be opened reads as "<missing>" rather than as empty, so it never matches any
// expected content, empty content included.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncates and rewrites the same file, the in-place save. QVERIFY or QCOMPARE failing here
// returns only from this helper; the failure is still recorded for the test.
void WriteInPlace(const QString& path, const QByteArray& data) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(data), data.size());
}

// The way gedit, vim (backupcopy=no) and most IDEs save: a new file beside it, renamed over it.
void WriteByRename(const QString& path, const QByteArray& data) {
  // The temporary file sits in the same folder, so std::rename replaces the working file's
  // directory entry within one file system. The watch then sees its file swapped for a new one.
  const QString tmp = QFileInfo(path).path() + QStringLiteral("/.goutputstream-X1");
  WriteInPlace(tmp, data);
  QCOMPARE(std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()), 0);
}

// One line recorded from the Log callback, with the colour it was logged in.
struct TLogLine {
  QString Text;
  QColor Color;
};

}  // namespace

class TEditRemoteTest : public QObject {
  Q_OBJECT

  std::unique_ptr<qvpeers::SshdPeer> FPeer;
  // One SFTP client, opened in initTestCase and shared by every test; Download and Upload in Io
  // both go through it.
  std::unique_ptr<TCvSimpleSFTPClient> FCli;
  QString FHome;  // the server's start folder, also readable here on disk
  // FLog, FOpenCalls and FRefuseOpen are reset by init before each test, so each test only sees
  // its own log lines and calls.
  QList<TLogLine> FLog;
  int FOpenCalls = 0;
  bool FRefuseOpen = false;

  // Builds the callbacks that tie TEditRemote to FCli. EnsureOpen counts its calls and reports
  // false while FRefuseOpen is set or the client is inactive, which is how the tests simulate a
  // lost connection.
  TEditRemoteIo Io(bool logSteps = true) {
    TEditRemoteIo io;
    io.EnsureOpen = [this] {
      ++FOpenCalls;
      return !FRefuseOpen && FCli->Active();
    };
    io.Download = [this](const QString& remote, const QString& local) {
      FCli->DownloadFile(remote.toStdString(), local.toStdString());
    };
    io.Upload = [this](const QString& local, const QString& remote) {
      FCli->UploadFile(local.toStdString(), remote.toStdString());
    };
    io.Log = [this](const QString& line, const QColor& color) { FLog.push_back({line, color}); };
    // With logSteps false, only failures are logged; this is how the FTP tab is set up.
    io.LogSteps = logSteps;
    return io;
  }

  // A remote file made through the server, so that it belongs to the login account.
  QString PutRemote(const QString& name, const QByteArray& data) {
    // The local source lives in a QTemporaryDir that is removed when this function returns, after
    // the upload, so only the remote copy stays. An empty string is returned if the source cannot
    // be written.
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("src"));
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(data);
    f.close();
    const QString remote = FHome + u'/' + name;
    FCli->UploadFile(local.toStdString(), remote.toStdString());
    return remote;
  }

  // A line counts only if both its text and its colour match exactly.
  bool Logged(const QString& text, const QColor& color) const {
    for (const auto& l : FLog)
      if (l.Text == text && l.Color == color) return true;
    return false;
  }
  int CountLogged(const QString& text) const {
    int n = 0;
    for (const auto& l : FLog) n += l.Text == text;
    return n;
  }

private slots:
  // Skips the whole case when no sshd or no password login is available. The host key is accepted
  // unconditionally. The canonical comparison proves that the server's start folder is the folder
  // ReadAll reads on disk, which every remote check below depends on.
  void initTestCase() {
    FPeer = std::make_unique<qvpeers::SshdPeer>();
    if (!FPeer->available()) QSKIP(FPeer->reason().c_str());
    QVERIFY2(FPeer->start(), FPeer->reason().c_str());
    if (!FPeer->passwordAvailable()) QSKIP(FPeer->passwordNote().c_str());
    FCli = std::make_unique<TCvSimpleSFTPClient>();
    FCli->SetAddress(FPeer->host());
    FCli->SetPort(FPeer->port());
    FCli->Username = FPeer->user();
    FCli->Password = FPeer->password();
    FCli->OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = true; };
    FCli->Open();
    FHome = QString::fromStdString(FCli->RequestAbsolutePath("."));
    QCOMPARE(QFileInfo(FHome).canonicalFilePath(),
             QFileInfo(QString::fromStdString(FPeer->rootDir())).canonicalFilePath());
  }

  void cleanupTestCase() {
    // Close(true) is called only on an active client, because a skipped initTestCase may leave
    // FCli null or closed.
    if (FCli && FCli->Active()) FCli->Close(true);
    FCli.reset();
    FPeer.reset();
  }

  void init() {
    FLog.clear();
    FOpenCalls = 0;
    FRefuseOpen = false;
  }

  void everySaveReachesTheServerUntilTheEditEnds() {
    const QString remote = PutRemote(QStringLiteral("notes.txt"), "first\n");
    TEditRemote edits(Io());
    QString temp;
    // CheckOut downloads into a new folder under the temp path, keeping the remote file's name
    // (checked below).
    QVERIFY(edits.CheckOut(QStringLiteral("notes.txt"), remote, temp));
    QCOMPARE(ReadAll(temp), QByteArray("first\n"));
    QCOMPARE(QFileInfo(temp).fileName(), QStringLiteral("notes.txt"));
    const QString folder = QFileInfo(temp).path();
    QVERIFY(folder.startsWith(QDir::tempPath()));
    QVERIFY(Logged(QStringLiteral("Checking out file \"notes.txt\""), QColor(0, 128, 0)));
    QVERIFY(Logged(QStringLiteral("File \"notes.txt\" successfully checked out"), QColor(0, 0, 255)));

    // The editor returned at once, before anything was typed: nothing to upload, nothing removed.
    edits.CheckIn(temp, QStringLiteral("notes.txt"));
    QCOMPARE(edits.UploadCount(temp), 0);
    QVERIFY(QFileInfo(folder).isDir());

    WriteInPlace(temp, "second, in place\n");
    // Uploads arrive asynchronously, so each check polls the remote file for up to 10000 ms while
    // the event loop runs.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(remote), QByteArray("second, in place\n"), 10000);
    QVERIFY(QFileInfo(folder).isDir());

    WriteByRename(temp, "third, renamed over\n");
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(remote), QByteArray("third, renamed over\n"), 10000);
    // The watch survives the rename: a save after it still arrives.
    WriteByRename(temp, "fourth, renamed again\n");
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(remote), QByteArray("fourth, renamed again\n"), 10000);
    WriteInPlace(temp, "fifth, in place after renames\n");
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(remote), QByteArray("fifth, in place after renames\n"), 10000);
    QVERIFY(QFileInfo(temp).isFile());
    QCOMPARE(edits.OpenEdits(), QStringList{temp});
    // At least four, one per save above; the check does not fix an exact count.
    QVERIFY(CountLogged(QStringLiteral("File \"notes.txt\" successfully checked in")) >= 4);

    // A save immediately followed by the end of the edit is not lost to the quiet period.
    WriteInPlace(temp, "last words\n");
    // EndEdit uploads the pending save before it returns, so the next line reads the remote file
    // without waiting. The working folder is removed after that.
    QVERIFY(edits.EndEdit(temp));
    QCOMPARE(ReadAll(remote), QByteArray("last words\n"));
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(edits.OpenEdits().isEmpty());
  }

  void twoEditsEachReachTheirOwnFile() {
    // If sub is missing, the comma expression creates it and then yields true, so this check
    // passes either way.
    QVERIFY(FCli->DirExists((FHome + QStringLiteral("/sub")).toStdString()) ||
            (FCli->MakeDirectory((FHome + QStringLiteral("/sub")).toStdString()), true));
    const QString a = PutRemote(QStringLiteral("same.txt"), "top\n");
    const QString b = PutRemote(QStringLiteral("sub/same.txt"), "below\n");
    TEditRemote edits(Io());
    QString ta, tb;
    QVERIFY(edits.CheckOut(QStringLiteral("same.txt"), a, ta));
    QVERIFY(edits.CheckOut(QStringLiteral("same.txt"), b, tb));
    // Same file name, different remote paths: each gets its own working folder.
    QVERIFY(ta != tb);
    QCOMPARE(ReadAll(tb), QByteArray("below\n"));
    QCOMPARE(edits.RemotePathOf(ta), a);
    QCOMPARE(edits.RemotePathOf(tb), b);
    // Checking the same remote file out again gives the open working copy, not a second one.
    QString again;
    QVERIFY(edits.CheckOut(QStringLiteral("same.txt"), b, again));
    QCOMPARE(again, tb);

    // One file is saved by rename and the other in place, and each must land on its own remote
    // path.
    WriteByRename(tb, "below, edited\n");
    WriteInPlace(ta, "top, edited\n");
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(a), QByteArray("top, edited\n"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(b), QByteArray("below, edited\n"), 10000);
    // EndAll returns the working files it had to keep; empty means every edit was uploaded and
    // cleaned up.
    QVERIFY(edits.EndAll().isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(ta).path()));
    QVERIFY(!QFileInfo::exists(QFileInfo(tb).path()));
  }

  void failedUploadKeepsTheFileAndSaysSo() {
    const std::string lockedDir = (FHome + QStringLiteral("/locked")).toStdString();
    if (!FCli->DirExists(lockedDir)) FCli->MakeDirectory(lockedDir);
    const QString remote = PutRemote(QStringLiteral("locked/locked.txt"), "original\n");
    const QString dir = QFileInfo(remote).path();
    TEditRemote edits(Io(false));
    QString temp;
    QVERIFY(edits.CheckOut(QStringLiteral("locked.txt"), remote, temp));
    // The FTP tab logs no step lines; failures are logged by both kinds.
    QVERIFY(FLog.isEmpty());
    // The server may no longer write there (its account is not root): neither the file nor a
    // replacement beside it.
    QCOMPARE(chmod(QFile::encodeName(remote).constData(), 0444), 0);
    // Making the file 0444 and its folder 0555 blocks both an in-place write and a
    // write-and-rename beside it.
    QCOMPARE(chmod(QFile::encodeName(dir).constData(), 0555), 0);
    WriteInPlace(temp, "precious edit\n");
    const QString failed = QStringLiteral("Unexpected error: file \"locked.txt\" was NOT checked in after edit");
    // Failures are logged in dark red, 128,0,0; the log line appears only after the asynchronous
    // upload attempt fails.
    QTRY_VERIFY_WITH_TIMEOUT(Logged(failed, QColor(128, 0, 0)), 10000);
    QCOMPARE(ReadAll(remote), QByteArray("original\n"));
    // Ending the edit does not throw the edit away.
    QVERIFY(!edits.EndEdit(temp));
    QCOMPARE(ReadAll(temp), QByteArray("precious edit\n"));
    QCOMPARE(edits.OpenEdits(), QStringList{temp});
    // Once the server accepts it again, the end uploads it and cleans up.
    QCOMPARE(chmod(QFile::encodeName(dir).constData(), 0755), 0);
    QCOMPARE(chmod(QFile::encodeName(remote).constData(), 0644), 0);
    QVERIFY(edits.EndEdit(temp));
    QCOMPARE(ReadAll(remote), QByteArray("precious edit\n"));
    QVERIFY(!QFileInfo::exists(QFileInfo(temp).path()));
  }

  void noConnectionAtTheEndKeepsTheFile() {
    const QString remote = PutRemote(QStringLiteral("offline.txt"), "v1\n");
    TEditRemote edits(Io());
    QString temp;
    QVERIFY(edits.CheckOut(QStringLiteral("offline.txt"), remote, temp));
    WriteInPlace(temp, "v2\n");
    // Refusal starts only after the checkout, so only the end of the edit meets the missing
    // connection.
    FRefuseOpen = true;
    const QStringList kept = edits.EndAll();
    QCOMPARE(kept, QStringList{temp});
    QCOMPARE(ReadAll(temp), QByteArray("v2\n"));
    QVERIFY(Logged(QStringLiteral("Unexpected error: file \"offline.txt\" was NOT checked in after edit"),
                   QColor(128, 0, 0)));
    QCOMPARE(ReadAll(remote), QByteArray("v1\n"));
    // TEditRemote left the kept folder on disk, so the test removes it itself.
    QVERIFY(QDir(QFileInfo(temp).path()).removeRecursively());
  }

  void unchangedFileEndsWithoutUpload() {
    const QString remote = PutRemote(QStringLiteral("same-content.txt"), "keep\n");
    TEditRemote edits(Io());
    QString temp;
    QVERIFY(edits.CheckOut(QStringLiteral("same-content.txt"), remote, temp));
    // Saving the same bytes again is no change.
    WriteByRename(temp, "keep\n");
    QTest::qWait(TEditRemote::kSettleMs * 3);
    QVERIFY(edits.EndEdit(temp));
    QCOMPARE(edits.UploadCount(temp), 0);
    QCOMPARE(CountLogged(QStringLiteral("Checking in file \"same-content.txt\"")), 0);
    QVERIFY(!QFileInfo::exists(QFileInfo(temp).path()));
  }

  // Rows: a remote file that does not exist, a name containing a slash, and "..". The remote
  // column is joined to FHome.
  void checkOutFailuresLeaveNothingBehind_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("remote");
    QTest::newRow("missing remote file") << QStringLiteral("absent.txt") << QStringLiteral("absent.txt");
    QTest::newRow("name with a slash") << QStringLiteral("../escape.txt") << QStringLiteral("notes.txt");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("notes.txt");
  }
  void checkOutFailuresLeaveNothingBehind() {
    QFETCH(QString, name);
    QFETCH(QString, remote);
    PutRemote(QStringLiteral("notes.txt"), "x\n");
    // Snapshot of the temp subfolders; every folder present afterwards must already have existed,
    // so a failed checkout leaves no working folder behind.
    const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    TEditRemote edits(Io());
    QString temp;
    QVERIFY(!edits.CheckOut(name, FHome + u'/' + remote, temp));
    QVERIFY(temp.isEmpty());
    QVERIFY(Logged(QStringLiteral("Error: could not check out file \"%1\"").arg(name), QColor(128, 0, 0)));
    QVERIFY(edits.OpenEdits().isEmpty());
    const QStringList after = QDir(QDir::tempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& d : after) QVERIFY2(before.contains(d), qPrintable(d + " left behind"));
  }

  void noConnectionAtCheckOutDoesNothing() {
    PutRemote(QStringLiteral("n.txt"), "x\n");
    FRefuseOpen = true;
    TEditRemote edits(Io());
    QString temp;
    QVERIFY(!edits.CheckOut(QStringLiteral("n.txt"), FHome + QStringLiteral("/n.txt"), temp));
    QVERIFY(FLog.isEmpty());
    // With the connection refused, CheckOut fails before logging anything, after exactly one
    // EnsureOpen call.
    QCOMPARE(FOpenCalls, 1);
  }

  // The FTP tab keeps its edits the same way, on its own connection.
  void ftpTabEditKeepsEverySave() {
    qvpeers::ProftpdFtpPeer ftp;
    if (!ftp.available()) QSKIP(ftp.reason().c_str());
    QVERIFY2(ftp.start(), ftp.reason().c_str());
    const QString root = QString::fromStdString(ftp.rootDir());
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    WriteInPlace(root + QStringLiteral("/page.html"), "<p>v1</p>\n");
    const qvpeers::TestAccount account = qvpeers::EnsureTestAccount();
    // The files are created directly on disk, so they are handed to the test account, letting the
    // FTP login overwrite them.
    for (const QString& p : {root + QStringLiteral("/sub"), root + QStringLiteral("/page.html")})
      QVERIFY(::chown(QFile::encodeName(p).constData(), account.uid, account.gid) == 0);

    TQuietHost host;
    auto tab = std::make_unique<TCliFrameFTPS>(&host);
    // InitQuick connects and lists the start folder; if page.html is missing, the tab's log is
    // shown as the failure message.
    tab->InitQuick(0, QString::fromStdString(ftp.host()), ftp.port(), QString::fromStdString(ftp.user()),
                   QString::fromStdString(ftp.password()));
    const auto rows = tab->lbFiles->findItems(QStringLiteral("page.html"), Qt::MatchExactly);
    QVERIFY2(!rows.isEmpty(), qPrintable(tab->LogText()));
    // page.html is made the only selected row before the tab's CheckOut.
    tab->lbFiles->clearSelection();
    rows.first()->setSelected(true);
    QString temp;
    QVERIFY(tab->CheckOut(QStringLiteral("page.html"), temp));
    QCOMPARE(ReadAll(temp), QByteArray("<p>v1</p>\n"));
    const QString folder = QFileInfo(temp).path();
    tab->CheckIn(temp, QStringLiteral("page.html"));
    // Browsing elsewhere does not move the edit's target.
    tab->ChDir(QStringLiteral("sub"));
    WriteByRename(temp, "<p>v2</p>\n");
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(root + QStringLiteral("/page.html")), QByteArray("<p>v2</p>\n"), 10000);
    WriteInPlace(temp, "<p>v3</p>\n");
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(root + QStringLiteral("/page.html")), QByteArray("<p>v3</p>\n"), 10000);
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/sub/page.html")));
    QVERIFY(QFileInfo(folder).isDir());
    // The last save right before the tab closes still arrives; then the copy goes.
    WriteInPlace(temp, "<p>v4</p>\n");
    // Destroying the tab ends its edits: the last save is uploaded and the folder removed, both
    // checked at once without polling.
    tab.reset();
    QCOMPARE(ReadAll(root + QStringLiteral("/page.html")), QByteArray("<p>v4</p>\n"));
    QVERIFY(!QFileInfo::exists(folder));
  }

  void theBarEndsAnEdit() {
    const QString remote = PutRemote(QStringLiteral("bar.txt"), "b1\n");
    QWidget host;
    TEditRemote edits(Io());
    // The bar from CreateBar stays hidden while no edit is open and shows once one is checked out.
    QWidget* bar = edits.CreateBar(&host);
    host.show();
    QVERIFY(!bar->isVisible());
    QString temp;
    QVERIFY(edits.CheckOut(QStringLiteral("bar.txt"), remote, temp));
    QVERIFY(bar->isVisible());
    WriteInPlace(temp, "b2\n");
    auto* end = bar->findChild<QPushButton*>(QStringLiteral("btnEndEdit"));
    QVERIFY(end);
    // Clicking btnEndEdit ends the edit; QTRY polls because the end and the hiding of the bar are
    // seen only after events are processed.
    QTest::mouseClick(end, Qt::LeftButton);
    QTRY_VERIFY(edits.OpenEdits().isEmpty());
    QCOMPARE(ReadAll(remote), QByteArray("b2\n"));
    QVERIFY(!QFileInfo::exists(QFileInfo(temp).path()));
    QTRY_VERIFY(!bar->isVisible());
  }
};

QTEST_MAIN(TEditRemoteTest)
#include "edit_remote_peer_qtest.moc"
