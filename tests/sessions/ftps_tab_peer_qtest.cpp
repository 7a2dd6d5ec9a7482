// The FTP/FTPS session tab against real servers on loopback (ProFTPD plain, explicit and implicit
// FTPS; vsftpd with PROT P and session reuse required), driven through its widgets: connecting,
// the session log, listing and navigation, rename, delete, create folder, the certificate
// question, synchro browsing, and a window that stays live while the server does not answer.

#include "ProftpdPeer.h"
#include "VsftpdPeer.h"
#include "common/UFuncs.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "local/UExplorerFrameEx.h"
#include "profiles/UProfiles.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UQueueModel.h"
#include "sessions/UValidateCert.h"
#include "support/RecordingHost.h"

#include <QApplication>
#include <QMimeData>
#include <QUrl>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace qvpeers;

namespace {

const QColor kGreen(0x00, 0x80, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kMaroon(0x80, 0x00, 0x00);

// The host of the tests: records like TRecordingHost and answers the synchro questions a main
// window answers.
class THost : public TRecordingHost, public TLocalSynchroHost {
public:
  bool DrivenFromLocal = false;
  bool AutoCreate = false;
  bool SynchroDrivenFromLocal() override { return Synchro && DrivenFromLocal; }
  QString RemoteCurDir() override { return {}; }
  void RemoteChDir(const QString&) override {}
  void RemoteMakeDir(const QString&) override {}
  bool SyncAutoCreate() override { return AutoCreate; }
  void SetSyncAutoCreate(bool value) override { AutoCreate = value; }
  void StopSynchroBrowsing(const QString& why) override { TRecordingHost::StopSynchroBrowsing(why); }
};

struct TLogLine {
  QString Text;
  QColor Color;
};

QList<TLogLine> LogLines(TCliFrameFTPS& tab) {
  QList<TLogLine> lines;
  auto* log = tab.findChild<QTextEdit*>("reRaw");
  for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
    QColor color;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      color = it.fragment().charFormat().foreground().color();
      break;
    }
    lines << TLogLine{b.text(), color};
  }
  return lines;
}

int IndexOfLine(const QList<TLogLine>& lines, const QString& prefix, int from = 0) {
  for (int i = from; i < lines.size(); ++i)
    if (lines[i].Text.startsWith(prefix)) return i;
  return -1;
}

QStringList RowNames(TCliFrameFTPS& tab) {
  QStringList names;
  auto* list = tab.findChild<QTreeWidget*>("lbFiles");
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  return names;
}

QTreeWidgetItem* Row(TCliFrameFTPS& tab, const QString& name) {
  auto* list = tab.findChild<QTreeWidget*>("lbFiles");
  const auto rows = list->findItems(name, Qt::MatchExactly, 0);
  return rows.isEmpty() ? nullptr : rows.first();
}

// Hands what a test made under the server's root to the login's account (the tests run as root,
// the server works as that account); "keep" is left to root, so the server cannot delete in it.
void GiveToAccount(const QString& root, const QString& keep = QString()) {
  const TestAccount account = EnsureTestAccount();
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList paths{root};
  while (it.hasNext()) paths << it.next();
  for (const QString& path : paths) {
    if (!keep.isEmpty() && (path == keep || path.startsWith(keep + "/"))) continue;
    if (::lchown(QFile::encodeName(path).constData(), account.uid, account.gid) != 0)
      qWarning("chown %s", qPrintable(path));
  }
}

QString NoSlash(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

void WriteFile(const QString& path, const QByteArray& data = "data\n") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Answers the certificate question as soon as it shows: accept or refuse, save or not. Counts
// how often it was asked.
class TCertAnswerer : public QObject {
public:
  bool Accept = true;
  bool Save = false;
  int Asked = 0;
  TCertAnswerer() {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
      auto* dlg = qobject_cast<TCertDlg*>(QApplication::activeModalWidget());
      if (!dlg || dlg->property("answered").toBool()) return;
      dlg->setProperty("answered", true);
      ++Asked;
      dlg->cbSave->setChecked(Save);
      QTest::mouseClick(Accept ? dlg->btnAccept : dlg->btnRefuse, Qt::LeftButton);
    });
    FTimer.start();
  }

private:
  QTimer FTimer;
};

struct TServer {
  std::unique_ptr<ProftpdFtpPeer> Proftpd;
  std::unique_ptr<VsftpdPeer> Vsftpd;
  QString Host() const { return QString::fromStdString(Proftpd ? Proftpd->host() : Vsftpd->host()); }
  int Port() const { return Proftpd ? Proftpd->port() : Vsftpd->port(); }
  QString User() const { return QString::fromStdString(Proftpd ? Proftpd->user() : Vsftpd->user()); }
  QString Password() const { return QString::fromStdString(Proftpd ? Proftpd->password() : Vsftpd->password()); }
  QString Root() const { return QString::fromStdString(Proftpd ? Proftpd->rootDir() : Vsftpd->rootDir()); }
};

enum TKind { kProPlain, kProExplicit, kProImplicit, kVsExplicitReuse };

// Starts a server of a kind; empty reason when it runs, else why the test is skipped or fails.
bool StartServer(TKind kind, TServer& server, QString& reason, bool& skip) {
  skip = false;
  if (kind == kVsExplicitReuse) {
    VsftpdOptions o;
    o.tls = VsftpdOptions::Tls::Explicit;
    o.forceTlsLogin = true;
    o.forceTlsData = true;
    o.requireSessionReuse = true;
    server.Vsftpd = std::make_unique<VsftpdPeer>(o);
    if (!server.Vsftpd->available()) {
      skip = true;
      reason = QString::fromStdString(server.Vsftpd->reason());
      return false;
    }
    if (!server.Vsftpd->start()) {
      reason = QString::fromStdString(server.Vsftpd->reason());
      return false;
    }
    return true;
  }
  ProftpdFtpOptions o;
  o.tls = kind == kProPlain      ? ProftpdFtpOptions::Tls::None
          : kind == kProExplicit ? ProftpdFtpOptions::Tls::Explicit
                                 : ProftpdFtpOptions::Tls::Implicit;
  o.tlsRequired = kind != kProPlain;
  server.Proftpd = std::make_unique<ProftpdFtpPeer>(o);
  if (!server.Proftpd->available()) {
    skip = true;
    reason = QString::fromStdString(server.Proftpd->reason());
    return false;
  }
  if (!server.Proftpd->start()) {
    reason = QString::fromStdString(server.Proftpd->reason());
    return false;
  }
  return true;
}

int ProtocolOf(TKind kind) {
  switch (kind) {
    case kProPlain: return 0;
    case kProImplicit: return 2;
    default: return 1;
  }
}

}  // namespace

#define START_SERVER(kind, server)                 \
  do {                                             \
    QString why_;                                  \
    bool skip_ = false;                            \
    if (!StartServer(kind, server, why_, skip_)) { \
      if (skip_) QSKIP(qPrintable(why_));          \
      QFAIL(qPrintable(why_));                     \
    }                                              \
  } while (0)

class FtpsTabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FData;  // XDG_DATA_HOME of one test: the trusted-certificate folder
  QStringList FErrors;                   // error boxes shown
  QStringList FConfirms;                 // confirmations asked
  bool FConfirmAnswer = true;
  QMessageBox::StandardButton FSyncAnswer = QMessageBox::Yes;
  QStringList FSyncQuestions;
  QString FPasswordAnswer;
  int FPasswordAsked = 0;
  QWidget FMain;

  std::unique_ptr<TCliFrameFTPS> NewTab(THost& host) {
    host.Main = &FMain;
    auto tab = std::make_unique<TCliFrameFTPS>(&host);
    tab->resize(700, 500);
    tab->show();
    return tab;
  }

  void ConnectQuick(TCliFrameFTPS& tab, TKind kind, const TServer& server) {
    tab.InitQuick(ProtocolOf(kind), server.Host(), server.Port(), server.User(), server.Password());
  }

private slots:
  void init() {
    FData = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", FData->path().toUtf8());
    FErrors.clear();
    FConfirms.clear();
    FSyncQuestions.clear();
    FConfirmAnswer = true;
    FSyncAnswer = QMessageBox::Yes;
    FPasswordAsked = 0;
    TFtpTabPrompts::Error = [this](QWidget*, const QString& text) { FErrors << text; };
    TFtpTabPrompts::Confirm = [this](QWidget*, const QString& text) {
      FConfirms << text;
      return FConfirmAnswer;
    };
    TFtpTabPrompts::AskYesNoAll = [this](QWidget*, const QString& text) {
      FSyncQuestions << text;
      return FSyncAnswer;
    };
    TFtpTabPrompts::Password = [this](QWidget*, const QString&, QString& password) {
      ++FPasswordAsked;
      password = FPasswordAnswer;
      return !FPasswordAnswer.isEmpty();
    };
  }
  void cleanup() { TFtpTabPrompts::Reset(); }

  // Every server kind: connect, list, the log's lines and colours, the data channel protected
  // under FTPS, and the certificate question once for an unknown certificate.
  void connectAndList_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("proftpd plain") << int(kProPlain);
    QTest::newRow("proftpd explicit PROT P") << int(kProExplicit);
    QTest::newRow("proftpd implicit") << int(kProImplicit);
    QTest::newRow("vsftpd explicit PROT P session reuse") << int(kVsExplicitReuse);
  }
  void connectAndList() {
    QFETCH(int, kind);
    TServer server;
    START_SERVER(TKind(kind), server);
    WriteFile(server.Root() + "/notes.txt");
    WriteFile(server.Root() + "/archive.tar.gz");
    WriteFile(server.Root() + "/README");
    QDir().mkpath(server.Root() + "/sub");
    GiveToAccount(server.Root());
    TCertAnswerer answer;
    THost host;
    auto tab = NewTab(host);
    ConnectQuick(*tab, TKind(kind), server);

    QCOMPARE(tab->FCurDir, QStringLiteral("/"));
    QCOMPARE(tab->ConnectionState(), QString());
    const QStringList names = RowNames(*tab);
    QVERIFY2(!names.contains(".."), qPrintable(names.join(',')));
    QCOMPARE(names.value(0), QStringLiteral("sub"));  // folders first
    QCOMPARE(Row(*tab, "sub")->text(2), QStringLiteral("-Directory"));
    QCOMPARE(Row(*tab, "notes.txt")->text(2), QStringLiteral(".TXT File"));
    QCOMPARE(Row(*tab, "archive.tar.gz")->text(2), QStringLiteral(".GZ File"));
    QCOMPARE(Row(*tab, "README")->text(2), QStringLiteral("Unknown File"));
    QCOMPARE(Row(*tab, "notes.txt")->text(1), FormatSize(5));
    QVERIFY(!Row(*tab, "notes.txt")->text(3).isEmpty());

    const QList<TLogLine> lines = LogLines(*tab);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0].Text,
             QuickUrl(ProtocolOf(TKind(kind)), server.Host(), server.Port(), true).prepend("Connecting to "));
    QCOMPARE(lines[0].Color, kGreen);
    const int user = IndexOfLine(lines, "USER ");
    QVERIFY(user > 0);
    QCOMPARE(lines[user].Color, kGreen);
    const int pass = IndexOfLine(lines, "PASS", user);
    QVERIFY(pass > user);
    QCOMPARE(lines[pass].Text, QStringLiteral("PASS (not shown)"));
    QCOMPARE(lines[pass].Color, kGreen);
    const int loggedIn = IndexOfLine(lines, "230", pass);
    QVERIFY(loggedIn > pass);
    QCOMPARE(lines[loggedIn].Color, kBlue);
    for (const TLogLine& line : lines) {
      QVERIFY2(!line.Text.contains(server.Password()), qPrintable(line.Text));
      QVERIFY2(!line.Text.startsWith("NOOP"), qPrintable(line.Text));
    }

    const bool tls = kind != kProPlain;
    QCOMPARE(answer.Asked, tls ? 1 : 0);
    if (tls) {
      QVERIFY(IndexOfLine(lines, "PROT P") > 0);
      QVERIFY(tab->Cli().DataChannelProtected());
      QVERIFY(tab->Cli().ControlTLS());
    } else {
      QVERIFY(IndexOfLine(lines, "PROT") < 0);
    }
    if (kind == kVsExplicitReuse) QVERIFY(tab->Cli().LastDataSessionReused());

    // F5 lists again (a new listing in the log) with the silent NOOP probe, staying in the folder.
    WriteFile(server.Root() + "/later.txt");
    const int listings = tab->LogText().count(QRegularExpression("^(MLSD|LIST)", QRegularExpression::MultilineOption));
    auto* list = tab->findChild<QTreeWidget*>("lbFiles");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F5);
    QVERIFY(Row(*tab, "later.txt"));
    QCOMPARE(tab->FCurDir, QStringLiteral("/"));
    QCOMPARE(tab->LogText().count(QRegularExpression("^(MLSD|LIST)", QRegularExpression::MultilineOption)),
             listings + 1);
    QVERIFY(!tab->LogText().contains("NOOP"));
    QVERIFY(!tab->LogText().contains("CDUP"));
    QCOMPARE(answer.Asked, tls ? 1 : 0);  // the same connection: no second question
  }

  // Navigation: into a folder, ".." first among the folders, up by double click (CDUP), an
  // absolute path, and a reply 550 for a folder that does not exist in maroon with its message.
  void navigate() {
    TServer server;
    START_SERVER(kProPlain, server);
    QDir().mkpath(server.Root() + "/sub/deeper");
    WriteFile(server.Root() + "/sub/a.txt");
    GiveToAccount(server.Root());
    THost host;
    auto tab = NewTab(host);
    ConnectQuick(*tab, kProPlain, server);

    tab->ChDir("sub");
    QCOMPARE(tab->FCurDir, QStringLiteral("/sub"));
    QCOMPARE(RowNames(*tab).value(0), QStringLiteral(".."));
    QCOMPARE(Row(*tab, "..")->text(2), QStringLiteral("-Directory"));
    QVERIFY(RowNames(*tab).contains("deeper"));

    auto* list = tab->findChild<QTreeWidget*>("lbFiles");
    const QRegularExpression cdup("^CDUP$", QRegularExpression::MultilineOption);
    const int cdupBefore = tab->LogText().count(cdup);
    QTreeWidgetItem* up = Row(*tab, "..");
    const QRect rect = list->visualItemRect(up);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(tab->FCurDir, QStringLiteral("/"));
    QCOMPARE(tab->LogText().count(cdup), cdupBefore + 1);
    QVERIFY(!RowNames(*tab).contains(".."));

    tab->ChDir("/sub/deeper");
    QCOMPARE(tab->FCurDir, QStringLiteral("/sub/deeper"));
    QCOMPARE(RowNames(*tab), QStringList{".."});

    // A folder that is not there: the error is shown, the list and folder stay.
    tab->ChDir("/nowhere");
    QCOMPARE(FErrors.size(), 1);
    QCOMPARE(tab->FCurDir, QStringLiteral("/sub/deeper"));
    const QList<TLogLine> lines = LogLines(*tab);
    const int refused = IndexOfLine(lines, "550");
    QVERIFY(refused > 0);
    QCOMPARE(lines[refused].Color, kMaroon);
    QCOMPARE(lines.last().Color, kMaroon);  // the error text itself
  }

  // In-place rename through F2: to a new name (done on the server), and to a name the server
  // refuses (the cell gets the old name back).
  void renameInPlace() {
    TServer server;
    START_SERVER(kProExplicit, server);
    WriteFile(server.Root() + "/old.txt", "keep me\n");
    WriteFile(server.Root() + "/taken.txt", "other\n");
    GiveToAccount(server.Root());
    TCertAnswerer answer;
    THost host;
    auto tab = NewTab(host);
    ConnectQuick(*tab, kProExplicit, server);
    auto* list = tab->findChild<QTreeWidget*>("lbFiles");

    auto renameTo = [&](const QString& from, const QString& to) {
      list->setFocus();
      list->setCurrentItem(Row(*tab, from));
      QTest::keyClick(list, Qt::Key_F2);
      auto* editor = list->viewport()->findChild<QLineEdit*>();
      QVERIFY(editor);
      editor->selectAll();
      QTest::keyClicks(editor, to);
      QTest::keyClick(editor, Qt::Key_Return);
    };
    renameTo("old.txt", "new name.txt");
    QTRY_VERIFY(QFileInfo::exists(server.Root() + "/new name.txt"));
    QVERIFY(!QFileInfo::exists(server.Root() + "/old.txt"));
    QVERIFY(Row(*tab, "new name.txt"));

    // ProFTPD refuses to overwrite: the old name comes back and both files stay as they were.
    renameTo("new name.txt", "taken.txt");
    QTRY_VERIFY(Row(*tab, "new name.txt"));
    QCOMPARE(list->findItems("taken.txt", Qt::MatchExactly, 0).size(), 1);
    QFile kept(server.Root() + "/new name.txt");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me\n"));
    QFile other(server.Root() + "/taken.txt");
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("other\n"));
  }

  // Delete: the confirmations, a file, a folder tree, and a tree holding a file the server
  // refuses to delete (the error is shown, the refused file stays, ".." never goes).
  void deleteFilesAndTrees() {
    TServer server;
    START_SERVER(kProPlain, server);
    WriteFile(server.Root() + "/one.txt");
    WriteFile(server.Root() + "/tree/a.txt");
    WriteFile(server.Root() + "/tree/inner/b.txt");
    WriteFile(server.Root() + "/guarded/locked/c.txt");
    WriteFile(server.Root() + "/sub/keep.txt");
    GiveToAccount(server.Root(), server.Root() + "/guarded/locked");
    THost host;
    auto tab = NewTab(host);
    ConnectQuick(*tab, kProPlain, server);
    auto* list = tab->findChild<QTreeWidget*>("lbFiles");

    // "No" deletes nothing.
    FConfirmAnswer = false;
    Row(*tab, "one.txt")->setSelected(true);
    tab->Delete();
    QCOMPARE(FConfirms.value(0), QStringLiteral("Object \"one.txt\" will be deleted. Confirm?"));
    QVERIFY(QFileInfo::exists(server.Root() + "/one.txt"));

    FConfirmAnswer = true;
    list->clearSelection();
    Row(*tab, "one.txt")->setSelected(true);
    Row(*tab, "tree")->setSelected(true);
    list->setFocus();
    QTest::keyRelease(list, Qt::Key_Delete);
    QCOMPARE(FConfirms.value(1), QStringLiteral("2 selected objects will be deleted. Confirm?"));
    QVERIFY(!QFileInfo::exists(server.Root() + "/one.txt"));
    QVERIFY(!QFileInfo::exists(server.Root() + "/tree"));
    QVERIFY(!RowNames(*tab).contains("tree"));
    QCOMPARE(FErrors.size(), 0);

    // In a sub folder with ".." selected too: ".." is skipped; the guarded file stays.
    tab->ChDir("guarded");
    for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setSelected(true);
    tab->Delete();
    QCOMPARE(FErrors.size(), 1);
    QVERIFY(QFileInfo::exists(server.Root() + "/guarded/locked/c.txt"));
    QVERIFY(QFileInfo::exists(server.Root() + "/sub/keep.txt"));
    QVERIFY(QFileInfo::exists(server.Root() + "/guarded"));
  }

  // Create folder: made and listed; an existing name sends no MKD.
  void createFolder() {
    TServer server;
    START_SERVER(kProImplicit, server);
    QDir().mkpath(server.Root() + "/exists");
    GiveToAccount(server.Root());
    TCertAnswerer answer;
    THost host;
    auto tab = NewTab(host);
    ConnectQuick(*tab, kProImplicit, server);
    tab->MakeDir("fresh folder");
    QVERIFY(QFileInfo(server.Root() + "/fresh folder").isDir());
    QCOMPARE(Row(*tab, "fresh folder")->text(2), QStringLiteral("-Directory"));
    const int mkd = tab->LogText().count("MKD ");
    tab->MakeDir("exists");
    QCOMPARE(tab->LogText().count("MKD "), mkd);
  }

  // The certificate: "Save" trusts it for later tabs (no question); without saving a new tab
  // asks again; refusing fails the connection, shows why and saves nothing.
  void certificateTrust() {
    TServer server;
    START_SERVER(kProExplicit, server);
    const QString certs = AppDataFolder() + "/FTPSSrvCerts";
    {
      TCertAnswerer answer;
      answer.Accept = false;
      answer.Save = true;
      THost host;
      auto tab = NewTab(host);
      ConnectQuick(*tab, kProExplicit, server);
      QCOMPARE(answer.Asked, 1);
      QVERIFY(tab->ConnectionState().startsWith("Not connected: "));
      QVERIFY(LogLines(*tab).last().Text.startsWith("Connection failed: "));
      QCOMPARE(LogLines(*tab).last().Color, kMaroon);
      QCOMPARE(RowNames(*tab), QStringList{});
      QCOMPARE(QDir(certs).entryList(QDir::Files).size(), 0);
    }
    {
      TCertAnswerer answer;  // accepted, not saved
      THost host;
      auto tab = NewTab(host);
      ConnectQuick(*tab, kProExplicit, server);
      QCOMPARE(answer.Asked, 1);
      QCOMPARE(QDir(certs).entryList(QDir::Files).size(), 0);
    }
    {
      TCertAnswerer answer;
      answer.Save = true;
      THost host;
      auto tab = NewTab(host);
      ConnectQuick(*tab, kProExplicit, server);
      QCOMPARE(answer.Asked, 1);
      const QStringList saved = QDir(certs).entryList(QDir::Files);
      QCOMPARE(saved.size(), 1);
      QVERIFY(saved[0].startsWith(server.Host() + "."));
    }
    {
      TCertAnswerer answer;
      THost host;
      auto tab = NewTab(host);
      ConnectQuick(*tab, kProExplicit, server);
      QCOMPARE(answer.Asked, 0);
      QCOMPARE(tab->ConnectionState(), QString());
      QVERIFY(!RowNames(*tab).isEmpty() || tab->FCurDir == "/");
    }
  }

  // A profile without a password: the masked prompt asks at connect time, once for the tab's
  // life; the answer never reaches the log. Cancelling connects nothing.
  void passwordPrompt() {
    TServer server;
    START_SERVER(kProPlain, server);
    QDir().mkpath(server.Root() + "/start");
    GiveToAccount(server.Root());
    TServerProfile profile;
    profile.SetName("No password");
    profile.SetProtocol(0);
    profile.SetServerAddr(server.Host());
    profile.SetServerPort(server.Port());
    profile.SetUsername(server.User());
    profile.SetRoot("/start");
    profile.SetThreads(3);
    {
      FPasswordAnswer.clear();
      THost host;
      auto tab = NewTab(host);
      tab->InitByProfile(profile);
      QCOMPARE(FPasswordAsked, 1);
      QVERIFY(tab->LogText().contains("Connection cancelled: no password was given."));
      QVERIFY(tab->LogText().count("USER ") == 0);
    }
    FPasswordAnswer = server.Password();
    FPasswordAsked = 0;
    THost host;
    auto tab = NewTab(host);
    tab->InitByProfile(profile);
    QCOMPARE(FPasswordAsked, 1);
    QCOMPARE(tab->FCurDir, QStringLiteral("/start"));
    QCOMPARE(tab->ThreadPoolSize, 3);
    QVERIFY(!tab->LogText().contains(server.Password()));
    QVERIFY(tab->LogText().contains("PASS (not shown)"));
    tab->ChDir("..");
    QCOMPARE(FPasswordAsked, 1);
    QCOMPARE(tab->FCurDir, QStringLiteral("/"));
  }

  // Synchro browsing led by the remote side: an existing local folder is followed; a missing one
  // is created on "Yes"; "No" stops synchro browsing with its message; "All" creates and turns
  // on automatic creation.
  void synchroBrowsing() {
    TServer server;
    START_SERVER(kProPlain, server);
    for (const char* d : {"/here", "/missing", "/refused", "/all"}) QDir().mkpath(server.Root() + d);
    GiveToAccount(server.Root());
    QTemporaryDir local;
    QDir().mkpath(local.path() + "/here");
    THost host;
    TRecordingLocalPane pane;
    pane.Dir = local.path();
    host.Local = &pane;
    auto tab = NewTab(host);
    ConnectQuick(*tab, kProPlain, server);
    host.Synchro = true;

    tab->ChDir("here");
    QCOMPARE(QDir(pane.Dir).canonicalPath(), QDir(local.path() + "/here").canonicalPath());
    QCOMPARE(FSyncQuestions.size(), 0);

    pane.Dir = local.path();
    FSyncAnswer = QMessageBox::Yes;
    tab->ChDir("/missing");
    // An absolute remote path maps below the local folder as the Part's JoinLocalPath does.
    QCOMPARE(FSyncQuestions.size(), 1);
    QVERIFY(FSyncQuestions[0].startsWith("The path \""));
    const QString created = JoinLocalPath(local.path(), "/missing");
    QVERIFY2(QFileInfo(created).isDir(), qPrintable(created));
    QVERIFY(host.Synchro);

    host.Synchro = false;
    tab->ChDir("/");
    host.Synchro = true;
    pane.Dir = local.path();
    FSyncAnswer = QMessageBox::No;
    tab->ChDir("refused");
    QVERIFY(!host.Synchro);
    QCOMPARE(host.StopReasons.value(0),
             QStringLiteral("Synchro browsing has been disabled: directory does not exist on the opposite side."));

    tab->ChDir("/");
    host.Synchro = true;
    pane.Dir = local.path();
    FSyncAnswer = QMessageBox::YesToAll;
    tab->ChDir("all");
    QVERIFY(QFileInfo(local.path() + "/all").isDir());
    QVERIFY(host.AutoCreate);

    // Driven from the local side: the remote change does not move the local tab.
    host.DrivenFromLocal = true;
    const QString before = pane.Dir;
    tab->ChDir("/here");
    QCOMPARE(pane.Dir, before);
  }

  // A server that accepts and never answers: the UI keeps running (timers fire, other widgets
  // work), the tab takes no second command and says so, and a close during the wait frees the tab
  // once the call has ended.
  void windowStaysLiveOnDeadServer() {
    QTcpServer dead;
    QVERIFY(dead.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> accepted;
    connect(&dead, &QTcpServer::newConnection, this, [&] { accepted << dead.nextPendingConnection(); });

    THost host;
    auto* sheet = new QWidget;
    auto* tab = new TCliFrameFTPS(&host, sheet);
    host.Main = &FMain;
    sheet->show();
    QPointer<QWidget> sheetAlive(sheet);
    QPointer<TCliFrameFTPS> tabAlive(tab);
    bool sheetAliveAtClose = false;

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(10);
    bool sawBusy = false;
    bool secondCommandIgnored = false;
    // Steps taken from a timer while InitQuick waits: the wait must keep running the loop.
    QTimer step;
    step.setInterval(5);
    connect(&step, &QTimer::timeout, this, [&] {
      if (accepted.isEmpty() || ticks < 20 || !tab->Busy()) return;
      step.stop();
      sawBusy = true;
      const QString log = tab->LogText();
      tab->ChDir("/elsewhere");  // refused while the call runs, and the log says so
      secondCommandIgnored =
          tab->LogText().startsWith(log) &&
          tab->LogText()
              .mid(log.size())
              .trimmed()
              .startsWith("The session is busy with another operation: the change of folder was not run.") &&
          tab->Busy();
      tab->DeleteWhenIdle(sheet);
      sheetAliveAtClose = !sheetAlive.isNull();  // still there: the call holds the client
      accepted.first()->close();                 // the server goes away: the call ends at once
    });
    step.start();
    tab->InitQuick(0, "127.0.0.1", dead.serverPort(), "user", "pw");
    QVERIFY(sawBusy);
    QVERIFY(secondCommandIgnored);
    QVERIFY(sheetAliveAtClose);
    QTRY_VERIFY(!sheetAlive);
    QVERIFY(!tabAlive);
  }

  // Files dropped on the list (a local tab or a file manager, text/uri-list) become an upload
  // batch into the folder the list shows; the tab's own drag (the marker file) is refused.
  void dropUploadsIntoCurrentFolder() {
    TServer server;
    START_SERVER(kProPlain, server);
    QDir().mkpath(server.Root() + "/incoming");
    GiveToAccount(server.Root());
    QTemporaryDir local;
    WriteFile(local.path() + "/one.txt");
    WriteFile(local.path() + "/two words.txt");
    THost host;
    auto tab = NewTab(host);
    ConnectQuick(*tab, kProPlain, server);
    tab->ChDir("incoming");
    tab->dontAsk = true;  // no conflict question: the batch is built at once
    auto* viewport = tab->findChild<QTreeWidget*>("lbFiles")->viewport();

    auto drop = [&](const QList<QUrl>& urls, bool ownDrag) {
      QMimeData mime;
      mime.setUrls(urls);
      if (ownDrag) mime.setData("application/x-quillvane-remote-rows", "tab");
      const QPoint at(20, 20);
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &enter);
      const bool accepted = enter.isAccepted();
      QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &dropEvent);
      return accepted;
    };
    QVERIFY(!drop({QUrl::fromLocalFile(DragMarkerPath())}, true));
    QTest::qWait(50);
    QCOMPARE(tab->MData->Count(), 0);

    QVERIFY(drop({QUrl::fromLocalFile(local.path() + "/one.txt"), QUrl::fromLocalFile(local.path() + "/two words.txt")},
                 false));
    QTRY_COMPARE(tab->MData->Count(), 2);
    QStringList locals;
    for (int i = 0; i < tab->MData->Count(); ++i) {
      locals << QFileInfo(tab->MData->ItemAt(i).Local).fileName();
      QCOMPARE(NoSlash(tab->MData->ItemAt(i).Remote), QStringLiteral("/incoming"));
    }
    locals.sort();
    QCOMPARE(locals, (QStringList{"one.txt", "two words.txt"}));
  }

  // A server that speaks only TLS 1.0 and 1.1: the tab never goes below TLS 1.2, so the
  // connection fails with its reason and nothing is listed.
  void oldTlsRefused() {
    ProftpdFtpOptions o;
    o.tls = ProftpdFtpOptions::Tls::Explicit;
    o.tlsRequired = true;
    o.tlsProtocols = "TLSv1 TLSv1.1";
    o.tlsCipherSuite = "DEFAULT:@SECLEVEL=0";
    ProftpdFtpPeer peer(o);
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    TCertAnswerer answer;
    THost host;
    auto tab = NewTab(host);
    tab->InitQuick(1, QString::fromStdString(peer.host()), peer.port(), QString::fromStdString(peer.user()),
                   QString::fromStdString(peer.password()));
    QVERIFY(tab->ConnectionState().startsWith("Not connected: "));
    QCOMPARE(answer.Asked, 0);
    QCOMPARE(tab->findChild<QTreeWidget*>("lbFiles")->topLevelItemCount(), 0);
    QVERIFY(!tab->LogText().contains("PASS (not shown)"));
  }

  // The same dead server without a close: the failure's reason is in the log and in the tab.
  void connectionErrorShownInTab() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();  // nothing listens there any more: connection refused
    THost host;
    auto tab = NewTab(host);
    tab->InitQuick(1, "127.0.0.1", port, "user", "pw");
    const QList<TLogLine> lines = LogLines(*tab);
    QCOMPARE(lines.first().Text, QStringLiteral("Connecting to ftps://127.0.0.1:%1 (explicit SSL/TLS)").arg(port));
    QVERIFY(lines.last().Text.startsWith("Connection failed: "));
    QCOMPARE(lines.last().Color, kMaroon);
    QVERIFY(tab->ConnectionState().startsWith("Not connected: "));
    QVERIFY(tab->findChild<QLabel*>("lbConnState")->isVisible());
    QCOMPARE(FErrors.size(), 0);  // a failed connect is not an error box
  }
};

QTEST_MAIN(FtpsTabTest)
#include "ftps_tab_peer_qtest.moc"
