/*
 * Shows the backstage profile gallery: cards from PData on the left and the profile editor on the
 * right, backed by *.qtprof files in FFolder. A click saves pending edits to the previous profile,
 * loads the clicked file into FCurEditProfile and hands it to the editor, whose signals keep that
 * card's name and description current. A double click or Connect checks that the profile names a
 * server before emitting profileActivated. "Create new..." writes a fresh profile under a GUID
 * name and remembers it in FCreated, so DiscardUntouchedNew can later delete new profiles that
 * were never filled in. Confirmations and errors go through the replaceable
 * TProfileGalleryPrompts.
 */
#include "profiles/UProfileGallery.h"

#include "common/UFuncs.h"
#include "profiles/UProfileCard.h"
#include "profiles/UProfileEditor.h"
#include "profiles/UProfileGalleryData.h"
#include "profiles/UProfiles.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <utility>

namespace {

// Modal Yes/No box titled with the application name; any answer other than Yes counts as no.
bool DefaultConfirm(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QGuiApplication::applicationDisplayName(), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void DefaultError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QGuiApplication::applicationDisplayName(), text);
}

}  // namespace

// These hooks start as the real message boxes; tests may swap them, and Reset restores them.
TProfileGalleryPrompts::TConfirm TProfileGalleryPrompts::Confirm = DefaultConfirm;
TProfileGalleryPrompts::TError TProfileGalleryPrompts::Error = DefaultError;

void TProfileGalleryPrompts::Reset() {
  Confirm = DefaultConfirm;
  Error = DefaultError;
}

// An empty folder argument selects the Profiles folder under AppDataFolder(). FCurEditProfile is
// never null: it starts as a blank profile, which SavePendingEdits skips while it names no
// existing file.
TProfileGallery::TProfileGallery(const QString& profilesFolder, QWidget* parent)
    : QWidget(parent),
      FFolder(profilesFolder.isEmpty() ? AppDataFolder() + QStringLiteral("/Profiles") : profilesFolder),
      FCurEditProfile(std::make_unique<TServerProfile>()) {
  setObjectName(QStringLiteral("ProfileGallery"));
  PData = new TProfileData(this);
  PData->setObjectName(QStringLiteral("PData"));

  lbTitle = new QLabel(QStringLiteral("Server Profiles"), this);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  QFont titleFont = lbTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  lbTitle->setFont(titleFont);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);

  gpView = new QListView(this);
  gpView->setObjectName(QStringLiteral("gpView"));
  gpView->setModel(PData);
  gpView->setItemDelegate(new TProfileCardDelegate(gpView));
  gpView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gpView->setSelectionMode(QAbstractItemView::SingleSelection);
  gpView->setDragEnabled(false);
  // Mouse moves without a button must reach the view so the card delegate can draw its hover fill.
  gpView->setMouseTracking(true);
  gpView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(gpView, &QListView::clicked, this, [this](const QModelIndex& index) { gpViewCellClick(index); });
  connect(gpView, &QListView::doubleClicked, this, [this](const QModelIndex& index) { gpViewCellDblClick(index); });

  dxBarLargeButton3 = new QAction(QStringLiteral("Connect"), this);
  dxBarLargeButton3->setObjectName(QStringLiteral("dxBarLargeButton3"));
  connect(dxBarLargeButton3, &QAction::triggered, this, [this] { dxBarLargeButton3Click(); });
  dxBarLargeButton13 = new QAction(QStringLiteral("Delete"), this);
  dxBarLargeButton13->setObjectName(QStringLiteral("dxBarLargeButton13"));
  connect(dxBarLargeButton13, &QAction::triggered, this, [this] { dxBarLargeButton13Click(); });
  connect(gpView, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = gpView->indexAt(pos);
    if (!index.isValid()) return;
    // The menu acts on the card under the mouse; the editor keeps its profile.
    gpView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    QMenu menu(this);
    menu.addAction(dxBarLargeButton3);
    menu.addAction(dxBarLargeButton13);
    menu.exec(gpView->viewport()->mapToGlobal(pos));
  });

  lbCreateNew = new QLabel(QStringLiteral("Create new..."), this);
  lbCreateNew->setObjectName(QStringLiteral("lbCreateNew"));
  // A link that the keyboard reaches too (Tab, then Enter or Space), with a visible focus mark.
  lbCreateNew->setStyleSheet(
      QStringLiteral("QLabel { color: purple; text-decoration: underline; border: 1px solid transparent; }"
                     "QLabel:focus { border: 1px dotted purple; }"));
  lbCreateNew->setFocusPolicy(Qt::TabFocus);
  lbCreateNew->setCursor(Qt::PointingHandCursor);
  // The filter in eventFilter turns clicks and key presses on this label into lbCreateNewClick.
  lbCreateNew->installEventFilter(this);

  sbProfileEditor = new TProfileEditor(this);
  sbProfileEditor->setVisible(false);
  // Name edits rename the card of FCurFilename, which is the file the editor was filled from.
  connect(sbProfileEditor, &TProfileEditor::profileNameEdited, this,
          [this](const QString& name) { PData->SetProfileName(FCurFilename, name); });
  connect(sbProfileEditor, &TProfileEditor::descriptionChanged, this, [this] { UpdateDescription(); });

  auto* cards = new QVBoxLayout;
  cards->addWidget(gpView, 1);
  cards->addWidget(lbCreateNew);
  auto* body = new QHBoxLayout;
  body->addLayout(cards, 2);
  body->addWidget(sbProfileEditor, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbTitle);
  layout->addWidget(rule);
  layout->addLayout(body, 1);
}

TProfileGallery::~TProfileGallery() {
  // The editor must not write into the profile once it is gone.
  sbProfileEditor->Detach();
}

void TProfileGallery::LoadProfiles() {
  PData->Clear();
  const QFileInfoList files =
      QDir(FFolder).entryInfoList({QStringLiteral("*.qtprof")}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& file : files) {
    TServerProfile profile;
    try {
      profile.LoadFromFile(file.absoluteFilePath());
    } catch (const EProfileError&) {
      continue;  // an unreadable profile is not listed
    }
    // Each card gets the profile name, its URL-style description and the file name used as its
    // key.
    PData->Append({profile.Name(), ProfileUrl(profile, true), file.fileName()});
  }
  // The dataset's cursor rests on the first record.
  FCurFilename = PData->Count() > 0 ? PData->Record(0).Filename : QString();
  // NoUpdate moves only the current index, so no row is selected and no click handler runs, which
  // leaves the editor unfilled.
  if (PData->Count() > 0) gpView->selectionModel()->setCurrentIndex(PData->index(0), QItemSelectionModel::NoUpdate);
}

// Writes the editor's controls into the profile only while it is backed by an existing file, so a
// blank or unreadable profile never creates or overwrites one. Save errors are shown, not passed
// on.
void TProfileGallery::SavePendingEdits() {
  TServerProfile& profile = *FCurEditProfile;
  if (profile.XMLFile.isEmpty() || !QFileInfo(profile.XMLFile).isFile()) return;
  sbProfileEditor->EditorToProfile(profile);
  try {
    profile.SaveChanges();
  } catch (const EProfileError& e) {
    TProfileGalleryPrompts::Error(this, e.Message());
  }
}

// Deletes the profiles created in this session that are still untouched: named "new profile" or
// unnamed, with no server, user or certificate. For example, a created file whose server was typed
// in is kept. FCreated is emptied either way, and the return value is the number of files deleted.
int TProfileGallery::DiscardUntouchedNew() {
  int removed = 0;
  for (const QString& filename : std::as_const(FCreated)) {
    const QString path = FFolder + u'/' + filename;
    if (!QFileInfo(path).isFile()) continue;
    TServerProfile profile;
    try {
      profile.LoadFromFile(path);
    } catch (const EProfileError&) {
      continue;  // not ours to judge any more
    }
    const QString name = profile.Name().trimmed();
    const bool unnamed = name.isEmpty() || name == QLatin1String("new profile");
    if (!unnamed || !profile.ServerAddr().trimmed().isEmpty() || !profile.Username().trimmed().isEmpty() ||
        !profile.Certificate().trimmed().isEmpty())
      continue;
    // A file that cannot be deleted keeps its card.
    if (!QFile::remove(path)) continue;
    PData->Remove(filename);
    ++removed;
    if (filename.compare(FCurFilename, Qt::CaseInsensitive) == 0) {
      // Nothing may write the removed profile back.
      FCurFilename.clear();
      sbProfileEditor->Detach();
      FCurEditProfile = std::make_unique<TServerProfile>();
      ShowEditor(false);
    }
  }
  FCreated.clear();
  return removed;
}

// Edits are saved first so the check reads what the user sees in the editor. Only a readable
// profile without a server address is refused, and the user is told why.
bool TProfileGallery::Connectable(const QString& filename) {
  SavePendingEdits();
  TServerProfile profile;
  try {
    profile.LoadFromFile(FFolder + u'/' + filename);
  } catch (const EProfileError&) {
    return true;  // the main window finds the file unreadable and opens nothing
  }
  if (!profile.ServerAddr().trimmed().isEmpty()) return true;
  TProfileGalleryPrompts::Error(this, NoServerAddressText(profile.Name()));
  return false;
}

void TProfileGallery::ShowEditor(bool visible) { sbProfileEditor->setVisible(visible); }

void TProfileGallery::UpdateDescription() { PData->SetDescription(FCurFilename, ProfileUrl(*FCurEditProfile, true)); }

// Pending edits go to the previous profile before it is replaced. The editor is detached first
// because it holds a raw pointer to the profile that the next line destroys.
void TProfileGallery::gpViewCellClick(const QModelIndex& index) {
  SavePendingEdits();
  if (!index.isValid()) return;
  const QString filename = index.data(TProfileData::FilenameRole).toString();
  FCurFilename = filename;
  const QString path = FFolder + u'/' + filename;
  sbProfileEditor->Detach();
  // A fresh profile, so that nothing of the previous one is kept; a profile that cannot be read
  // must not leave its path behind, or the next save would overwrite that file.
  FCurEditProfile = std::make_unique<TServerProfile>();
  if (!QFileInfo(path).isFile()) {
    ShowEditor(false);
    return;
  }
  try {
    FCurEditProfile->LoadFromFile(path);
  } catch (const EProfileError&) {
    FCurEditProfile = std::make_unique<TServerProfile>();
    ShowEditor(false);
    return;
  }
  // The editor is shown only after a successful load; the files that are missing or unreadable
  // leave it hidden.
  sbProfileEditor->ProfileToEditor(*FCurEditProfile);
  ShowEditor(true);
}

void TProfileGallery::gpViewCellDblClick(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString filename = index.data(TProfileData::FilenameRole).toString();
  if (!Connectable(filename)) return;
  emit profileActivated(filename);
}

// Connect reuses the double-click path on the current card, which the context menu has moved to
// the card under the mouse.
void TProfileGallery::dxBarLargeButton3Click() { gpViewCellDblClick(gpView->currentIndex()); }

void TProfileGallery::dxBarLargeButton13Click() {
  const QModelIndex index = gpView->currentIndex();
  if (!index.isValid()) return;
  const QString filename = index.data(TProfileData::FilenameRole).toString();
  const QString name = index.data(TProfileData::ProfileNameRole).toString();
  if (!TProfileGalleryPrompts::Confirm(this,
                                       QStringLiteral("Do you really want to delete the \"%1\" profile?").arg(name)))
    return;
  const QString path = FFolder + u'/' + filename;
  // A file that is already gone is not an error; its card is still removed.
  if (QFileInfo(path).isFile() && !QFile::remove(path)) {
    TProfileGalleryPrompts::Error(this, QFile(path).errorString());
    return;
  }
  PData->Remove(filename);
  if (filename.compare(FCurFilename, Qt::CaseInsensitive) == 0) {
    // The editor would otherwise rename or describe whichever card took the deleted one's place.
    FCurFilename.clear();
    ShowEditor(false);
  }
}

void TProfileGallery::lbCreateNewClick() {
  SavePendingEdits();
  // A GUID name keeps the new file from clashing with existing ones.
  const QString filename = QString::fromLatin1(NewGuidString()) + QStringLiteral(".qtprof");
  // The blank row is added first so that the SetProfileName and SetDescription calls below can
  // find it by file name.
  PData->Append({QString(), QString(), filename});
  FCurFilename = filename;
  // Remembered so that DiscardUntouchedNew can delete it if it is never filled in.
  FCreated.append(filename);
  sbProfileEditor->Detach();
  FCurEditProfile = std::make_unique<TServerProfile>();
  // The leading space sorts the new card first.
  FCurEditProfile->SetName(QStringLiteral(" new profile"));
  FCurEditProfile->SetThreads(2);
  // The editor is filled before saving, so later edits target this profile and SavePendingEdits
  // finds its file once SaveToFile has run.
  sbProfileEditor->ProfileToEditor(*FCurEditProfile);
  PData->SetProfileName(filename, FCurEditProfile->Name());
  PData->SetDescription(filename, ProfileUrl(*FCurEditProfile, true));
  try {
    FCurEditProfile->SaveToFile(FFolder + u'/' + filename);
  } catch (const EProfileError& e) {
    // A failed save leaves the card and the editor in place; SavePendingEdits then skips this
    // profile while no file exists for it.
    TProfileGalleryPrompts::Error(this, e.Message());
  }
  // The row is looked up by file name rather than assumed to be the last one.
  const int row = PData->FindFilename(filename);
  if (row >= 0) gpView->setCurrentIndex(PData->index(row));
  ShowEditor(true);
  // The name field is found by its object name and focused so the user can type the name straight
  // away.
  if (auto* name = sbProfileEditor->findChild<QWidget*>(QStringLiteral("edProfName"))) name->setFocus();
}

// Makes lbCreateNew act as a link: a left-button release, or Return, Enter or Space while it has
// focus, creates a profile and consumes the event; everything else goes to the base filter.
bool TProfileGallery::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbCreateNew && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    lbCreateNewClick();
    return true;
  }
  if (watched == lbCreateNew && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      lbCreateNewClick();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
