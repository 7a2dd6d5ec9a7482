#pragma once
// The breadcrumb path of a local tab: one button per folder of the path (a click selects that
// folder) and an editable text form of the path (the pencil button or a click on the free space
// switches to it; Enter selects a typed folder, Escape goes back). A typed path that is no
// existing folder moves nothing and is announced, so that the tab can say so.

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QStackedWidget;
class QToolButton;

class TPathBar : public QWidget {
  Q_OBJECT

public:
  explicit TPathBar(QWidget* parent = nullptr);

  // The folder shown, or "" when the location shown is not an existing folder.
  QString SelectedPath() const;
  // The location as last selected, existing or not.
  QString Path() const { return FPath; }
  // Whether the shown location has a parent that is an existing folder ("/" has none).
  bool HasParentFolder() const;

  // Selects path (made absolute and clean): rebuilds the buttons, emits rootChanged() when the
  // file system holding it differs from the previous one's, then pathSelected().
  void SetPath(const QString& path);

  // Switches to the text form with the path selected, focused.
  void BeginEdit();
  bool IsEditing() const;

signals:
  void pathSelected(const QString& path);   // a location was selected (OnPathSelected)
  void rootChanged();                       // the mounted file system changed (OnRootChanged)
  void buttonClicked();                     // a path button was clicked (OnButtonClick)
  void pathRejected(const QString& typed);  // a typed path is no existing folder: nothing moved

protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void RebuildButtons();
  void EndEdit(bool accept);

  QString FPath;                        // the selected location, absolute
  QString FRoot;                        // mount point of FPath's file system
  QStackedWidget* FStack = nullptr;     // page 0 buttons, page 1 text
  QWidget* FCrumbs = nullptr;           // holds the path buttons
  QHBoxLayout* FCrumbLayout = nullptr;  // the path buttons, root first
  QToolButton* FEditButton = nullptr;   // switches to the text form
  QLineEdit* FEdit = nullptr;           // the text form
};
