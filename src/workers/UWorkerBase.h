#pragma once
// The shared design of the transfer workers. A worker is a thread with a connection of its own to
// its tab's server. It takes the tab's queue items one at a time, moves each file with its own
// client and reports back; it never touches the tab from its own thread. Every access to the tab
// (queue, counters, grid, log) is a short step that runs on the UI thread while the worker waits.
//
// Who calls what:
//   UI thread      the tab's worker factory creates the worker and calls Launch(); the steps
//                  (start, take item, report progress, item done, finish) run here.
//   worker thread  run(): Connect, then per item TransferUpload/TransferDownload of the protocol
//                  class, whose client events call ProgressEvent.
//
// A closed tab is never touched again: the steps reach the tab through a QPointer that lives and
// is read on the UI thread only, so a step that finds it empty does nothing and tells the worker
// to cancel its transfer and end without a finish step.
//
// Failures are never silent: a file that fails stays in the queue marked failed with the message,
// gets a maroon log line and counts in the end-of-task alert; an item whose worker ends before
// finishing it is marked failed too, never left taken.

#include "sessions/UClientFrame.h"
#include "transport/CvTransferTypes.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class TCliFrame;

// Failure of one item, as the protocol class reports it.
struct TWorkerItemResult {
  int ErrorCode = 0;    // 0 success; kSkippedByModeCode: the conflict mode left the target alone
  std::string Comment;  // the server's or the system's message
};

class TWorkerBase : public QThread {
  Q_OBJECT
public:
  // Result code of a file that its conflict mode left alone (not a failure).
  static constexpr int kSkippedByModeCode = 116740;

  // Created on the UI thread by the tab's worker factory.
  explicit TWorkerBase(TCliFrame* father, const char* threadName);
  ~TWorkerBase() override;

  TKvFileTransferMode feaOp = ftmOverwriteIfDiffSize;  // conflict mode, copied from the tab

  // Makes the worker free itself when it ends and starts it (UI thread).
  void Launch();

  // Workers of every tab that have not ended yet.
  static int Running();
  // Cancels every running worker and waits until they have ended (the program's end). Steps
  // still on their way are dropped; no tab is touched once this has begun.
  static void ShutdownAll(int waitMs);
  // Makes the application's end (aboutToQuit) run ShutdownAll; once per process.
  static void InstallShutdown();
  // Waits, letting the UI thread run the workers' steps, until no worker runs or waitMs passed;
  // true when none runs. For tests and the benchmark.
  static bool WaitAllIdle(int waitMs);

protected:
  // ---- the protocol class (worker thread unless said otherwise) ----
  // UI thread, start step: copy the tab's client settings and storages into the own client.
  virtual void CopySettings(TCliFrame& tab) = 0;
  // Opens the connection and logs in; raises on failure.
  virtual void Connect() = 0;
  // Whether the connection is open and logged in.
  virtual bool Connected() = 0;
  // Creates the remote folder with its parents; the tab's other workers may be creating the
  // same folders at the same time. Raises on failure.
  virtual void EnsureRemoteFolder(const QString& folder) = 0;
  // Uploads the local file to the remote path; its folder exists.
  virtual TWorkerItemResult TransferUpload(const QString& localFile, const QString& remotePath) = 0;
  // Downloads the remote file into the local folder, which exists.
  virtual TWorkerItemResult TransferDownload(const QString& remoteFile, const QString& localFolder) = 0;
  // Closes the connection (no exceptions).
  virtual void Disconnect() = 0;
  // A caught error of the client in words, for the queue and the log; connecting: raised while
  // opening the connection or logging in.
  virtual QString ErrorWords(const std::exception& e, bool connecting);
  // The client's data byte counters (sent, received).
  virtual std::int64_t BytesSentCounter() = 0;
  virtual std::int64_t BytesReceivedCounter() = 0;

  // For the protocol class's progress event: byte accounting, and at most every 160 ms a report
  // to the tab with the abort check. True when the transfer must be cancelled.
  bool ProgressEvent(std::int64_t total, std::int64_t current);
  // True once the tab was aborted or closed, or the program ends.
  bool CancelRequested() const { return FCancel.load(); }
  // "/pub/x" + "a.bin" -> "/pub/x/a.bin"; the root gives "/a.bin".
  static QString JoinRemote(const QString& folder, const QString& name);

  // Runs step on the UI thread while this thread waits. False when it did not run because the
  // program is ending.
  bool Synchronize(const std::function<void()>& step);

private:
  void run() final;
  // Connect with the folder memory of a fresh connection.
  void OpenConnection();
  // One queue item: an upload of the local file into the remote folder (created as needed; a
  // local folder path with a trailing "/" only creates the remote folder), or a download of the
  // remote file into the local folder (created as needed; a remote path with a trailing "/" only
  // creates the local folder).
  TWorkerItemResult UploadItem(const QString& localFile, const QString& remoteFolder);
  TWorkerItemResult DownloadItem(const QString& remoteFile, const QString& localFolder);
  void StartStep();
  bool TakeItem();
  void ItemDoneStep();
  void ReportStep();
  void FinishStep();
  // UI thread: the tab, or null once it has been closed (and the cancel flag is then set).
  TCliFrame* Tab();

  QPointer<TCliFrame> FFather;  // read on the UI thread only
  const char* FThreadName;
  std::atomic<bool> FCancel{false};  // abort, closed tab or program end

  // The item being transferred (written by the take step, read by this thread).
  QByteArray FJobID;  // ItemGUID
  QString FLFile;     // Local
  QString FRFile;     // Remote
  int FOp = 0;        // Operation: 0 download, 1 upload
  bool FHaveItem = false;
  TWorkerItemResult FResult;      // of the last item, for the item-done step
  bool FResultCancelled = false;  // the last item ended by a cancel

  double FPerc = 0;                      // progress of the current file in percent
  std::int64_t FLastTotalBytesSent = 0;  // client counters at the last progress event
  std::int64_t FLastTotalBytesReceived = 0;
  std::int64_t FToSendUp = 0;  // bytes not yet handed to the tab
  std::int64_t FToSendDown = 0;
  std::uint32_t FLastTickCount = 0;    // millisecond tick of the last report
  std::int64_t FTransferredFiles = 0;  // successful file results of this worker
  std::int64_t FTFUp = 0;
  std::int64_t FTFDown = 0;
  std::int64_t FFailed = 0;       // failed items of this worker
  QString FConnectError;          // why Connect failed, empty when it did not
  QSet<QString> FEnsuredFolders;  // remote folders created or found on this connection
  bool FTabClosed = false;        // set on the UI thread; no finish step then
};
