/*
 * Provides helpers for end-to-end window tests: waits that keep events flowing, clicks on ribbon
 * buttons and gallery cards, a background user that answers modal dialogs, and a runner that
 * restarts this test binary under xvfb-run for one test function. The click helpers return an
 * empty string on success, or otherwise a reason the test can report. The waits poll the queue
 * model and the worker counts of a session tab.
 */
#include "support/E2eSupport.h"

#include "app/lib/UMain.h"
#include "profiles/UProfileGallery.h"
#include "sessions/UClientFrame.h"
#include "sessions/UQueueModel.h"
#include "workers/UWorkerBase.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

// Checks done between event rounds of at most 20 ms until it holds or more than ms milliseconds
// have passed; a done that is already true returns true even when ms is 0.
bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Creates the parent folders first; a failed open or a short write both return false.
bool Write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Only a visible button whose default action is the named action counts, so hidden copies are
// skipped; returns null when there is no such action or button.
QToolButton* RibbonButton(QWidget* form, const char* action) {
  auto* act = form->findChild<QAction*>(QLatin1String(action));
  if (!act) return nullptr;
  for (QToolButton* b : form->findChildren<QToolButton*>())
    if (b->defaultAction() == act && b->isVisible()) return b;
  return nullptr;
}

// Waits up to 10 s for cards, picks a card by partial text match, waits up to 5 s for the view to
// show, then clicks and double-clicks its centre.
QString OpenProfileFromGallery(TMForm& form, const QString& name) {
  form.ShowBackstage();
  auto* cards = form.ProfileGallery()->findChild<QListView*>(QStringLiteral("gpView"));
  if (!cards) return QStringLiteral("no gallery view gpView");
  if (!WaitFor([&] { return cards->model()->rowCount() > 0; }, 10000)) return QStringLiteral("the gallery stays empty");
  QModelIndex card;
  for (int r = 0; r < cards->model()->rowCount(); ++r) {
    const QModelIndex i = cards->model()->index(r, 0);
    // There is no break, so when several cards contain name the last one wins: "Srv" matches both
    // "Srv 1" and "Srv 2" and picks the second.
    if (i.data().toString().contains(name)) card = i;
  }
  if (!card.isValid()) return QStringLiteral("no card for ") + name;
  if (!WaitFor([&] { return cards->isVisible(); }, 5000)) return QStringLiteral("the gallery is not shown");
  const QPoint at = cards->visualRect(card).center();
  QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(cards->viewport(), Qt::LeftButton, {}, at);
  return {};
}

QString ClickWithRowSelected(QWidget* form, QTreeWidget* list, const QString& name, const char* action) {
  if (!list) return QStringLiteral("no list");
  if (!WaitFor([&] { return !list->findItems(name, Qt::MatchExactly).isEmpty(); }, 10000))
    return name + QStringLiteral(" is not listed");
  // Clears the selection first, so only the named row is selected when the action runs.
  list->clearSelection();
  list->findItems(name, Qt::MatchExactly).first()->setSelected(true);
  list->setFocus();
  QToolButton* button = RibbonButton(form, action);
  if (!button) return QStringLiteral("no ribbon button for ") + QLatin1String(action);
  QTest::mouseClick(button, Qt::LeftButton);
  return {};
}

bool WaitForQueueProgress(TCliFrame* tab, int ms) {
  return WaitFor(
      [&] {
        // True as soon as any queue item reports progress above zero.
        for (int i = 0; i < tab->MData->Count(); ++i)
          if (tab->MData->ItemAt(i).Progress > 0) return true;
        return false;
      },
      ms);
}

bool WaitForQueueDrained(TCliFrame* tab, int ms) {
  // All three must hold at once: the tab has no workers, no worker is running anywhere in the
  // program, and the queue is empty.
  return WaitFor([&] { return tab->Workers == 0 && TWorkerBase::Running() == 0 && tab->MData->Count() == 0; }, ms);
}

TE2eUser::TE2eUser(const QString& trustDialog, const QString& picture) : FTrustDialog(trustDialog), FPicture(picture) {
  // Polls every 30 ms for as long as this object lives.
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
  FTimer.start(30);
}

void TE2eUser::Look() {
  QWidget* w = QApplication::activeModalWidget();
  // FLast makes each modal widget handled once, even if it is still visible on the next tick.
  if (!w || w == FLast || !w->isVisible()) return;
  FLast = w;
  if (w->objectName() == FTrustDialog) {
    ++TrustDialogs;
    // Let it paint once on the real display before its picture is taken.
    QCoreApplication::processEvents();
    // The trust dialog is saved as a picture before its cbSave box is unticked and it is accepted.
    w->grab().save(FPicture);
    if (auto* save = w->findChild<QCheckBox*>(QStringLiteral("cbSave"))) save->setChecked(false);
    if (auto* accept = w->findChild<QPushButton*>(QStringLiteral("btnAccept")))
      QTest::mouseClick(accept, Qt::LeftButton);
  } else if (w->objectName() == QLatin1String("TransOptDlg")) {
    ++TransferQuestions;
    if (auto* confirm = w->findChild<QPushButton*>(QStringLiteral("btnConfirm")))
      QTest::mouseClick(confirm, Qt::LeftButton);
  } else {
    // Any other modal widget is recorded as objectName/className and rejected if it is a dialog.
    Other << w->objectName() + u'/' + QString::fromLatin1(w->metaObject()->className());
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
  }
}

TWindowRun RunUnderXvfb(const char* testClass, const char* function, const QStringList& pictures) {
  TWindowRun result;
  if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
    result.Skipped = QStringLiteral("xvfb-run is not installed");
    return result;
  }
  const QString binary = qEnvironmentVariable("QV_BINARY_DIR");
  QDir out(binary + QStringLiteral("/screenshots"));
  QTemporaryDir scratch;
  // All four scratch folders must be created; the chain of && stops at the first failure.
  bool prepared = !binary.isEmpty() && out.mkpath(QStringLiteral(".")) && scratch.isValid();
  for (const char* d : {"config", "data", "runtime", "home"})
    prepared = prepared && QDir(scratch.path()).mkpath(QLatin1String(d));
  if (!prepared) {
    result.Problem = binary.isEmpty() ? QStringLiteral("run through ctest") : QStringLiteral("no folders for the run");
    return result;
  }
  // Removes pictures from earlier runs, so a picture this run fails to save cannot pass on an old
  // file.
  for (const QString& name : pictures) out.remove(name);
  QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // Runs this same binary with the function name as its argument, so QtTest runs only that
  // function.
  env.insert(QStringLiteral("QV_E2E_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("QV_E2E_PICTURES"), out.path());
  env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_odr_violation=0"));
  QProcess run;
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QStringLiteral("xvfb-run"),
            {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
             QCoreApplication::applicationFilePath(), QLatin1String(function)});
  if (!run.waitForStarted()) {
    result.Problem = QStringLiteral("xvfb-run did not start");
    return result;
  }
  if (!run.waitForFinished(300000)) {
    result.Problem = QStringLiteral("the window run did not end");
    return result;
  }
  const QString output = QString::fromLocal8Bit(run.readAll());
  // Any skip line from QtTest in the child's output counts as a skip of the whole run.
  if (output.contains(QStringLiteral("SKIP   :"))) {
    result.Skipped = output;
    return result;
  }
  // Success needs a normal exit, exit code 0 and the exact pass line, e.g. "PASS   :
  // TFooTest::bar()".
  const QString passed = QStringLiteral("PASS   : %1::%2()").arg(QLatin1String(testClass), QLatin1String(function));
  if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0 || !output.contains(passed)) {
    result.Problem = output;
    return result;
  }
  // Every picture is loaded even after one fails, and Problem names the last one that is missing.
  for (const QString& name : pictures) {
    result.Pictures << QImage(out.filePath(name));
    if (result.Pictures.last().isNull()) result.Problem = name + QStringLiteral(" was not saved\n") + output;
  }
  return result;
}
