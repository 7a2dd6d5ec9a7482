#pragma once
// A session host for tests: records what a tab asks of its main window and lets the test set the
// settings a tab reads. Header-only; one per test.

#include "common/UPanes.h"
#include "sessions/USessionHost.h"

#include <QStringList>
#include <QWidget>

class TRecordingHost : public TSessionHost {
public:
  // Settings read by the tab.
  bool Alerts = true;
  int Sounds = 2;
  bool Synchro = false;
  ILocalPane* Local = nullptr;
  QWidget* Main = nullptr;

  // What the tab did.
  TLastSide LastSide = lsNone;
  ISessionPane* CurCliFrame = nullptr;
  QStringList AlertTexts;    // "caption|text"
  QList<TAppSound> Sounds_;  // sounds asked for
  QStringList StopReasons;   // StopSynchroBrowsing
  int FrontCalls = 0;

  void SetLastSide(TLastSide side) override { LastSide = side; }
  void SetCurCliFrame(ISessionPane* pane) override { CurCliFrame = pane; }
  ILocalPane* CurLocFrame() const override { return Local; }
  bool AlertsEnabled() const override { return Alerts; }
  int SoundLevel() const override { return Sounds; }
  void ShowDesktopAlert(const QString& caption, const QString& text) override { AlertTexts << caption + "|" + text; }
  void PlaySound(TAppSound sound, int minLevel) override {
    if (Sounds >= minLevel) Sounds_ << sound;
  }
  bool SynchroChecked() const override { return Synchro; }
  void StopSynchroBrowsing(const QString& why) override {
    Synchro = false;
    StopReasons << why;
  }
  void BringMainToFront() override { ++FrontCalls; }
  QWidget* MainWidget() override { return Main; }
};

// A host with alerts and sounds off and a main window of its own, for tests that only drive a tab.
class TQuietHost : public TRecordingHost {
public:
  QWidget MainWindow;
  TQuietHost() {
    Alerts = false;
    Sounds = 0;
    Main = &MainWindow;
  }
};

// A local tab that records the calls of a session tab.
class TRecordingLocalPane : public ILocalPane {
public:
  QWidget Widget;
  QString Dir;
  int Refreshes = 0;

  QWidget* PaneWidget() override { return &Widget; }
  QString Path() const override { return Dir; }
  void InitDir(const QString& dir) override { Dir = dir; }
  void RefreshDir() override { ++Refreshes; }
  void Rename() override {}
  void DeleteSelected() override {}
  QStringList SelectedNames() const override { return {}; }
  void SelectByMask() override {}
  void SetHighlight(const QColor&) override {}
};
