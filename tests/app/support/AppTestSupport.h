#pragma once
// Shared fixtures of the main-window tests: private settings, data and runtime folders per test
// program, and a scripted session tab standing in for the FTP/SFTP tabs.

#include "common/UPanes.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <memory>

class TMForm;

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at folders inside dir, so that
// settings, profiles and the request server of a test never meet the user's own or another
// test program's. Call before anything reads settings.
void UsePrivateFolders(const QTemporaryDir& dir);
// Removes the stored settings (the next window starts from the defaults).
void ClearSettings();
// A new main window, shown, after its deferred start-up (a warning when either takes too long).
std::unique_ptr<TMForm> StartMainWindow();

// A session tab that records what the main window asks of it.
class TFakeSession : public QWidget, public ISessionPane {
public:
  explicit TFakeSession(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("FakeSession"));
    setFocusPolicy(Qt::StrongFocus);
  }

  QWidget* PaneWidget() override { return this; }
  int WorkerCount() const override { return FWorkers; }
  void Upload(const QString& list) override { Calls << "Upload:" + list; }
  void Download(const QString& dir) override {
    Calls << "Download:" + dir;
    DownloadOnUiThread = QThread::currentThread() == thread();
  }
  void UploadFM(const QString& src, const QString& mask, bool rec) override {
    Calls << QStringLiteral("UploadFM:%1|%2|%3").arg(src, mask).arg(rec);
  }
  void DownloadFM(const QString& dst, const QString& mask, bool rec) override {
    Calls << QStringLiteral("DownloadFM:%1|%2|%3").arg(dst, mask).arg(rec);
  }
  void Rename() override { Calls << "Rename"; }
  void Delete() override { Calls << "Delete"; }
  void MakeDir(const QString& dir) override { Calls << "MakeDir:" + dir; }
  void ChDir(const QString& dir) override { Calls << "ChDir:" + dir; }
  int SelectedCount() const override { return Selected.size(); }
  QString SelectedName() const override { return Selected.value(0); }
  QString CurDir() const override { return FCurDir; }
  bool CheckOut(const QString& name, QString& temp) override {
    Calls << "CheckOut:" + name;
    temp = CheckOutFile;
    return CheckOutResult;
  }
  void CheckIn(const QString& temp, const QString& name) override { Calls << "CheckIn:" + temp + "|" + name; }
  void SelectByMask() override { Calls << "SelectByMask"; }
  void SetHighlight(const QColor& color) override { Highlight = color; }
  void InitByProfile(const TServerProfile& profile) override;

  int FWorkers = 0;
  QStringList Selected;
  QString FCurDir = QStringLiteral("/pub");
  QString CheckOutFile;
  bool CheckOutResult = false;
  QColor Highlight;
  QStringList Calls;
  bool DownloadOnUiThread = false;
};
