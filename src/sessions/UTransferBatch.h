#pragma once
// The four transfer commands of the session tabs (Upload, UploadFM, Download, DownloadFM). A
// command moves no data: it asks for the conflict mode, builds one batch of queue items in the
// tab's queue and starts the tab's workers, which do the moving. Written once for both kinds of
// tab; the protocol-specific steps come in as TTransferSteps.
//
// Item layout (fields of the queue):
//   upload    Local = full path of the local file,      Remote = remote destination folder
//   download  Local = local destination folder,         Remote = full remote path of the file
// An empty folder of a tree travels as an item whose source ends in "/" (local folder of an
// upload, remote folder of a download): the worker only creates its mirror.
//
// Local folders are searched on a thread of their own (TLocalSearch) while the UI stays live;
// remote folder trees are enumerated on the UI thread, folder by folder, letting the UI run after
// each one so the STOP button of the wait dialog can end it. Another command may therefore be
// given while a batch is being built: each command is a batch of its own (TRun), with its own
// queue id, target folder, roots, conflict mode and search, so neither changes the other.
//
// Nothing is dropped without a word: a local folder that cannot be read, a folder nested deeper
// than the walk bound and a listing entry that is neither file, link nor folder are counted as
// skipped, logged in words and named in the end-of-task report.

#include "sessions/ULocalSearch.h"
#include "transport/CvTransferTypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TCliFrame;

// One entry of a remote folder listing.
struct TTransferEntry {
  // What the entry is. A link is queued as a file: the server follows it when it sends the file
  // (a link to a folder then fails visibly in the queue). Other entries cannot be transferred.
  enum TKind { File, Folder, Link, Other };
  QString Name;
  bool IsDir = false;  // a folder (Kind Folder)
  TKind Kind = File;   // File or Folder as IsDir says, unless set
  qint64 Size = -1;    // a file's size as listed; -1 unknown
};

// The tab-specific steps of the commands.
struct TTransferSteps {
  // Enters the remote folder and lists it with the mask (letter case ignored); folders are
  // filtered by the mask too. Raises on failure.
  std::function<std::vector<TTransferEntry>(const QString& folder, const QString& mask)> List;
  // Returns the tab's connection to the folder the command started in (also after a failure).
  std::function<void(const QString& base)> ReturnToBase;
};

// "a,\"b c\",d" -> {"a", "b c", "d"}: the comma text of a string list, quotes doubled inside.
QStringList SplitCommaText(const QString& text);

class TTransferBatch : public QObject {
  Q_OBJECT
public:
  // Lives as a child of its tab.
  TTransferBatch(TCliFrame* tab, TTransferSteps steps);
  ~TTransferBatch() override;

  // The tab's batch builder, created on first use with the steps.
  static TTransferBatch* Of(TCliFrame* tab, const std::function<TTransferSteps()>& makeSteps);

  // list: full local paths (files and folders) in comma-text form; into the current folder.
  void Upload(const QString& list);
  // The files of srcDir matching mask (from its subfolders too when recursive), keeping the
  // subfolder layout below the current remote folder. Needs no connection of the tab.
  void UploadFM(const QString& srcDir, const QString& mask, bool recursive);
  // The selected rows of the remote list (folders with all they hold) into localDir.
  void Download(const QString& localDir);
  // The files of the current remote folder matching mask into dstDir (and of its matching
  // subfolders into mirrored folders when recursive).
  void DownloadFM(const QString& dstDir, const QString& mask, bool recursive);

  // Whether a local folder search of this tab's commands is still running.
  bool Searching() const { return !FRuns.empty(); }

  // The remote destination folder of a local file found by the search:
  // relativeRoot "/data/" (ends with "/"), folder "/data/photos/2016/", cwd "/pub" -> "/pub/photos/2016".
  static QString UploadTarget(const QString& relativeRoot, const QString& folder, const QString& cwd);

private:
  // One batch being built: what one command put together.
  struct TRun {
    QByteArray Queue;                                   // the batch's id (NewQueueId)
    QString CWDToAddTo;                                 // remote folder an upload goes to
    QString RelativeRootDir;                            // folder relative paths start from, when no root matches
    TKvFileTransferMode Mode = ftmOverwriteIfDiffSize;  // conflict mode chosen for this batch
    // Upload folders of the search with the folder their relative paths start from (its
    // parent): a path is mirrored below the remote folder from its own root, so folders of
    // different parents in one call each keep their own name.
    std::vector<std::pair<QString, QString>> Roots;
    qint64 FoundFiles = 0;           // files the search queued
    qint64 Skipped = 0;              // folders and entries it could not queue
    TLocalSearch* Finder = nullptr;  // its search (child of the batch object)
  };

  bool AskConflictMode();
  std::unique_ptr<TRun> NewRun();
  void StartSearch(std::unique_ptr<TRun> run);
  void SearchBegin(TRun* run);
  void FolderChange(TRun* run, const QString& folder);
  void FileMatch(TRun* run, const QString& folder, const QString& name);
  void FolderMatch(TRun* run, const QString& folder);
  void FolderSkipped(TRun* run, const QString& folder, const QString& reason);
  void SearchFinish(TRun* run);
  void Skip(TRun& run, const QString& line);
  static QString RootFor(const TRun& run, const QString& folder);
  void RunDownload(const QString& localDir, const QString& mask, bool selectedOnly, bool recursive, bool emptyFolders);
  void Enumerate(TRun& run, const QString& folder, const QString& localBase, const QString& remoteBase,
                 const QString& mask, bool emptyFolders, int depth);
  void StartWorkers();

  QPointer<TCliFrame> FTab;  // the owner
  TTransferSteps FSteps;
  std::vector<std::unique_ptr<TRun>> FRuns;  // batches whose local search still runs
};
