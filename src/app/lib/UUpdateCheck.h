#pragma once
// The update check: at most once a week the program asks an update-information address for the
// latest released version. The address is a setting; without one nothing is asked.
//
// The service answers an HTTP GET with the version as text in the dotted form of the program's
// version, e.g. "1.0.12.32", or "0.0.0.0" when it has nothing to say.

#include <QDateTime>
#include <QString>
#include <QUrl>

struct TUpdateAnswer {
  bool Ok = false;  // the service answered with a version text
  QString Version;  // the answer, trimmed; "0.0.0.0" means no answer
};

// Blocking; run it on a worker thread. Gives up when the thread is asked to stop
// (QThread::requestInterruption) or after timeoutMs. Only a version text of one to four dotted
// numbers counts as an answer, so nothing else from the network reaches a dialog.
TUpdateAnswer FetchLatestVersion(const QUrl& url, int timeoutMs = 30000);

// True when more than seven days have passed since lastCheck (an invalid lastCheck: never).
bool IsUpdateCheckDue(const QDateTime& lastCheck, const QDateTime& now);
