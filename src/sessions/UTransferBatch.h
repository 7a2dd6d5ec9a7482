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
// each one so the STOP button of the wait dialog can end it.

#include "sessions/ULocalSearch.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class TCliFrame;

// One entry of a remote folder listing.
struct TTransferEntry {
  QString Name;
  bool IsDir = false;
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

  TLocalSearch* FileFinder = nullptr;  // the local search (child)

  // The remote destination folder of a local file found by the search:
  // relativeRoot "/data/" (ends with "/"), folder "/data/photos/2016/", cwd "/pub" -> "/pub/photos/2016".
  static QString UploadTarget(const QString& relativeRoot, const QString& folder, const QString& cwd);

private:
  bool AskConflictMode();
  void StartSearch();
  void FileFinderSearchBegin();
  void FileFinderFolderChange(const QString& folder);
  void FileFinderFileMatch(const QString& folder, const QString& name);
  void FileFinderFolderMatch(const QString& folder);
  void FileFinderSearchFinish();
  QString RootFor(const QString& folder) const;
  void RunDownload(const QString& localDir, const QString& mask, bool selectedOnly, bool recursive, bool emptyFolders);
  void Enumerate(const QString& folder, const QString& localBase, const QString& remoteBase, const QString& mask,
                 bool emptyFolders);
  void StartWorkers();

  QPointer<TCliFrame> FTab;  // the owner
  TTransferSteps FSteps;
  // Upload folders of the running search with the folder their relative paths start from (its
  // parent): a path is mirrored below the current remote folder from its own root, so folders of
  // different parents in one call each keep their own name.
  std::vector<std::pair<QString, QString>> FUploadRoots;
};
