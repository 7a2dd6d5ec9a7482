/*
 * Builds the empty-pane widget as a child of the tab widget, with the text centred above a column
 * of buttons. The currentChanged signal and an event filter on the tab widget's resize and show
 * events keep it covering the tab widget and visible only while there is no tab.
 */
#include "local/UEmptyTabSet.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TEmptyTabSet::TEmptyTabSet(QTabWidget* tabs, const QString& text) : QWidget(tabs), FTabs(tabs) {
  setObjectName(tabs->objectName() + QStringLiteral("Empty"));
  setAutoFillBackground(true);
  FText = new QLabel(text, this);
  FText->setObjectName(QStringLiteral("lbEmptyText"));
  FText->setAlignment(Qt::AlignCenter);
  FText->setWordWrap(true);
  FText->setStyleSheet(QStringLiteral("color: #666666;"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->addStretch(1);
  column->addWidget(FText);
  FButtons = new QVBoxLayout;
  FButtons->setAlignment(Qt::AlignHCenter);
  column->addLayout(FButtons);
  column->addStretch(2);
  tabs->installEventFilter(this);
  // The current index becomes -1 when the last tab goes and 0 when the first arrives, so this
  // signal catches both transitions.
  connect(tabs, &QTabWidget::currentChanged, this, &TEmptyTabSet::Follow);
  // Sets the starting state at once, since the tab widget may already be empty.
  Follow();
}

QWidget* TEmptyTabSet::AddButton(const QString& objectName, const QString& text, std::function<void()> onClick) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(objectName);
  connect(button, &QPushButton::clicked, this, [onClick] {
    if (onClick) onClick();
  });
  FButtons->addWidget(button, 0, Qt::AlignHCenter);
  // Only the first button becomes the focus proxy, so focusing the pane lands on it.
  if (!focusProxy()) setFocusProxy(button);
  return button;
}

QString TEmptyTabSet::Text() const { return FText->text(); }

void TEmptyTabSet::Follow() {
  const bool empty = FTabs->count() == 0;
  setGeometry(FTabs->rect());
  setVisible(empty);
  // Raised above its siblings so the tab widget's own children do not cover it.
  if (empty) raise();
}

bool TEmptyTabSet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FTabs && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) Follow();
  return QWidget::eventFilter(watched, event);
}
