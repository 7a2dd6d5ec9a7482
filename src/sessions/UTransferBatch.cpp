#include "sessions/UTransferBatch.h"

#include "common/UFuncs.h"
#include "sessions/UClientFrame.h"
#include "sessions/UConfirmTransfer.h"
#include "sessions/UQueueModel.h"
#include "sessions/USessionHost.h"
#include "sessions/UWait.h"
#include "transport/CvMask.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

const QColor kMaroon(0x80, 0, 0);

// Thrown out of an enumeration whose tab went away while the UI ran; nothing is touched after.
struct TTabGone {};

bool IsDotEntry(const QString& name) { return name == u"." || name == u".." || name == u"/"; }

}  // namespace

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
    if (!item.isEmpty()) out.append(item);
    if (i < n && text[i] == u',') ++i;
  }
  return out;
}

TTransferBatch::TTransferBatch(TCliFrame* tab, TTransferSteps steps)
    : QObject(tab), FTab(tab), FSteps(std::move(steps)) {
  setObjectName(QStringLiteral("TransferBatch"));
  FileFinder = new TLocalSearch(this);
  FileFinder->setObjectName(QStringLiteral("FileFinder"));
  connect(FileFinder, &TLocalSearch::SearchBegin, this, &TTransferBatch::FileFinderSearchBegin);
  connect(FileFinder, &TLocalSearch::FolderChange, this, &TTransferBatch::FileFinderFolderChange);
  connect(FileFinder, &TLocalSearch::FileMatch, this, &TTransferBatch::FileFinderFileMatch);
  connect(FileFinder, &TLocalSearch::FolderMatch, this, &TTransferBatch::FileFinderFolderMatch);
  connect(FileFinder, &TLocalSearch::SearchFinish, this, &TTransferBatch::FileFinderSearchFinish);
}

TTransferBatch::~TTransferBatch() {
  // A search still running ends here; the wait dialog must not keep a handler into this object.
  if (FileFinder && FileFinder->Busy()) {
    TWaitDlg* w = TWaitDlg::Instance();
    w->DetachStop();
    w->hide();
  }
}

TTransferBatch* TTransferBatch::Of(TCliFrame* tab, const std::function<TTransferSteps()>& makeSteps) {
  if (auto* b = tab->findChild<TTransferBatch*>(QStringLiteral("TransferBatch"), Qt::FindDirectChildrenOnly)) return b;
  return new TTransferBatch(tab, makeSteps());
}

QString TTransferBatch::UploadTarget(const QString& relativeRoot, const QString& folder, const QString& cwd) {
  // relativeRoot ends with "/", so the relative part starts with that "/".
  const QString rel = folder.mid(qMax(0, relativeRoot.size() - 1));
  QString remote = cwd + rel;
  while (remote.contains(QStringLiteral("//"))) remote.replace(QStringLiteral("//"), QStringLiteral("/"));
  if (remote != u"/" && remote.endsWith(u'/')) remote.chop(1);
  return remote;
}

bool TTransferBatch::AskConflictMode() {
  TCliFrame* tab = FTab;
  if (!tab) return false;
  if (tab->dontAsk) return true;
  QWidget* main = tab->Host() ? tab->Host()->MainWidget() : nullptr;
  if (main) BringWindowToFront(main);
  return TTransOptDlg::Execute(tab->feaOp, tab->dontAsk, main ? main : tab) == QDialog::Accepted;
}

void TTransferBatch::StartWorkers() {
  TCliFrame* tab = FTab;
  if (!tab) return;
  tab->Aborted = false;
  tab->StartWorkers();
}

// ---- uploads ----

void TTransferBatch::Upload(const QString& list) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  const QStringList paths = SplitCommaText(list);
  if (!tab->EnsureOpen()) return;
  tab->ShowInProgress();
  tab->Queue = NewQueueId();
  tab->CWDToAddTo = tab->FCurDir;

  tab->BeginQueueUpdate();
  for (const QString& p : paths) {
    const QFileInfo fi(p);
    if (fi.isFile()) tab->AddToQueue(tab->Queue, fi.absoluteFilePath(), tab->CWDToAddTo, 1, 0);
  }
  tab->EndQueueUpdate();

  tab->Aborted = false;
  StartWorkers();

  FUploadRoots.clear();
  QStringList locations;
  for (const QString& p : paths) {
    const QFileInfo fi(p);
    if (!fi.isDir()) continue;  // neither file nor folder: skipped without a message
    QString folder = fi.absoluteFilePath();
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    const QString parent = IncludeTrailingSlash(QFileInfo(folder).absolutePath());
    locations.append(folder);
    FUploadRoots.emplace_back(IncludeTrailingSlash(folder), parent);
    tab->RelativeRootDir = parent;
  }
  if (locations.isEmpty()) return;
  FileFinder->FileMask = QStringLiteral("*");
  FileFinder->Locations = locations;
  FileFinder->Subfolders = true;
  FileFinder->ReportEmptyFolders = true;
  StartSearch();
}

void TTransferBatch::UploadFM(const QString& srcDir, const QString& mask, bool recursive) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  tab->ShowInProgress();
  tab->Queue = NewQueueId();
  tab->CWDToAddTo = tab->FCurDir;
  QString src = srcDir;
  while (src.size() > 1 && src.endsWith(u'/')) src.chop(1);
  tab->RelativeRootDir = IncludeTrailingSlash(src);
  tab->Aborted = false;
  FUploadRoots.clear();
  FUploadRoots.emplace_back(IncludeTrailingSlash(src), tab->RelativeRootDir);
  FileFinder->FileMask = mask;
  FileFinder->Locations = QStringList{src};
  FileFinder->Subfolders = recursive;
  FileFinder->ReportEmptyFolders = false;
  StartSearch();
}

void TTransferBatch::StartSearch() {
  if (!FileFinder->Start()) {
    if (TCliFrame* tab = FTab)
      tab->RawLog(QStringLiteral("A folder search is still running; try again when it has finished."), kMaroon);
  }
}

QString TTransferBatch::RootFor(const QString& folder) const {
  const QString* best = nullptr;
  int bestLen = -1;
  for (const auto& [location, root] : FUploadRoots)
    if (folder.startsWith(location) && location.size() > bestLen) {
      best = &root;
      bestLen = location.size();
    }
  if (best) return *best;
  return FTab ? FTab->RelativeRootDir : QString();
}

void TTransferBatch::FileFinderSearchBegin() {
  TCliFrame* tab = FTab;
  if (!tab) return;
  tab->FoundFiles = 0;
  tab->BeginQueueUpdate();
  TWaitDlg* w = TWaitDlg::Instance();
  QPointer<TLocalSearch> finder = FileFinder;
  w->AttachStop([finder] {
    if (finder) finder->Abort();
  });
  w->SetFolder(QString());
  w->SetFiles(0);
  w->show();
}

void TTransferBatch::FileFinderFolderChange(const QString& folder) {
  TCliFrame* tab = FTab;
  if (!tab) return;
  TWaitDlg* w = TWaitDlg::Instance();
  w->SetFolder(folder);
  w->SetFiles(tab->FoundFiles);
}

void TTransferBatch::FileFinderFileMatch(const QString& folder, const QString& name) {
  TCliFrame* tab = FTab;
  if (!tab) return;
  ++tab->FoundFiles;
  const QString remote = UploadTarget(RootFor(folder), folder, tab->CWDToAddTo);
  tab->AddToQueueNP(tab->Queue, folder + name, remote, 1, 0);
}

void TTransferBatch::FileFinderFolderMatch(const QString& folder) {
  TCliFrame* tab = FTab;
  if (!tab) return;
  const QString remote = UploadTarget(RootFor(folder), folder, tab->CWDToAddTo);
  tab->AddToQueueNP(tab->Queue, folder, remote, 1, 0);
}

void TTransferBatch::FileFinderSearchFinish() {
  TCliFrame* tab = FTab;
  TWaitDlg* w = TWaitDlg::Instance();
  w->DetachStop();
  w->hide();
  if (!tab) return;
  tab->PostQueue();
  tab->EndQueueUpdate();
  if (tab->Aborted) return;
  StartWorkers();
}

// ---- downloads ----

void TTransferBatch::Download(const QString& localDir) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  if (!tab->EnsureOpen()) return;
  RunDownload(localDir, QStringLiteral("*"), true, true, true);
}

void TTransferBatch::DownloadFM(const QString& dstDir, const QString& mask, bool recursive) {
  TCliFrame* tab = FTab;
  if (!tab || !AskConflictMode()) return;
  if (!tab->EnsureOpen()) return;
  RunDownload(dstDir, mask, false, recursive, false);
}

void TTransferBatch::RunDownload(const QString& localDir, const QString& mask, bool selectedOnly, bool recursive,
                                 bool emptyFolders) {
  TCliFrame* tab = FTab;
  QPointer<TTransferBatch> self(this);
  const QString base = tab->FCurDir;
  tab->ShowInProgress();
  tab->Queue = NewQueueId();
  const QByteArray queue = tab->Queue;
  tab->SubdirEnumAborted = false;

  TWaitDlg* w = TWaitDlg::Instance();
  QPointer<TCliFrame> guard(tab);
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
      tab->AddToQueue(queue, localDir, IncludeTrailingSlash(base) + name, 0, 0);
    }
    if (selectedOnly || recursive) {
      // Collected first: the enumeration lets the UI run, and the list may change meanwhile.
      QStringList folders;
      for (QTreeWidgetItem* row : rows)
        if (TCliFrame::IsDirectoryRow(row) && !IsDotEntry(row->text(0))) folders.append(row->text(0));
      for (const QString& name : folders) {
        if (!self || !guard || guard->SubdirEnumAborted) break;
        Enumerate(IncludeTrailingSlash(base) + name, localDir, base, mask, emptyFolders);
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
    QWidget* parent = tab->Host() ? tab->Host()->MainWidget() : tab;
    QPointer<QWidget> p(parent);
    QTimer::singleShot(0, parent, [p, error] {
      if (p) QMessageBox::critical(p, QStringLiteral("Quillvane Transfer"), error);
    });
    return;
  }
  if (!tab->SubdirEnumAborted && tab->MData->Count() > 0) StartWorkers();
}

void TTransferBatch::Enumerate(const QString& folder, const QString& localBase, const QString& remoteBase,
                               const QString& mask, bool emptyFolders) {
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
  const QString local = RemoteToLocalPath(folder, localBase, remoteBase);
  for (const TTransferEntry& e : entries) {
    // A name is one path segment; a listing that claims otherwise is not followed.
    if (IsDotEntry(e.Name) || e.Name.contains(u'/') || e.Name.isEmpty()) continue;
    any = true;
    if (e.IsDir) {
      if (tab->SubdirEnumAborted) continue;
      Enumerate(IncludeTrailingSlash(folder) + e.Name, localBase, remoteBase, mask, emptyFolders);
      if (!self || !tab) throw TTabGone{};
    } else {
      tab->AddToQueue(tab->Queue, local, IncludeTrailingSlash(folder) + e.Name, 0, 0);
    }
  }
  if (!any && emptyFolders && !tab->SubdirEnumAborted)
    tab->AddToQueue(tab->Queue, local, IncludeTrailingSlash(folder), 0, 0);
}
