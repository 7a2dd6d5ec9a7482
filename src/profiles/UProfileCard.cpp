/*
 * Paints each gallery row as a bordered card with a bold profile name over a grey description, and
 * reports the height such a card needs. paint and sizeHint share kPadding, kGap and the bold copy
 * of the view font, so the drawn card fills exactly the height that sizeHint reserves.
 */
#include "profiles/UProfileCard.h"

#include "profiles/UProfileGalleryData.h"

#include <QApplication>
#include <QPainter>

namespace {
constexpr int kPadding = 6;  // inside a card
constexpr int kGap = 3;      // between cards
}  // namespace

void TProfileCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  painter->save();
  // The card is inset by 1 pixel on three sides and by kGap at the bottom, so the blank strip
  // between two cards belongs to the upper row's rect.
  const QRect card = option.rect.adjusted(1, 1, -1, -kGap);
  const bool selected = option.state & QStyle::State_Selected;
  const bool hovered = option.state & QStyle::State_MouseOver;
  // Selected cards get a different border colour and fill from plain ones; hover only changes the
  // fill, and selection wins over hover.
  painter->setPen(QColor(selected ? 0x80 : 0xC7, selected ? 0x00 : 0xCA, selected ? 0x80 : 0xD4));
  painter->setBrush(selected ? QColor(0xF3, 0xE5, 0xF5) : hovered ? QColor(0xF7, 0xF7, 0xF7) : QColor(Qt::white));
  painter->drawRect(card);

  QFont nameFont = option.font;
  nameFont.setBold(true);
  const QFontMetrics nameMetrics(nameFont);
  const QRect text = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  painter->setFont(nameFont);
  painter->setPen(Qt::black);
  painter->drawText(
      QRect(text.left(), text.top(), text.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
      nameMetrics.elidedText(index.data(TProfileData::ProfileNameRole).toString(), Qt::ElideRight, text.width()));
  const QFontMetrics descMetrics(option.font);
  painter->setFont(option.font);
  painter->setPen(Qt::gray);
  painter->drawText(
      QRect(text.left(), text.top() + nameMetrics.height(), text.width(), descMetrics.height()),
      Qt::AlignLeft | Qt::AlignVCenter,
      descMetrics.elidedText(index.data(TProfileData::DescriptionRole).toString(), Qt::ElideRight, text.width()));
  painter->restore();
}

QSize TProfileCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  QFont nameFont = option.font;
  nameFont.setBold(true);
  // Two text lines plus padding above and below, the gap and the 2 border pixels; for example, a
  // 16-pixel bold line and a 14-pixel plain line give 16 + 14 + 12 + 3 + 2 = 47. The width follows
  // the view, but is never under 100.
  const int height = QFontMetrics(nameFont).height() + QFontMetrics(option.font).height() + 2 * kPadding + kGap + 2;
  return {qMax(option.rect.width(), 100), height};
}
