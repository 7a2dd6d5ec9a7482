#pragma once
// A plain local tab used until the local explorer tab is built in: it shows a folder's entries
// and its path, and reports each listing to the main window. Rename, delete and select-by-mask
// belong to the explorer tab; here they only count the requests.

#include "app/lib/UPanes.h"

#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QListWidget;

class TLocalPlaceholder : public QWidget, public ILocalPane {
  Q_OBJECT
public:
  explicit TLocalPlaceholder(QWidget* parent = nullptr);

  // Called after every listing with the listed folder ("" when it is no folder).
  std::function<void(const QString& path)> OnFolderListed;

  QWidget* PaneWidget() override { return this; }
  QString Path() const override { return FPath; }
  void InitDir(const QString& dir) override;
  void RefreshDir() override;
  void Rename() override { ++RenameCalls; }
  void DeleteSelected() override { ++DeleteCalls; }
  QStringList SelectedNames() const override;
  void SelectByMask() override { ++SelectByMaskCalls; }
  void SetHighlight(const QColor& color) override;
  QColor Highlight() const { return FHighlight; }

  int RenameCalls = 0;        // Rename requests received
  int DeleteCalls = 0;        // DeleteSelected requests received
  int SelectByMaskCalls = 0;  // SelectByMask requests received

private:
  QString FPath;       // the folder shown
  QColor FHighlight;   // colour of shpHL
  QFrame* shpHL;       // the active-pane bar
  QLabel* shPath;      // the folder's path
  QListWidget* shList; // the folder's entries
};
