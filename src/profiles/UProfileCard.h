#pragma once
// Draws one profile card of the gallery: the name in bold and the description in grey below it,
// no captions, as wide as the view.

#include <QStyledItemDelegate>

class TProfileCardDelegate : public QStyledItemDelegate {
  Q_OBJECT

public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
