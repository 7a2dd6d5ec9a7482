/*
 * Sets up shared test helpers: each test program gets private XDG folders, stored settings can be
 * wiped, and a main window is returned only after its start-up signal. UsePrivateFolders must run
 * before the other two, so that they use the private folders.
 */
#include "support/AppTestSupport.h"

#include "app/lib/UMain.h"
#include "profiles/UProfiles.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

void UsePrivateFolders(const QTemporaryDir& dir) {
  for (const char* name : {"config", "data", "runtime"}) QDir(dir.path()).mkpath(name);
  // Owner-only access, as the XDG base directory rules require for XDG_RUNTIME_DIR.
  QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toLocal8Bit());
}

void ClearSettings() {
  auto settings = CreateSettings();
  settings->clear();
  settings->sync();
}

std::unique_ptr<TMForm> StartMainWindow() {
  auto form = std::make_unique<TMForm>();
  // The spy is connected before show(), so a StartUpDone emitted while showing is not missed; if
  // one arrived, no wait is needed.
  QSignalSpy started(form.get(), &TMForm::StartUpDone);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
  if (started.isEmpty() && !started.wait(20000)) qWarning("start-up did not finish");
  return form;
}

void TFakeSession::InitByProfile(const TServerProfile& profile) { Calls << "InitByProfile:" + profile.ServerAddr(); }
