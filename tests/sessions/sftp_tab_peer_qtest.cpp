// The SFTP session tab against real servers on loopback (OpenSSH sshd, ProFTPD mod_sftp speaking
// version 6): logins by password and by key with the log lines in order, the key dialog and what
// it trusts, the prompts for what a profile lacks, browsing and the remote file operations, and
// an edit of a remote file whose "editor" returns at once and saves afterwards.

#include "sessions/UClientFrameSFTP.h"

#include "Peers.h"
#include "common/UFuncs.h"
#include "profiles/UProfiles.h"
#include "sessions/UEditRemote.h"
#include "sessions/USessionHost.h"
#include "support/RecordingHost.h"
#include "sessions/USftpTabSetup.h"
#include "sessions/UValidateKey.h"
#include "sftp/CvSimpleSFTPClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>

namespace {

// Colours the tests expect in the log: green for a step being started, blue for its result, maroon
// for a failure, as the checks below pair them with log text.
const QColor kGreen(0, 128, 0), kBlue(0, 0, 255), kMaroon(128, 0, 0);

// Answers the modal windows the tab opens, in order: each handler gets the next one shown.
class TModalDriver : public QObject {
public:
  using THandler = std::function<void(QWidget*)>;
  TModalDriver() {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
  }
  // Handlers must be queued before the call that opens their window, because the window is
  // answered from inside that call.
  void Next(THandler h) { FHandlers.push_back(std::move(h)); }
  // Fills in order of appearance, so tests can compare the exact list of windows; it keeps growing
  // across every tab that shares one driver.
  QStringList Seen;  // object names (or class names) of the windows answered
  // Counts windows that had no queued handler, plus windows a handler left open; a test that
  // expects none checks for 0.
  int Unexpected = 0;

private:
  // Runs every 20 ms; it does nothing while no modal window is active or the same one is still
  // showing.
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    // FLast stops one window from being answered twice while it stays open across several timer
    // ticks.
    if (!w || w == FLast) return;
    FLast = w;
    Seen << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    if (FHandlers.empty()) {
      ++Unexpected;
      // A window nobody expected is rejected, so the tab gets a refusal instead of the test
      // waiting forever.
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    THandler h = std::move(FHandlers.front());
    FHandlers.pop_front();
    // The handler may close and delete the window, so a guarded pointer shows whether it still
    // exists afterwards.
    QPointer<QWidget> guard(w);
    h(w);
    // A handler that failed leaves its window open: close it so the test ends instead of hanging.
    if (guard && guard->isVisible()) {
      ++Unexpected;
      if (auto* d = qobject_cast<QDialog*>(guard.data())) d->reject();
    }
  }
  QTimer FTimer;
  QPointer<QWidget> FLast;
  std::deque<THandler> FHandlers;
};

// A failed QVERIFY here returns without clicking, which leaves the dialog open for the driver to
// reject and count as unexpected.
void AcceptKey(QWidget* w, bool save) {
  auto* dlg = qobject_cast<TKeyDlg*>(w);
  QVERIFY2(dlg, qPrintable(w->objectName()));
  // Whether the box is ticked decides if the accepted server key is written into the tab's keys
  // folder.
  dlg->cbSave->setChecked(save);
  dlg->btnAccept->click();
}

void RefuseKey(QWidget* w, bool save) {
  auto* dlg = qobject_cast<TKeyDlg*>(w);
  QVERIFY(dlg);
  dlg->cbSave->setChecked(save);
  dlg->btnRefuse->click();
}

// Fills the prompt's fields in order, stopping at whichever of the two lists is shorter; each
// field must hide its text as a password.
void Answer(QWidget* w, const QStringList& answers) {
  auto* dlg = qobject_cast<TSftpPromptDlg*>(w);
  QVERIFY2(dlg, qPrintable(w->objectName()));
  for (int i = 0; i < answers.size() && i < dlg->edAnswers.size(); ++i) {
    QCOMPARE(dlg->edAnswers[i]->echoMode(), QLineEdit::Password);
    dlg->edAnswers[i]->setText(answers[i]);
  }
  dlg->accept();
}

struct TLine {
  QString Text;
  QColor Color;
};

// Reads the raw log widget back as lines, skipping empty blocks; each line's colour is the colour
// of its first text fragment.
QList<TLine> LogLines(const TCliFrame& tab) {
  QList<TLine> out;
  for (QTextBlock b = tab.reRaw->document()->begin(); b.isValid(); b = b.next()) {
    if (b.text().isEmpty()) continue;
    out.push_back({b.text(), b.begin().fragment().charFormat().foreground().color()});
  }
  return out;
}

// Writes one line per entry as colour name, a space and the text, so that a failed check prints
// the whole log.
QString Dump(const QList<TLine>& lines) {
  QString s;
  for (const auto& l : lines) s += l.Color.name() + u' ' + l.Text + u'\n';
  return s;
}

// Each expected line (text prefix and colour) appears, in this order.
bool InOrder(const QList<TLine>& lines, const QList<TLine>& expected) {
  // Looks for the expected lines as a subsequence, matching prefix and colour and searching on
  // from just past the last match. For example, expected A then B against lines B, A, B: A matches
  // at index 1, B at index 2, so the result is true; against B, A alone, B is never found after A,
  // so it is false.
  int at = 0;
  for (const TLine& e : expected) {
    while (at < lines.size() && !(lines[at].Text.startsWith(e.Text) && lines[at].Color == e.Color)) ++at;
    if (at == lines.size()) return false;
    ++at;
  }
  return true;
}

// Matches on prefix alone, with any colour.
bool Contains(const QList<TLine>& lines, const QString& prefix) {
  for (const auto& l : lines)
    if (l.Text.startsWith(prefix)) return true;
  return false;
}

// Names come from column 0 of each top-level row of the file list, in display order.
QStringList RowNames(const TCliFrame& tab) {
  QStringList out;
  for (int i = 0; i < tab.lbFiles->topLevelItemCount(); ++i) out << tab.lbFiles->topLevelItem(i)->text(0);
  return out;
}

// Returns the first top-level row whose column 0 equals the name exactly, or nullptr when there is
// none.
QTreeWidgetItem* Row(const TCliFrame& tab, const QString& name) {
  for (int i = 0; i < tab.lbFiles->topLevelItemCount(); ++i)
    if (tab.lbFiles->topLevelItem(i)->text(0) == name) return tab.lbFiles->topLevelItem(i);
  return nullptr;
}

// Clears the selection first, then adds each named row without clearing the rest; the last name
// becomes the current item. A missing name fails the test and stops selecting.
void SelectOnly(TCliFrame& tab, const QStringList& names) {
  tab.lbFiles->clearSelection();
  for (const QString& n : names) {
    QTreeWidgetItem* r = Row(tab, n);
    QVERIFY2(r, qPrintable(n));
    r->setSelected(true);
    tab.lbFiles->setCurrentItem(r, 0, QItemSelectionModel::Select);
  }
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as "<missing>", so a comparison fails showing that text
  // instead of an empty array.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  // True only when the file opened and every byte was written; an existing file is truncated
  // first.
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Files made here belong to root; the server runs as the test account.
void GiveToAccount(const QString& path) {
  // chown's exit code is not checked; a failed change shows up later as a server-side error.
  const qvpeers::TestAccount a = qvpeers::EnsureTestAccount();
  QProcess::execute(QStringLiteral("chown"),
                    {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(a.uid).arg(a.gid), path});
}

// Output and errors are merged so that the warning on failure shows everything the tool printed; a
// run that takes over 60 seconds or exits non-zero counts as failed.
bool Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    qWarning("%s failed: %s", qPrintable(program), p.readAll().constData());
    return false;
  }
  return true;
}

}  // namespace

// Runs each login and file operation against one sshd started in initTestCase; ProFTPD is started
// only inside its own test.
class TSftpTabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<qvpeers::SshdPeer> FSshd;
  // Every path the tests make outside the server's home lives here and is removed when the test
  // object goes away.
  QTemporaryDir FWork;  // keys folders, key files, the editor's desktop files
  // Passed as the host of every tab this class makes.
  TQuietHost FHost;
  // Counter behind the keys folder names: keys1, keys2 and so on.
  int FKeysFolders = 0;

  // A keys folder of its own per test, so that what one test saved is not trusted in another.
  QString NewKeysFolder() {
    // The counter is incremented before use, so names start at keys1 and are never reused within a
    // run.
    const QString path = FWork.filePath(QStringLiteral("keys%1").arg(++FKeysFolders));
    QDir().mkpath(path);
    return path;
  }

  // KeysFolder is set before any Init call, so the key dialog's trust and saving use this folder
  // from the first connection.
  std::unique_ptr<TCliFrameSFTP> NewTab(const QString& keysFolder) {
    auto tab = std::make_unique<TCliFrameSFTP>(&FHost);
    tab->KeysFolder = keysFolder;
    tab->resize(800, 600);
    return tab;
  }

  // An empty password or key leaves that way of logging in to the tab, which then prompts for the
  // password or tries only the other method; the start folder is the sshd root directory.
  TServerProfile SshdProfile(const QString& password, const QString& key = {}, const QString& keyPass = {}) {
    TServerProfile p;
    p.SetProtocol(3);
    p.SetServerAddr(QString::fromStdString(FSshd->host()));
    p.SetServerPort(FSshd->port());
    p.SetUsername(QString::fromStdString(FSshd->user()));
    p.WritePassword(password);
    p.SetCertificate(key);
    p.WriteCertPass(keyPass);
    p.SetRoot(QString::fromStdString(FSshd->rootDir()));
    p.SetThreads(2);
    return p;
  }

  // The sshd root directory, which the tests also treat as the account's home, as written into the
  // profile.
  QString Home() const { return QString::fromStdString(FSshd->rootDir()); }

private slots:
  // Missing sshd or password login skips every test; sshd being present but failing to start is a
  // failure.
  void initTestCase() {
    QVERIFY(FWork.isValid());
    FSshd = std::make_unique<qvpeers::SshdPeer>();
    if (!FSshd->available()) QSKIP(FSshd->reason().c_str());
    QVERIFY2(FSshd->start(), FSshd->reason().c_str());
    if (!FSshd->passwordAvailable()) QSKIP(FSshd->passwordNote().c_str());
  }

  void cleanupTestCase() { FSshd.reset(); }

  // InitQuick connects straight from host, port, user and password; with no key given, only
  // PASSWORD auth is expected.
  void passwordLoginLogsEachStepInOrder() {
    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    // The only window expected is the server key dialog, accepted without saving.
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    tab->InitQuick(3, QString::fromStdString(FSshd->host()), FSshd->port(), QString::fromStdString(FSshd->user()),
                   QString::fromStdString(FSshd->password()));
    const QList<TLine> log = LogLines(*tab);
    const QString port = QString::number(FSshd->port());
    // The expected lines include the server's auth methods, the negotiated SFTP version and the
    // start folder "/" before the listing is fetched.
    QVERIFY2(InOrder(log, {{"Connecting to sftp://127.0.0.1:" + port, kGreen},
                           {"Server supports PKI,PASSWORD", kBlue},
                           {"Attempting PASSWORD auth...", kGreen},
                           {"Successfully authenticated", kBlue},
                           {"Connected to 127.0.0.1:" + port, kBlue},
                           {"Server declares to be OpenSSH", kBlue},
                           {"Protocol version is SFTPv3", kBlue},
                           {"Changing directory to /", kGreen},
                           {"Current directory is /", kBlue},
                           {"Listing directory /", kGreen},
                           {"Directory list acquired [", kBlue}}),
             qPrintable(Dump(log)));
    QVERIFY2(!Contains(log, QStringLiteral("Attempting PKI auth")), qPrintable(Dump(log)));
    // Seen must hold KeyDlg alone: a password prompt here would mean the given password was not
    // used.
    QCOMPARE(modal.Seen, QStringList{QStringLiteral("KeyDlg")});
    QCOMPARE(tab->FCurDir, QStringLiteral("/"));
    // The root listing: folders typed as such, no "." row.
    QVERIFY(Row(*tab, QStringLiteral("usr")));
    // Column 2 holds the type; folders read "-Directory".
    QCOMPARE(Row(*tab, QStringLiteral("usr"))->text(2), QStringLiteral("-Directory"));
    QVERIFY(!Row(*tab, QStringLiteral(".")));
    // Nothing was saved without the box.
    QVERIFY(QDir(tab->KeysFolder).entryList(QDir::Files).isEmpty());
  }

  // A wrong password still shows the key dialog first, because the key exchange comes before
  // authentication.
  void wrongPasswordFailsWithTheAttemptLogged() {
    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    tab->InitByProfile(SshdProfile(QStringLiteral("not the password")));
    const QList<TLine> log = LogLines(*tab);
    QVERIFY2(InOrder(log, {{"Attempting PASSWORD auth...", kGreen}, {"Could not authenticate via PASSWORD", kBlue}}),
             qPrintable(Dump(log)));
    QVERIFY(!Contains(log, QStringLiteral("Connected to")));
    QVERIFY(!Contains(log, QStringLiteral("Successfully authenticated")));
    // A failed login leaves the file list empty.
    QVERIFY(tab->lbFiles->topLevelItemCount() == 0);
  }

  // One driver serves four tabs in turn, so Seen.size() counts key dialogs across all of them: 2,
  // then 3, 4 and still 4.
  void keyDialogOnceAfterSaveAndRefusalFails() {
    const QString keys = NewKeysFolder();
    TModalDriver modal;
    // Refused, even with the box ticked: no connection, nothing saved; the next try asks again.
    {
      auto tab = NewTab(keys);
      // Ticking save on a refusal must store nothing.
      modal.Next([](QWidget* w) { RefuseKey(w, true); });
      tab->InitByProfile(SshdProfile(QString::fromStdString(FSshd->password())));
      QVERIFY(!Contains(LogLines(*tab), QStringLiteral("Connected to")));
      modal.Next([](QWidget* w) { RefuseKey(w, false); });
      // EnsureOpen reconnects on demand; after the second refusal it returns false.
      QVERIFY(!tab->EnsureOpen());
      QVERIFY(QDir(keys).entryList(QDir::Files).isEmpty());
    }
    QCOMPARE(modal.Seen.size(), 2);
    // Accepted without saving: asked again in the next tab.
    {
      auto tab = NewTab(keys);
      modal.Next([](QWidget* w) { AcceptKey(w, false); });
      tab->InitByProfile(SshdProfile(QString::fromStdString(FSshd->password())));
      QVERIFY(Contains(LogLines(*tab), QStringLiteral("Connected to")));
      // Within the tab it stays trusted: a new connection does not ask.
      tab->Cli().Close(true);
      QVERIFY(tab->EnsureOpen());
    }
    QCOMPARE(modal.Seen.size(), 3);
    // Accepted and saved: the next tab connects without a question.
    {
      auto tab = NewTab(keys);
      modal.Next([](QWidget* w) { AcceptKey(w, true); });
      tab->InitByProfile(SshdProfile(QString::fromStdString(FSshd->password())));
      QVERIFY(Contains(LogLines(*tab), QStringLiteral("Connected to")));
      // Accepted keys are saved one file per server, named after address and port with the .srvpk
      // extension.
      const QStringList saved = QDir(keys).entryList({QStringLiteral("*.srvpk")}, QDir::Files);
      QCOMPARE(saved.size(), 1);
      QVERIFY(saved.first().startsWith(QStringLiteral("127.0.0.1_%1.").arg(FSshd->port())));
    }
    QCOMPARE(modal.Seen.size(), 4);
    {
      auto tab = NewTab(keys);
      // No handler is queued: if a key dialog appeared, the driver would reject it, count it as
      // unexpected and the connection would fail.
      tab->InitByProfile(SshdProfile(QString::fromStdString(FSshd->password())));
      QVERIFY(Contains(LogLines(*tab), QStringLiteral("Connected to")));
    }
    QCOMPARE(modal.Seen.size(), 4);
    QCOMPARE(modal.Unexpected, 0);
  }

  // Each row names a key kind, a pass phrase stored in the profile, and one the prompt should be
  // answered with; at most one of the two is set.
  void keyLogins_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("storedPass");
    QTest::addColumn<QString>("askedPass");  // empty: no prompt expected
    QTest::newRow("OpenSSH key") << "openssh"
                                 << ""
                                 << "";
    QTest::newRow("PPK key") << "ppk"
                             << ""
                             << "";
    QTest::newRow("encrypted PPK, pass phrase in the profile") << "ppk-enc"
                                                               << "Key-Pass-1"
                                                               << "";
    QTest::newRow("encrypted OpenSSH key, pass phrase asked") << "openssh-enc"
                                                              << ""
                                                              << "Key-Pass-2";
  }
  void keyLogins() {
    QFETCH(QString, kind);
    QFETCH(QString, storedPass);
    QFETCH(QString, askedPass);
    // Only PPK rows need puttygen; OpenSSH rows still run without it.
    if (QStandardPaths::findExecutable(QStringLiteral("puttygen")).isEmpty() && kind.startsWith(u"ppk"))
      QSKIP("puttygen is not installed");
    const QString dir = FWork.filePath(QStringLiteral("key-") + kind);
    QDir().mkpath(dir);
    const QString base = dir + QStringLiteral("/id");
    // The single pass phrase for this row, whether it comes from the profile or the prompt.
    const QString pass = storedPass.isEmpty() ? askedPass : storedPass;
    // ssh-keygen's -N sets the pass phrase; it is non-empty only for "openssh-enc", so every other
    // key starts unencrypted.
    QVERIFY(Run(QStringLiteral("ssh-keygen"),
                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                 kind == u"openssh-enc" ? pass : QString(), QStringLiteral("-f"), base}));
    QString keyFile = base;
    // PPK keys are made by converting the OpenSSH key; for "ppk-enc" the pass phrase is read from
    // a file.
    if (kind.startsWith(u"ppk")) {
      keyFile = base + QStringLiteral(".ppk");
      QStringList args{base, QStringLiteral("-O"), QStringLiteral("private"), QStringLiteral("-o"), keyFile};
      if (kind == u"ppk-enc") {
        const QString passFile = dir + QStringLiteral("/pass");
        QVERIFY(WriteFile(passFile, pass.toUtf8() + "\n"));
        args << QStringLiteral("--new-passphrase") << passFile;
      }
      QVERIFY(Run(QStringLiteral("puttygen"), args));
    }
    // Checks that the tab's own test for an encrypted key agrees with how the key was made, before
    // any connection.
    QVERIFY(SftpTab::KeyTextEncrypted(ReadAll(keyFile).toStdString()) == !pass.isEmpty());
    // The server trusts the public half, read from the .pub file ssh-keygen wrote next to the key.
    FSshd->authorizeKey(ReadAll(base + QStringLiteral(".pub")).trimmed().toStdString());

    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    // The pass phrase is asked before connecting, the key after the key exchange.
    if (!askedPass.isEmpty()) modal.Next([askedPass](QWidget* w) { Answer(w, {askedPass}); });
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    // No password: only the key can log in.
    tab->InitByProfile(SshdProfile(QString(), keyFile, storedPass));
    const QList<TLine> log = LogLines(*tab);
    QVERIFY2(InOrder(log, {{"Attempting PKI auth...", kGreen}, {"Successfully authenticated", kBlue}}),
             qPrintable(Dump(log)));
    QVERIFY2(!Contains(log, QStringLiteral("Attempting PASSWORD auth")), qPrintable(Dump(log)));
    // The profile's start folder is the sshd root; FCurDir holds its canonical path, with any
    // symbolic links resolved.
    QCOMPARE(tab->FCurDir, QFileInfo(Home()).canonicalFilePath());
    // The prompt's entry is its class name, while the key dialog's is its object name; see Poll.
    QStringList expected{QStringLiteral("TSftpPromptDlg"), QStringLiteral("KeyDlg")};
    if (askedPass.isEmpty()) expected.removeFirst();
    QCOMPARE(modal.Seen, expected);
  }

  // Two kinds of unusable key file: one that does not exist, and one whose text is not a key.
  void unusableKeyFileSwitchesPublicKeyOff_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("missing file") << "no-such-key";
    QTest::newRow("not a key") << "garbage";
  }
  void unusableKeyFileSwitchesPublicKeyOff() {
    QFETCH(QString, file);
    const QString path = FWork.filePath(file);
    if (file == u"garbage") QVERIFY(WriteFile(path, "this is not a private key\n"));
    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    // A password is given too, so login should still succeed once the key has been dropped.
    tab->InitByProfile(SshdProfile(QString::fromStdString(FSshd->password()), path, QStringLiteral("x")));
    const QList<TLine> log = LogLines(*tab);
    QVERIFY2(!Contains(log, QStringLiteral("Attempting PKI auth")), qPrintable(Dump(log)));
    QVERIFY2(Contains(log, QStringLiteral("Successfully authenticated")), qPrintable(Dump(log)));
    // The PKI bit is cleared from the client's auth types, which is why no PKI attempt appears in
    // the log.
    QCOMPARE(tab->Cli().AuthenticationTypes & int(SftpTab::kAuthPki), 0);
  }

  // The same driver serves both tabs; the first tab expects exactly the prompt and then the key
  // dialog.
  void missingPasswordIsAsked() {
    TModalDriver modal;
    {
      auto tab = NewTab(NewKeysFolder());
      // The prompt is answered with the real password, read from the peer when the window appears.
      modal.Next([this](QWidget* w) { Answer(w, {QString::fromStdString(FSshd->password())}); });
      modal.Next([](QWidget* w) { AcceptKey(w, false); });
      tab->InitByProfile(SshdProfile(QString()));
      QVERIFY2(Contains(LogLines(*tab), QStringLiteral("Successfully authenticated")),
               qPrintable(Dump(LogLines(*tab))));
      // Kept for the tab: a new connection asks nothing.
      tab->Cli().Close(true);
      // The password answered in the prompt is reused on reconnect, so Seen does not grow.
      QVERIFY(tab->EnsureOpen());
      QCOMPARE(modal.Seen, (QStringList{QStringLiteral("TSftpPromptDlg"), QStringLiteral("KeyDlg")}));
    }
    {
      // Cancelled: no connection attempt at all.
      auto tab = NewTab(NewKeysFolder());
      // Rejecting the prompt stops the tab before it connects, so no "Server supports" line is
      // logged and no key dialog is queued.
      modal.Next([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
      tab->InitByProfile(SshdProfile(QString()));
      QVERIFY(!Contains(LogLines(*tab), QStringLiteral("Server supports")));
    }
    QCOMPARE(modal.Unexpected, 0);
  }

  void browseRenameDeleteCreate() {
    // A tree of the account's own.
    const QString top = Home() + QStringLiteral("/browse");
    // Leftovers from an earlier run are removed, so the listing holds only what is made here.
    QDir(top).removeRecursively();
    QVERIFY(QDir().mkpath(top + QStringLiteral("/tree/deeper")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/private")));
    QVERIFY(WriteFile(top + QStringLiteral("/tree/deeper/f.bin"), "1"));
    QVERIFY(WriteFile(top + QStringLiteral("/tree/g.txt"), "2"));
    QVERIFY(WriteFile(top + QStringLiteral("/notes.txt"), "3"));
    QVERIFY(WriteFile(top + QStringLiteral("/README"), "4"));
    GiveToAccount(top);
    // The folder "private" is set back to root with mode 0700, so the account can neither enter it
    // nor write into it.
    QVERIFY(::chown(QFile::encodeName(top + QStringLiteral("/private")).constData(), 0, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/private")).constData(), 0700) == 0);

    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    TServerProfile p = SshdProfile(QString::fromStdString(FSshd->password()));
    p.SetRoot(top);
    tab->InitByProfile(p);
    const QString canonical = QFileInfo(top).canonicalFilePath();
    QCOMPARE(tab->FCurDir, canonical);
    QStringList names = RowNames(*tab);
    names.sort();
    // Sorted before comparing because display order puts folders first; ".." is listed, as the
    // start folder is not the top of the tree.
    QCOMPARE(names, (QStringList{"..", "README", "notes.txt", "private", "tree"}));
    // The type column is built from the extension in upper case; a name without one reads "Unknown
    // File".
    QCOMPARE(Row(*tab, "notes.txt")->text(2), QStringLiteral(".TXT File"));
    QCOMPARE(Row(*tab, "README")->text(2), QStringLiteral("Unknown File"));
    QCOMPARE(Row(*tab, "..")->text(2), QStringLiteral("-Directory"));
    // Folders sort first.
    QCOMPARE(tab->lbFiles->topLevelItem(0)->text(2), QStringLiteral("-Directory"));

    // Up through "..", by double click, and back into the folder.
    tab->lbFiles->setCurrentItem(Row(*tab, ".."));
    // The double click is emitted as a signal straight from the list; the current item is set
    // first.
    emit tab->lbFiles->itemDoubleClicked(Row(*tab, ".."), 0);
    QCOMPARE(tab->FCurDir, QFileInfo(Home()).canonicalFilePath());
    // The tab asks for the literal ".." path, and FCurDir then holds the resolved parent.
    QVERIFY(Contains(LogLines(*tab), "Changing directory to " + canonical + "/.."));
    tab->ChDir(QStringLiteral("browse"));
    QCOMPARE(tab->FCurDir, canonical);

    // A folder the account may not open: logged, and the tab stays where it was.
    tab->ChDir(QStringLiteral("private"));
    QCOMPARE(tab->FCurDir, canonical);
    QVERIFY2(InOrder(LogLines(*tab), {{"Unable to change directory: [", kMaroon}}), qPrintable(Dump(LogLines(*tab))));
    // The failure line ends with the server's reason in brackets.
    QVERIFY(LogLines(*tab).last().Text.endsWith(u']'));

    // Create folder; an existing one is left alone without a message.
    tab->MakeDir(QStringLiteral("made"));
    QVERIFY(QFileInfo(top + QStringLiteral("/made")).isDir());
    QVERIFY(Row(*tab, "made"));
    QVERIFY(InOrder(LogLines(*tab),
                    {{"Creating remote directory made", kGreen}, {"Remote directory made created", kBlue}}));
    const int lines = LogLines(*tab).size();
    // Creating a folder that already exists must add no line at all, not even a failure.
    tab->MakeDir(QStringLiteral("made"));
    QCOMPARE(LogLines(*tab).size(), lines);

    // Rename by the ribbon's box.
    SelectOnly(*tab, {"notes.txt"});
    // The input box's label is the old name followed by an arrow; its text is replaced and
    // accepted.
    modal.Next([](QWidget* w) {
      auto* box = qobject_cast<QInputDialog*>(w);
      QVERIFY(box);
      QCOMPARE(box->labelText(), QStringLiteral("notes.txt ->"));
      box->setTextValue(QStringLiteral("renamed.txt"));
      box->accept();
    });
    tab->Rename();
    QVERIFY(QFileInfo(top + QStringLiteral("/renamed.txt")).isFile());
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/notes.txt")));
    QVERIFY(Row(*tab, "renamed.txt"));
    QVERIFY(InOrder(LogLines(*tab), {{"Renaming remote file notes.txt to renamed.txt", kGreen},
                                     {"Remote file notes.txt renamed to renamed.txt", kBlue}}));

    // Rename in place: F2, type, Enter.
    SelectOnly(*tab, {"README"});
    tab->lbFiles->setFocus();
    // F2 opens the list's inline editor; the new name is committed with Enter.
    QTest::keyClick(tab->lbFiles, Qt::Key_F2);
    QWidget* editor = tab->lbFiles->findChild<QLineEdit*>();
    QVERIFY(editor);
    static_cast<QLineEdit*>(editor)->setText(QStringLiteral("README.md"));
    QTest::keyClick(editor, Qt::Key_Return);
    // QTRY keeps waiting while the event loop runs, in case the rename lands after the key press
    // returns.
    QTRY_VERIFY(QFileInfo(top + QStringLiteral("/README.md")).isFile());
    QTRY_VERIFY(Row(*tab, "README.md"));
    // A rename the server refuses puts the old name back.
    tab->RenameTo(QStringLiteral("README.md"), QStringLiteral("private/README.md"));
    QVERIFY(InOrder(LogLines(*tab), {{"Failed to rename file README.md to private/README.md: [", kMaroon}}));
    // The line says why, in words.
    QVERIFY2(Contains(LogLines(*tab), "Failed to rename file README.md to private/README.md: [Permission denied"),
             qPrintable(Dump(LogLines(*tab))));
    QVERIFY(QFileInfo(top + QStringLiteral("/README.md")).isFile());

    // Delete a tree and a file at once, after the confirmation.
    SelectOnly(*tab, {"tree", "renamed.txt"});
    // The count in the confirmation covers the whole selection, here a folder and a file.
    modal.Next([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      QCOMPARE(box->text(), QStringLiteral("2 selected objects will be deleted. Confirm?"));
      box->button(QMessageBox::Yes)->click();
    });
    tab->Delete();
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/tree")));
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/renamed.txt")));
    QVERIFY(InOrder(LogLines(*tab),
                    {{"Deleting remote object(s) tree", kGreen}, {"Remote object(s) tree deleted", kBlue}}));
    QVERIFY(!Row(*tab, "tree"));
    // A folder the account cannot empty: the failure is logged and the list refreshed.
    QVERIFY(WriteFile(top + QStringLiteral("/private/keep"), "k"));
    // With mode 0755 and root as owner, the account can now list "private" but cannot remove the
    // file "keep" inside it.
    QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/private")).constData(), 0755) == 0);
    // ".." is selected deliberately; it must be left out of the deletion.
    SelectOnly(*tab, {"private", ".."});
    // The confirmation text is not checked here; only Yes is clicked.
    modal.Next([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    tab->Delete();
    QVERIFY(InOrder(LogLines(*tab),
                    {{"Deleting remote object(s) private", kGreen}, {"Failed to delete object(s): [", kMaroon}}));
    // The line names the file the server would not remove, and why.
    QVERIFY2(Contains(LogLines(*tab), QStringLiteral("Failed to delete object(s): [Failed to remove files: ") + top +
                                          QStringLiteral("/private/keep (error 3, Permission denied)")),
             qPrintable(Dump(LogLines(*tab))));
    QVERIFY(QFileInfo(top + QStringLiteral("/private/keep")).isFile());
    // ".." was selected too and is never deleted.
    QVERIFY(QFileInfo(Home()).isDir());
    QVERIFY(Row(*tab, "private"));
    QCOMPARE(modal.Unexpected, 0);
  }

  // Runs against ProFTPD limited to protocol version 6, to check that the tab's listing and folder
  // operations also work there.
  void proftpdVersionSix() {
    qvpeers::ProftpdSftpOptions o;
    o.protocolVersions = "6";
    qvpeers::ProftpdSftpPeer peer(o);
    // A missing ProFTPD skips only this test; the peer is stopped when it goes out of scope.
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    TServerProfile p;
    p.SetProtocol(3);
    p.SetServerAddr(QString::fromStdString(peer.host()));
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.WritePassword(QString::fromStdString(peer.password()));
    // Starts at "/" and sets neither a key nor a thread count, so those stay at the profile's
    // defaults.
    p.SetRoot(QStringLiteral("/"));
    tab->InitByProfile(p);
    const QList<TLine> log = LogLines(*tab);
    QVERIFY2(InOrder(log, {{"Attempting PASSWORD auth...", kGreen},
                           {"Successfully authenticated", kBlue},
                           {"Server declares to be ", kBlue},
                           {"Protocol version is SFTPv6", kBlue},
                           {"Directory list acquired [", kBlue}}),
             qPrintable(Dump(log)));
    tab->MakeDir(QStringLiteral("v6dir"));
    QVERIFY(Row(*tab, "v6dir"));
    tab->ChDir(QStringLiteral("v6dir"));
    QVERIFY(tab->FCurDir.endsWith(QStringLiteral("/v6dir")));
    // Going back up through ".." must list the new folder again.
    tab->ChDir(QStringLiteral(".."));
    QVERIFY(Row(*tab, "v6dir"));
    SelectOnly(*tab, {"v6dir"});
    modal.Next([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    tab->Delete();
    QVERIFY(!Row(*tab, "v6dir"));
  }

  void editWithAnEditorThatReturnsAtOnce() {
    // The desktop's association for text files: a script that returns at once and saves the file
    // twice afterwards, in place and by writing a new file renamed over it.
    const QString data = FWork.filePath(QStringLiteral("xdg-data"));
    const QString config = FWork.filePath(QStringLiteral("xdg-config"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/applications")));
    QVERIFY(QDir().mkpath(config));
    const QString script = FWork.filePath(QStringLiteral("editor.sh"));
    const QString marker = FWork.filePath(QStringLiteral("editor-done"));
    // The script starts a background subshell and exits 0 at once. After 1 s it overwrites the
    // file in place; 1.5 s later it writes a new file and moves it over the old one, then writes
    // the marker.
    QVERIFY(
        WriteFile(script, QByteArray("#!/bin/sh\n"
                                     "f=\"$1\"\n"
                                     "( sleep 1; printf 'saved in place\\n' > \"$f\";\n"
                                     "  sleep 1.5; printf 'saved by rename\\n' > \"$f.new~\"; mv \"$f.new~\" \"$f\";\n"
                                     "  echo done > '") +
                              QFile::encodeName(marker) +
                              "' ) >/dev/null 2>&1 &\n"
                              "exit 0\n"));
    // Only the owner may read, write and run the script.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(WriteFile(data + QStringLiteral("/applications/qv-test-editor.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" + QFile::encodeName(script) +
                          " %f\nMimeType=text/plain;\n"));
    QVERIFY(WriteFile(config + QStringLiteral("/mimeapps.list"),
                      "[Default Applications]\ntext/plain=qv-test-editor.desktop\n"));
    // The XDG variables are set before the file is opened, so the program chosen for text/plain is
    // looked up in these folders.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");

    const QString top = Home() + QStringLiteral("/edit");
    QDir(top).removeRecursively();
    // The subfolder "other" exists so the tab can move away from the edited file's folder later.
    QVERIFY(QDir().mkpath(top + QStringLiteral("/other")));
    QVERIFY(WriteFile(top + QStringLiteral("/doc.txt"), "original\n"));
    GiveToAccount(top);

    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    TServerProfile p = SshdProfile(QString::fromStdString(FSshd->password()));
    p.SetRoot(top);
    tab->InitByProfile(p);
    SelectOnly(*tab, {"doc.txt"});

    // The main window's command: check out, open with the associated program, check in.
    QString temp;
    // CheckOut downloads the file and gives back the path of the local copy in temp; that file's
    // folder is checked later for removal.
    QVERIFY(tab->CheckOut(QStringLiteral("doc.txt"), temp));
    const QString folder = QFileInfo(temp).path();
    // Returns as soon as the script exits, before any save has happened.
    ShellOpenAndWait(nullptr, temp, QString());
    // The copy has not changed yet, so this check-in leaves the server's file as it was.
    tab->CheckIn(temp, QStringLiteral("doc.txt"));
    QVERIFY(InOrder(LogLines(*tab),
                    {{"Checking out file \"doc.txt\"", kGreen}, {"File \"doc.txt\" successfully checked out", kBlue}}));
    // The editor has returned, nothing was typed yet: the server keeps its file, the copy stays.
    QCOMPARE(ReadAll(top + QStringLiteral("/doc.txt")), QByteArray("original\n"));
    QVERIFY(QFileInfo(temp).isFile());
    // The user moves on; the edit still goes back where it came from.
    tab->ChDir(QStringLiteral("other"));
    // The first background save is expected about 1 s after opening; each wait allows up to 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(top + QStringLiteral("/doc.txt")), QByteArray("saved in place\n"), 15000);
    // The marker is written only after the rename save, so content read after it must be the
    // second version.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(top + QStringLiteral("/doc.txt")), QByteArray("saved by rename\n"), 15000);
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/other/doc.txt")));
    QVERIFY(QFileInfo(folder).isDir());
    // Two check-in pairs are logged, one for each of the editor's saves.
    QVERIFY(InOrder(LogLines(*tab), {{"Checking in file \"doc.txt\"", kGreen},
                                     {"File \"doc.txt\" successfully checked in", kBlue},
                                     {"Checking in file \"doc.txt\"", kGreen},
                                     {"File \"doc.txt\" successfully checked in", kBlue}}));
    // The working folder goes when the tab closes.
    tab.reset();
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(ReadAll(top + QStringLiteral("/doc.txt")), QByteArray("saved by rename\n"));
  }

  // Checks that closing a tab keeps any local edit it could not upload and tells the user where it
  // is.
  void closingTabKeepsAnEditItCannotUpload() {
    const QString top = Home() + QStringLiteral("/keep");
    QDir(top).removeRecursively();
    QVERIFY(QDir().mkpath(top));
    QVERIFY(WriteFile(top + QStringLiteral("/plan.txt"), "plan A\n"));
    GiveToAccount(top);
    auto tab = NewTab(NewKeysFolder());
    TModalDriver modal;
    modal.Next([](QWidget* w) { AcceptKey(w, false); });
    TServerProfile p = SshdProfile(QString::fromStdString(FSshd->password()));
    p.SetRoot(top);
    tab->InitByProfile(p);
    SelectOnly(*tab, {"plan.txt"});
    QString temp;
    QVERIFY(tab->CheckOut(QStringLiteral("plan.txt"), temp));
    // The copy is unchanged at this point, so nothing is written back.
    tab->CheckIn(temp, QStringLiteral("plan.txt"));
    // The server stops accepting the file; the user's next save must not be lost.
    QVERIFY(::chmod(QFile::encodeName(top).constData(), 0555) == 0);
    QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/plan.txt")).constData(), 0444) == 0);
    // The save happens with no check-in after it, so only closing the tab can try to send it.
    QVERIFY(WriteFile(temp, "plan B\n"));
    // Closing tries to upload and fails; the copy must survive while the server keeps "plan A".
    tab.reset();
    QCOMPARE(ReadAll(temp), QByteArray("plan B\n"));
    QCOMPARE(ReadAll(top + QStringLiteral("/plan.txt")), QByteArray("plan A\n"));
    // The user is told where it is.
    QMessageBox* box = nullptr;
    // The notice is found among the top-level widgets by its object name, since no driver handler
    // answers it here.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("EditsKeptBox")) box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    QVERIFY(box->text().contains(temp));
    box->close();
    // The folder is made writable again and the kept copy's folder removed by hand, so later runs
    // can clear "keep".
    QVERIFY(::chmod(QFile::encodeName(top).constData(), 0755) == 0);
    QVERIFY(QDir(QFileInfo(temp).path()).removeRecursively());
  }
};

// QTEST_MAIN creates the application and runs the private slots in the order they are declared,
// with initTestCase first and cleanupTestCase last.
QTEST_MAIN(TSftpTabTest)
#include "sftp_tab_peer_qtest.moc"
