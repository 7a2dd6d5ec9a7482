#pragma once
// TCliFrame: the common base of the remote-session tabs (FTP/FTPS and SFTP). It owns what does
// not depend on the protocol: the remote file list with its "Select..." link, the session log,
// the transfer queue with its grid, the speed meter, the end-of-task alert, the Abort button,
// the start of transfer workers, the four transfer commands (through the batch the protocol tab
// gives, TransferBatch), and the protocol operations as virtual methods with empty bodies that the
// protocol tabs fill in.
//
// Everything runs on the UI thread. The queue, the workers and the task's counters belong to the
// tab's transfer manager (Transfers); workers never touch the tab: the manager tells it when a
// worker starts or ends and when the task has ended, and the tab shows it.

#include "common/UConst.h"
#include "common/UPanes.h"
#include "sessions/URemoteListing.h"
#include "transport/CvTransferTypes.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAreaSeries;
class TTransferBatch;
class QChart;
class QChartView;
class QFrame;
class QLabel;
class QLineSeries;
class QMenu;
class QModelIndex;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QTimer;
class QTreeView;
class QTreeWidget;
class QValueAxis;
class TQueueModel;
class TSessionHost;
class TTransferManager;
struct TTaskCounts;

// The kinds of session tab; each has its own kind of transfer worker.
enum TSessionKind : int {
  skFTPS = 0,  // FTP, FTPS explicit and implicit
  skSFTP = 1,
};

// Texts of the base that callers and tests compare against.
namespace CliFrameTexts {
inline constexpr char kAlertCaption[] = "Quillvane Transfer";
inline constexpr char kOneFile[] = "Task completed: 1 file has been transferred";
inline constexpr char kFiles[] = "Task completed: %1 files have been transferred";
inline constexpr char kFailed[] = ", %1 failed";
inline constexpr char kSkipped[] = ", %1 skipped";
inline constexpr char kSynchroMkdirFailed[] =
    "Synchro browsing has been disabled: error while trying to create directory.";
inline constexpr char kDirectoryType[] = "-Directory";
inline constexpr char kPurgeQueue[] = "Purge this Queue";
inline constexpr char kAbortAll[] = "Abort and Clear All";
}  // namespace CliFrameTexts

class TCliFrame : public QWidget, public ISessionPane {
  Q_OBJECT
public:
  // Creates a worker of one tab kind for the tab and starts its thread (the tab has already
  // counted it in Workers). Installed at start-up by the workers library.
  using TWorkerFactory = std::function<void(TCliFrame* frame)>;

  TCliFrame(TSessionHost* host, TSessionKind kind, QWidget* parent = nullptr);
  ~TCliFrame() override;

  // --- What the tab shows of its transfers (written on the UI thread only) ---
  int Workers = 0;            // running worker threads of this tab, as the manager reports them
  qint64 Iter = 0;            // x of the next speed chart point
  qint64 UpLastSecond = 0;    // bytes uploaded since the last speed tick
  qint64 DownLastSecond = 0;  // bytes downloaded since the last speed tick
  bool Aborted = false;       // set by Abort; cleared when a new batch starts workers
  qint64 TransFiles = 0;      // files transferred in the current task
  qint64 TFUp = 0;            // uploads finished in the current task
  qint64 TFDown = 0;          // downloads finished in the current task
  QString FCurDir;            // remote folder shown, as the server names it
  double LastSignaled = 0;    // when the last "Task completed" alert was shown (days since 1899-12-30)
  qint64 FailedFiles = 0;     // files that failed in the current task
  qint64 SkippedFiles = 0;    // entries the task's batches could not queue (unreadable folders, ...)

  // Settings of the transfer commands. What one batch is building (its queue id, target folder,
  // roots, conflict mode) belongs to that batch (TTransferBatch), not to the tab.
  int ThreadPoolSize = 2;                              // most workers at once
  TKvFileTransferMode feaOp = ftmOverwriteIfDiffSize;  // conflict mode the next batch is given
  bool dontAsk = false;                                // "do not ask again during this session"
  bool SubdirEnumAborted = false;                      // STOP pressed during an enumeration

  TTransferManager* Transfers = nullptr;  // the connection's queue, workers and counters (child)
  TQueueModel* MData = nullptr;           // the queue grid's model, a view of Transfers' queue

  // --- Controls (object names equal the member names) ---
  QFrame* pnlHighlight = nullptr;  // 3-pixel strip recoloured by the main window
  QTreeWidget* lbFiles = nullptr;  // remote list: name column 0, type text column 2
  QLabel* lbSelect = nullptr;      // "Select..." link
  QSplitter* Splitter1 = nullptr;
  QTabWidget* pcBottom = nullptr;  // "Raw Session" / "In Progress..."
  QWidget* tsRaw = nullptr;
  QWidget* tsProgress = nullptr;
  QTextEdit* reRaw = nullptr;   // the session log
  QTreeView* lbProg = nullptr;  // the queue grid
  QPushButton* btnAbort = nullptr;
  QLabel* lbUpSpeed = nullptr;
  QLabel* lbDownSpeed = nullptr;
  QChartView* Chart1 = nullptr;
  QLineSeries* Series1 = nullptr;  // upload points
  QLineSeries* Series2 = nullptr;  // download points
  QAreaSeries* Area1 = nullptr;    // the areas drawn under them
  QAreaSeries* Area2 = nullptr;
  QValueAxis* AxisX = nullptr;  // bottom axis
  QValueAxis* AxisY = nullptr;
  QTimer* SpeedTimer = nullptr;  // one-second tick, stopped at start
  QMenu* pmQueue = nullptr;      // context menu of the grid

  TSessionHost* Host() const { return FHost; }
  TSessionKind Kind() const { return FKind; }

  // --- Log ---
  // Appends one trimmed line in the colour; an empty line adds nothing. The newest line stays
  // visible. The log keeps at most MaxLogLines lines, dropping the oldest.
  void RawLog(const QString& line, const QColor& color);
  static constexpr int MaxLogLines = 20000;
  // Plain text of the log (tests, copy).
  QString LogText() const;

  // --- Queue ---
  // Appends an item and stores it; errors are swallowed (the item is not added). The item keeps
  // the conflict mode of its batch (without one: the tab's feaOp now).
  void AddToQueue(const QByteArray& queue, const QString& local, const QString& remote, int op, int status);
  // size: the source's size as a listing gave it (-1 unknown), so a worker need not ask again.
  void AddToQueue(const QByteArray& queue, const QString& local, const QString& remote, int op, int status,
                  TKvFileTransferMode mode, qint64 size = -1);
  // The same, left pending: for bulk additions; its row enters the grid with the next addition
  // or PostQueue().
  void AddToQueueNP(const QByteArray& queue, const QString& local, const QString& remote, int op, int status);
  void AddToQueueNP(const QByteArray& queue, const QString& local, const QString& remote, int op, int status,
                    TKvFileTransferMode mode);
  // Stores a pending addition.
  void PostQueue();
  // Grid update mode around a search that queues many files; EndQueueUpdate expands every
  // group once.
  void BeginQueueUpdate();
  void EndQueueUpdate();
  // Batch of the grid row under the cursor (the current row); empty when none.
  QByteArray CurrentQueueId() const;
  // "Purge this Queue": the waiting and failed items of the batch leave the queue.
  void PurgeQueue(const QByteArray& queue);

  // --- Bottom pages ---
  void ShowRawSession();
  void ShowInProgress();

  // --- Speed meter ---
  void StartST();
  void StopST();
  void SpeedTimerTimer();

  // --- End of a task ---
  // The "Task completed" alert when due, with its sound.
  void DoAlertWin();
  // The end of a task, as the transfer manager reports it after its last worker: takes the
  // totals, then speed meter off, alert, log page, refreshes after uploads and downloads.
  void TaskFinished(const TTaskCounts& totals);

  // --- Abort ---
  // Sets Aborted and empties the queue of every batch.
  void btnAbortClick();

  // --- Workers ---
  static void SetWorkerFactory(TSessionKind kind, TWorkerFactory factory);
  static bool HasWorkerFactory(TSessionKind kind);
  // Starts workers while fewer than min(ThreadPoolSize, waiting items) run; clears Aborted when
  // any are wanted. Returns how many it started.
  int StartWorkers();

  // --- Local side ---
  // Creates the folder with its parents and shows it in the current local tab; on failure
  // stops synchro browsing with a message.
  void TryCreateLocalSynchroPath(const QString& localPath);
  // The current local tab lists its folder again.
  void RefreshLocal();

  // --- Focus and selection ---
  // Makes this tab the one the main window's commands act on.
  void MarkActive();
  void lbSelectClick();
  // Selects the entries whose name matches mask and deselects the others; returns how many.
  int SelectByMaskText(const QString& mask);
  // Names of the selected entries, top to bottom.
  QStringList SelectedNames() const;
  // The selected entries of the listing, top to bottom (what the transfer commands act on).
  virtual std::vector<TRemoteEntry> SelectedEntries() const;
  // Whether the row of the file list is a folder ("-Directory" in the type column).
  static bool IsDirectoryRow(const class QTreeWidgetItem* item);

  // --- Protocol operations (empty here) ---
  virtual bool EnsureOpen();
  virtual bool IsConnected();
  // Lists FCurDir again.
  virtual void RefreshCurDir();
  // The batch that runs Upload, Download, UploadFM and DownloadFM with this tab's steps; null
  // while the tab takes no command (here, and while its client is busy).
  virtual TTransferBatch* TransferBatch();

  // --- ISessionPane ---
  QWidget* PaneWidget() override { return this; }
  int WorkerCount() const override { return Workers; }
  void ChDir(const QString& dir) override;
  void Rename() override;
  void Delete() override;
  void MakeDir(const QString& dir) override;
  void Upload(const QString& list) override;
  void Download(const QString& localDir) override;
  void UploadFM(const QString& srcDir, const QString& mask, bool recursive) override;
  void DownloadFM(const QString& dstDir, const QString& mask, bool recursive) override;
  int SelectedCount() const override;
  QString SelectedName() const override;
  QString CurDir() const override { return FCurDir; }
  bool CheckOut(const QString& fileName, QString& tempFile) override;
  void CheckIn(const QString& tempFile, const QString& fileName) override;
  void SelectByMask() override { lbSelectClick(); }
  void SetHighlight(const QColor& color) override;
  void InitByProfile(const TServerProfile& profile) override;

  // Colour of the highlight strip of an inactive tab.
  static QColor InactiveHighlight();
  // Now as days since 1899-12-30 (the unit of LastSignaled).
  static double NowDays();

signals:
  // The last worker of a task has finished and the task has been closed.
  void TaskEnded();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildLayout();
  void BuildQueueGrid(QWidget* page);
  void BuildSpeedPanel(QWidget* page);
  void lbProgContextMenu(const QPoint& pos);

  TSessionHost* FHost = nullptr;
  TSessionKind FKind;
  int FQueueUpdate = 0;  // BeginQueueUpdate depth
};
