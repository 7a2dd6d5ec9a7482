#pragma once
// Checks on pictures the GUI tests take of the program's windows. Header-only: the app and
// sessions tests include it as "common/support/Pictures.h".

#include <QImage>
#include <QSet>

// Colours seen in every second pixel of every second row: a blank or unpainted window has one or
// two, a drawn one many.
inline int DistinctColours(const QImage& image) {
  QSet<QRgb> colours;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); y += 2)
    for (int x = 0; x < rgb.width(); x += 2) colours.insert(rgb.pixel(x, y));
  return int(colours.size());
}
