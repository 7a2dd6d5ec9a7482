/*
 * Asks an http or https address for one line of version text and waits on a private event loop
 * until the reply finishes; it also decides when the next check is due. The reply is aborted once
 * it passes 256 bytes, or when a 50 ms poll finds that the calling thread has been asked to stop.
 * Only an error-free 200 answer whose first line is one to four dotted numbers sets Ok.
 */
#include "app/lib/UUpdateCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {

// Longer answers are not a version text; the reply is not read further.
constexpr qint64 kMaxAnswerBytes = 256;

}  // namespace

TUpdateAnswer FetchLatestVersion(const QUrl& url, int timeoutMs) {
  TUpdateAnswer answer;
  // An invalid URL or any scheme other than http or https returns the default answer, with Ok
  // false, and sends nothing.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return answer;
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setTransferTimeout(timeoutMs);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quillvane.Transfer"));
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [reply](qint64 received, qint64) {
    if (received > kMaxAnswerBytes) reply->abort();
  });
  // The program may end while the service is slow: the owner asks the thread to stop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [reply] {
    if (QThread::currentThread()->isInterruptionRequested()) reply->abort();
  });
  poll.start(50);
  // exec is skipped for a reply that has already finished, because its finished signal would then
  // never reach the loop.
  if (!reply->isFinished()) loop.exec();
  poll.stop();

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status == 200) {
    const QString text = QString::fromLatin1(reply->read(kMaxAnswerBytes)).section(QLatin1Char('\n'), 0, 0).trimmed();
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    if (kVersion.match(text).hasMatch()) {
      answer.Ok = true;
      answer.Version = text;
    }
  }
  delete reply;
  return answer;
}

bool IsUpdateCheckDue(const QDateTime& lastCheck, const QDateTime& now) {
  if (!lastCheck.isValid()) return true;
  // Seven days is 604800000 ms; a lastCheck exactly seven days old is not yet due.
  return lastCheck.msecsTo(now) > qint64(7) * 24 * 60 * 60 * 1000;
}
