/*
 * Builds one batch of transfer queue items per command for a session tab and hands them to the
 * tab's workers. Uploads queue plain files at once and give folders to a TLocalSearch, whose
 * signals reach per-run handlers through lambdas holding a raw TRun pointer; each TRun stays owned
 * by FRuns until SearchFinish removes it. Downloads run synchronously on the UI thread:
 * RunDownload queues the listed rows, then Enumerate recurses through remote folders via
 * FSteps.List, pumping events so the wait dialog's STOP works. Every command opens a queue update
 * that its finish closes. All commands share the singleton TWaitDlg, attaching a STOP handler on
 * start and detaching it on finish.
 */
#include "sessions/UTransferBatch.h"

#include "common/UFuncs.h"
#include "sessions/UClientFrame.h"
#include "sessions/UConfirmTransfer.h"
#include "sessions/UQueueModel.h"
#include "sessions/UTransferManager.h"
#include "sessions/USessionHost.h"
#include "sessions/USessionPrompts.h"
#include "sessions/UWait.h"
#include "base/CvWalkDepth.h"
#include "transport/CvMask.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

// Colour of every log line written here: skipped entries and download errors.
const QColor kMaroon(0x80, 0, 0);

// Thrown out of an enumeration whose tab went away while the UI ran; nothing is touched after.
struct TTabGone {};

// Rows and listing entries with these names are never queued or descended into.
bool IsDotEntry(const QString& name) { return name == u"." || name == u".." || name == u"/"; }

}  // namespace

// Worked example: text `"a""b"x,,c` gives {`a"bx`, `c`}: the doubled quote becomes one quote, the
// `x` after the closing quote joins the item, and the empty middle item is dropped. An
// unterminated quote takes the rest of the text.
QStringList SplitCommaText(const QString& text) {
  QStringList out;
  const int n = text.size();
  int i = 0;
  while (i < n) {
    QString item;
    if (text[i] == u'"') {
      ++i;
      while (i < n) {
        if (text[i] == u'"') {
          // Inside quotes, two quotes in a row stand for one literal quote.
          if (i + 1 < n && text[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      // Anything between the closing quote and the next comma belongs to the item.
      while (i < n && text[i] != u',') item += text[i++];
    } else {
      while (i < n && text[i] != u',') item += text[i++];
    }
    // Empty items are dropped, so `,,` and `""` add nothing.
    if (!item.isEmpty()) out.append(item);
    if (i < n && text[i] == u',') ++i;
  }
  return out;
}

// The object name is what Of looks up, so it must match the name used there.
TTransferBatch::TTransferBatch(TCliFrame* tab, TTransferSteps steps)
    : QObject(tab), FTab(tab), FSteps(std::move(steps)) {
  setObjectName(QStringLiteral("TransferBatch"));
}

TTransferBatch::~TTransferBatch() {
  // A search still running ends here; the wait dialog must not keep a handler into this object.
  if (!FRuns.empty()) {
    TWaitDlg* w = TWaitDlg::Instance();
    w->DetachStop();
    w->hide();
  }
}

// makeSteps runs only when the tab has no direct child of that name yet, so the steps are built
// once per tab.
TTransferBatch* TTransferBatch::Of(TCliFrame* tab, const std::function<TTransferSteps()>& makeSteps) {
  if (auto* b = tab->findChild<TTransferBatch*>(QStringLiteral("TransferBatch"), Qt::FindDirectChildrenOnly)) return b;
  return new TTransferBatch(tab, makeSteps());
}

// Example: relativeRoot "/data/", folder "/data/", cwd "/" gives rel "/", then "//" collapses to
// "/", which is kept without chopping. qMax keeps mid's start at 0 for an empty relativeRoot.
QString TTransferBatch::UploadTarget(const QString& relativeRoot, const QString& folder, const QString& cwd) {
  // relativeRoot ends with "/", so the relative part starts with that "/".
  const QString rel = folder.mid(qMax(0, relativeRoot.size() - 1));
  QString remote = cwd + rel;
  while (remote.contains(QStringLiteral("//"))) remote.replace(QStringLiteral("//"), QStringLiteral("/"));
  if (remote != u"/" && remote.endsWith(u'/')) remote.chop(1);
  return remote;
}

// With dontAsk set no dialog is shown and the stored feaOp is used; otherwise the command proceeds
// only if the dialog is accepted.
bool TTransferBatch::AskConflictMode() {
  TCliFrame* tab = FTab;
  if (!tab) return false;
  if (tab->dontAsk) return true;
  QWidget* main = tab->Host() ? tab->Host()->MainWidget() : nullptr;
  if (main) BringWindowToFront(main);
  return TTransOptDlg::Execute(tab->feaOp, tab->dontAsk, main ? main : tab) == QDialog::Accepted;
}

// Target folder and conflict mode are captured now, so a later folder change or option change in
// the tab does not alter this batch.
std::unique_ptr<TTransferBatch::TRun> TTransferBatch::NewRun() {
  auto run = std::make_unique<TRun>();
  run->Queue = NewQueueId();
  run->CWDToAddTo = FTab->FCurDir;
  run->Mode = FTab->feaOp;
  return run;
}

// Aborted is cleared before every start, so an earlier abort does not block the new batch.
void TTransferBatch::StartWorkers() {
  TCliFrame* tab = FTab;
  if (!tab) return;
  tab->Aborted = false;
  tab->StartWorkers();
}

// Counted both in the run (for the idle report after downloads) and in the tab's task totals.
void TTransferBatch::Skip(TRun& run, const QString& line) {
  ++run.Skipped;
  if (TCliFrame* tab = FTab) {
    tab->RawLog(line, kMaroon);
    tab->Transfers->AddSkipped(1);
  }
}

// ---- uploads ----

void TTransferBatch::Upload(const QString& list) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  const QStringList paths = SplitCommaText(list);
  if (!tab->EnsureOpen()) return;
  tab->ShowInProgress();
  std::unique_ptr<TRun> run = NewRun();

  tab->BeginQueueUpdate();
  for (const QString& p : paths) {
    const QFileInfo fi(p);
    // Plain files go straight into the current remote folder; their workers start before any
    // folder is searched.
    if (fi.isFile()) tab->AddToQueue(run->Queue, fi.absoluteFilePath(), run->CWDToAddTo, 1, 0, run->Mode);
  }
  tab->EndQueueUpdate();

  tab->Aborted = false;
  StartWorkers();

  QStringList locations;
  for (const QString& p : paths) {
    const QFileInfo fi(p);
    if (!fi.isDir()) continue;  // neither file nor folder: skipped without a message
    QString folder = fi.absoluteFilePath();
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    const QString parent = IncludeTrailingSlash(QFileInfo(folder).absolutePath());
    locations.append(folder);
    // Maps "/home/u/docs/" to "/home/u/", so a file in "/home/u/docs/x/" goes to cwd + "/docs/x".
    run->Roots.emplace_back(IncludeTrailingSlash(folder), parent);
    // Ends as the parent of the last folder and is used only when no root matches.
    run->RelativeRootDir = parent;
  }
  // Without folders no search runs and the run is discarded; the files already have workers.
  if (locations.isEmpty()) return;
  run->Finder = new TLocalSearch(this);
  run->Finder->FileMask = QStringLiteral("*");
  run->Finder->Locations = locations;
  run->Finder->Subfolders = true;
  run->Finder->ReportEmptyFolders = true;
  StartSearch(std::move(run));
}

// The only root is srcDir itself, so its contents land directly in the current remote folder
// rather than under srcDir's name. No EnsureOpen is called here.
void TTransferBatch::UploadFM(const QString& srcDir, const QString& mask, bool recursive) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  tab->ShowInProgress();
  std::unique_ptr<TRun> run = NewRun();
  QString src = srcDir;
  while (src.size() > 1 && src.endsWith(u'/')) src.chop(1);
  run->RelativeRootDir = IncludeTrailingSlash(src);
  tab->Aborted = false;
  run->Roots.emplace_back(IncludeTrailingSlash(src), run->RelativeRootDir);
  run->Finder = new TLocalSearch(this);
  run->Finder->FileMask = mask;
  run->Finder->Locations = QStringList{src};
  run->Finder->Subfolders = recursive;
  run->Finder->ReportEmptyFolders = false;
  StartSearch(std::move(run));
}

// The lambdas keep a raw TRun pointer, which is valid while the run sits in FRuns. The run is
// stored before Start so it is there before any signal of the search.
void TTransferBatch::StartSearch(std::unique_ptr<TRun> run) {
  TRun* r = run.get();
  TLocalSearch* finder = r->Finder;
  connect(finder, &TLocalSearch::SearchBegin, this, [this, r] { SearchBegin(r); });
  connect(finder, &TLocalSearch::FolderChange, this, [this, r](const QString& f) { FolderChange(r, f); });
  connect(finder, &TLocalSearch::FileMatch, this,
          [this, r](const QString& f, const QString& n) { FileMatch(r, f, n); });
  connect(finder, &TLocalSearch::FolderMatch, this, [this, r](const QString& f) { FolderMatch(r, f); });
  connect(finder, &TLocalSearch::FolderSkipped, this,
          [this, r](const QString& f, const QString& why) { FolderSkipped(r, f, why); });
  connect(finder, &TLocalSearch::SearchFinish, this, [this, r] { SearchFinish(r); });
  FRuns.push_back(std::move(run));
  // Paired with SearchRunning(false) in SearchFinish; while counted, workers that run dry do not
  // end the task.
  if (TCliFrame* tab = FTab) tab->Transfers->SearchRunning(true);
  finder->Start();
}

// The longest matching location wins. With locations "/a/" and "/a/b/", folder "/a/b/c/" takes the
// root of "/a/b/". Without a match, RelativeRootDir is used.
QString TTransferBatch::RootFor(const TRun& run, const QString& folder) {
  const QString* best = nullptr;
  int bestLen = -1;
  for (const auto& [location, root] : run.Roots)
    if (folder.startsWith(location) && location.size() > bestLen) {
      best = &root;
      bestLen = location.size();
    }
  return best ? *best : run.RelativeRootDir;
}

// The queue update opened here is closed in SearchFinish.
void TTransferBatch::SearchBegin(TRun* run) {
  TCliFrame* tab = FTab;
  if (!tab) return;
  run->FoundFiles = 0;
  tab->BeginQueueUpdate();
  TWaitDlg* w = TWaitDlg::Instance();
  // STOP ends every search of this tab's commands that still runs.
  QPointer<TTransferBatch> self(this);
  // QPointer guards against a STOP click arriving after this object is destroyed.
  w->AttachStop([self] {
    if (!self) return;
    // One STOP aborts the searches of every run of this tab, not just this one.
    for (const auto& r : self->FRuns) r->Finder->Abort();
  });
  w->SetFolder(QString());
  w->SetFiles(0);
  w->show();
}

void TTransferBatch::FolderChange(TRun* run, const QString& folder) {
  TWaitDlg* w = TWaitDlg::Instance();
  w->SetFolder(folder);
  w->SetFiles(run->FoundFiles);
}

void TTransferBatch::FileMatch(TRun* run, const QString& folder, const QString& name) {
  TCliFrame* tab = FTab;
  if (!tab) return;
  ++run->FoundFiles;
  const QString remote = UploadTarget(RootFor(*run, folder), folder, run->CWDToAddTo);
  tab->AddToQueueNP(run->Queue, folder + name, remote, 1, 0, run->Mode);
}

// The folder path itself is queued as the source, with its mirrored remote folder as the target.
void TTransferBatch::FolderMatch(TRun* run, const QString& folder) {
  TCliFrame* tab = FTab;
  if (!tab) return;
  const QString remote = UploadTarget(RootFor(*run, folder), folder, run->CWDToAddTo);
  tab->AddToQueueNP(run->Queue, folder, remote, 1, 0, run->Mode);
}

void TTransferBatch::FolderSkipped(TRun* run, const QString& folder, const QString& reason) {
  Skip(*run, QStringLiteral("Skipped the folder %1 and everything in it: %2").arg(folder, reason));
}

// Removes the run from FRuns, releases its finder, closes the queue update and starts workers for
// what the search queued.
void TTransferBatch::SearchFinish(TRun* run) {
  TCliFrame* tab = FTab;
  std::unique_ptr<TRun> mine;
  for (auto it = FRuns.begin(); it != FRuns.end(); ++it)
    if (it->get() == run) {
      mine = std::move(*it);
      FRuns.erase(it);
      break;
    }
  // deleteLater, because this runs inside a signal of that same finder.
  if (mine) mine->Finder->deleteLater();
  // The dialog stays up while another run's search is still going.
  if (FRuns.empty()) {
    TWaitDlg* w = TWaitDlg::Instance();
    w->DetachStop();
    w->hide();
  }
  // If the tab is gone, the run is still freed.
  if (!tab) return;
  tab->PostQueue();
  tab->EndQueueUpdate();
  if (!tab->Aborted) StartWorkers();
  // The task ends with its workers; with none running (nothing found, or all done before the
  // search ended) it is reported now, skipped entries included.
  if (mine) tab->Transfers->SearchRunning(false);
}

// ---- downloads ----

void TTransferBatch::Download(const QString& localDir) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  if (!tab->EnsureOpen()) return;
  // Selected rows, every subfolder, empty folders mirrored; the mask "*" also goes to each
  // listing.
  RunDownload(localDir, QStringLiteral("*"), true, true, true);
}

void TTransferBatch::DownloadFM(const QString& dstDir, const QString& mask, bool recursive) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  if (!tab->EnsureOpen()) return;
  // All rows filtered by the mask; subfolders only when recursive; empty folders are not mirrored.
  RunDownload(dstDir, mask, false, recursive, false);
}

void TTransferBatch::RunDownload(const QString& localDir, const QString& mask, bool selectedOnly, bool recursive,
                                 bool emptyFolders) {
  TCliFrame* tab = FTab;
  QPointer<TTransferBatch> self(this);
  const QString base = tab->FCurDir;
  tab->ShowInProgress();
  // The run lives on the stack for this synchronous walk; its queue id is copied for the purge and
  // for queueing.
  TRun run = std::move(*NewRun());
  const QByteArray queue = run.Queue;
  tab->SubdirEnumAborted = false;

  TWaitDlg* w = TWaitDlg::Instance();
  QPointer<TCliFrame> guard(tab);
  // STOP only raises the flag; the walk checks it before each top folder and each subfolder.
  w->AttachStop([guard] {
    if (guard) guard->SubdirEnumAborted = true;
  });
  w->SetFolder(base);
  w->SetFiles(tab->MData->Count());
  w->show();
  tab->BeginQueueUpdate();

  QString error;
  try {
    TCvFileMask fileMask;
    // Only DownloadFM filters top-level files by name; Download takes the selection as it is.
    if (!selectedOnly) fileMask = TCvFileMask(mask.toStdString(), false);
    QList<QTreeWidgetItem*> rows;
    if (selectedOnly) {
      rows = tab->lbFiles->selectedItems();
    } else {
      for (int i = 0; i < tab->lbFiles->topLevelItemCount(); ++i) rows.append(tab->lbFiles->topLevelItem(i));
    }
    for (QTreeWidgetItem* row : rows) {
      if (TCliFrame::IsDirectoryRow(row)) continue;
      const QString name = row->text(0);
      if (IsDotEntry(name)) continue;
      if (!selectedOnly && !fileMask.Matches(name.toStdString())) continue;
      tab->AddToQueue(queue, localDir, IncludeTrailingSlash(base) + name, 0, 0, run.Mode);
    }
    if (selectedOnly || recursive) {
      // Collected first: the enumeration lets the UI run, and the list may change meanwhile.
      QStringList folders;
      for (QTreeWidgetItem* row : rows)
        if (TCliFrame::IsDirectoryRow(row) && !IsDotEntry(row->text(0))) folders.append(row->text(0));
      for (const QString& name : folders) {
        // Ends the walk once the object or tab is gone or STOP was pressed.
        if (!self || !guard || guard->SubdirEnumAborted) break;
        Enumerate(run, IncludeTrailingSlash(base) + name, localDir, base, mask, emptyFolders, 1);
      }
    }
  } catch (const TTabGone&) {
    return;  // the tab and this object may be gone: touch nothing
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
    if (error.isEmpty()) error = QStringLiteral("error");
  }
  if (!self || !guard) return;
  try {
    // Runs after a listing error too; its own failure is reported only when nothing failed
    // earlier.
    if (FSteps.ReturnToBase) FSteps.ReturnToBase(base);
  } catch (const std::exception& e) {
    if (error.isEmpty()) error = QString::fromStdString(e.what());
  }
  w->DetachStop();
  w->hide();
  if (tab->SubdirEnumAborted) {
    // STOP ends this command with nothing of it queued. Items of earlier batches are left alone:
    // they were asked for separately and are not this command's to drop.
    tab->MData->PurgeQueue(queue);
  }
  tab->EndQueueUpdate();
  if (!error.isEmpty()) {
    // The items queued so far stay; the next batch's workers take them.
    tab->RawLog(QStringLiteral("Download stopped while listing the remote folders: %1").arg(error), kMaroon);
    QWidget* parent = tab->Host() && tab->Host()->MainWidget() ? tab->Host()->MainWidget() : tab;
    QPointer<QWidget> p(parent);
    // The session's own error box: the server's words are shown as they are, never as markup.
    QTimer::singleShot(0, parent, [p, error] {
      if (p && TSessionPrompts::Error) TSessionPrompts::Error(p, error);
    });
    return;
  }
  // Workers start only when something is queued and STOP was not pressed.
  if (!tab->SubdirEnumAborted && tab->MData->Count() > 0) StartWorkers();
  // Skips may leave no worker to end the task, so the report is triggered here when idle.
  if (run.Skipped > 0) tab->Transfers->ReportIfIdle();
}

// Top folders enter at depth 1. Each level lists first, then lets events run; if the tab or this
// object was destroyed meanwhile, TTabGone unwinds every level up to RunDownload.
void TTransferBatch::Enumerate(TRun& run, const QString& folder, const QString& localBase, const QString& remoteBase,
                               const QString& mask, bool emptyFolders, int depth) {
  QPointer<TTransferBatch> self(this);
  QPointer<TCliFrame> tab(FTab);
  const std::vector<TTransferEntry> entries = FSteps.List(folder, mask);
  TWaitDlg* w = TWaitDlg::Instance();
  w->SetFolder(folder);
  w->SetFiles(tab->MData->Count());
  // Where a STOP click takes effect.
  QCoreApplication::processEvents();
  if (!self || !tab) throw TTabGone{};

  bool any = false;
  // Each folder's local mirror is computed once, and all its files go there.
  const QString local = RemoteToLocalPath(folder, localBase, remoteBase);
  for (const TTransferEntry& e : entries) {
    // A name is one path segment; a listing that claims otherwise is not followed.
    if (IsDotEntry(e.Name) || e.Name.contains(u'/') || e.Name.isEmpty()) continue;
    any = true;
    const QString path = IncludeTrailingSlash(folder) + e.Name;
    if (e.IsDir || e.Kind == TTransferEntry::Folder) {
      // After STOP, no further subfolders are entered, but files of this folder are still queued;
      // RunDownload then purges them.
      if (tab->SubdirEnumAborted) continue;
      // The walk is bounded: a server serving an endless tree (a link loop) cannot keep it going.
      if (depth >= kCvMaxWalkDepth) {
        Skip(run, QStringLiteral("Skipped the folder %1 and everything in it: it lies more than %2 folders deep")
                      .arg(path)
                      .arg(kCvMaxWalkDepth));
        continue;
      }
      Enumerate(run, path, localBase, remoteBase, mask, emptyFolders, depth + 1);
      if (!self || !tab) throw TTabGone{};
    } else if (e.Kind == TTransferEntry::Other) {
      Skip(run, QStringLiteral("Skipped %1: it is neither a file nor a folder").arg(path));
    } else {
      // Files and links alike: the server sends what a link points to.
      tab->AddToQueue(run.Queue, local, path, 0, 0, run.Mode, e.Size);
    }
  }
  // A folder counts as empty when no valid entry came back, including when the mask matched
  // nothing. It is queued with a trailing "/" so only its mirror is created.
  if (!any && emptyFolders && !tab->SubdirEnumAborted)
    tab->AddToQueue(run.Queue, local, IncludeTrailingSlash(folder), 0, 0, run.Mode);
}
