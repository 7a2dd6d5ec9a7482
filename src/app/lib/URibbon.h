#pragma once
// The ribbon of the main window, in plain widgets: an application button "FILE" that opens the
// backstage view, one tab caption, and below it the command groups with large buttons, each group
// captioned at the bottom.

#include <QFrame>

class QAction;
class QHBoxLayout;
class QMenu;
class QToolButton;

class TRibbon : public QFrame {
  Q_OBJECT
public:
  explicit TRibbon(QWidget* parent = nullptr);

  // The application button "FILE".
  QToolButton* FileButton() const { return btnFile; }
  // A new group at the right end; objectName "grp" + caption.
  QWidget* AddGroup(const QString& caption);
  // A large button for action (the button shows the action's text and icon).
  QToolButton* AddButton(QWidget* group, QAction* action);
  // A split button: action on the button, menu on its arrow.
  QToolButton* AddSplitButton(QWidget* group, QAction* action, QMenu* menu);
  // A large button without an action.
  QToolButton* AddPlainButton(QWidget* group, const QString& objectName, const QString& text, const QIcon& icon);

private:
  QToolButton* MakeButton(QWidget* group);

  QToolButton* btnFile;     // application button
  QHBoxLayout* FGroupsRow;  // the groups, left to right
};
