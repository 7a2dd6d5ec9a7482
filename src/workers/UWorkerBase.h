#pragma once
// The shared design of the transfer workers. A worker is a thread with a connection of its own to
// its tab's server. It takes the connection's queue items one at a time, moves each file with its
// own client, each with the conflict mode its batch was given, and reports back. It never
// touches the tab, and never waits for the UI thread: items are taken and reported straight on
// the connection's queue (a short lock of its own), bytes go to the shared counters, and log
// lines and the worker's end are posted to the transfer manager.
//
// Who calls what:
//   UI thread      the tab's worker factory creates the worker (the protocol class copies the
//                  tab's settings then, in one function per protocol) and calls Launch().
//   worker thread  run(): Connect, then per item TransferUpload/TransferDownload of the protocol
//                  class, whose client events call ProgressEvent.
//
// A closed tab is never touched again: its manager is gone, the worker sees the abort count
// change, cancels its transfer and ends; what it would post is dropped.
//
// Failures are never silent: a file that fails stays in the queue marked failed with its error
// and layer, gets a maroon log line and counts in the end-of-task alert; an item whose worker
// ends before finishing it waits again for the next worker.

#include "remote/RemoteEntry.h"
#include "sessions/UTransferManager.h"
#include "transport/CvTransferTypes.h"

#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class TCliFrame;

// Result of one item, as the protocol class reports it.
struct TWorkerItemResult {
  int ErrorCode = 0;                      // 0: no failure (done, or skipped by the conflict mode)
  std::string Comment;                    // the server's or the system's message
  TErrorLayer Layer = TErrorLayer::None;  // where a failure arose; None: decided by the worker
  bool Transient = false;                 // another try may work (as the error's class says)
  qvremote::TRemoteTransferResult Outcome = qvremote::TRemoteTransferResult::Done;  // of a file that did not fail

  // The conflict mode left the target alone: no failure, and nothing moved.
  static TWorkerItemResult Skipped() {
    TWorkerItemResult r;
    r.Outcome = qvremote::TRemoteTransferResult::Skipped;
    return r;
  }
};

class TWorkerBase : public QThread {
  Q_OBJECT
public:
  // Created on the UI thread by the tab's worker factory; keeps only the tab's transfer
  // manager's shared block.
  TWorkerBase(TCliFrame* father, const char* threadName);
  ~TWorkerBase() override;

  // Makes the worker free itself when it ends and starts it (UI thread).
  void Launch();

  // Workers of every tab that have not ended yet.
  static int Running();
  // Cancels every running worker and waits until they have ended (the program's end). Reports
  // still on their way are dropped; no tab is touched once this has begun.
  static void ShutdownAll(int waitMs);
  // Makes the application's end (aboutToQuit) run ShutdownAll; once per process.
  static void InstallShutdown();
  // Waits, running the UI thread's events, until no worker runs or waitMs passed; true when
  // none runs. For tests and the benchmark.
  static bool WaitAllIdle(int waitMs);

protected:
  // ---- the protocol class (worker thread) ----
  // Opens the connection and logs in; raises on failure.
  virtual void Connect() = 0;
  // Whether the connection is open and logged in.
  virtual bool Connected() = 0;
  // Creates the remote folder with its parents; the connection's other workers may be creating
  // the same folders at the same time. Raises on failure.
  virtual void EnsureRemoteFolder(const QString& folder) = 0;
  // Uploads the local file to the remote path (its folder exists) with the item's mode.
  virtual TWorkerItemResult TransferUpload(const QString& localFile, const QString& remotePath,
                                           TKvFileTransferMode mode) = 0;
  // Downloads the remote file into the local folder (which exists) with the item's mode;
  // listedSize: its size as the tab's listing gave it, -1 unknown.
  virtual TWorkerItemResult TransferDownload(const QString& remoteFile, const QString& localFolder,
                                             TKvFileTransferMode mode, qint64 listedSize) = 0;
  // Closes the connection (no exceptions).
  virtual void Disconnect() = 0;
  // A caught error of the client in words, for the queue and the log; connecting: raised while
  // opening the connection or logging in.
  virtual QString ErrorWords(const std::exception& e, bool connecting);
  // A failed item's result: its words, and the layer and class the one converter gives it.
  TWorkerItemResult Failure(const std::exception& e, int code);
  // The client's data byte counters (sent, received).
  virtual std::int64_t BytesSentCounter() = 0;
  virtual std::int64_t BytesReceivedCounter() = 0;

  // For the protocol class's progress event: byte accounting, and at most every 160 ms the
  // item's progress for the grid. True when the transfer must be cancelled.
  bool ProgressEvent(std::int64_t total, std::int64_t current);
  // True once the tab was aborted or closed, or the program ends.
  bool CancelRequested();
  // "/pub/x" + "a.bin" -> "/pub/x/a.bin"; the root gives "/a.bin".
  static QString JoinRemote(const QString& folder, const QString& name);

private:
  void run() final;
  // Connect with the folder memory of a fresh connection.
  void OpenConnection();
  // One queue item: an upload of the local file into the remote folder (created as needed; a
  // local folder path with a trailing "/" only creates the remote folder), or a download of the
  // remote file into the local folder (created as needed; a remote path with a trailing "/" only
  // creates the local folder).
  TWorkerItemResult UploadItem(const TTransferItem& item);
  TWorkerItemResult DownloadItem(const TTransferItem& item);
  // The item's end on the queue: done, failed with its error, or waiting again after a cancel.
  void ItemDone(const TTransferItem& item, const TWorkerItemResult& result, bool cancelled);
  void HandOverBytes();

  std::shared_ptr<TTransferShared> FShared;  // the connection's queue, flags and counters
  const int FAbortsAtStart;                  // the abort count when the worker was made
  std::atomic<bool> FCancel{false};          // abort seen, closed tab or program end

  QByteArray FJobID;                     // ItemGUID of the item being transferred
  double FPerc = 0;                      // progress of the current file in percent
  std::int64_t FLastTotalBytesSent = 0;  // client counters at the last progress event
  std::int64_t FLastTotalBytesReceived = 0;
  std::int64_t FToSendUp = 0;  // bytes not yet handed to the shared counters
  std::int64_t FToSendDown = 0;
  std::uint32_t FLastTickCount = 0;  // millisecond tick of the last progress report
  TTaskCounts FCounts;               // what this worker did
  QString FConnectError;             // why Connect failed, empty when it did not
  QSet<QString> FEnsuredFolders;     // remote folders created or found on this connection
};
