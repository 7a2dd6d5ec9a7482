/*
 * Builds the full-window backstage view: a fixed-width purple navigation column with a back button
 * and two page buttons, beside a stacked widget that holds the Profiles page and the Configuration
 * page. The constructor puts a placeholder in the Profiles slot and the page from
 * MakeConfigurationPage in the Configuration slot, wires the buttons, and opens on Profiles.
 * ShowPage keeps the stack's index and the checked navigation button in step. SetProfilesPage
 * swaps in a real Profiles page at the same index. The back button and Escape both emit CloseUp
 * for the owner to handle.
 */
#include "app/lib/UBackstage.h"

#include "sftp/CvSftpTransferTuning.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The selectors match object names set in the constructor, so renaming pnlNav, btnBack or stkPages
// silently drops their styling.
const char kBackstageStyle[] = R"(
QWidget#pnlNav { background: #800080; }
QWidget#pnlNav QToolButton { color: white; border: none; padding: 8px 22px; text-align: left;
  font-size: 11pt; }
QWidget#pnlNav QToolButton:hover { background: #9a1f9a; }
QWidget#pnlNav QToolButton:checked { background: #a640a6; }
QToolButton#btnBack { font-size: 16pt; padding: 6px 22px; }
QWidget#stkPages { background: white; }
)";

}  // namespace

// The label's point size is multiplied by 1.8, so an inherited 10pt becomes 18pt. The bottom
// margin of 8 separates the rule from the page content, and parent takes ownership of the returned
// box.
QWidget* MakePageTitle(const QString& text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 8);
  auto* label = new QLabel(text, box);
  label->setObjectName(QStringLiteral("lbTitle"));
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.8);
  label->setFont(font);
  auto* rule = new QFrame(box);
  rule->setFrameShape(QFrame::HLine);
  rule->setStyleSheet(QStringLiteral("color: #c7cad4;"));
  column->addWidget(label);
  column->addWidget(rule);
  return box;
}

TBackstage::TBackstage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BStage"));
  setStyleSheet(QLatin1String(kBackstageStyle));
  setAutoFillBackground(true);

  auto* pnlNav = new QWidget(this);
  pnlNav->setObjectName(QStringLiteral("pnlNav"));
  // Without WA_StyledBackground, a plain QWidget does not paint its stylesheet background, and the
  // purple column would not show.
  pnlNav->setAttribute(Qt::WA_StyledBackground);
  pnlNav->setFixedWidth(170);
  btnBack = new QToolButton(pnlNav);
  btnBack->setObjectName(QStringLiteral("btnBack"));
  btnBack->setText(QStringLiteral("\u2190"));
  btnBack->setToolTip(tr("Back"));
  tabProfiles = new QToolButton(pnlNav);
  tabProfiles->setObjectName(QStringLiteral("tabProfiles"));
  tabProfiles->setText(QStringLiteral("Profiles"));
  tabConfiguration = new QToolButton(pnlNav);
  tabConfiguration->setObjectName(QStringLiteral("tabConfiguration"));
  tabConfiguration->setText(QStringLiteral("Configuration"));
  // A QButtonGroup is exclusive by default, so checking one page button unchecks the other.
  // btnBack is left out of the group and stays an ordinary push button.
  auto* items = new QButtonGroup(this);
  for (QToolButton* item : {tabProfiles, tabConfiguration}) {
    item->setCheckable(true);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    items->addButton(item);
  }
  auto* nav = new QVBoxLayout(pnlNav);
  nav->setContentsMargins(0, 8, 0, 8);
  nav->setSpacing(0);
  nav->addWidget(btnBack, 0, Qt::AlignLeft);
  nav->addSpacing(12);
  nav->addWidget(tabProfiles);
  nav->addWidget(tabConfiguration);
  nav->addStretch(1);

  stkPages = new QStackedWidget(this);
  stkPages->setObjectName(QStringLiteral("stkPages"));
  // Without WA_StyledBackground, the white background from the stylesheet is not painted behind
  // the pages.
  stkPages->setAttribute(Qt::WA_StyledBackground);

  // Until the profile gallery is put in, the page says so instead of pretending to list.
  auto* placeholder = new QWidget;
  placeholder->setObjectName(QStringLiteral("pgProfiles"));
  auto* placeholderColumn = new QVBoxLayout(placeholder);
  placeholderColumn->setContentsMargins(24, 16, 24, 16);
  placeholderColumn->addWidget(MakePageTitle(QStringLiteral("Server Profiles"), placeholder));
  auto* note = new QLabel(tr("The profile gallery is not part of this build yet."), placeholder);
  note->setObjectName(QStringLiteral("lbProfilesNote"));
  note->setStyleSheet(QStringLiteral("color: grey;"));
  placeholderColumn->addWidget(note);
  placeholderColumn->addStretch(1);
  // The insertion order must equal the TPage values (Profiles at 0, Configuration at 1), because
  // ShowPage, CurrentPage and SetProfilesPage use those values directly as stack indexes.
  stkPages->addWidget(placeholder);
  stkPages->addWidget(MakeConfigurationPage());

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(pnlNav);
  row->addWidget(stkPages, 1);

  // This connects a signal to a signal: a click re-emits CloseUp, the same way Escape does in
  // keyPressEvent.
  connect(btnBack, &QToolButton::clicked, this, &TBackstage::CloseUp);
  connect(tabProfiles, &QToolButton::clicked, this, [this] { ShowPage(pgProfiles); });
  connect(tabConfiguration, &QToolButton::clicked, this, [this] { ShowPage(pgConfiguration); });
  // This checks the Profiles button along with selecting the page, so the view never opens with no
  // navigation item checked.
  ShowPage(pgProfiles);
}

// Creates the public option widgets with their starting values: alerts on, folder auto-creation
// off, sound level 1, SSH agent off, SFTP tuning fast. The page has no parent until the stack
// takes it in addWidget.
QWidget* TBackstage::MakeConfigurationPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("pgConfiguration"));
  cbAlertWin =
      new QCheckBox(QStringLiteral("Display a desktop alert windows upon transfer completion and other events"), page);
  cbAlertWin->setObjectName(QStringLiteral("cbAlertWin"));
  cbAlertWin->setChecked(true);
  cbSyncAuto =
      new QCheckBox(QStringLiteral("Auto-create missing folders during synchro-browsing (when possible)"), page);
  cbSyncAuto->setObjectName(QStringLiteral("cbSyncAuto"));
  cbSounds = new QComboBox(page);
  cbSounds->setObjectName(QStringLiteral("cbSounds"));
  cbSounds->addItems({QStringLiteral("Do not play any sound"),
                      QStringLiteral("Play only important sounds (file transfers and errors)"),
                      QStringLiteral("Play all sound")});
  // Index 1 is the middle choice, "Play only important sounds".
  cbSounds->setCurrentIndex(1);
  cbSounds->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // SFTP connections: off by default, so the logins keep their order unless the user asks.
  cbSshAgent = new QCheckBox(QStringLiteral("Use the SSH agent"), page);
  cbSshAgent->setObjectName(QStringLiteral("cbSshAgent"));
  cbSshAgent->setToolTip(
      QStringLiteral("SFTP logins also offer the keys of the SSH agent (SSH_AUTH_SOCK), after the profile's key"));
  auto* lbSftpTransfers = new QLabel(QStringLiteral("SFTP transfers"), page);
  lbSftpTransfers->setObjectName(QStringLiteral("lbSftpTransfers"));
  cbSftpTransfers = new QComboBox(page);
  cbSftpTransfers->setObjectName(QStringLiteral("cbSftpTransfers"));
  // Items are added in the order that SftpTransferTuningOptions returns. The index set below
  // therefore only picks the fast entry if that order matches the TKvSftpTransferTuning values.
  for (const std::string& option : SftpTransferTuningOptions())
    cbSftpTransfers->addItem(QString::fromStdString(option));
  cbSftpTransfers->setCurrentIndex(int(TKvSftpTransferTuning::sttFast));
  cbSftpTransfers->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The buddy ties the label to the combo box, so focus given through the label goes to the choice
  // it names.
  lbSftpTransfers->setBuddy(cbSftpTransfers);
  auto* sftpRow = new QHBoxLayout;
  sftpRow->setSpacing(8);
  sftpRow->addWidget(lbSftpTransfers);
  sftpRow->addWidget(cbSftpTransfers);
  sftpRow->addStretch(1);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(10);
  column->addWidget(MakePageTitle(QStringLiteral("Settings and Options"), page));
  column->addWidget(cbAlertWin);
  column->addWidget(cbSyncAuto);
  column->addWidget(cbSounds, 0, Qt::AlignLeft);
  column->addWidget(cbSshAgent);
  column->addLayout(sftpRow);
  column->addStretch(1);
  return page;
}

// Inserting at pgProfiles first pushes the old page to 1 and Configuration to 2. Removing the old
// page brings Configuration back to 1, so the TPage indexes hold afterward.
void TBackstage::SetProfilesPage(QWidget* page) {
  QWidget* old = stkPages->widget(pgProfiles);
  // This is read before the swap because inserting and removing can move the stack's current
  // index. If Profiles was on screen, it is re-selected afterward.
  const bool shown = stkPages->currentIndex() == pgProfiles;
  stkPages->insertWidget(pgProfiles, page);
  stkPages->removeWidget(old);
  // The stack does not delete widgets it removes, so the old page (at first the placeholder) is
  // deleted here.
  delete old;
  if (shown) stkPages->setCurrentIndex(pgProfiles);
}

QWidget* TBackstage::ProfilesPage() const { return stkPages->widget(pgProfiles); }

// Any value other than pgProfiles checks the Configuration button. The exclusive group then
// unchecks the other button.
void TBackstage::ShowPage(TPage page) {
  stkPages->setCurrentIndex(page);
  (page == pgProfiles ? tabProfiles : tabConfiguration)->setChecked(true);
}

// The stack's index is converted straight to TPage, which relies on the page order set in the
// constructor.
TBackstage::TPage TBackstage::CurrentPage() const { return static_cast<TPage>(stkPages->currentIndex()); }

// Escape leaves the view like the back button. Every other key goes to QWidget, so it still
// reaches the parent.
void TBackstage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    emit CloseUp();
    return;
  }
  QWidget::keyPressEvent(event);
}
