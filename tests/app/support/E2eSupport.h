#pragma once
// Pieces of the end-to-end tests that drive the program's own main window on a real X display
// against a loopback server: the run of the test program again under xvfb-run with private
// folders, a user who answers the modal windows, and the steps through the gallery, the lists and
// the ribbon. Each step returns what went wrong ("" when it went well) for the test to report.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QToolButton;
class QTreeWidget;
class QWidget;
class TCliFrame;
class TMForm;

// Runs the UI until done() holds; false when ms passed first.
bool WaitFor(const std::function<bool()>& done, int ms);
// Writes data to path, creating its folder; false when that failed.
bool Write(const QString& path, const QByteArray& data);
// The visible ribbon button of the named action of form, or null.
QToolButton* RibbonButton(QWidget* form, const char* action);

// Opens the profile whose card text contains name: the backstage, a double click on its card.
QString OpenProfileFromGallery(TMForm& form, const QString& name);
// Selects the row name of list (once it is listed) with the focus on list, and clicks the ribbon
// button of action.
QString ClickWithRowSelected(QWidget* form, QTreeWidget* list, const QString& name, const char* action);
// Waits until an item of tab's queue has made progress.
bool WaitForQueueProgress(TCliFrame* tab, int ms);
// Waits until tab's task has ended: no worker left, nothing queued.
bool WaitForQueueDrained(TCliFrame* tab, int ms);

// Answers the program's modal windows as the user of these tests does: the trust dialog named
// trustDialog (object name) is pictured into picture, its save box cleared and "Accept Key"
// clicked; the transfer question is confirmed; any other window is counted in Other and rejected.
class TE2eUser : public QObject {
public:
  TE2eUser(const QString& trustDialog, const QString& picture);
  int TrustDialogs = 0, TransferQuestions = 0;
  QStringList Other;  // "objectName/ClassName" of the unexpected windows

private:
  void Look();
  QString FTrustDialog, FPicture;
  QTimer FTimer;
  QPointer<QWidget> FLast;
};

// The test program run again under xvfb-run (a 1280x800 screen) for testClass::function, with
// QV_E2E_CHILD set and its own HOME, settings, data and runtime folders in a temporary folder. The
// run saves the pictures named into QV_E2E_PICTURES, the build folder's "screenshots" (old ones
// removed first); they come back in that order.
struct TWindowRun {
  QString Skipped;         // why it did not run: no xvfb-run, or the run skipped itself
  QString Problem;         // what went wrong ("" when the run passed and saved every picture)
  QList<QImage> Pictures;  // the pictures named, read back
};
TWindowRun RunUnderXvfb(const char* testClass, const char* function, const QStringList& pictures);
