/*
 * TDropLayer is a frameless, always-on-top tool window painted solid purple at reduced opacity. It
 * is placed over a target widget and takes only copy drags that carry URLs, then reports a drop
 * through OnDrop.
 */
#include "app/lib/ULayeredDrop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

namespace {

// Only copies of files are taken: a move would delete the remote originals.
bool AcceptsDrop(QDropEvent* event) {
  // Both conditions are needed: URLs in the data, and copying among the actions the source allows.
  return event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction);
}

}  // namespace

TDropLayer::TDropLayer(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("DropLayer"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAcceptDrops(true);
  // Alpha 64 of 255.
  setWindowOpacity(64.0 / 255.0);
}

void TDropLayer::ShowOver(QWidget* target) {
  if (!target) return;
  // The overlay is a top-level window, so the target's origin is mapped to screen coordinates.
  setGeometry(QRect(target->mapToGlobal(QPoint(0, 0)), target->size()));
  show();
  raise();
}

void TDropLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(0x80, 0x00, 0x80));
  painter.setBrush(QColor(0x80, 0x00, 0x80));
  painter.drawRect(rect());
}

void TDropLayer::dragEnterEvent(QDragEnterEvent* event) {
  if (!AcceptsDrop(event)) return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TDropLayer::dragMoveEvent(QDragMoveEvent* event) {
  if (!AcceptsDrop(event)) return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TDropLayer::dropEvent(QDropEvent* event) {
  if (!AcceptsDrop(event)) return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // OnDrop receives no arguments; the dropped URLs are not passed on.
  if (OnDrop) OnDrop();
}
