// The weekly update check against a small HTTP server on loopback: due or not, the notice for a
// different version, nothing for the same version or "0.0.0.0", failures that record nothing,
// and the notice's two buttons.

#include "app/lib/UDialogs.h"
#include "app/lib/UMain.h"
#include "app/lib/UUpdateCheck.h"
#include "common/UFuncs.h"
#include "support/AppTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Answers every GET with a fixed status and body; counts the requests.
class TVersionServer : public QObject {
public:
  // On each new connection, bytes are gathered until the header block ends. Then the request is
  // counted, its first line kept, the reply written with the current Status and Body, and the
  // socket closed.
  TVersionServer() {
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          FRequest += socket->readAll();
          // A request that arrives over several reads waits here. A GET has no body, so the blank
          // line after the headers marks the end of the request.
          if (!FRequest.contains("\r\n\r\n")) return;
          ++Requests;
          // Keeps only the request line, e.g. "GET /version HTTP/1.1", which checkAtStartUp
          // compares against.
          LastRequestLine = FRequest.left(FRequest.indexOf("\r\n"));
          FRequest.clear();
          // Content-Length is taken from Body, so an empty Body sends a length of 0; "Connection:
          // close" matches the disconnect that follows.
          socket->write("HTTP/1.1 " + Status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                        QByteArray::number(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body);
          socket->disconnectFromHost();
        });
        // Frees each socket once its client has gone, rather than keeping it until the server is
        // destroyed.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    // Port 0 is implied, so the system picks a free port and each server gets its own address.
    FServer.listen(QHostAddress::LocalHost);
  }

  // Reads the port chosen in listen, so the URL is only meaningful after the constructor has run.
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/version").arg(FServer.serverPort()); }

  // Stays "200 OK" unless a test sets a failing status before the form starts its check.
  QByteArray Status = "200 OK";
  QByteArray Body;
  int Requests = 0;
  QByteArray LastRequestLine;

private:
  QTcpServer FServer;
  QByteArray FRequest;
};

}  // namespace

class UpdateTest : public QObject {
  Q_OBJECT

private:
  // Holds the private folders set up once in initTestCase, so the settings written here never
  // touch the user's own.
  QTemporaryDir FRoot;
  // URLs that the dialogs layer was asked to open, collected instead of launching a browser.
  QList<QUrl> FOpened;

  // Writes one key to the settings. TMForm reads its settings when built, so every Store must come
  // before the form is created.
  void Store(const QString& key, const QVariant& value) { CreateSettings()->setValue(key, value); }

private slots:
  void initTestCase() {
    QVERIFY(FRoot.isValid());
    UsePrivateFolders(FRoot);
  }

  // Runs before every test function and every data row, so a LastCheckUpd or an address left by an
  // earlier row cannot change the next one.
  void init() {
    ClearSettings();
    Store("MForm/pnlLoc.Width", 0);  // no local tab: these tests are about the check only
    Store("Addresses/DownloadPage", "https://example.invalid/download");
    FOpened.clear();
    ResetDialogs();
    Dialogs().OpenUrl = [this](const QUrl& url) { FOpened << url; };
  }

  void due_data() {
    QTest::addColumn<qint64>("ageMs");  // -1: never checked
    QTest::addColumn<bool>("due");
    // 7 × 24 × 3600 × 1000 = 604,800,000 ms. The two rows around it show that a check falls due
    // only when strictly more than a week has passed.
    const qint64 week = qint64(7) * 24 * 3600 * 1000;
    QTest::newRow("never") << qint64(-1) << true;
    QTest::newRow("an hour") << qint64(3600 * 1000) << false;
    QTest::newRow("exactly seven days") << week << false;
    QTest::newRow("seven days and a millisecond") << week + 1 << true;
    QTest::newRow("a month") << week * 4 << true;
  }

  void due() {
    QFETCH(qint64, ageMs);
    QFETCH(bool, due);
    // A fixed "now" keeps each row's result independent of the clock; a negative age becomes an
    // invalid QDateTime, meaning never checked.
    const QDateTime now = QDateTime::fromString("2024-05-10T12:00:00.000Z", Qt::ISODateWithMs);
    const QDateTime last = ageMs < 0 ? QDateTime() : now.addMSecs(-ageMs);
    QCOMPARE(IsUpdateCheckDue(last, now), due);
  }

  void checkAtStartUp_data() {
    QTest::addColumn<QString>("lastCheck");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<bool>("recorded");
    // Built from the real clock, because the form compares the stored time with the current time
    // when it starts.
    const QString eightDaysAgo = QDateTime::currentDateTimeUtc().addDays(-8).toString(Qt::ISODateWithMs);
    const QString yesterday = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODateWithMs);
    // A lastCheck of "0" stands for a first start. Any version that differs gets the notice, even
    // an older one such as "0.9\n".
    QTest::newRow("first start, newer") << "0" << QByteArray("9.9.9.9") << 1 << true << true;
    QTest::newRow("week passed, older") << eightDaysAgo << QByteArray("0.9\n") << 1 << true << true;
    QTest::newRow("same version") << "0" << ProgramVersion().toLatin1() << 1 << false << true;
    QTest::newRow("no answer") << "0" << QByteArray("0.0.0.0") << 1 << false << true;
    QTest::newRow("not due") << yesterday << QByteArray("9.9.9.9") << 0 << false << false;
    QTest::newRow("not a version") << "0" << QByteArray("<html>oops</html>") << 1 << false << false;
  }

  void checkAtStartUp() {
    QFETCH(QString, lastCheck);
    QFETCH(QByteArray, answer);
    QFETCH(int, requests);
    QFETCH(bool, notice);
    QFETCH(bool, recorded);
    TVersionServer server;
    server.Body = answer;
    Store("Addresses/UpdateInfo", server.Url());
    Store("MForm/LastCheckUpd", lastCheck);
    // Taken before the form exists, so a recorded check time must be at or after it.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    {
      // The form lives only in this block, so the stored time is read back after the form is gone.
      TMForm form;
      // The spies are attached before show(), so a signal emitted during start-up is not missed.
      QSignalSpy started(&form, &TMForm::StartUpDone);
      QSignalSpy finished(&form, &TMForm::UpdateCheckFinished);
      form.show();
      QTRY_COMPARE(started.size(), 1);
      if (requests > 0) {
        // The longer timeout leaves room for the request to travel out and back through the
        // loopback server.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(server.LastRequestLine, QByteArray("GET /version HTTP/1.1"));
      } else {
        // No request is expected here, so the finished signal would never come; the test checks
        // that no check is in flight instead.
        QVERIFY(!form.UpdateCheckRunning());
      }
      QCOMPARE(server.Requests, requests);
      QMessageBox* dialog = form.UpdDlg();
      QCOMPARE(dialog->isVisible(), notice);
      if (notice) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Update available!"));
        QCOMPARE(dialog->text(), QStringLiteral("Update Available"));
        // The expected text uses the same template with the trimmed answer, e.g. "0.9\n" becomes
        // "0.9".
        QCOMPARE(dialog->informativeText(), QString::fromLatin1(MainTexts::kUpdateText).arg(QString(answer.trimmed())));
        QCOMPARE(dialog->defaultButton()->text(), QStringLiteral("Download the Update now!"));
        // Cancel opens nothing.
        dialog->button(QMessageBox::Cancel)->click();
        QVERIFY(FOpened.isEmpty());
      }
      // The form's own copy of the check time: valid and not older than before exactly when the
      // row expects a record.
      QCOMPARE(form.LastCheckUpd().isValid() && form.LastCheckUpd() >= before, recorded);
    }
    // The time of the check is kept for the next start.
    const QDateTime stored =
        QDateTime::fromString(CreateSettings()->value("MForm/LastCheckUpd").toString(), Qt::ISODateWithMs);
    QCOMPARE(stored.isValid() && stored >= before, recorded);
  }

  void downloadButtonOpensThePage() {
    TVersionServer server;
    server.Body = "7.0.0.1";
    Store("Addresses/UpdateInfo", server.Url());
    TMForm form;
    QSignalSpy finished(&form, &TMForm::UpdateCheckFinished);
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QTRY_VERIFY(form.UpdDlg()->isVisible());
    // The default button must open exactly the download page stored in init, and open it once.
    form.UpdDlg()->defaultButton()->click();
    QCOMPARE(FOpened, QList<QUrl>{QUrl("https://example.invalid/download")});
  }

  void failuresRecordNothing_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("not found") << QByteArray("404 Not Found");
    QTest::newRow("server error") << QByteArray("500 Internal Server Error");
  }

  // A failing status with a valid version body: the single request is made, but neither a notice
  // nor a check time follows.
  void failuresRecordNothing() {
    QFETCH(QByteArray, status);
    TVersionServer server;
    server.Status = status;
    server.Body = "9.9.9.9";
    Store("Addresses/UpdateInfo", server.Url());
    TMForm form;
    QSignalSpy finished(&form, &TMForm::UpdateCheckFinished);
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(server.Requests, 1);
    QVERIFY(!form.UpdDlg()->isVisible());
    QVERIFY(!form.LastCheckUpd().isValid());
  }

  // init cleared the settings and stores no update address, so the form must neither start a check
  // nor record a time.
  void noAddressNoTraffic() {
    TMForm form;
    QSignalSpy started(&form, &TMForm::StartUpDone);
    form.show();
    QTRY_COMPARE(started.size(), 1);
    QVERIFY(!form.UpdateCheckRunning());
    QVERIFY(!form.LastCheckUpd().isValid());
  }

  void closingDuringACheckWaitsForIt() {
    // A server that accepts but never answers.
    QTcpServer silent;
    // The kernel completes the connection even though nextPendingConnection is never called, so
    // the request gets no answer and the check stays running.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    Store("Addresses/UpdateInfo", QStringLiteral("http://127.0.0.1:%1/v").arg(silent.serverPort()));
    auto form = std::make_unique<TMForm>();
    QSignalSpy started(form.get(), &TMForm::StartUpDone);
    form->show();
    QTRY_COMPARE(started.size(), 1);
    QVERIFY(form->UpdateCheckRunning());
    form.reset();  // must return promptly and leave no thread behind
    // Any time written by toString(Qt::ISODateWithMs) contains 'T', so its absence means no check
    // time was saved by the abandoned check.
    QVERIFY(!CreateSettings()->value("MForm/LastCheckUpd").toString().contains('T'));
  }
};

// Creates the application object and runs the private slots. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(UpdateTest)
#include "update_qtest.moc"
