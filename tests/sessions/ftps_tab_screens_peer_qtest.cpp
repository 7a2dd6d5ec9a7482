// The picture of a connected FTPS session tab (explicit TLS, PROT P) with a listing and its
// session log, for the screenshot test. Run under Xvfb by tests/app/screenshot_qtest with
// QV_SHOTS_DIR set; on its own it draws offscreen into a temporary folder. Either way the picture
// is checked for what a broken tab would give: an empty list, an empty log, a blank image.

#include "ProftpdPeer.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UValidateCert.h"
#include "support/RecordingHost.h"

#include "common/support/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

using namespace qvpeers;

class FtpsTabScreensTest : public QObject {
  Q_OBJECT

private slots:
  void connectedFtpsTab() {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    ProftpdFtpOptions o;
    o.tls = ProftpdFtpOptions::Tls::Explicit;
    o.tlsRequired = true;
    ProftpdFtpPeer peer(o);
    if (!peer.available()) QSKIP(peer.reason().c_str());
    QVERIFY2(peer.start(), peer.reason().c_str());
    const QString root = QString::fromStdString(peer.rootDir());
    for (const char* d : {"/photos", "/reports", "/backup"}) QDir().mkpath(root + d);
    for (const char* f : {"/notes.txt", "/budget.xlsx", "/site.tar.gz", "/README", "/logo.png"}) {
      QFile file(root + f);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(1234, 'x'));
    }
    const TestAccount account = EnsureTestAccount();
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) (void)::lchown(QFile::encodeName(it.next()).constData(), account.uid, account.gid);

    // Accept the certificate when asked.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [] {
      if (auto* dlg = qobject_cast<TCertDlg*>(QApplication::activeModalWidget())) dlg->btnAccept->click();
    });
    answer.start(20);

    TRecordingHost host;
    QWidget main;
    host.Main = &main;
    TCliFrameFTPS tab(&host);
    tab.resize(760, 560);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.InitQuick(1, QString::fromStdString(peer.host()), peer.port(), QString::fromStdString(peer.user()),
                  QString::fromStdString(peer.password()));
    QVERIFY(tab.ConnectionState().isEmpty());
    QVERIFY(tab.Cli().DataChannelProtected());
    QVERIFY(tab.findChild<QTreeWidget*>("lbFiles")->topLevelItemCount() >= 8);
    QVERIFY(tab.LogText().contains("PROT P"));
    QTest::qWait(200);

    QString dir = qEnvironmentVariable("QV_SHOTS_DIR");
    QTemporaryDir fallback;
    if (dir.isEmpty()) dir = fallback.path();
    QDir().mkpath(dir);
    const QImage image = tab.grab().toImage();
    QVERIFY(image.width() >= 700 && image.height() >= 500);
    QVERIFY(DistinctColours(image) > 8);
    QVERIFY(image.save(QDir(dir).filePath("ftps-tab-connected.png")));
  }
};

QTEST_MAIN(FtpsTabScreensTest)
#include "ftps_tab_screens_peer_qtest.moc"
