#include "sessions/USessionTab.h"

#include "base/CvError.h"
#include "common/UFuncs.h"
#include "local/UExplorerFrameEx.h"
#include "sessions/USessionCalls.h"
#include "sessions/USessionHost.h"
#include "sessions/USessionPrompts.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UWait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QUrl>

namespace {

const QColor kMaroon(0x80, 0x00, 0x00);

// Marks a drag that started in a session tab's list: it carries only the marker file and is never
// an upload.
constexpr char kOwnDragMime[] = "application/x-quillvane-remote-rows";

QString NoTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// The comma text of a list: an item holding a character at or below the space, a comma or a
// double quote is quoted, inner quotes doubled.
QString JoinCommaText(const QStringList& items) {
  QStringList parts;
  for (const QString& item : items) {
    bool quote = false;
    for (const QChar c : item)
      if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"')) quote = true;
    if (!quote) {
      parts << item;
      continue;
    }
    QString inner = item;
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    parts << QLatin1Char('"') + inner + QLatin1Char('"');
  }
  return parts.join(QLatin1Char(','));
}

}  // namespace

TSessionTab::TSessionTab(TSessionHost* host, TSessionKind kind, TSessionPolicy policy, QWidget* parent)
    : TCliFrame(host, kind, parent), FPolicy(policy) {
  FCalls = new TSessionCalls(this);
  // A tab closed during a call goes once the call has ended; its sheet is freed from the event
  // loop, after the code that ran the call has returned.
  FCalls->OnIdle = [this] {
    if (FClosing && FDeleteWhenIdle) FDeleteWhenIdle->deleteLater();
  };
  lbFiles->setDragEnabled(false);  // drags start by hand (DragOut)
  lbFiles->viewport()->setAcceptDrops(true);
  lbFiles->viewport()->installEventFilter(this);
  connect(lbFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { lbFilesDblClick(item); });
}

TSessionTab::~TSessionTab() {
  FDestroying = true;
  ReleaseWaitDialog();
  // The protocol tab has waited for its call already; this only joins a finished thread.
  FCalls->Shutdown();
}

// ---- Wiring ---------------------------------------------------------------------------------

void TSessionTab::Wire(const TSessionWiring& wiring) {
  QList<QAction*> actions;
  for (QAction* a :
       {wiring.Upload, FPolicy.EditInMenu ? wiring.EditRemote : nullptr, wiring.Rename, wiring.Delete, wiring.MakeDir})
    if (a) actions << a;
  SetListActions(actions);
  RunDownloadCommand = wiring.RunDownloadCommand;
  OnDragOutStart = wiring.OnDragOutStart;
  OnDragOutEnd = wiring.OnDragOutEnd;
}

void TSessionTab::SetListActions(const QList<QAction*>& actions) {
  if (auto* old = findChild<QMenu*>(QStringLiteral("lbFilesPopup"), Qt::FindDirectChildrenOnly)) delete old;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("lbFilesPopup"));
  for (int i = 0; i < actions.size(); ++i) {
    if (i == actions.size() - 1 && i > 0) menu->addSeparator();
    menu->addAction(actions[i]);
  }
  lbFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  disconnect(lbFiles, &QWidget::customContextMenuRequested, this, nullptr);
  connect(lbFiles, &QWidget::customContextMenuRequested, this, [this, menu](const QPoint& pos) {
    MarkActive();
    menu->popup(lbFiles->viewport()->mapToGlobal(pos));
  });
}

// ---- Calls ----------------------------------------------------------------------------------

bool TSessionTab::Busy() const { return FCalls->Busy(); }

// A closed tab still makes the calls of its own end (the last uploads of edits) while it is freed.
bool TSessionTab::Ready() const { return (!FClosing || FDestroying) && !FCalls->Busy(); }

bool TSessionTab::ReadyFor(const QString& command) {
  if (FClosing && !FDestroying) return false;
  if (!FCalls->Busy()) return true;
  RawLog(QString::fromLatin1(SessionTabTexts::kBusy).arg(command), kMaroon);
  return false;
}

void TSessionTab::Call(const std::function<void()>& job) {
  if (FClosing && !FDestroying) throw ECorvaneError("The tab has been closed.", 0);
  struct TNoteStop {
    TSessionTab* Tab;
    ~TNoteStop() {
      if (Tab->FCalls->LastCallStopped()) Tab->FStoppedSinceOpen = true;
    }
  } note{this};
  FCalls->Run(job);
}

void TSessionTab::StopClientCall() { FCalls->RequestStop(); }

void TSessionTab::DeleteWhenIdle(QObject* victim) {
  FClosing = true;
  FDeleteWhenIdle = victim;
  // The wait dialog of an enumeration of this tab has nothing left to wait for.
  ReleaseWaitDialog();
  // A running call ends at its client's next look at the STOP flag.
  StopClientCall();
  if (!FCalls->Busy() && victim) victim->deleteLater();
}

void TSessionTab::BeginEnumerationStep() {
  FEnumerating = true;
  if (!FStopLink) FStopLink = connect(TWaitDlg::Instance(), &TWaitDlg::stopClicked, this, &TSessionTab::StopClientCall);
}

void TSessionTab::EndEnumerationStep() {
  FEnumerating = false;
  disconnect(FStopLink);
  FStopLink = {};
}

void TSessionTab::ReleaseWaitDialog() {
  if (!FEnumerating) return;
  EndEnumerationStep();
  TWaitDlg* w = TWaitDlg::Instance();
  w->DetachStop();
  w->hide();
}

TTransferBatch* TSessionTab::TransferBatch() {
  if (!ReadyFor(QStringLiteral("the transfer command"))) return nullptr;
  // A command given while this tab enumerates folders for another one would take its batch over.
  if (FEnumerating) {
    RawLog(QString::fromLatin1(SessionTabTexts::kBusy).arg(QStringLiteral("the transfer command")), kMaroon);
    return nullptr;
  }
  return TTransferBatch::Of(this, [this] { return MakeSteps(); });
}

QWidget* TSessionTab::DialogParent() const {
  if (FDestroying || !Host()) return nullptr;
  return Host()->MainWidget();
}

void TSessionTab::ReportFailure(const QString& text) {
  if (FClosing) return;
  RawLog(text, kMaroon);
  if (FPolicy.ErrorBox && TSessionPrompts::Error) TSessionPrompts::Error(DialogParent(), text);
}

QString TSessionTab::RemotePath(const QString& name) const {
  if (name.startsWith(QLatin1Char('/'))) return name;
  return IncludeTrailingSlash(FCurDir.isEmpty() ? QStringLiteral("/") : FCurDir) + name;
}

// ---- The listing ----------------------------------------------------------------------------

void TSessionTab::ShowListing(std::vector<TRemoteEntry> entries, bool upRow) {
  FListing = std::move(entries);
  RemoteListing::Show(lbFiles, FListing, upRow);
}

std::vector<TRemoteEntry> TSessionTab::SelectedEntries() const { return RemoteListing::Selected(lbFiles, FListing); }

void TSessionTab::lbFilesDblClick(QTreeWidgetItem* item) {
  MarkActive();
  if (!item) return;
  if (IsDirectoryRow(item)) {
    if (!ReadyFor(QStringLiteral("the change of folder"))) return;
    const QString name = item->text(0);
    if (EnsureOpen()) ChDir(name);
  } else if (RunDownloadCommand) {
    // The main window's Download: the selection into the current local folder.
    RunDownloadCommand();
  }
}

// ---- Synchro browsing -----------------------------------------------------------------------

void TSessionTab::SynchroStep(const QString& dir) {
  TSessionHost* host = Host();
  if (FDestroying || FClosing || !host || !host->SynchroChecked()) return;
  // The remote pane leads only when the user works on it: a step led from the local pane (which
  // changes this folder itself) is not mirrored back.
  auto* local = dynamic_cast<TLocalSynchroHost*>(host);
  if (local && local->SynchroDrivenFromLocal()) return;
  ILocalPane* pane = host->CurLocFrame();
  if (!pane) return;
  const QString localPath = JoinLocalPath(pane->Path(), dir);
  if (QFileInfo(localPath).isDir() && NoTrailingSlash(localPath) != NoTrailingSlash(pane->Path())) {
    pane->InitDir(NoTrailingSlash(localPath));
    return;
  }
  if (dir == QLatin1String("..")) {
    host->StopSynchroBrowsing(QString::fromLatin1(SessionTabTexts::kSyncRoot));
  } else if (local && local->SyncAutoCreate()) {
    TryCreateLocalSynchroPath(NoTrailingSlash(localPath));
  } else {
    const QMessageBox::StandardButton answer =
        TSessionPrompts::AskYesNoAll
            ? TSessionPrompts::AskYesNoAll(host->MainWidget(),
                                           QString::fromLatin1(SessionTabTexts::kSyncAsk).arg(localPath))
            : QMessageBox::NoButton;
    if (answer == QMessageBox::Yes) {
      TryCreateLocalSynchroPath(NoTrailingSlash(localPath));
    } else if (answer == QMessageBox::No) {
      host->StopSynchroBrowsing(QString::fromLatin1(SessionTabTexts::kSyncNoDir));
    } else if (answer == QMessageBox::YesToAll) {
      TryCreateLocalSynchroPath(NoTrailingSlash(localPath));
      if (local) local->SetSyncAutoCreate(true);
    }
  }
}

// ---- Drag and drop --------------------------------------------------------------------------

bool TSessionTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbFiles->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) FDragStart = mouse->position().toPoint();
        break;
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton) && !FDragging && !lbFiles->selectedItems().isEmpty() &&
            (mouse->position().toPoint() - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
          DragOut();
          return true;
        }
        break;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (AcceptDrop(drag->mimeData())) {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!AcceptDrop(drop->mimeData())) {
          drop->ignore();
          return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        DropFiles(drop->mimeData());
        return true;
      }
      default: break;
    }
  }
  return TCliFrame::eventFilter(watched, event);
}

bool TSessionTab::AcceptDrop(const QMimeData* mime) const {
  if (!mime || !mime->hasUrls() || FDragging || FClosing) return false;
  if (mime->hasFormat(QLatin1String(kOwnDragMime))) return false;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return true;
  return false;
}

void TSessionTab::DropFiles(const QMimeData* mime) {
  QStringList paths;
  const QString marker = QFileInfo(DragMarkerPath()).absoluteFilePath();
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (QFileInfo(path).absoluteFilePath() == marker) continue;
    paths << path;
  }
  MarkActive();
  if (!paths.isEmpty()) Upload(JoinCommaText(paths));
}

void TSessionTab::DragOut() {
  FDragging = true;
  if (OnDragOutStart) OnDragOutStart();
  auto* mime = new QMimeData;
  mime->setData(QLatin1String(kOwnDragMime), objectName().toUtf8());
  // Only the marker file travels: a shell folder that receives it reports itself as the
  // "Location" to download into. The remote files are never part of the drag.
  mime->setUrls({QUrl::fromLocalFile(DragMarkerPath())});
  QPointer<TSessionTab> self(this);
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  if (!self) return;
  FDragging = false;
  if (OnDragOutEnd) OnDragOutEnd();
}
