#pragma once
// The translucent purple overlay that a session tab lays over the local pane while remote
// entries are dragged out of its list: a drop on it downloads into the local tab's folder.

#include <QWidget>

#include <functional>

class TDropLayer : public QWidget {
  Q_OBJECT
public:
  explicit TDropLayer(QWidget* owner);

  // Called for a copy drop of files (DropFileTargetDrop).
  std::function<void()> OnDrop;

  // Covers target exactly (screen origin, width and height) and shows the overlay.
  void ShowOver(QWidget* target);

protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};
