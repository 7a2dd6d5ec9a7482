#pragma once
// Answers a modal dialog in a test: act runs on the first dialog of type D shown modally while the
// watch lives; Seen tells whether one was shown. Header-only.

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

template <class D>
class TWhenModal {
public:
  explicit TWhenModal(std::function<void(D*)> act) : FAct(std::move(act)) {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (D* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
        FTimer.stop();
        Seen = true;
        FAct(d);
      }
    });
    FTimer.start();
  }
  bool Seen = false;

private:
  std::function<void(D*)> FAct;
  QTimer FTimer;
};
