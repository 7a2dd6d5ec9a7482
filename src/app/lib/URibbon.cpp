/*
 * Builds a ribbon bar from plain Qt widgets: a top row holding the FILE button and a fixed tab
 * caption, and below it a framed row into which groups are inserted from left to right, ahead of a
 * trailing stretch. Each group is a widget whose vertical layout has a horizontal row of buttons
 * as its first item and a caption label as its second. The button methods depend on that shape, so
 * they must be given a widget that AddGroup returned. The stylesheet set on the ribbon reaches its
 * children through their object names and through the dynamic properties these methods set.
 */
#include "app/lib/URibbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The selectors match the object names btnFile, tabOperation and pnlGroups and the ribbonCaption,
// ribbonSeparator and ribbonLarge properties set below; renaming either side without the other
// makes the rule stop matching without any error.
const char kRibbonStyle[] = R"(
TRibbon { background: #f3f3f5; border-bottom: 1px solid #c7cad4; }
QToolButton#btnFile { background: #800080; color: white; font-weight: bold; border: none;
  padding: 4px 18px; }
QToolButton#btnFile:hover { background: #9a1f9a; }
QLabel#tabOperation { color: #800080; font-weight: bold; padding: 4px 14px;
  border: 1px solid #c7cad4; border-bottom: none; background: #fbfbfc; }
QFrame#pnlGroups { background: #fbfbfc; border-top: 1px solid #c7cad4; }
QLabel[ribbonCaption="true"] { color: #666666; }
QFrame[ribbonSeparator="true"] { color: #d8d9de; }
QToolButton[ribbonLarge="true"] { border: 1px solid transparent; padding: 2px; }
QToolButton[ribbonLarge="true"]:hover { border: 1px solid #d3b3d3; background: #f3e6f3; }
QToolButton[ribbonLarge="true"]:checked { border: 1px solid #b070b0; background: #ead4ea; }
QToolButton[ribbonLarge="true"]:disabled { color: #a0a0a0; }
)";

}  // namespace

TRibbon::TRibbon(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("Ribbon"));
  setStyleSheet(QLatin1String(kRibbonStyle));

  btnFile = new QToolButton(this);
  btnFile->setObjectName(QStringLiteral("btnFile"));
  btnFile->setText(QStringLiteral("FILE"));

  auto* tabOperation = new QLabel(QStringLiteral("OPERATION"), this);
  tabOperation->setObjectName(QStringLiteral("tabOperation"));

  // tabsRow has no parent widget here; it is added to column at the end of the constructor.
  auto* tabsRow = new QHBoxLayout;
  tabsRow->setContentsMargins(0, 0, 0, 0);
  tabsRow->setSpacing(6);
  tabsRow->addWidget(btnFile);
  tabsRow->addWidget(tabOperation);
  tabsRow->addStretch(1);

  auto* pnlGroups = new QFrame(this);
  pnlGroups->setObjectName(QStringLiteral("pnlGroups"));
  // The stretch added next stays the last item of FGroupsRow, so groups pack to the left; every
  // insert uses count() - 1 to land just before it.
  FGroupsRow = new QHBoxLayout(pnlGroups);
  FGroupsRow->setContentsMargins(4, 2, 4, 2);
  FGroupsRow->setSpacing(4);
  FGroupsRow->addStretch(1);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(tabsRow);
  column->addWidget(pnlGroups);
}

QWidget* TRibbon::AddGroup(const QString& caption) {
  // The stretch alone gives a count of 1, so the first group gets no separator. On the second call
  // the count is 2 (group and stretch), and a separator goes in after the first group; the new
  // group then goes after the separator.
  if (FGroupsRow->count() > 1) {
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::VLine);
    separator->setProperty("ribbonSeparator", true);
    FGroupsRow->insertWidget(FGroupsRow->count() - 1, separator);
  }
  auto* group = new QWidget;
  group->setObjectName(QStringLiteral("grp") + caption);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(2, 0, 2, 0);
  column->setSpacing(0);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  // The button row is the column's item 0 and takes stretch 1; MakeButton finds it by that index,
  // and the caption added next stays at index 1 below it.
  column->addLayout(buttons, 1);
  auto* label = new QLabel(caption);
  label->setProperty("ribbonCaption", true);
  label->setAlignment(Qt::AlignHCenter);
  column->addWidget(label);
  FGroupsRow->insertWidget(FGroupsRow->count() - 1, group);
  return group;
}

QToolButton* TRibbon::MakeButton(QWidget* group) {
  auto* button = new QToolButton(group);
  button->setProperty("ribbonLarge", true);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIconSize(QSize(32, 32));
  button->setMinimumWidth(64);
  // group must be a widget from AddGroup: both casts assume its layout is the column built there,
  // with the button row as item 0.
  auto* column = static_cast<QVBoxLayout*>(group->layout());
  static_cast<QHBoxLayout*>(column->itemAt(0)->layout())->addWidget(button);
  return button;
}

QToolButton* TRibbon::AddButton(QWidget* group, QAction* action) {
  QToolButton* button = MakeButton(group);
  // mid(3) drops the first three characters of the action's objectName, so an action named
  // "actUpload" gives "btnUpload"; a name of three characters or fewer yields just "btn".
  button->setObjectName(QStringLiteral("btn") + action->objectName().mid(3));
  // The button takes its text, icon, enabled and checked state from the action, and a click
  // triggers the action.
  button->setDefaultAction(action);
  return button;
}

QToolButton* TRibbon::AddSplitButton(QWidget* group, QAction* action, QMenu* menu) {
  QToolButton* button = AddButton(group, action);
  button->setMenu(menu);
  // The mode is set before the width is read below, so sizeHint already includes the arrow part.
  button->setPopupMode(QToolButton::MenuButtonPopup);
  // Room for the caption beside the menu arrow.
  button->setMinimumWidth(button->sizeHint().width() + 16);
  return button;
}

QToolButton* TRibbon::AddPlainButton(QWidget* group, const QString& objectName, const QString& text,
                                     const QIcon& icon) {
  // No action drives this button: the caller connects its clicked signal and sets any checkable
  // state.
  QToolButton* button = MakeButton(group);
  button->setObjectName(objectName);
  button->setText(text);
  button->setIcon(icon);
  return button;
}
