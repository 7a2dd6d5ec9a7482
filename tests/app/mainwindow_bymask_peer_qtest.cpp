// The two by-mask transfer commands of the real main window over a real session of every kind
// (FTP and explicit FTPS on pyftpdlib, SFTP on OpenSSH): the shortcuts Ctrl+Shift+Up and
// Ctrl+Shift+Down and the two menu entries open the program's own "Transfer by file-mask" dialog,
// and exactly the files its mask names move, subfolders included, both ways.

#include "Peers.h"
#include "app/lib/UMain.h"
#include "common/UPanes.h"
#include "sessions/UClientFrame.h"
#include "support/AppTestSupport.h"
#include "workers/URegisterWorkers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Answers the program's modal windows as a user would: the file-mask dialog gets the mask (with
// subfolders), the transfer question is confirmed, a server key or certificate is accepted for
// this run. Anything else is noted and closed.
class TMaskUser : public QObject {
public:
  QString Mask;
  QStringList Seen;   // object names of the windows answered, in order
  QStringList Other;  // windows nobody expected

  TMaskUser() {
    FTimer.setInterval(20);
    connect(&FTimer, &QTimer::timeout, this, &TMaskUser::Look);
    FTimer.start();
  }

private:
  void Look() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == FLast) return;
    FLast = w;
    const QString name = w->objectName();
    Seen << name;
    if (name == QLatin1String("FileMaskDlg")) {
      auto* mask = w->findChild<QLineEdit*>(QStringLiteral("edMask"));
      mask->selectAll();
      QTest::keyClicks(mask, Mask);
      w->findChild<QCheckBox*>(QStringLiteral("cbSubDir"))->setChecked(true);
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnDoIt")), Qt::LeftButton);
    } else if (name == QLatin1String("TransOptDlg")) {
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnConfirm")), Qt::LeftButton);
    } else if (name == QLatin1String("KeyDlg") || name == QLatin1String("CertDlg")) {
      if (auto* save = w->findChild<QCheckBox*>(QStringLiteral("cbSave"))) save->setChecked(false);
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnAccept")), Qt::LeftButton);
    } else {
      Other << name;
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
  }

  QTimer FTimer;
  QPointer<QWidget> FLast;
};

bool Write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Files below root as relative paths.
QSet<QString> FilesBelow(const QString& root) {
  QSet<QString> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out.insert(QDir(root).relativeFilePath(it.next()));
  return out;
}

// The menu entry of action in one of the window's menus (the ribbon's drop-downs).
QAction* MenuEntry(TMForm& form, QAction* action) {
  for (QMenu* menu : form.findChildren<QMenu*>())
    if (menu->actions().contains(action)) return action;
  return nullptr;
}

}  // namespace

class TByMaskTest : public QObject {
  Q_OBJECT
  QTemporaryDir FDir;

private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    UsePrivateFolders(FDir);
    RegisterTransferWorkers();
  }

  void byMask_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("shortcut");
    for (const bool shortcut : {true, false}) {
      const char* how = shortcut ? "shortcut" : "menu";
      QTest::addRow("ftp %s", how) << 0 << shortcut;
      QTest::addRow("ftps %s", how) << 1 << shortcut;
      QTest::addRow("sftp %s", how) << 3 << shortcut;
    }
  }

  void byMask() {
    QFETCH(int, protocol);
    QFETCH(bool, shortcut);

    std::unique_ptr<qvpeers::TestServer> server;
    QString user, password, remoteRoot, served;
    int port = 0;
    if (protocol == 3) {
      auto sshd = std::make_unique<qvpeers::SshdPeer>();
      if (!sshd->start()) QSKIP(sshd->reason().c_str());
      if (!sshd->passwordAvailable()) QSKIP(sshd->passwordNote().c_str());
      user = QString::fromStdString(sshd->user());
      password = QString::fromStdString(sshd->password());
      served = remoteRoot = QString::fromStdString(sshd->rootDir());
      port = sshd->port();
      server = std::move(sshd);
    } else {
      qvpeers::PyftpdOptions options;
      if (protocol == 1) options.tls = qvpeers::PyftpdOptions::Tls::Explicit;
      auto ftpd = std::make_unique<qvpeers::PyftpdPeer>(options);
      if (!ftpd->start()) QSKIP(ftpd->reason().c_str());
      user = QString::fromStdString(ftpd->user());
      password = QString::fromStdString(ftpd->password());
      served = QString::fromStdString(ftpd->rootDir());
      remoteRoot = QStringLiteral("/");
      port = ftpd->port();
      server = std::move(ftpd);
    }

    QTemporaryDir work;
    const QString src = work.filePath(QStringLiteral("src")), dst = work.filePath(QStringLiteral("dst"));
    for (const char* name : {"a.txt", "b.txt", "c.bin", "sub/d.txt", "sub/e.bin"})
      QVERIFY(Write(src + u'/' + QLatin1String(name), QByteArray(name) + QByteArray(3000, 'x')));
    QVERIFY(QDir().mkpath(dst));

    auto form = StartMainWindow();
    QVERIFY(form->CurLocFrame());
    form->CurLocFrame()->InitDir(src);
    TMaskUser userAnswers;
    ISessionPane* pane = form->QuickConnectOpen(protocol, QStringLiteral("127.0.0.1"), port, user, password);
    QVERIFY(pane);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->CurDir().isEmpty(), 30000);
    pane->ChDir(remoteRoot);
    QTRY_COMPARE_WITH_TIMEOUT(QDir::cleanPath(pane->CurDir()), QDir::cleanPath(remoteRoot), 30000);

    auto run = [&](QAction* action, Qt::Key key) {
      if (shortcut) {
        QWidget* focus = form->CurLocFrame()->PaneWidget();
        focus->setFocus();
        QTest::keyClick(form.get(), key, Qt::ControlModifier | Qt::ShiftModifier);
      } else {
        QAction* entry = MenuEntry(*form, action);
        QVERIFY2(entry, "the command is in a menu");
        entry->trigger();
      }
    };

    // Upload: the .txt files of the local folder and its subfolder, nothing else.
    userAnswers.Mask = QStringLiteral("*.txt");
    run(form->findChild<QAction*>(QStringLiteral("actUploadFM")), Qt::Key_Up);
    QVERIFY2(userAnswers.Seen.contains(QLatin1String("FileMaskDlg")), qPrintable(userAnswers.Seen.join(u',')));
    const QSet<QString> txt{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub/d.txt")};
    QTRY_COMPARE_WITH_TIMEOUT(FilesBelow(served), txt, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(form->RunningWorkers(), 0, 60000);

    // Download: into another local folder, again only what the mask names.
    QFile::remove(served + QStringLiteral("/b.txt"));
    QVERIFY(Write(served + QStringLiteral("/f.bin"), QByteArray(100, 'f')));
    form->CurLocFrame()->InitDir(dst);
    userAnswers.Seen.clear();
    userAnswers.Mask = QStringLiteral("*.txt");
    run(form->findChild<QAction*>(QStringLiteral("actDownloadFM")), Qt::Key_Down);
    QVERIFY2(userAnswers.Seen.contains(QLatin1String("FileMaskDlg")), qPrintable(userAnswers.Seen.join(u',')));
    const QSet<QString> got{QStringLiteral("a.txt"), QStringLiteral("sub/d.txt")};
    QTRY_COMPARE_WITH_TIMEOUT(FilesBelow(dst), got, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(form->RunningWorkers(), 0, 60000);
    QFile a(dst + QStringLiteral("/a.txt"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("a.txt") + QByteArray(3000, 'x'));
    QVERIFY2(userAnswers.Other.isEmpty(), qPrintable(userAnswers.Other.join(u',')));
  }
};

QTEST_MAIN(TByMaskTest)
#include "mainwindow_bymask_peer_qtest.moc"
