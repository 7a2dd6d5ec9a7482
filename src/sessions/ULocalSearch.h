#pragma once
// Local folder search for the transfer batches: walks one or more folders on a thread of its own
// and hands what it finds to the UI thread in order (begin, folder changes, matches, finish).
//
// Who feeds and who drains: the search thread collects matches into blocks of a few hundred and
// posts each block to this object's thread (the UI thread); there the block is replayed as
// FolderChange/FileMatch signals, so a handler sees exactly the order of the walk and never runs
// on the search thread. A block is posted at the latest every 50 ms, so the wait dialog keeps
// moving on slow disks. Symbolic links to folders are not followed; depth is bounded. A folder
// the walk cannot read (or that lies deeper than the bound) is reported, never passed over
// without a word.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

class TLocalSearch : public QObject {
  Q_OBJECT
public:
  explicit TLocalSearch(QObject* parent = nullptr);
  // Aborts a running search and waits for its thread; events not yet delivered are dropped.
  ~TLocalSearch() override;

  // Settings of the next Start().
  QString FileMask = QStringLiteral("*");  // mask language of the transfer clients, letter case ignored
  QStringList Locations;                   // folders to walk, in this order
  bool Subfolders = true;                  // walk below the locations
  bool ReportEmptyFolders = false;         // FolderMatch for folders without any entry

  // Starts the walk; false (and nothing happens) while a search is still busy.
  bool Start();
  // Asks the walk to end; SearchFinish still arrives, after the matches already found.
  void Abort();
  // From Start() until SearchFinish has been delivered.
  bool Busy() const { return FBusy; }
  bool Aborted() const { return FAbort && *FAbort; }

signals:
  void SearchBegin();
  void FolderChange(const QString& folder);  // folder entered, with a trailing "/"
  // A file whose name matches: folder with a trailing "/", and the name.
  void FileMatch(const QString& folder, const QString& name);
  // An empty folder (only with ReportEmptyFolders), with a trailing "/".
  void FolderMatch(const QString& folder);
  // A folder below a location that was not searched, with a trailing "/", and why, in words.
  void FolderSkipped(const QString& folder, const QString& reason);
  void SearchFinish();

private:
  struct TBlock;
  void Deliver(const std::shared_ptr<TBlock>& block);
  void Join();

  bool FBusy = false;                         // a search runs or its events are on their way
  std::shared_ptr<std::atomic<bool>> FAbort;  // abort request of the current search
  std::thread FThread;                        // the walk
};
