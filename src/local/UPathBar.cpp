/*
 * Shows a path either as a row of breadcrumb buttons or as a line edit, stacked in one
 * QStackedWidget. SetPath cleans the path, rebuilds the buttons, checks whether the mount point
 * has changed, and then emits pathSelected with the path only if it is an existing folder. The
 * pencil button, a click on free space, or Enter ends in EndEdit: it expands "~", resolves a
 * relative path against the folder shown, and either calls SetPath or emits pathRejected. Escape
 * or loss of focus closes the text form without moving.
 */
#include "local/UPathBar.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QToolButton>

TPathBar::TPathBar(QWidget* parent) : QWidget(parent) {
  FStack = new QStackedWidget(this);
  FCrumbs = new QWidget(FStack);
  FCrumbLayout = new QHBoxLayout(FCrumbs);
  FCrumbLayout->setContentsMargins(0, 0, 0, 0);
  FCrumbLayout->setSpacing(0);
  // This stretch stays last; RebuildButtons removes every item but it, so the buttons stay packed
  // to the left.
  FCrumbLayout->addStretch(1);
  FEdit = new QLineEdit(FStack);
  FEdit->setObjectName(QStringLiteral("shPathEditor"));
  // The filter catches Escape and focus loss in the text form.
  FEdit->installEventFilter(this);
  FStack->addWidget(FCrumbs);
  FStack->addWidget(FEdit);
  FEditButton = new QToolButton(this);
  FEditButton->setObjectName(QStringLiteral("shPathEdit"));
  FEditButton->setText(QStringLiteral("\u270E"));
  FEditButton->setToolTip(QStringLiteral("Edit path"));
  FEditButton->setAutoRaise(true);
  // Keeps the focus in the text form, so a click on it ends an edit instead of restarting it.
  FEditButton->setFocusPolicy(Qt::NoFocus);
  connect(FEditButton, &QToolButton::clicked, this, [this] {
    if (IsEditing()) EndEdit(true);
    else BeginEdit();
  });
  connect(FEdit, &QLineEdit::returnPressed, this, [this] { EndEdit(true); });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(FStack, 1);
  layout->addWidget(FEditButton);
}

// This is checked again on each call, so a folder deleted after being shown gives "".
QString TPathBar::SelectedPath() const { return !FPath.isEmpty() && QFileInfo(FPath).isDir() ? FPath : QString(); }

bool TPathBar::HasParentFolder() const {
  // Example: "/home" has the parent "/", which is a folder, so the result is true.
  if (FPath.isEmpty() || FPath == u"/") return false;
  return QFileInfo(QFileInfo(FPath).path()).isDir();
}

void TPathBar::SetPath(const QString& path) {
  FPath = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  RebuildButtons();
  // The first call, or a path whose root cannot be found, never emits rootChanged because FRoot or
  // root is empty. Going from /home/u to a folder on another mount point does emit it.
  const QString root = FPath.isEmpty() ? QString() : QStorageInfo(FPath).rootPath();
  const bool rootChange = !FRoot.isEmpty() && !root.isEmpty() && root != FRoot;
  if (!root.isEmpty()) FRoot = root;
  if (rootChange) emit rootChanged();
  emit pathSelected(SelectedPath());
}

void TPathBar::RebuildButtons() {
  while (FCrumbLayout->count() > 1) {
    QLayoutItem* item = FCrumbLayout->takeAt(0);
    delete item->widget();
    delete item;
  }
  if (FPath.isEmpty()) return;
  QStringList parts = FPath.split(u'/', Qt::SkipEmptyParts);
  QString prefix;
  // Example: "/home/u" gives the crumbs "/"→"/", "home"→"/home" and "u"→"/home/u", as the buttons
  // shPathButton0 to shPathButton2.
  QList<QPair<QString, QString>> crumbs{{QStringLiteral("/"), QStringLiteral("/")}};
  for (const QString& part : parts) {
    prefix += u'/' + part;
    crumbs.append({part, prefix});
  }
  int index = 0;
  for (const auto& [text, target] : crumbs) {
    auto* button = new QToolButton(FCrumbs);
    button->setObjectName(QStringLiteral("shPathButton%1").arg(index));
    button->setText(text == u"/" ? text : text + QStringLiteral(" \u203A"));
    button->setAutoRaise(true);
    button->setToolTip(target);
    const QString path = target;
    // Each button keeps its own copy of its target. buttonClicked fires before SetPath, so
    // listeners see it before pathSelected.
    connect(button, &QToolButton::clicked, this, [this, path] {
      emit buttonClicked();
      SetPath(path);
    });
    // The button goes in at its index, ahead of the trailing stretch.
    FCrumbLayout->insertWidget(index++, button);
  }
}

void TPathBar::BeginEdit() {
  FEdit->setText(FPath);
  FStack->setCurrentWidget(FEdit);
  FEdit->selectAll();
  FEdit->setFocus();
}

bool TPathBar::IsEditing() const { return FStack->currentWidget() == FEdit; }

void TPathBar::EndEdit(bool accept) {
  // Enter hides the line edit, which then loses focus and calls EndEdit(false) again; this guard
  // makes that second call do nothing.
  if (!IsEditing()) return;
  FStack->setCurrentWidget(FCrumbs);
  const QString typed = FEdit->text().trimmed();
  // Only an existing folder is taken; a typed path that is not one keeps the current folder.
  if (!accept || typed.isEmpty()) return;
  // "~" is the home folder; a relative path starts at the folder shown.
  QString path = QDir::fromNativeSeparators(typed);
  if (path == u"~" || path.startsWith(QStringLiteral("~/"))) path = QDir::homePath() + path.mid(1);
  // Example: with FPath "/home/u", typing "docs" gives "/home/u/docs". An absolute path is
  // returned unchanged.
  const QString absolute = (FPath.isEmpty() ? QDir::current() : QDir(FPath)).absoluteFilePath(path);
  if (QFileInfo(absolute).isDir()) SetPath(absolute);
  else emit pathRejected(typed);
}

void TPathBar::mousePressEvent(QMouseEvent* event) {
  // Clicks on a crumb button are taken by the button, so only a click on the free area opens the
  // text form.
  QWidget::mousePressEvent(event);
  BeginEdit();
}

bool TPathBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      EndEdit(false);
      // Returning true consumes Escape, so the line edit never sees it.
      return true;
    }
    if (event->type() == QEvent::FocusOut) EndEdit(false);
  }
  return QWidget::eventFilter(watched, event);
}
