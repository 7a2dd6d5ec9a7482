/*
 * The main window of the transfer program: it builds the ribbon's actions, a work area with local
 * explorer tabs on the left and session tabs on the right split by a draggable handle, a backstage
 * page holding the profile gallery, and the status bar. It tracks the current local pane, the
 * current session pane and the side used last. Each change to these asks for an idle pass that
 * recolours the two highlights and re-enables the actions, and commands go to the pane of the side
 * used last. Settings are read at the end of construction and written in the destructor. After the
 * first show a short timer opens the first local tab and starts the update check. Requests from a
 * second instance arrive on the request server's thread and are handed to the UI thread through
 * queued calls and a folder guarded by a mutex.
 */
#include "app/lib/UMain.h"

#include "app/lib/UAlertWin.h"
#include "app/lib/UBackstage.h"
#include "app/lib/UDialogs.h"
#include "app/lib/ULayeredDrop.h"
#include "app/lib/URibbon.h"
#include "app/lib/UUpdateCheck.h"
#include "common/UFuncs.h"
#include "local/UEmptyTabSet.h"
#include "local/USelectWild.h"
#include "profiles/UProfileEditor.h"
#include "profiles/UConnToDlg.h"
#include "profiles/UProfileGallery.h"
#include "profiles/UProfileGalleryData.h"
#include "profiles/UProfiles.h"
#include "profiles/UQuickConn.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/UPickFileMask.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

// The one main window: set first thing in the constructor, read back by MForm(), and cleared by
// the destructor only while it still points at that window.
TMForm* gMForm = nullptr;

// The active colour marks the pane on the side used last and also paints the logo text; the
// inactive colour marks the other pane and draws the splitter's dots.
const QColor kActiveColor(0x80, 0x00, 0x80);  // clPurple
const QColor kInactiveColor(199, 202, 212);   // 13945543

// The window opens at the design size unless the ribbon needs more width; the design local width
// is the floor of the local pane's default width when none is stored.
constexpr int kDesignWidth = 862;
constexpr int kDesignHeight = 562;
constexpr int kDesignLocWidth = 370;
// Both are used by TWorkArea::Arrange and by the splitter's drag limit, so the layout and the drag
// always agree on where the remote pane begins.
constexpr int kSplitterWidth = 12;
constexpr int kWorkInset = 8;
// Floors of the window's minimum size; FitWindowToScreen lowers them further when the screen is
// smaller.
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 420;

// Limits the window to a size that shows neededWidth (the ribbon) whole, but never to more than
// its screen holds (a small screen or a large scale factor); openSize: also give it the opening
// size. A window larger than its screen is made to fit.
void FitWindowToScreen(QWidget* window, int neededWidth, bool openSize) {
  // A window not yet on a screen gets unbounded room, so only the ribbon and the design sizes
  // limit it.
  const QSize room =
      window->screen() ? window->screen()->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Example: a ribbon needing 900 pixels on a screen 800 wide gives a minimum width of
  // min(max(640, 900), 800) = 800, with a minimum height of 420 or the screen's height if that is
  // less.
  window->setMinimumSize(std::min(std::max(kMinWidth, neededWidth), room.width()), std::min(kMinHeight, room.height()));
  // With openSize the wanted size is at least the design size and at least the ribbon's width;
  // otherwise it is the current size, and only shrinking to the screen can change it.
  const QSize wanted = openSize ? QSize(std::max(kDesignWidth, neededWidth), kDesignHeight) : window->size();
  const QSize fitted(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height()));
  // The opening size is always applied; later calls resize only when the window no longer fits its
  // screen.
  if (openSize || fitted != window->size()) window->resize(fitted);
}

// Booleans are stored as text; the usual spellings of yes and no are read back.
bool ReadBool(const QSettings& settings, const QString& key, bool fallback) {
  // Trimmed and upper-cased first, so " yes " reads as true; a missing key or any other text gives
  // the fallback.
  const QString text = settings.value(key).toString().trimmed().toUpper();
  if (text == QLatin1String("TRUE") || text == QLatin1String("YES") || text == QLatin1String("Y")) return true;
  if (text == QLatin1String("FALSE") || text == QLatin1String("NO") || text == QLatin1String("N")) return false;
  return fallback;
}

// Writes the spellings that ReadBool reads back.
QString BoolText(bool value) { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// A local folder with a trailing separator, ready for a name to be appended.
QString WithTrailingSeparator(const QString& folder) {
  // Only '/' counts as a separator: "/home/a" becomes "/home/a/", and an empty folder becomes "/".
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A 120 by 20 transparent pixmap with bold 10-point text right-aligned in the active colour;
// CreateStatusBar puts it in the Image1 label.
QPixmap LogoPixmap() {
  QPixmap pixmap(120, 20);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setBold(true);
  font.setPointSize(10);
  painter.setFont(font);
  painter.setPen(kActiveColor);
  painter.drawText(pixmap.rect(), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("quillvane"));
  return pixmap;
}

}  // namespace

// The work area: pnlLoc at a set width on the left, the splitter, the remote pane filling the
// rest; all inset by 8 pixels. Laid out by hand so that pnlLoc keeps exactly the width it is
// given, even when the window is narrower than that.
class TWorkArea : public QWidget {
public:
  // Its three child pointers are set by CreateWorkArea; Arrange uses them without checks, so all
  // three must be set before the first resize reaches it.
  TWorkArea(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("pnlWork")); }

  QWidget* pnlLoc = nullptr;
  QWidget* cxSplitter1 = nullptr;
  QWidget* pnlRem = nullptr;
  // Pixels given to pnlLoc; never negative but allowed to exceed the work area, in which case the
  // remote pane gets a width of zero.
  int LocWidth = kDesignLocWidth;

  void SetLocWidth(int width) {
    LocWidth = std::max(0, width);
    Arrange();
  }

  void Arrange() {
    // Example for a work area 862 wide: the inset area spans x 8 to 853; with LocWidth 370 the
    // local pane covers 8 to 377, the splitter starts at 378, and the remote pane starts at 390
    // with width 853 + 1 - 390 = 464.
    const QRect area = rect().adjusted(kWorkInset, kWorkInset, -kWorkInset, -kWorkInset);
    pnlLoc->setGeometry(area.left(), area.top(), LocWidth, area.height());
    // A width of zero hides the local pane; ShowTimerTimer then opens no first local tab.
    pnlLoc->setVisible(LocWidth > 0);
    cxSplitter1->setGeometry(area.left() + LocWidth, area.top(), kSplitterWidth, area.height());
    const int right = area.left() + LocWidth + kSplitterWidth;
    pnlRem->setGeometry(right, area.top(), std::max(0, area.right() + 1 - right), area.height());
  }

  // The hint asks for the design width; a minimum hint of zero keeps the column layout from
  // forcing the window wider or taller for the work area.
  QSize sizeHint() const override { return QSize(kDesignWidth, kDesignHeight - 150); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
  void resizeEvent(QResizeEvent*) override { Arrange(); }
};

// cxSplitter1: dragging it resizes pnlLoc; Moved is reported when the drag ends.
class TSplitterHandle : public QWidget {
public:
  // The handle is a child of the work area; the callback runs once per finished drag.
  TSplitterHandle(TWorkArea* area, std::function<void()> moved) : QWidget(area), FArea(area), FMoved(std::move(moved)) {
    setObjectName(QStringLiteral("cxSplitter1"));
    setCursor(Qt::SplitHCursor);
  }

protected:
  // Draws five dots of radius 1 at the handle's centre line, at offsets -12, -6, 0, 6 and 12 from
  // its vertical middle.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kInactiveColor);
    const int x = width() / 2 - 1;
    for (int y = height() / 2 - 12; y <= height() / 2 + 12; y += 6) painter.drawEllipse(QPoint(x, y), 1, 1);
  }
  // The start position and width are recorded so each move computes from the drag's start instead
  // of adding up small steps.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    FStartX = event->globalPosition().toPoint().x();
    FStartWidth = FArea->LocWidth;
    FDragging = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!FDragging) return;
    // The largest width that keeps the splitter inside the insets. Example: a work area 862 wide
    // gives 862 - 16 - 12 = 834, so dragging 500 pixels right from 370 asks for 870 and is clamped
    // to 834.
    const int maxWidth = std::max(0, FArea->width() - 2 * kWorkInset - kSplitterWidth);
    const int width = FStartWidth + event->globalPosition().toPoint().x() - FStartX;
    FArea->SetLocWidth(std::clamp(width, 0, maxWidth));
  }
  // Only a left release that ends a drag reports it; TMForm's callback then stores the new pane
  // ratio.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!FDragging || event->button() != Qt::LeftButton) return;
    FDragging = false;
    if (FMoved) FMoved();
  }

private:
  TWorkArea* FArea;
  std::function<void()> FMoved;
  bool FDragging = false;
  int FStartX = 0;
  int FStartWidth = 0;
};

// The explorer tab as the main window sees it. Owned by the tab (a child object), so it goes
// with its sheet.
class TExpPane : public QObject, public ILocalPane {
public:
  // The adapter is a child of the frame, so deleting the frame deletes the adapter; Frame never
  // changes after construction.
  explicit TExpPane(TExpFrameEx* frame) : QObject(frame), Frame(frame) {}

  QWidget* PaneWidget() override { return Frame; }
  QString Path() const override { return Frame->CurrentDir(); }
  void InitDir(const QString& dir) override { Frame->InitDir(dir); }
  void RefreshDir() override { Frame->RefreshDir(); }
  void Rename() override { Frame->Rename(); }
  void DeleteSelected() override { Frame->DeleteSelected(); }
  QStringList SelectedNames() const override { return Frame->SelectedNames(); }
  // Select-by-mask is the frame's select button handler.
  void SelectByMask() override { Frame->lbSelectClick(); }
  void SetHighlight(const QColor& color) override { Frame->SetHighlightColor(color); }

  TExpFrameEx* const Frame;
};

// Joins items with commas, quoting any item that holds a character up to space, a comma or a
// double quote, with inner quotes doubled. Example: "a.txt" and "my "x"" give a.txt,"my ""x""". An
// empty item adds an empty part. actUploadExecute passes its file list to Upload this way.
QString CommaText(const QStringList& items) {
  QStringList parts;
  parts.reserve(items.size());
  for (const QString& item : items) {
    bool quote = false;
    for (const QChar c : item)
      if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"')) {
        quote = true;
        break;
      }
    if (quote) {
      QString inner = item;
      inner.replace(QLatin1String("\""), QLatin1String("\"\""));
      parts.append(QLatin1Char('"') + inner + QLatin1Char('"'));
    } else {
      parts.append(item);
    }
  }
  return parts.join(QLatin1Char(','));
}

// Each call opens the native per-user store afresh; callers hold it only for the one read or
// write.
std::unique_ptr<QSettings> CreateSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quillvane"),
                                     QStringLiteral("Transfer"));
}

TMForm* MForm() { return gMForm; }

// The order of steps matters: actions come before the ribbon that shows them, the work area before
// LoadSettings sets its width, the backstage before LoadSettings sets its controls, and the
// gallery's model before the Connect-to dialog that uses it.
TMForm::TMForm(QWidget* parent) : QMainWindow(parent) {
  gMForm = this;
  setObjectName(QStringLiteral("MForm"));
  setWindowTitle(QStringLiteral("Quillvane Transfer"));
  resize(kDesignWidth, kDesignHeight);

  CreateActions();
  auto* workPage = new QWidget;
  workPage->setObjectName(QStringLiteral("pgWork"));
  auto* column = new QVBoxLayout(workPage);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  FRibbon = new TRibbon(workPage);
  // A narrow window clips the ribbon instead of being held at the ribbon's width.
  FRibbon->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column->addWidget(FRibbon);
  CreateRibbon();
  // The keyboard focus shows on the ribbon's buttons as on every other control.
  FRibbon->setStyleSheet(FRibbon->styleSheet() +
                         QStringLiteral("QToolButton:focus, QToolButton[ribbonLarge=\"true\"]:focus "
                                        "{ border: 1px dotted #800080; }"));
  // Stretch 1 gives the work area all height the fixed-height ribbon leaves.
  FWork = new TWorkArea(workPage);
  column->addWidget(FWork, 1);
  CreateWorkArea();

  FBStage = new TBackstage;
  // The backstage pages are clipped in a small window rather than holding it wide.
  FBStage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  FGallery = new TProfileGallery;
  FGallery->setObjectName(QStringLiteral("pgProfiles"));
  FBStage->SetProfilesPage(FGallery);
  // Activating a profile in the gallery first leaves the backstage, saving any pending edit, and
  // then opens a session tab for it.
  connect(FGallery, &TProfileGallery::profileActivated, this, [this](const QString& fileName) {
    BStageCloseUp();
    InitByProfile(fileName);
  });
  // Any change in the number of profiles re-evaluates, at the next idle pass, whether "Connect
  // to..." is enabled.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(FGallery->Model(), signal, this, &TMForm::RequestIdle);
  connect(FGallery->Model(), &QAbstractItemModel::modelReset, this, &TMForm::RequestIdle);
  // One select-by-mask dialog serves every tab.
  FSelDlg = new TSelDlg(this);
  TSelDlg::SetShared(FSelDlg);
  // Page 0 is the work page and page 1 the backstage; BStageCloseUp returns to index 0, so this
  // order is relied on.
  FStack = new QStackedWidget(this);
  FStack->setObjectName(QStringLiteral("stkMain"));
  FStack->addWidget(workPage);
  FStack->addWidget(FBStage);
  setCentralWidget(FStack);
  connect(FBStage, &TBackstage::CloseUp, this, &TMForm::BStageCloseUp);
  connect(FRibbon->FileButton(), &QToolButton::clicked, this, &TMForm::ShowBackstage);
  CreateStatusBar();
  // The window opens wide enough to show every ribbon label whole and cannot be made narrower.
  FitWindowToScreen(this, FRibbon->sizeHint().width(), true);

  FAlertWin = new TAlertWin(this);
  FDropLayer = new TDropLayer(this);
  // A drop on the overlay runs the ordinary download, which goes to the current local tab's folder
  // when it is one.
  FDropLayer->OnDrop = [this] { actDownload->trigger(); };
  // The two windows of the ribbon group "Connect", created once and kept for the run.
  FQuickConnDlg = new TQuickConnDlg(this);
  FConnToDlg = new TConnToDlg(FGallery->Model(), this);
  // Choosing a profile here opens its tab without passing through the backstage.
  connect(FConnToDlg, &TConnToDlg::profileChosen, this, [this](const QString& fileName) { InitByProfile(fileName); });
  // The file-mask dialog of the by-mask transfers, kept for the run like the two above.
  TFileMaskDlg::SetInstance(new TFileMaskDlg(this));
  // Protocols 0 to 2 get an FTPS frame and 3 an SFTP frame; any other value gives null, which
  // InitByProfile and QuickConnectOpen treat as no tab.
  SessionPaneFactory = [this](int protocol, QWidget* sheet) -> ISessionPane* {
    if (protocol >= 0 && protocol <= 2) return WireSessionTab(new TCliFrameFTPS(this, sheet));
    if (protocol == 3) return WireSessionTab(new TCliFrameSFTP(this, sheet));
    return nullptr;
  };

  // Built once and kept hidden; UpdateCheckDone fills in the version and opens it without
  // blocking.
  FUpdDlg = new QMessageBox(this);
  FUpdDlg->setObjectName(QStringLiteral("UpdDlg"));
  FUpdDlg->setWindowTitle(QStringLiteral("Update available!"));
  FUpdDlg->setIcon(QMessageBox::Information);
  FUpdDlg->setText(QStringLiteral("Update Available"));
  FUpdDlg->setTextFormat(Qt::PlainText);
  FbtnDownloadUpdate = FUpdDlg->addButton(QStringLiteral("Download the Update now!"), QMessageBox::AcceptRole);
  FbtnDownloadUpdate->setObjectName(QStringLiteral("btnDownloadUpdate"));
  FUpdDlg->addButton(QMessageBox::Cancel);
  FUpdDlg->setDefaultButton(static_cast<QPushButton*>(FbtnDownloadUpdate));
  connect(FUpdDlg, &QMessageBox::buttonClicked, this, &TMForm::UpdDlgButtonClicked);

  // Single-shot, started by the first showEvent, so the first local tab and the update check run
  // only after the window is on screen.
  ShowTimer = new QTimer(this);
  ShowTimer->setObjectName(QStringLiteral("ShowTimer"));
  ShowTimer->setSingleShot(true);
  ShowTimer->setInterval(15);
  connect(ShowTimer, &QTimer::timeout, this, &TMForm::ShowTimerTimer);
  // Armed from the UI thread by IPCExecuteRequest; its handler takes the folder that the request
  // stored.
  DownloadTimer = new QTimer(this);
  DownloadTimer->setObjectName(QStringLiteral("DownloadTimer"));
  DownloadTimer->setSingleShot(true);
  DownloadTimer->setInterval(1);
  connect(DownloadTimer, &QTimer::timeout, this, &TMForm::DownloadTimerTimer);
  // A zero interval coalesces every RequestIdle made during one turn of the event loop into one
  // AppEventsIdle pass.
  FIdleTimer = new QTimer(this);
  FIdleTimer->setSingleShot(true);
  FIdleTimer->setInterval(0);
  connect(FIdleTimer, &QTimer::timeout, this, &TMForm::AppEventsIdle);

  // The form previews every key before the focused control (the key still reaches it).
  qApp->installEventFilter(this);
  // Focus moving into a tab makes that tab current; see AppFocusChanged.
  connect(qApp, &QApplication::focusChanged, this, &TMForm::AppFocusChanged);

  // Runs after every widget it writes to exists.
  LoadSettings();

  // The handler runs on the server's thread; IPCExecuteRequest only stores and queues work for the
  // UI thread.
  FIPCServer.OnExecuteRequest = [this](const QJsonObject& request, QJsonObject& reply) {
    IPCExecuteRequest(request, reply);
  };
  FIPCServer.Start(IPCServerName());
  UpdateActions();
}

// The destructor's body runs before Qt deletes the child widgets, so the settings and profile
// edits saved here can still read them.
TMForm::~TMForm() {
  // The request server posts to this window: stop it before anything else goes.
  FIPCServer.Stop();
  if (FUpdThread) {
    // The check aborts its request when asked; then the thread can be freed here.
    FUpdThread->requestInterruption();
    // Blocks until the fetch returns, then frees the thread here instead of in the finished
    // handler, which will not run any more.
    FUpdThread->wait();
    delete FUpdThread;
    FUpdThread = nullptr;
  }
  qApp->removeEventFilter(this);
  disconnect(qApp, &QApplication::focusChanged, this, &TMForm::AppFocusChanged);
  // An edit still in the profile editor is the user's: it reaches its file however the run ends.
  SavePendingProfileEdits();
  // Reads the backstage controls and the pane width, which still exist at this point.
  SaveSettings();
  // The tabs go with their sheets; forget them first so no handler reaches a dead tab.
  FCurLocFrame = nullptr;
  FCurCliFrame = nullptr;
  // Clearing the maps ensures no later lookup by sheet name returns a pane whose sheet is being
  // deleted.
  FLocFrames.clear();
  FRemFrames.clear();
  // The shared dialog is cleared only if it is still this window's, leaving any other owner's in
  // place.
  if (TSelDlg::Shared() == FSelDlg) TSelDlg::SetShared(nullptr);
  if (gMForm == this) gMForm = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Construction

void TMForm::CreateActions() {
  QStyle* st = style();
  // Creates an action owned by the window, with its object name and a "category" property set; the
  // icon text copies the full caption.
  auto make = [this](const char* name, const char* caption, const char* category, const QIcon& icon) {
    auto* action = new QAction(icon, QString::fromLatin1(caption), this);
    action->setObjectName(QLatin1String(name));
    action->setProperty("category", QString::fromLatin1(category));
    // Buttons would drop a trailing "..." from the caption otherwise.
    action->setIconText(action->text());
    return action;
  };
  actUpload = make("actUpload", "Upload", "Transfer", st->standardIcon(QStyle::SP_ArrowUp));
  actDownload = make("actDownload", "Download", "Transfer", st->standardIcon(QStyle::SP_ArrowDown));
  actUploadFM = make("actUploadFM", "Upload by file-mask", "Transfer", st->standardIcon(QStyle::SP_ArrowUp));
  actDownloadFM = make("actDownloadFM", "Download by file-mask", "Transfer", st->standardIcon(QStyle::SP_ArrowDown));
  actMakeDir = make("actMakeDir", "Create Directory", "Operations", st->standardIcon(QStyle::SP_FileDialogNewFolder));
  actRename = make("actRename", "Rename", "Operations", st->standardIcon(QStyle::SP_FileDialogDetailedView));
  actDelete = make("actDelete", "Delete", "Operations", st->standardIcon(QStyle::SP_TrashIcon));
  actConnectTo = make("actConnectTo", "Connect to...", "Operations", st->standardIcon(QStyle::SP_DriveNetIcon));
  actEditRem =
      make("actEditRem", "Edit Remote File", "Operations", st->standardIcon(QStyle::SP_FileDialogContentsView));
  actSynchro = make("actSynchro", "Synchro Browsing", "Operations", st->standardIcon(QStyle::SP_BrowserReload));
  actSynchro->setCheckable(true);
  // Tool tips name the keys of the commands that have one.
  const std::pair<QAction*, const char*> keys[] = {{actUpload, "Ctrl+Up"},
                                                   {actDownload, "Ctrl+Down"},
                                                   {actUploadFM, "Ctrl+Shift+Up"},
                                                   {actDownloadFM, "Ctrl+Shift+Down"},
                                                   {actRename, "F2"},
                                                   {actDelete, "Del"}};
  for (const auto& [action, key] : keys)
    action->setToolTip(QStringLiteral("%1 (%2)").arg(action->text(), QLatin1String(key)));

  connect(actUpload, &QAction::triggered, this, &TMForm::actUploadExecute);
  connect(actDownload, &QAction::triggered, this, &TMForm::actDownloadExecute);
  connect(actUploadFM, &QAction::triggered, this, &TMForm::actUploadFMExecute);
  connect(actDownloadFM, &QAction::triggered, this, &TMForm::actDownloadFMExecute);
  connect(actMakeDir, &QAction::triggered, this, &TMForm::actMakeDirExecute);
  connect(actRename, &QAction::triggered, this, &TMForm::actRenameExecute);
  connect(actDelete, &QAction::triggered, this, &TMForm::actDeleteExecute);
  connect(actConnectTo, &QAction::triggered, this, &TMForm::actConnectToExecute);
  connect(actEditRem, &QAction::triggered, this, &TMForm::actEditRemExecute);
  // A checkable action flips itself before triggered; the handler decides the state instead.
  connect(actSynchro, &QAction::triggered, this, [this](bool checked) {
    // Example: clicking an unchecked action makes Qt check it and emit true; the handler unchecks
    // it again and actSynchroExecute then checks it only if the action is enabled, so the state
    // flips only while both panes exist.
    actSynchro->setChecked(!checked);
    actSynchroExecute();
  });
}

void TMForm::CreateRibbon() {
  // Four groups in order: Connect, Transfer, Meta and Utility; btnQC is a plain button, the rest
  // are backed by actions.
  QWidget* connectGroup = FRibbon->AddGroup(QStringLiteral("Connect"));
  FbtnQC = FRibbon->AddPlainButton(connectGroup, QStringLiteral("btnQC"), QStringLiteral("Quick Connect"),
                                   style()->standardIcon(QStyle::SP_ComputerIcon));
  connect(FbtnQC, &QToolButton::clicked, this, &TMForm::btnQCClick);
  FRibbon->AddButton(connectGroup, actConnectTo);

  QWidget* transferGroup = FRibbon->AddGroup(QStringLiteral("Transfer"));
  auto* uploadMenu = new QMenu(this);
  uploadMenu->setObjectName(QStringLiteral("mnuUpload"));
  uploadMenu->addAction(actUpload);
  uploadMenu->addAction(actUploadFM);
  // The button's main part runs actUpload; its menu offers both the plain and the by-mask upload,
  // and the download button does the same.
  FRibbon->AddSplitButton(transferGroup, actUpload, uploadMenu);
  auto* downloadMenu = new QMenu(this);
  downloadMenu->setObjectName(QStringLiteral("mnuDownload"));
  downloadMenu->addAction(actDownload);
  downloadMenu->addAction(actDownloadFM);
  FRibbon->AddSplitButton(transferGroup, actDownload, downloadMenu);

  QWidget* metaGroup = FRibbon->AddGroup(QStringLiteral("Meta"));
  FRibbon->AddButton(metaGroup, actMakeDir);
  FRibbon->AddButton(metaGroup, actRename);
  FRibbon->AddButton(metaGroup, actDelete);

  QWidget* utilityGroup = FRibbon->AddGroup(QStringLiteral("Utility"));
  FRibbon->AddButton(utilityGroup, actEditRem);
  FRibbon->AddButton(utilityGroup, actSynchro);
}

void TMForm::CreateWorkArea() {
  auto* pnlLoc = new QWidget(FWork);
  pnlLoc->setObjectName(QStringLiteral("pnlLoc"));
  FpcLocal = new QTabWidget(pnlLoc);
  FpcLocal->setObjectName(QStringLiteral("pcLocal"));
  // The close buttons emit tabCloseRequested, which CloseLocalTab handles without asking.
  FpcLocal->setTabsClosable(true);
  FpcLocal->setDocumentMode(true);
  auto* btnNewTab = new QToolButton(FpcLocal);
  btnNewTab->setObjectName(QStringLiteral("btnNewLocalTab"));
  btnNewTab->setText(QStringLiteral("+"));
  btnNewTab->setToolTip(tr("New local tab"));
  btnNewTab->setAutoRaise(true);
  // The "+" in the corner opens a tab on the current local folder through pcLocalNewTabCreate.
  FpcLocal->setCornerWidget(btnNewTab, Qt::TopRightCorner);
  connect(btnNewTab, &QToolButton::clicked, this, [this] { pcLocalNewTabCreate(); });
  // Without tabs the tab bar has no height for the "+": the empty pane offers a new tab itself.
  auto* locEmpty = new TEmptyTabSet(FpcLocal, tr("No local folder is open."));
  locEmpty->AddButton(QStringLiteral("btnEmptyNewLocalTab"), tr("Open a local tab"), [this] { pcLocalNewTabCreate(); });
  connect(FpcLocal, &QTabWidget::tabCloseRequested, this, &TMForm::CloseLocalTab);
  connect(FpcLocal, &QTabWidget::currentChanged, this, &TMForm::pcLocalChange);
  // Lets eventFilter close a local tab on a middle-click release.
  FpcLocal->tabBar()->installEventFilter(this);
  auto* locLayout = new QVBoxLayout(pnlLoc);
  locLayout->setContentsMargins(0, 0, 0, 0);
  locLayout->addWidget(FpcLocal);

  auto* pnlRem = new QWidget(FWork);
  pnlRem->setObjectName(QStringLiteral("pnlRem"));
  FpcRemote = new QTabWidget(pnlRem);
  FpcRemote->setObjectName(QStringLiteral("pcRemote"));
  FpcRemote->setTabsClosable(true);
  FpcRemote->setDocumentMode(true);
  connect(FpcRemote, &QTabWidget::tabCloseRequested, this, &TMForm::CloseRemoteTab);
  // With no session tab the remote pane offers Quick Connect and the server profiles page.
  auto* remEmpty = new TEmptyTabSet(FpcRemote, tr("Open a server profile or use Quick Connect"));
  remEmpty->AddButton(QStringLiteral("btnEmptyQuickConnect"), tr("Quick Connect"), [this] { btnQCClick(); });
  remEmpty->AddButton(QStringLiteral("btnEmptyProfiles"), tr("Server profiles"), [this] { ShowBackstage(); });
  connect(FpcRemote, &QTabWidget::currentChanged, this, &TMForm::pcRemoteChange);
  auto* remLayout = new QVBoxLayout(pnlRem);
  remLayout->setContentsMargins(0, 0, 0, 0);
  remLayout->addWidget(FpcRemote);

  FWork->pnlLoc = pnlLoc;
  FWork->pnlRem = pnlRem;
  // The splitter is created last because Arrange needs all three pointers set.
  FWork->cxSplitter1 = new TSplitterHandle(FWork, [this] { cxSplitter1Moved(); });
}

void TMForm::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("SBar"));
  auto* links = new QWidget(bar);
  links->setObjectName(QStringLiteral("pnlLinks"));
  // The links panel is 74 pixels wide for three 16-pixel buttons spaced by 1.
  links->setFixedWidth(74);
  auto* row = new QHBoxLayout(links);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  const QStyle::StandardPixmap icons[] = {QStyle::SP_MessageBoxInformation, QStyle::SP_DialogHelpButton,
                                          QStyle::SP_DirHomeIcon};
  for (int i = 0; i < 3; ++i) {
    auto* button = new QToolButton(links);
    button->setObjectName(QStringLiteral("dxBarLargeButton%1").arg(16 + i));
    button->setAutoRaise(true);
    button->setIcon(style()->standardIcon(icons[i]));
    button->setIconSize(QSize(16, 16));
    // Buttons 1 to 3 open the addresses stored under PublisherPage1 to PublisherPage3; an empty or
    // invalid address opens nothing.
    const QString key = QStringLiteral("Addresses/PublisherPage%1").arg(i + 1);
    connect(button, &QToolButton::clicked, this, [this, key] { OpenAddress(key); });
    row->addWidget(button);
  }
  bar->addWidget(links);
  FlbVersion = new QLabel(bar);
  FlbVersion->setObjectName(QStringLiteral("lbVersion"));
  // An ignored horizontal policy lets a long version text be clipped instead of widening the
  // status bar.
  FlbVersion->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(FlbVersion, 1);
  auto* image = new QLabel(bar);
  image->setObjectName(QStringLiteral("Image1"));
  image->setFixedWidth(126);
  image->setPixmap(LogoPixmap());
  image->setCursor(Qt::PointingHandCursor);
  // The click on the logo is caught in eventFilter and opens the product page address.
  image->installEventFilter(this);
  bar->addPermanentWidget(image);
}

// ---------------------------------------------------------------------------------------------
// Settings

void TMForm::LoadSettings() {
  auto settings = CreateSettings();
  settings->beginGroup(QStringLiteral("MForm"));
  // The geometry is restored only when both width and height are stored; width and height are
  // raised to at least 200 and 150, and a missing Left or Top reads as 0.
  if (settings->contains(QStringLiteral("Width")) && settings->contains(QStringLiteral("Height"))) {
    const QRect stored(settings->value(QStringLiteral("Left")).toInt(), settings->value(QStringLiteral("Top")).toInt(),
                       std::max(200, settings->value(QStringLiteral("Width")).toInt()),
                       std::max(150, settings->value(QStringLiteral("Height")).toInt()));
    setGeometry(stored);
    // A window saved on a screen that is gone is brought back onto the primary screen.
    if (!QGuiApplication::screenAt(stored.topLeft()) && QGuiApplication::primaryScreen())
      move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  }
  // Without a stored width the pane is as wide as a local tab needs to show its columns whole.
  SetLocWidth(settings->value(QStringLiteral("pnlLoc.Width"), std::max(kDesignLocWidth, TExpFrameEx::PreferredWidth()))
                  .toInt());
  FBStage->cbAlertWin->setChecked(ReadBool(*settings, QStringLiteral("cbAlertWin.Checked"), true));
  FBStage->cbSyncAuto->setChecked(ReadBool(*settings, QStringLiteral("cbSyncAuto.Checked"), false));
  bool ok = false;
  // The sound level must be 0 to 2; anything else, including text that is not a number, falls back
  // to 1.
  const int sounds = settings->value(QStringLiteral("cbSounds.ItemIndex"), 1).toInt(&ok);
  FBStage->cbSounds->setCurrentIndex(ok && sounds >= 0 && sounds <= 2 ? sounds : 1);
  FBStage->cbSshAgent->setChecked(ReadBool(*settings, QStringLiteral("cbSshAgent.Checked"), false));
  // The transfer setting must be 0 or 1; anything else falls back to 0.
  const int sftpTransfers = settings->value(QStringLiteral("cbSftpTransfers.ItemIndex"), 0).toInt(&ok);
  FBStage->cbSftpTransfers->setCurrentIndex(ok && sftpTransfers >= 0 && sftpTransfers <= 1 ? sftpTransfers : 0);
  FLastLocalDir = settings->value(QStringLiteral("LastLocalDir")).toString();
  // Stored as ISO text; the "0" written for a missing check parses as an invalid date, which the
  // due check receives as it is.
  FLastCheckUpd = QDateTime::fromString(settings->value(QStringLiteral("LastCheckUpd")).toString(), Qt::ISODateWithMs);
  settings->endGroup();
}

void TMForm::SaveSettings() {
  auto settings = CreateSettings();
  settings->beginGroup(QStringLiteral("MForm"));
  // The normal geometry is the un-maximized one, so a window closed maximized reopens at its
  // normal size.
  const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
  settings->setValue(QStringLiteral("Left"), normal.x());
  settings->setValue(QStringLiteral("Top"), normal.y());
  settings->setValue(QStringLiteral("Width"), normal.width());
  settings->setValue(QStringLiteral("Height"), normal.height());
  settings->setValue(QStringLiteral("pnlLoc.Width"), LocWidth());
  settings->setValue(QStringLiteral("cbAlertWin.Checked"), BoolText(FBStage->cbAlertWin->isChecked()));
  settings->setValue(QStringLiteral("cbSyncAuto.Checked"), BoolText(FBStage->cbSyncAuto->isChecked()));
  settings->setValue(QStringLiteral("cbSounds.ItemIndex"), FBStage->cbSounds->currentIndex());
  settings->setValue(QStringLiteral("cbSshAgent.Checked"), BoolText(FBStage->cbSshAgent->isChecked()));
  settings->setValue(QStringLiteral("cbSftpTransfers.ItemIndex"), FBStage->cbSftpTransfers->currentIndex());
  settings->setValue(QStringLiteral("LastLocalDir"), FLastLocalDir);
  settings->setValue(QStringLiteral("LastCheckUpd"),
                     FLastCheckUpd.isValid() ? FLastCheckUpd.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("0"));
  settings->endGroup();
  // Writes to the store now instead of when the settings object goes away.
  settings->sync();
}

// ---------------------------------------------------------------------------------------------
// State

void TMForm::SetLastSide(TLastSide side) {
  // Each of these setters requests an idle pass so highlights and action states follow the change.
  FLastSide = side;
  RequestIdle();
}

void TMForm::SetCurLocFrame(ILocalPane* pane) {
  FCurLocFrame = pane;
  RequestIdle();
}

void TMForm::SetCurCliFrame(ISessionPane* pane) {
  FCurCliFrame = pane;
  RequestIdle();
}

// An empty folder clears the current one but keeps the last one, so the next start still opens the
// folder used last.
void TMForm::SetCurLocDir(const QString& dir) {
  FCurLocDir = dir;
  if (!dir.isEmpty()) FLastLocalDir = dir;
}

int TMForm::LocWidth() const { return FWork->LocWidth; }

void TMForm::SetLocWidth(int width) { FWork->SetLocWidth(width); }

int TMForm::SoundLevel() const { return FBStage->cbSounds->currentIndex(); }

bool TMForm::AlertsEnabled() const { return FBStage->cbAlertWin->isChecked(); }

bool TMForm::SyncAuto() const { return FBStage->cbSyncAuto->isChecked(); }

bool TMForm::UseSshAgent() const { return FBStage->cbSshAgent->isChecked(); }

// Only the index of sttCompatible maps to it; every other index gives sttFast.
TKvSftpTransferTuning TMForm::SftpTransfers() const {
  return FBStage->cbSftpTransfers->currentIndex() == int(TKvSftpTransferTuning::sttCompatible)
             ? TKvSftpTransferTuning::sttCompatible
             : TKvSftpTransferTuning::sttFast;
}

void TMForm::SetSyncAuto(bool on) { FBStage->cbSyncAuto->setChecked(on); }

// Example: at level 1 an error sound (minimum 1) plays but the open and close sounds (minimum 2)
// do not; level 0 silences every call with a minimum of 1 or more.
void TMForm::PlaySound(TAppSound sound, int minLevel) {
  if (SoundLevel() >= minLevel) PlayEventSound(sound);
}

bool TMForm::BackstageVisible() const { return FStack->currentWidget() == FBStage; }

// Tabs without a pane and counts of zero or less add nothing.
int TMForm::RunningWorkers() const {
  int total = 0;
  for (ISessionPane* pane : FRemFrames) {
    const int workers = pane ? pane->WorkerCount() : -1;
    if (workers > 0) total += workers;  // a count that cannot be read is skipped
  }
  return total;
}

int TMForm::CountProfiles() const { return FGallery->Model()->rowCount(); }

TServerProfile& TMForm::CurEditProfile() const { return FGallery->CurEditProfile(); }

// ---------------------------------------------------------------------------------------------
// Window events

void TMForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The rest runs only on the first show; later shows after hiding change nothing.
  if (FShownOnce) return;
  FShownOnce = true;
  // The screen is known now; moved to another one, the window fits that one.
  FitWindowToScreen(this, FRibbon->sizeHint().width(), false);
  if (QWindow* handle = windowHandle())
    connect(handle, &QWindow::screenChanged, this,
            [this] { FitWindowToScreen(this, FRibbon->sizeHint().width(), false); });
  // FormShow.
  PlaySound(asOpenApp, 2);
  FlbVersion->setText(QStringLiteral("Quillvane Transfer version %1").arg(ProgramVersion()));
  // Profiles are loaded on the first show, after which UpdateActions enables "Connect to..." when
  // there are any.
  FGallery->LoadProfiles();
  UpdateActions();
  ShowTimer->start();
}

// Processing pending events first lets the window paint before the first tab lists its folder;
// StartUpDone is emitted only after the tab and the update check have begun.
void TMForm::ShowTimerTimer() {
  ShowTimer->stop();
  QCoreApplication::processEvents();
  if (LocWidth() > 0) CreateFirstLocalTab();
  CheckForUpdatesIfDue();
  emit StartUpDone();
}

void TMForm::CreateFirstLocalTab() {
  // The last folder is used only if it still is a folder; otherwise LocalStartFolder chooses one
  // from the given literal.
  const QString dir = QFileInfo(FLastLocalDir).isDir() ? FLastLocalDir : LocalStartFolder(QStringLiteral("C:\\"));
  NewLocalTab(dir);
  // The remote pane would keep fewer than 64 pixels: split the window in half.
  if (width() - 64 < LocWidth()) {
    SetLocWidth(width() / 2);
    // The ratio follows the corrected width, or the next resize would undo the correction.
    cxSplitter1Moved();
  }
}

void TMForm::closeEvent(QCloseEvent* event) {
  // FormCloseQuery.
  if (RunningWorkers() > 0 && !Dialogs().ConfirmWarning(this, QLatin1String(MainTexts::kCloseWhileWorking))) {
    event->ignore();
    return;
  }
  // Alerts and the drop overlay are closed before pending profile edits are written.
  FAlertWin->CloseAll();
  FDropLayer->hide();
  SavePendingProfileEdits();
  event->accept();
}

void TMForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // FormResize: keep the pane ratio. Ties round to even.
  if (FPrevRatio != 0) SetLocWidth(static_cast<int>(std::nearbyint(width() * FPrevRatio)));
}

void TMForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // FormActivate.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) cxSplitter1Moved();
}

void TMForm::cxSplitter1Moved() {
  // A hidden local pane or a zero width keeps the previous ratio, so reopening the pane or
  // resizing does not divide by zero.
  if (LocWidth() != 0 && width() != 0) FPrevRatio = double(LocWidth()) / double(width());
}

// Installed on the application, so it sees every object's events; only key events for widgets in
// this window and two mouse releases are acted on.
bool TMForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || widget->window() != this) break;
      // A key that a child ignores is sent on to its parents: handle it only once.
      if (event == FLastKeyEvent && FLastKeyReceiver && watched != FLastKeyReceiver &&
          widget->isAncestorOf(qobject_cast<QWidget*>(FLastKeyReceiver))) {
        FLastKeyReceiver = watched;
        break;
      }
      FLastKeyEvent = event;
      FLastKeyReceiver = watched;
      if (event->type() == QEvent::KeyPress) FormKeyDown(static_cast<QKeyEvent*>(event));
      else FormKeyUp(static_cast<QKeyEvent*>(event));
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A middle-click release on the local tab bar closes the tab under it and is consumed even
      // where there is no tab.
      if (watched == FpcLocal->tabBar() && mouse->button() == Qt::MiddleButton) {
        const int index = FpcLocal->tabBar()->tabAt(mouse->position().toPoint());
        if (index >= 0) CloseLocalTab(index);
        return true;
      }
      // A left release on the logo opens the product page; the event still goes on to the label.
      if (watched->objectName() == QLatin1String("Image1") && mouse->button() == Qt::LeftButton)
        OpenAddress(QStringLiteral("Addresses/ProductPage"));  // Image1Click
      break;
    }
    default: break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMForm::FormKeyDown(QKeyEvent* event) {
  // The keypad flag is removed so that keypad arrows act like the main arrows.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool ctrlAlone = mods == Qt::ControlModifier;
  // Ctrl alone must be the only modifier, while Ctrl+Shift also matches when further modifiers
  // such as Alt are held.
  const bool ctrlShift = (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier);
  switch (event->key()) {
    case Qt::Key_Left:
      // Ctrl+Left and Ctrl+Right move to a side only if that side has a current pane.
      if (ctrlAlone && FCurLocFrame) SetLastSide(lsLeft);
      break;
    case Qt::Key_Right:
      if (ctrlAlone && FCurCliFrame) SetLastSide(lsRight);
      break;
    case Qt::Key_Down:
      if (ctrlShift) actDownloadFM->trigger();
      else if (ctrlAlone) actDownload->trigger();
      break;
    case Qt::Key_Up:
      if (ctrlShift) actUploadFM->trigger();
      else if (ctrlAlone) actUpload->trigger();
      break;
    default: break;
  }
}

void TMForm::FormKeyUp(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  // Select-by-mask runs on the release of Ctrl+S, on the pane of the side used last, and only with
  // Ctrl as the only modifier.
  if (event->key() != Qt::Key_S || mods != Qt::ControlModifier) return;
  if (FLastSide == lsLeft && FCurLocFrame) FCurLocFrame->SelectByMask();
  else if (FLastSide == lsRight && FCurCliFrame) FCurCliFrame->SelectByMask();
}

void TMForm::AppFocusChanged(QWidget*, QWidget* now) {
  if (!now || now->window() != this) return;
  // Entering any part of a tab makes it the current one of its side and the side the active one.
  if (QWidget* sheet = FpcLocal->currentWidget(); sheet && sheet->isAncestorOf(now)) {
    if (ILocalPane* pane = FLocFrames.value(sheet->objectName())) {
      // The pane is set directly; the SetLastSide that follows requests the idle pass.
      FCurLocFrame = pane;
      SetLastSide(lsLeft);
    }
  } else if (QWidget* remoteSheet = FpcRemote->currentWidget(); remoteSheet && remoteSheet->isAncestorOf(now)) {
    if (ISessionPane* pane = FRemFrames.value(remoteSheet->objectName())) {
      FCurCliFrame = pane;
      SetLastSide(lsRight);
    }
  }
}

// Highlight and action states follow every change at the next idle moment.
void TMForm::RequestIdle() {
  // A pass already pending is not restarted, so many requests give one pass.
  if (!FIdleTimer->isActive()) FIdleTimer->start();
}

// While no side has been used yet, the highlights keep their colours and only the actions are
// updated.
void TMForm::AppEventsIdle() {
  if (FLastSide == lsLeft) {
    if (FCurLocFrame) FCurLocFrame->SetHighlight(kActiveColor);
    if (FCurCliFrame) FCurCliFrame->SetHighlight(kInactiveColor);
  } else if (FLastSide == lsRight) {
    if (FCurLocFrame) FCurLocFrame->SetHighlight(kInactiveColor);
    if (FCurCliFrame) FCurCliFrame->SetHighlight(kActiveColor);
  }
  UpdateActions();
}

void TMForm::UpdateActions() {
  // actSynchroUpdate.
  const bool both = FCurLocFrame && FCurCliFrame;
  actSynchro->setEnabled(both);
  // Losing either pane unchecks synchro browsing here without the alert that StopSynchroBrowsing
  // shows.
  if (!both) actSynchro->setChecked(false);
  // actEditRemUpdate.
  actEditRem->setEnabled(FCurCliFrame != nullptr);
  // actConnectToUpdate; the picker comes from the profiles part of the program.
  actConnectTo->setEnabled(CountProfiles() > 0);
}

// ---------------------------------------------------------------------------------------------
// Tabs

TExpFrameEx* TMForm::ExplorerOf(ILocalPane* pane) {
  // Null for any other local pane, such as TLocalPlaceholder.
  auto* adapter = dynamic_cast<TExpPane*>(pane);
  return adapter ? adapter->Frame : nullptr;
}

// The frame is a child of the sheet, and its adapter a child of the frame, so deleting the sheet
// frees both.
ILocalPane* TMForm::MakeLocalPane(QWidget* sheet) {
  auto* frame = new TExpFrameEx(sheet);
  auto* pane = new TExpPane(frame);
  frame->SetListActions({actUpload, actRename, actDelete, actMakeDir});
  frame->SetSynchroHost(this);
  connect(frame, &TExpFrameEx::focusEntered, this, [this, pane] {
    SetCurLocFrame(pane);
    SetLastSide(lsLeft);
  });
  connect(frame, &TExpFrameEx::curLocDirChanged, this, &TMForm::SetCurLocDir);
  // The tab index is looked up on each caption change because tabs can move or close in between.
  connect(frame, &TExpFrameEx::captionChanged, this, [this, sheet](const QString& caption) {
    const int index = FpcLocal->indexOf(sheet);
    if (index >= 0) FpcLocal->setTabText(index, caption);
  });
  connect(frame, &TExpFrameEx::uploadRequested, actUpload, &QAction::trigger);
  return pane;
}

// The sheet's unique object name is the key in FLocFrames; the pane is stored before addTab
// because adding the first tab emits currentChanged, and pcLocalChange looks the pane up by that
// name.
ILocalPane* TMForm::NewLocalTab(const QString& dir) {
  auto* sheet = new QWidget;
  sheet->setObjectName(NewTabName());
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  ILocalPane* pane = MakeLocalPane(sheet);
  layout->addWidget(pane->PaneWidget());
  FLocFrames.insert(sheet->objectName(), pane);
  FpcLocal->addTab(sheet, DisplayFolderName(dir));
  FpcLocal->setCurrentWidget(sheet);
  SetCurLocFrame(pane);
  // The folder is listed only after the tab is current and the pane is the current local pane.
  pane->InitDir(dir);
  SetLastSide(lsLeft);
  return pane;
}

ILocalPane* TMForm::pcLocalNewTabCreate() {
  // The current local folder is used while it is still a folder; otherwise LocalStartFolder picks
  // one.
  return NewLocalTab(QFileInfo(FCurLocDir).isDir() ? FCurLocDir : LocalStartFolder(QStringLiteral("C:\\")));
}

bool TMForm::CloseLocalTab(int index) {
  QWidget* sheet = FpcLocal->widget(index);
  if (!sheet) return false;
  // pcLocalCanCloseEx: always allowed.
  ILocalPane* pane = FLocFrames.take(sheet->objectName());
  if (pane && pane == FCurLocFrame) FCurLocFrame = nullptr;
  PlaySound(asCloseSite, 2);
  FpcLocal->removeTab(index);
  // Called directly as well, since removing a tab does not emit currentChanged every time, and the
  // current pane may have just been cleared.
  pcLocalChange();
  sheet->hide();
  // The sheet, and with it the frame and its adapter, is freed once control returns to the event
  // loop.
  sheet->deleteLater();
  return true;
}

// Returns false, leaving the tab open, when the user refuses to close a tab whose workers are
// still running; a sheet without a pane closes without asking.
bool TMForm::CloseRemoteTab(int index) {
  QWidget* sheet = FpcRemote->widget(index);
  if (!sheet) return false;
  ISessionPane* pane = FRemFrames.value(sheet->objectName());
  if (pane) {
    if (pane->WorkerCount() > 0 && !Dialogs().ConfirmWarning(this, QLatin1String(MainTexts::kCloseTabWhileWorking)))
      return false;
    FRemFrames.remove(sheet->objectName());
    if (pane == FCurCliFrame) FCurCliFrame = nullptr;
    PlaySound(asCloseSite, 2);
  }
  FpcRemote->removeTab(index);
  pcRemoteChange();
  sheet->hide();
  // A tab whose client is in a call goes from the screen now and is freed when the call ends.
  if (auto* tab = dynamic_cast<TSessionTab*>(pane); tab && tab->Busy()) {
    sheet->setParent(nullptr);
    tab->DeleteWhenIdle(sheet);
    return true;
  }
  sheet->deleteLater();
  return true;
}

void TMForm::pcLocalChange() {
  // Switching tabs on either side ends synchro browsing, with an alert if it was on.
  StopSynchroBrowsing(QLatin1String(MainTexts::kTabChanged));
  QWidget* sheet = FpcLocal->currentWidget();
  // A sheet with a blank name has no entry in the maps and gives no current pane.
  SetCurLocFrame(sheet && !sheet->objectName().trimmed().isEmpty() ? FLocFrames.value(sheet->objectName()) : nullptr);
}

void TMForm::pcRemoteChange() {
  StopSynchroBrowsing(QLatin1String(MainTexts::kTabChanged));
  QWidget* sheet = FpcRemote->currentWidget();
  SetCurCliFrame(sheet && !sheet->objectName().trimmed().isEmpty() ? FRemFrames.value(sheet->objectName()) : nullptr);
  ShowRemoteCloseButtons();
}

// Only the active session tab shows its close button.
void TMForm::ShowRemoteCloseButtons() {
  QTabBar* bar = FpcRemote->tabBar();
  for (int i = 0; i < bar->count(); ++i)
    if (QWidget* button = bar->tabButton(i, QTabBar::RightSide)) button->setVisible(i == bar->currentIndex());
}

// Each step is skipped when already done, so passing a sheet already named, laid out or added only
// renames its tab, makes it current and registers the pane under its name, replacing any earlier
// one.
QWidget* TMForm::AddSessionTab(ISessionPane* pane, QWidget* sheet, const QString& caption) {
  if (sheet->objectName().isEmpty()) sheet->setObjectName(NewTabName());
  if (!sheet->layout()) {
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  if (pane->PaneWidget()->parentWidget() != sheet || sheet->layout()->indexOf(pane->PaneWidget()) < 0)
    sheet->layout()->addWidget(pane->PaneWidget());
  FRemFrames.insert(sheet->objectName(), pane);
  if (FpcRemote->indexOf(sheet) < 0) FpcRemote->addTab(sheet, caption);
  FpcRemote->setTabText(FpcRemote->indexOf(sheet), caption);
  FpcRemote->setCurrentWidget(sheet);
  SetCurCliFrame(pane);
  SetLastSide(lsRight);
  ShowRemoteCloseButtons();
  // The tab is on screen before it starts connecting.
  repaint();
  QCoreApplication::processEvents();
  return sheet;
}

// profile is a file name under the Profiles folder of the application data folder; a missing file,
// no factory or an unreadable profile opens nothing.
void TMForm::InitByProfile(const QString& profile) {
  const QString path = AppDataFolder() + QStringLiteral("/Profiles/") + profile;
  if (!QFileInfo(path).isFile() || !SessionPaneFactory) return;
  TServerProfile prof;
  try {
    prof.LoadFromFile(path);
  } catch (const EProfileError&) {
    return;  // an unreadable profile opens no tab
  }
  // Nothing to connect to: say so instead of opening a tab that can only fail.
  if (prof.ServerAddr().trimmed().isEmpty()) {
    Dialogs().Info(this, NoServerAddressText(prof.Name()));
    return;
  }
  auto* sheet = new QWidget;
  sheet->setObjectName(NewTabName());
  ISessionPane* pane = SessionPaneFactory(prof.Protocol(), sheet);
  if (!pane) {
    delete sheet;  // a protocol without a tab class is not opened
    return;
  }
  // A profile without a name is captioned by its address as ProfileUrl builds it.
  const QString caption = prof.Name().trimmed().isEmpty() ? ProfileUrl(prof, false) : prof.Name();
  AddSessionTab(pane, sheet, caption);
  // The connection starts only after AddSessionTab has shown the tab.
  pane->InitByProfile(prof);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TMForm::actUploadExecute() {
  // With both panes it uploads the local selection; with only a local pane it opens Quick Connect;
  // with only a session it asks for files; with neither it does nothing.
  if (FCurLocFrame && FCurCliFrame) {
    const QString folder = WithTrailingSeparator(FCurLocFrame->Path());
    QStringList files;
    for (const QString& name : FCurLocFrame->SelectedNames())
      if (name != QLatin1String("..")) files.append(folder + name);
    // With nothing usable selected the user picks files instead; cancelling leaves the list empty
    // and uploads nothing.
    if (files.isEmpty()) files = Dialogs().OpenFilesToUpload(this);
    if (!files.isEmpty()) FCurCliFrame->Upload(CommaText(files));
  } else if (FCurLocFrame) {
    btnQCClick();
  } else if (FCurCliFrame) {
    const QStringList files = Dialogs().OpenFilesToUpload(this);
    if (!files.isEmpty()) FCurCliFrame->Upload(CommaText(files));
  }
}

void TMForm::actDownloadExecute() {
  // HasSessionTab tells the user when there is no session tab.
  if (!HasSessionTab()) return;
  if (FCurCliFrame->SelectedCount() == 0) {
    Dialogs().Info(this, QLatin1String(MainTexts::kNoSelection));
    return;
  }
  // The current local tab's folder is the target when it exists; otherwise the user chooses one,
  // and cancelling downloads nothing.
  if (FCurLocFrame && QFileInfo(FCurLocFrame->Path()).isDir()) FCurCliFrame->Download(FCurLocFrame->Path());
  else DownloadToChosenFolder();
}

void TMForm::DownloadToChosenFolder() {
  if (!FCurCliFrame) return;
  const QString folder = Dialogs().ChooseDownloadFolder(this);
  if (!folder.isEmpty()) FCurCliFrame->Download(folder);
}

void TMForm::actUploadFMExecute() { TransferByMask(true); }

void TMForm::actDownloadFMExecute() { TransferByMask(false); }

void TMForm::TransferByMask(bool upload) {
  if (!FCurLocFrame || !FCurCliFrame) {
    Dialogs().Info(this, QLatin1String(MainTexts::kNeedBothPanes));
    return;
  }
  // With no file-mask picker set, the by-mask commands do nothing.
  if (!Dialogs().PickFileMask) return;
  QString mask;
  bool subfolders = false;
  const QString local = FCurLocFrame->Path();
  const QString remote = FCurCliFrame->CurDir();
  // The source and target shown follow the direction, while UploadFM and DownloadFM are given the
  // local folder, mask and subfolder choice the same way for both.
  if (!Dialogs().PickFileMask(this, upload ? QStringLiteral("upload") : QStringLiteral("download"),
                              upload ? local : remote, upload ? remote : local, mask, subfolders))
    return;
  if (upload) FCurCliFrame->UploadFM(local, mask, subfolders);
  else FCurCliFrame->DownloadFM(local, mask, subfolders);
}

// Only a single selected file can be edited: it is checked out to a temporary file, opened in its
// program, waited for, and checked back in.
void TMForm::actEditRemExecute() {
  ISessionPane* tab = FCurCliFrame;
  if (!tab || tab->SelectedCount() != 1) return;
  const QString name = tab->SelectedName();
  QString temp;
  if (!tab->CheckOut(name, temp)) return;
  // The editor runs with the event loop alive: the tab may be closed meanwhile.
  QPointer<QWidget> alive = tab->PaneWidget();
  ShellOpenAndWait(this, temp, QString());
  // Checking in is skipped when the tab's widget was deleted while the editor ran.
  if (alive) tab->CheckIn(temp, name);
}

// Tells the user when there is no session tab, so callers need not.
bool TMForm::HasSessionTab() {
  if (FCurCliFrame) return true;
  Dialogs().Info(this, QLatin1String(MainTexts::kNoSession));
  return false;
}

void TMForm::actRenameExecute() {
  // On the right side a missing session tab is reported; on the left a missing local pane is
  // silently ignored.
  if (FLastSide == lsRight) {
    if (HasSessionTab()) FCurCliFrame->Rename();
  } else if (FCurLocFrame) {
    FCurLocFrame->Rename();
  }
}

void TMForm::actDeleteExecute() {
  if (FLastSide == lsRight) {
    if (HasSessionTab()) FCurCliFrame->Delete();
  } else if (FCurLocFrame) {
    FCurLocFrame->DeleteSelected();
  }
}

void TMForm::actMakeDirExecute() {
  if (FLastSide == lsRight) {
    // An empty answer or a cancelled query creates nothing.
    if (!HasSessionTab()) return;
    QString answer;
    if (Dialogs().InputQuery(this, QStringLiteral("Create Directory"), QStringLiteral("New directory:"), answer) &&
        !answer.isEmpty())
      FCurCliFrame->MakeDir(answer);
    return;
  }
  if (!FCurLocFrame) return;
  QString answer;
  if (!Dialogs().InputQuery(this, QStringLiteral("Create Directory"), QStringLiteral("New directory:"), answer) ||
      answer.isEmpty())
    return;
  // The tab creates it and says what failed (an existing name, a folder gone from outside).
  if (TExpFrameEx* frame = ExplorerOf(FCurLocFrame)) {
    frame->CreateFolder(answer);
    return;
  }
  // For any other local pane the folder is created quietly: nothing happens if the pane's folder
  // is gone or the name exists, and mkpath also creates parents, so "a/b" makes both.
  const QString folder = FCurLocFrame->Path();
  if (!QFileInfo(folder).isDir()) return;
  const QString target = WithTrailingSeparator(folder) + answer;
  if (QFileInfo::exists(target)) return;
  QDir().mkpath(target);
  FCurLocFrame->RefreshDir();
}

void TMForm::actConnectToExecute() {
  const QPoint origin = FRibbon->mapToGlobal(QPoint(0, 0));
  // The picker opens below the ribbon, 66 pixels right of the Quick Connect button's width and 16
  // above the ribbon's bottom edge.
  const QPoint at = origin + QPoint(FbtnQC->width() + 66, FRibbon->height() - 16);
  // A ConnectTo set in Dialogs() takes the place of the window's own dialog.
  if (Dialogs().ConnectTo) Dialogs().ConnectTo(this, at);
  else FConnToDlg->ShowAt(at);
}

void TMForm::actSynchroExecute() {
  // Toggled only while enabled; while disabled it is forced off.
  if (actSynchro->isEnabled()) actSynchro->setChecked(!actSynchro->isChecked());
  else actSynchro->setChecked(false);
}

void TMForm::btnQCClick() {
  // A QuickConnect set in Dialogs() takes the place of the window's own dialog.
  if (Dialogs().QuickConnect) {
    Dialogs().QuickConnect(this);
    return;
  }
  const QPoint at = FRibbon->mapToGlobal(QPoint(6, FRibbon->height() - 16));
  // A cancelled dialog opens no tab.
  if (FQuickConnDlg->ExecAt(at) != QDialog::Accepted) return;
  QuickConnectOpen(FQuickConnDlg->Protocol(), FQuickConnDlg->Server(), FQuickConnDlg->Port(), FQuickConnDlg->User(),
                   FQuickConnDlg->Password());
}

ISessionPane* TMForm::QuickConnectOpen(int protocol, const QString& server, int port, const QString& user,
                                       const QString& password) {
  static const char* const kSchemes[] = {"ftp://", "ftps://", "ftps://", "sftp://"};
  if (!SessionPaneFactory || protocol < 0 || protocol > 3) return nullptr;
  auto* sheet = new QWidget;
  sheet->setObjectName(NewTabName());
  ISessionPane* pane = SessionPaneFactory(protocol, sheet);
  if (!pane) {
    delete sheet;
    return nullptr;
  }
  const QString caption = QLatin1String(kSchemes[protocol]) + server + u':' + QString::number(port);
  AddSessionTab(pane, sheet, caption);
  // InitQuick runs with the tab already shown; if the pane's widget is gone once it returns, the
  // caller gets null instead of a pane.
  QPointer<QWidget> alive = pane->PaneWidget();
  if (auto* ftp = dynamic_cast<TCliFrameFTPS*>(pane)) ftp->InitQuick(protocol, server, port, user, password);
  else if (auto* sftp = dynamic_cast<TCliFrameSFTP*>(pane)) sftp->InitQuick(protocol, server, port, user, password);
  return alive ? pane : nullptr;
}

// Gives the session tab the window's shared actions and callbacks, so a command from the tab runs
// the same handler as the ribbon.
ISessionPane* TMForm::WireSessionTab(TSessionTab* tab) {
  TSessionWiring wiring;
  wiring.Upload = actUpload;
  wiring.EditRemote = actEditRem;
  wiring.Rename = actRename;
  wiring.Delete = actDelete;
  wiring.MakeDir = actMakeDir;
  wiring.RunDownloadCommand = [this] { actDownload->trigger(); };
  // Rows dragged out: the overlay over the local tab takes the drop (a download there).
  wiring.OnDragOutStart = [this] {
    // The overlay is shown only when there is a local pane to cover.
    if (FCurLocFrame && FCurLocFrame->PaneWidget()) FDropLayer->ShowOver(FCurLocFrame->PaneWidget());
  };
  wiring.OnDragOutEnd = [this] { FDropLayer->hide(); };
  tab->Wire(wiring);
  return tab;
}

void TMForm::ShowDesktopAlert(const QString& caption, const QString& text) { FAlertWin->Show(caption, text); }

void TMForm::BringMainToFront() { BringWindowToFront(this); }

bool TMForm::SynchroChecked() const { return actSynchro->isChecked(); }

// Synchro browsing is driven from the local side only while the local side is the one used last.
bool TMForm::SynchroDrivenFromLocal() { return actSynchro->isChecked() && FLastSide == lsLeft; }

QString TMForm::RemoteCurDir() { return FCurCliFrame ? FCurCliFrame->CurDir() : QString(); }

void TMForm::RemoteChDir(const QString& dir) {
  if (FCurCliFrame) FCurCliFrame->ChDir(dir);
}

void TMForm::RemoteMakeDir(const QString& dir) {
  if (FCurCliFrame) FCurCliFrame->MakeDir(dir);
}

// Always unchecks synchro browsing. An alert and sound follow only if it was on and alerts are
// enabled, and not within 330 ms of the last one, so a burst of tab changes on both sides gives
// one alert.
void TMForm::StopSynchroBrowsing(const QString& why) {
  const bool wasChecked = actSynchro->isChecked();
  actSynchro->setChecked(false);
  if (!wasChecked || !AlertsEnabled()) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (FLastSignaledSBStop.isValid() && FLastSignaledSBStop.msecsTo(now) <= 330) return;
  FLastSignaledSBStop = now;
  FAlertWin->Show(QStringLiteral("Quillvane Transfer"), why);
  PlaySound(asError, 1);
}

void TMForm::ShowBackstage() {
  FStack->setCurrentWidget(FBStage);
  FBStage->setFocus();
}

void TMForm::BStageCloseUp() {
  // Pending profile edits are written before the work page returns.
  SavePendingProfileEdits();
  FStack->setCurrentIndex(0);
}

void TMForm::SavePendingProfileEdits() {
  if (!FGallery) return;
  FGallery->SavePendingEdits();
  // A profile made by "Create new..." and left unnamed and unset leaves no file behind.
  FGallery->DiscardUntouchedNew();
}

void TMForm::OpenAddress(const QString& key) {
  // The address is read from the settings; an empty or invalid address opens nothing.
  const QString address = CreateSettings()->value(key).toString().trimmed();
  const QUrl url(address);
  if (!address.isEmpty() && url.isValid()) Dialogs().OpenUrl(url);
}

// ---------------------------------------------------------------------------------------------
// Requests from outside and the update check

void TMForm::IPCExecuteRequest(const QJsonObject& request, QJsonObject& reply) {
  // Server thread: store under the lock, then let the UI thread arm the timer.
  reply.insert(QStringLiteral("ID"), QString::fromLatin1(NewGuidString()));
  if (request.contains(QStringLiteral("Location"))) {
    {
      QMutexLocker lock(&FDroppedLock);
      // Only the last folder received is kept; a second request arriving before the timer fires
      // replaces the first.
      FDroppedDir = request.value(QStringLiteral("Location")).toString();
    }
    QMetaObject::invokeMethod(
        this, [this] { DownloadTimer->start(); }, Qt::QueuedConnection);
  } else if (request.value(QStringLiteral("Command")).toString() == QLatin1String("Activate")) {
    QMetaObject::invokeMethod(this, &TMForm::ActivateFromSecondInstance, Qt::QueuedConnection);
  }
}

void TMForm::DownloadTimerTimer() {
  DownloadTimer->stop();
  QString dir;
  {
    QMutexLocker lock(&FDroppedLock);
    // Swapping takes the folder and empties the shared one, so each request downloads at most
    // once.
    dir.swap(FDroppedDir);
  }
  // Downloads only with a current session tab and a folder that exists.
  if (FCurCliFrame && !dir.isEmpty() && QFileInfo(dir).isDir()) FCurCliFrame->Download(dir);
}

void TMForm::ActivateFromSecondInstance() {
  ++FActivations;
  if (!isVisible()) show();
  BringWindowToFront(this);
}

bool TMForm::CheckForUpdatesIfDue() {
  // At most one check runs at a time, and only when IsUpdateCheckDue says the last one is old
  // enough.
  if (FUpdThread || !IsUpdateCheckDue(FLastCheckUpd, QDateTime::currentDateTimeUtc())) return false;
  // Without an address there is nothing to ask, and no traffic at all.
  const QString address = CreateSettings()->value(QStringLiteral("Addresses/UpdateInfo")).toString().trimmed();
  if (address.isEmpty()) return false;
  // The answer is shared by the thread's function and the finished handler, so it lives as long as
  // either needs it.
  auto answer = std::make_shared<TUpdateAnswer>();
  const QUrl url(address);
  FUpdThread = QThread::create([url, answer] { *answer = FetchLatestVersion(url); });
  FUpdThread->setObjectName(QStringLiteral("UpdateCheck"));
  // The handler runs in the window's thread; waiting before deletion makes sure the thread has
  // fully stopped.
  connect(FUpdThread, &QThread::finished, this, [this, answer] {
    FUpdThread->wait();
    delete FUpdThread;
    FUpdThread = nullptr;
    UpdateCheckDone(*answer);
  });
  FUpdThread->start();
  return true;
}

void TMForm::UpdateCheckDone(const TUpdateAnswer& answer) {
  // A failed call records nothing, so the next start asks again.
  if (answer.Ok) {
    FLastCheckUpd = QDateTime::currentDateTimeUtc();
    if (answer.Version != ProgramVersion() && answer.Version != QLatin1String("0.0.0.0")) {
      FUpdDlg->setInformativeText(QString::fromLatin1(MainTexts::kUpdateText).arg(answer.Version));
      FUpdDlg->open();
    }
  }
  // Emitted whether the check succeeded or not.
  emit UpdateCheckFinished();
}

void TMForm::UpdDlgButtonClicked(QAbstractButton* button) {
  // Only the download button opens the download page; Cancel just closes the dialog.
  if (button == FbtnDownloadUpdate) OpenAddress(QStringLiteral("Addresses/DownloadPage"));
}
