#pragma once
// What a tab set shows when its last tab is gone: a short text and the buttons that lead out of
// the empty pane (a new tab, a connection), laid over the empty tab widget. It appears by itself
// when the tab count drops to 0 and goes when a tab is added; the tab widget owns it.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTabWidget;
class QVBoxLayout;

class TEmptyTabSet : public QWidget {
  Q_OBJECT

public:
  TEmptyTabSet(QTabWidget* tabs, const QString& text);

  // A push button under the text; the first one added is the default focus of the pane.
  QWidget* AddButton(const QString& objectName, const QString& text, std::function<void()> onClick);
  QString Text() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Shown exactly while the tab set has no tab; always covering the whole tab widget.
  void Follow();

  QTabWidget* FTabs;        // the tab set watched (the parent)
  QLabel* FText = nullptr;  // the explanation
  QVBoxLayout* FButtons = nullptr;
};
