/*
 * The base tab for one remote connection. It lays out the remote file list, a raw session log, and
 * an "In Progress" page with the transfer queue grid and an upload/download speed chart. It owns a
 * TTransferManager, whose signals drive the tab. TaskStarted starts a one-second speed timer, and
 * WorkersWanted starts workers through a factory registered per session kind. TaskEnded adds the
 * task's counts, stops the meter, raises a desktop alert and refreshes whichever side received
 * files. Queue rows are appended to a TQueueModel over the manager's shared queue. Insertions may
 * be batched between nested BeginQueueUpdate and EndQueueUpdate calls. The protocol operations
 * here are empty defaults, and the transfer calls do nothing until TransferBatch returns a batch.
 */
#include "sessions/UClientFrame.h"

#include "common/UFuncs.h"
#include "local/USelectWild.h"
#include "sessions/UQueueModel.h"
#include "sessions/USessionHost.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UTransferManager.h"

#include <QAction>
#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Colours given as 0x00BBGGRR values.
QColor FromBGR(unsigned bgr, int alpha = 255) {
  // The low byte is red and the third byte is blue: 0x00112233 gives red 0x33, green 0x22 and blue
  // 0x11.
  return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF), alpha);
}

// A function-local static, created on first use and shared by every tab, so a factory registered
// once serves all tabs of its kind.
QHash<int, TCliFrame::TWorkerFactory>& Factories() {
  static QHash<int, TCliFrame::TWorkerFactory> factories;
  return factories;
}

// Trimmed characters are anything at or below space, any Unicode space, and control characters.
bool IsTrimmed(QChar c) { return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control; }

// The queue grid's cells: the operation as a centred arrow, the progress as a bar.
class TQueueDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Group rows are painted normally, only in bold; they span the row through
    // setFirstColumnSpanned.
    if (index.data(TQueueModel::IsGroupRole).toBool()) {
      QStyleOptionViewItem opt = option;
      opt.font.setBold(true);
      QStyledItemDelegate::paint(painter, opt, index);
      return;
    }
    if (index.column() == TQueueModel::colOp) {
      const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
      style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
      // image 0: download, image 1: upload
      const QIcon icon = style->standardIcon(
          index.data(TQueueModel::OperationRole).toInt() == 1 ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown);
      // The icon is at most 16 px and 2 px shorter than the row: a 20 px row gives 16 and a 14 px
      // row gives 12.
      const int side = std::min(16, option.rect.height() - 2);
      const QRect r(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2, side, side);
      icon.paint(painter, r);
      return;
    }
    if (index.column() == TQueueModel::colProgress) {
      const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
      style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
      const bool failed = index.data(TQueueModel::FailedRole).toBool();
      // Out-of-range progress values are clamped, so the bar never overflows its frame or draws
      // with a negative width.
      const double percent = std::clamp(index.data(TQueueModel::ProgressRole).toDouble(), 0.0, 100.0);
      const QRect frame = option.rect.adjusted(2, 2, -3, -3);
      painter->save();
      painter->setPen(QColor(0xA0, 0xA0, 0xA0));
      painter->setBrush(Qt::white);
      painter->drawRect(frame);
      QRect done = frame.adjusted(1, 1, 0, 0);
      // The filled width is proportional to the percent: an inner width of 100 at 37.5 % gives
      // int(37.5) = 37 px.
      done.setWidth(int(done.width() * percent / 100.0));
      painter->fillRect(done, failed ? QColor(0xE8, 0xA0, 0xA0) : QColor(0x6C, 0xB4, 0x4C));
      painter->setPen(failed ? QColor(0x80, 0, 0) : QColor(Qt::black));
      // The cell's display text is drawn over the bar, dark red when the item failed.
      painter->drawText(frame, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
      painter->restore();
      return;
    }
    QStyledItemDelegate::paint(painter, option, index);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TCliFrame::TCliFrame(TSessionHost* host, TSessionKind kind, QWidget* parent)
    : QWidget(parent), FHost(host), FKind(kind) {
  setObjectName(QStringLiteral("CliFrame"));
  // Each tab gets its own manager, named by a fresh GUID string.
  Transfers = new TTransferManager(NewGuidString(), this);
  Transfers->setObjectName(QStringLiteral("Transfers"));
  // The model must exist before BuildLayout, because the queue grid is given it as its model.
  MData = new TQueueModel(Transfers->SharedQueue(), this);
  MData->setObjectName(QStringLiteral("MData"));
  // The manager reports; the tab shows (and runs the task's end).
  connect(Transfers, &TTransferManager::TaskStarted, this, &TCliFrame::StartST);
  // Workers mirrors the manager's count whenever the count changes.
  connect(Transfers, &TTransferManager::WorkersChanged, this, [this](int workers) { Workers = workers; });
  connect(Transfers, &TTransferManager::LogLine, this,
          [this](const QString& line) { RawLog(line, QColor(0x80, 0, 0)); });
  connect(Transfers, &TTransferManager::TaskEnded, this, &TCliFrame::TaskFinished);
  connect(Transfers, &TTransferManager::WorkersWanted, this, [this] { StartWorkers(); });
  BuildLayout();
  SpeedTimer = new QTimer(this);
  SpeedTimer->setObjectName(QStringLiteral("SpeedTimer"));
  // Each tick reads the bytes moved since the last tick, so the values shown are bytes per second.
  SpeedTimer->setInterval(1000);
  connect(SpeedTimer, &QTimer::timeout, this, &TCliFrame::SpeedTimerTimer);
}

TCliFrame::~TCliFrame() {
  // Workers hold the tab through a guarded pointer and stop touching it now.
  Aborted = true;
  if (SpeedTimer) SpeedTimer->stop();
}

// The colour of the highlight strip while the tab is not the active one.
QColor TCliFrame::InactiveHighlight() { return FromBGR(13945543); }

// Converts the current time to days as a double with a fixed offset. DoAlertWin only compares two
// such values.
double TCliFrame::NowDays() { return double(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0; }

void TCliFrame::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlHighlight = new QFrame(this);
  pnlHighlight->setObjectName(QStringLiteral("pnlHighlight"));
  pnlHighlight->setFixedHeight(3);
  pnlHighlight->setAutoFillBackground(true);
  // The highlight frame must exist before its colour is set, which is why it is created just
  // above.
  SetHighlight(InactiveHighlight());
  layout->addWidget(pnlHighlight);

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1, 1);

  auto* panel1 = new QWidget(Splitter1);
  panel1->setObjectName(QStringLiteral("Panel1"));
  auto* top = new QVBoxLayout(panel1);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(2);
  lbFiles = new QTreeWidget(panel1);
  lbFiles->setObjectName(QStringLiteral("lbFiles"));
  lbFiles->setRootIsDecorated(false);
  lbFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbFiles->setUniformRowHeights(true);
  lbFiles->setColumnCount(4);
  lbFiles->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")});
  QPalette white = lbFiles->palette();
  white.setColor(QPalette::Base, Qt::white);
  lbFiles->setPalette(white);
  top->addWidget(lbFiles, 1);
  lbSelect = new QLabel(QStringLiteral("Select..."), panel1);
  lbSelect->setObjectName(QStringLiteral("lbSelect"));
  QFont linkFont = lbSelect->font();
  linkFont.setUnderline(true);
  lbSelect->setFont(linkFont);
  lbSelect->setStyleSheet(QStringLiteral("color: purple;"));
  lbSelect->setCursor(Qt::PointingHandCursor);
  lbSelect->installEventFilter(this);
  top->addWidget(lbSelect, 0, Qt::AlignLeft);

  pcBottom = new QTabWidget(Splitter1);
  pcBottom->setObjectName(QStringLiteral("pcBottom"));
  tsRaw = new QWidget;
  tsRaw->setObjectName(QStringLiteral("tsRaw"));
  auto* rawLayout = new QVBoxLayout(tsRaw);
  rawLayout->setContentsMargins(0, 0, 0, 0);
  reRaw = new QTextEdit(tsRaw);
  reRaw->setObjectName(QStringLiteral("reRaw"));
  reRaw->setReadOnly(true);
  reRaw->setLineWrapMode(QTextEdit::NoWrap);
  reRaw->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reRaw->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reRaw->setUndoRedoEnabled(false);
  // The log keeps at most MaxLogLines blocks, and the oldest lines drop off first.
  reRaw->document()->setMaximumBlockCount(MaxLogLines);
  QFont mono(QStringLiteral("Consolas"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(11);
  reRaw->setFont(mono);
  rawLayout->addWidget(reRaw);
  pcBottom->addTab(tsRaw, QStringLiteral("Raw Session"));

  tsProgress = new QWidget;
  tsProgress->setObjectName(QStringLiteral("tsProgress"));
  auto* progLayout = new QVBoxLayout(tsProgress);
  progLayout->setContentsMargins(0, 0, 0, 0);
  BuildQueueGrid(tsProgress);
  BuildSpeedPanel(tsProgress);
  pcBottom->addTab(tsProgress, QStringLiteral("In Progress..."));
  pcBottom->setCurrentWidget(tsRaw);
  Splitter1->setStretchFactor(0, 3);
  Splitter1->setStretchFactor(1, 2);

  // Focus entering any of these widgets marks the tab as current. lbProg exists by now because
  // BuildQueueGrid ran above.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(pcBottom), static_cast<QWidget*>(lbFiles),
                     static_cast<QWidget*>(lbProg), panel1, static_cast<QWidget*>(reRaw)})
    w->installEventFilter(this);
}

void TCliFrame::BuildQueueGrid(QWidget* page) {
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  lbProg = new QTreeView(page);
  lbProg->setObjectName(QStringLiteral("lbProg"));
  lbProg->setModel(MData);
  lbProg->setItemDelegate(new TQueueDelegate(lbProg));
  lbProg->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lbProg->setSelectionBehavior(QAbstractItemView::SelectRows);
  lbProg->setSelectionMode(QAbstractItemView::SingleSelection);
  lbProg->setSortingEnabled(false);
  lbProg->setUniformRowHeights(true);
  lbProg->setAllColumnsShowFocus(true);
  lbProg->setContextMenuPolicy(Qt::CustomContextMenu);
  lbProg->header()->setSectionsMovable(false);
  lbProg->header()->setSectionResizeMode(TQueueModel::colLocal, QHeaderView::Stretch);
  lbProg->header()->setSectionResizeMode(TQueueModel::colOp, QHeaderView::Fixed);
  lbProg->header()->setSectionResizeMode(TQueueModel::colRemote, QHeaderView::Stretch);
  lbProg->header()->setSectionResizeMode(TQueueModel::colProgress, QHeaderView::Fixed);
  lbProg->header()->setStretchLastSection(false);
  // The arrow and progress columns keep fixed widths, while the local and remote path columns
  // share the rest.
  lbProg->setColumnWidth(TQueueModel::colOp, 28);
  lbProg->setColumnWidth(TQueueModel::colProgress, 110);
  // Group rows span the grid and start expanded (or once at the end of an update).
  connect(MData, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) {
      if (FQueueUpdate == 0 && !lbProg->isExpanded(parent)) lbProg->expand(parent);
      return;
    }
    for (int r = first; r <= last; ++r) {
      lbProg->setFirstColumnSpanned(r, {}, true);
      if (FQueueUpdate == 0) lbProg->expand(MData->index(r, 0));
    }
  });
  // A reset loses the spans and the expansion, so both are set again for every group.
  connect(MData, &QAbstractItemModel::modelReset, this, [this] {
    for (int r = 0; r < MData->rowCount(); ++r) lbProg->setFirstColumnSpanned(r, {}, true);
    lbProg->expandAll();
  });
  connect(lbProg, &QWidget::customContextMenuRequested, this, &TCliFrame::lbProgContextMenu);
  pmQueue = new QMenu(this);
  pmQueue->setObjectName(QStringLiteral("pmQueue"));
  row->addWidget(lbProg, 1);

  btnAbort = new QPushButton(QStringLiteral("Abort"), page);
  btnAbort->setObjectName(QStringLiteral("btnAbort"));
  btnAbort->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  btnAbort->setFixedWidth(64);
  connect(btnAbort, &QPushButton::clicked, this, &TCliFrame::btnAbortClick);
  row->addWidget(btnAbort);
  // Relies on the page already having the vertical layout created in BuildLayout.
  static_cast<QVBoxLayout*>(page->layout())->addLayout(row, 1);
}

void TCliFrame::BuildSpeedPanel(QWidget* page) {
  auto* panel = new QWidget(page);
  panel->setObjectName(QStringLiteral("pnlSpeed"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(4, 2, 4, 2);
  auto* labels = new QVBoxLayout;
  const QColor upColour = FromBGR(16744576);
  const QColor downColour = FromBGR(16744448);
  auto addLine = [&](const QString& caption, QLabel*& value, const char* name, const QColor& swatch) {
    auto* line = new QHBoxLayout;
    auto* box = new QFrame(panel);
    box->setFixedSize(10, 10);
    box->setStyleSheet(QStringLiteral("background: %1; border: 1px solid gray;").arg(swatch.name()));
    line->addWidget(box);
    line->addWidget(new QLabel(caption, panel));
    // Both value labels start at a speed of zero until the first tick with traffic.
    value = new QLabel(FormatSpeed(0), panel);
    value->setObjectName(QLatin1String(name));
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
    value->setMinimumWidth(80);
    line->addWidget(value);
    line->addStretch();
    labels->addLayout(line);
  };
  addLine(QStringLiteral("Upload speed:"), lbUpSpeed, "lbUpSpeed", upColour);
  addLine(QStringLiteral("Download speed:"), lbDownSpeed, "lbDownSpeed", downColour);
  row->addLayout(labels);

  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setTitle({});
  chart->setBackgroundBrush(Qt::white);
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(0, 0, 0, 0));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->setAnimationOptions(QChart::NoAnimation);
  Series1 = new QLineSeries(chart);
  Series1->setObjectName(QStringLiteral("Series1"));
  Series2 = new QLineSeries(chart);
  Series2->setObjectName(QStringLiteral("Series2"));
  // Each area fills from its line series down to the axis, since no lower series is given.
  Area1 = new QAreaSeries(Series1);
  Area2 = new QAreaSeries(Series2);
  auto fill = [](QAreaSeries* area, const QColor& start, const QColor& end, int alpha) {
    QLinearGradient g(QPointF(0, 0), QPointF(0, 1));
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    QColor a = start, b = end;
    a.setAlpha(alpha);
    b.setAlpha(alpha);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    area->setBrush(g);
    QPen pen(start);
    pen.setWidth(1);
    area->setPen(pen);
    area->setPointsVisible(false);
    area->setPointLabelsVisible(false);
  };
  // The fill alpha comes out as int(255*0.55) = 140 for upload and int(255*0.47) = 119 for
  // download.
  fill(Area1, upColour, FromBGR(16711808), int(255 * 0.55));
  fill(Area2, FromBGR(0x00C080), downColour, int(255 * 0.47));
  chart->addSeries(Area1);
  chart->addSeries(Area2);
  AxisX = new QValueAxis(chart);
  AxisY = new QValueAxis(chart);
  // The x range covers 60 positions, one per second; SpeedTimerTimer slides it as points arrive.
  AxisX->setRange(0, 59);
  AxisY->setRange(0, 1);
  AxisX->setVisible(false);
  AxisY->setVisible(false);
  chart->addAxis(AxisX, Qt::AlignBottom);
  chart->addAxis(AxisY, Qt::AlignLeft);
  for (QAreaSeries* a : {Area1, Area2}) {
    a->attachAxis(AxisX);
    a->attachAxis(AxisY);
  }
  Chart1 = new QChartView(chart, panel);
  Chart1->setObjectName(QStringLiteral("Chart1"));
  Chart1->setRenderHint(QPainter::Antialiasing, false);
  Chart1->setRubberBand(QChartView::NoRubberBand);
  Chart1->setMinimumHeight(60);
  Chart1->setFixedHeight(70);
  Chart1->setBackgroundBrush(Qt::white);
  row->addWidget(Chart1, 1);
  page->layout()->addWidget(panel);
}

// --- Focus ----------------------------------------------------------------------------------

bool TCliFrame::eventFilter(QObject* watched, QEvent* event) {
  // FocusIn is only observed and not consumed, so the widgets still receive it.
  if (event->type() == QEvent::FocusIn) MarkActive();
  if (watched == lbSelect && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    lbSelectClick();
    // The release on the link is consumed here, so the label does no handling of its own.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TCliFrame::MarkActive() {
  if (!FHost) return;
  // Focus in this tab makes the right side the last active one and this frame the current client
  // frame.
  FHost->SetLastSide(lsRight);
  FHost->SetCurCliFrame(this);
}

void TCliFrame::SetHighlight(const QColor& color) {
  QPalette pal = pnlHighlight->palette();
  pal.setColor(QPalette::Window, color);
  pnlHighlight->setPalette(pal);
}

// --- Log ------------------------------------------------------------------------------------

void TCliFrame::RawLog(const QString& line, const QColor& color) {
  int b = 0, e = int(line.size());
  while (b < e && IsTrimmed(line[b])) ++b;
  while (e > b && IsTrimmed(line[e - 1])) --e;
  // A line that is empty after trimming adds nothing to the log.
  if (b == e) return;
  QTextDocument* doc = reRaw->document();
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(color);
  const bool empty = doc->isEmpty();
  cursor.beginEditBlock();
  // A new block is opened only after existing text, so the log never begins with an empty line.
  if (!empty) cursor.insertBlock();
  cursor.setCharFormat(format);
  // Inner line breaks of the text become lines of their own in the same colour.
  cursor.insertText(line.mid(b, e - b), format);
  cursor.endEditBlock();
  // Newest line visible, scrolled to its start.
  cursor.movePosition(QTextCursor::StartOfBlock);
  reRaw->setTextCursor(cursor);
  reRaw->ensureCursorVisible();
  reRaw->verticalScrollBar()->setValue(reRaw->verticalScrollBar()->maximum());
  reRaw->horizontalScrollBar()->setValue(0);
}

QString TCliFrame::LogText() const { return reRaw->toPlainText(); }

// --- Queue ----------------------------------------------------------------------------------

namespace {

TQueueItem NewQueueItem(const QByteArray& queue, const QString& local, const QString& remote, int op, int status,
                        TKvFileTransferMode mode) {
  TQueueItem item;
  item.Mode = mode;
  item.Queue = queue;
  item.ItemGUID = NewGuidString();
  item.Local = local;
  item.Operation = op;
  item.Remote = remote;
  item.Progress = 0.0;
  // A status of 1 queues the item as already taken; any other value queues it as waiting.
  item.State = status == 1 ? TItemState::Taken : TItemState::Waiting;
  return item;
}

}  // namespace

void TCliFrame::AddToQueue(const QByteArray& queue, const QString& local, const QString& remote, int op, int status) {
  // With no mode given, the item uses feaOp.
  AddToQueue(queue, local, remote, op, status, feaOp);
}

void TCliFrame::AddToQueue(const QByteArray& queue, const QString& local, const QString& remote, int op, int status,
                           TKvFileTransferMode mode, qint64 size) {
  // Any exception while building or appending is swallowed, and the item is simply not queued.
  try {
    TQueueItem item = NewQueueItem(queue, local, remote, op, status, mode);
    item.Connection = Transfers->Shared()->Connection;
    item.Size = size;
    MData->Append(item, true);
  } catch (...) {
    // not added
  }
}

void TCliFrame::AddToQueueNP(const QByteArray& queue, const QString& local, const QString& remote, int op, int status) {
  AddToQueueNP(queue, local, remote, op, status, feaOp);
}

void TCliFrame::AddToQueueNP(const QByteArray& queue, const QString& local, const QString& remote, int op, int status,
                             TKvFileTransferMode mode) {
  try {
    TQueueItem item = NewQueueItem(queue, local, remote, op, status, mode);
    item.Connection = Transfers->Shared()->Connection;
    // Differs from AddToQueue only in passing false to Append and in leaving Size unset.
    MData->Append(item, false);
  } catch (...) {
    // not added
  }
}

void TCliFrame::PostQueue() { MData->Post(); }

void TCliFrame::BeginQueueUpdate() {
  // The calls nest: only the outermost Begin starts a bulk update and disables repaints.
  if (FQueueUpdate++ == 0) {
    MData->BeginBulk();
    lbProg->setUpdatesEnabled(false);
  }
}

void TCliFrame::EndQueueUpdate() {
  // An End without a matching Begin is ignored. Inner Ends only count down.
  if (FQueueUpdate == 0 || --FQueueUpdate > 0) return;
  MData->EndBulk();
  // The rowsInserted handler skipped expansion during the bulk update, so everything is expanded
  // here.
  lbProg->expandAll();
  lbProg->setUpdatesEnabled(true);
}

QByteArray TCliFrame::CurrentQueueId() const {
  return lbProg->currentIndex().data(TQueueModel::QueueRole).toByteArray();
}

void TCliFrame::PurgeQueue(const QByteArray& queue) {
  // An empty id means no queue was chosen, so nothing is purged.
  if (queue.isEmpty()) return;
  lbProg->setUpdatesEnabled(false);
  MData->PurgeQueue(queue);
  lbProg->setUpdatesEnabled(true);
}

void TCliFrame::lbProgContextMenu(const QPoint& pos) {
  const QModelIndex at = lbProg->indexAt(pos);
  if (at.isValid()) lbProg->setCurrentIndex(at);
  pmQueue->clear();
  // A click outside any row gives an empty id, which disables the purge entry.
  const QByteArray queue = at.data(TQueueModel::QueueRole).toByteArray();
  QAction* purge =
      pmQueue->addAction(QLatin1String(CliFrameTexts::kPurgeQueue), this, [this, queue] { PurgeQueue(queue); });
  purge->setEnabled(!queue.isEmpty());
  pmQueue->addAction(QLatin1String(CliFrameTexts::kAbortAll), this, &TCliFrame::btnAbortClick);
  pmQueue->popup(lbProg->viewport()->mapToGlobal(pos));
}

void TCliFrame::ShowRawSession() { pcBottom->setCurrentWidget(tsRaw); }

void TCliFrame::ShowInProgress() { pcBottom->setCurrentWidget(tsProgress); }

// --- Speed meter ----------------------------------------------------------------------------

void TCliFrame::StartST() {
  if (SpeedTimer->isActive()) return;
  // Starting at 59 makes the first point land at x = 59, at the right edge of the initial 0..59
  // range.
  Iter = 59;
  SpeedTimer->start();
}

void TCliFrame::StopST() {
  SpeedTimer->stop();
  // The chart is emptied at the end of a task, so the next task starts again from the zero
  // padding.
  Series1->clear();
  Series2->clear();
  lbUpSpeed->setText(FormatSpeed(0));
  lbDownSpeed->setText(FormatSpeed(0));
}

void TCliFrame::SpeedTimerTimer() {
  // TakeBytes hands over the bytes counted since the previous call.
  const auto [up, down] = Transfers->TakeBytes();
  UpLastSecond += up;
  DownLastSecond += down;
  // A second with no traffic adds no point, leaves the labels at their last values and does not
  // advance Iter.
  if (UpLastSecond == 0 && DownLastSecond == 0) return;
  lbUpSpeed->setText(FormatSpeed(UpLastSecond));
  lbDownSpeed->setText(FormatSpeed(DownLastSecond));
  for (QLineSeries* s : {Series1, Series2}) {
    // Series shorter than 59 points are padded with zeros first, so the newest point always sits
    // at the right edge.
    if (s->count() >= 59) continue;
    QList<QPointF> zeros;
    for (int x = s->count(); x < 59; ++x) zeros << QPointF(x, 0);
    s->append(zeros);
  }
  Series1->append(QPointF(double(Series1->count()), double(UpLastSecond)));
  Series2->append(QPointF(double(Series2->count()), double(DownLastSecond)));
  // The window slides one step per point: after x = 60 is added, the range becomes 1..60.
  AxisX->setRange(double(Iter - 59), double(Iter));
  // The value axis follows the largest point shown.
  double top = 1;
  for (QLineSeries* s : {Series1, Series2}) {
    const int n = s->count();
    // The scale covers the last 60 points of both series, never goes below 1, and leaves 10 %
    // headroom: a peak of 2,000,000 gives a top of 2,200,000.
    for (int i = std::max(0, n - 60); i < n; ++i) top = std::max(top, s->at(i).y());
  }
  AxisY->setRange(0, top * 1.1);
  UpLastSecond = 0;
  DownLastSecond = 0;
  ++Iter;
}

// --- End of a task --------------------------------------------------------------------------

void TCliFrame::DoAlertWin() {
  // The counters are taken and zeroed even when no alert follows, so one task's counts never reach
  // the next alert.
  const qint64 files = TransFiles, failed = FailedFiles, skipped = SkippedFiles;
  TransFiles = 0;
  FailedFiles = 0;
  SkippedFiles = 0;
  if (!FHost || !FHost->AlertsEnabled() || (files <= 0 && failed <= 0 && skipped <= 0)) return;
  const double now = NowDays();
  // An alert within 0.33 seconds of the previous one is suppressed, though its counts are already
  // cleared.
  if ((now - LastSignaled) * 86400.0 < 0.33) return;
  LastSignaled = now;
  QString text = files == 1 ? QLatin1String(CliFrameTexts::kOneFile)
                            : QString::fromLatin1(CliFrameTexts::kFiles).arg(FormatThousands(files));
  // A failure is never reported as a success: the count of failed files follows.
  if (failed > 0) text += QString::fromLatin1(CliFrameTexts::kFailed).arg(FormatThousands(failed));
  // Nor is what was never queued: unreadable folders, entries that are no file.
  if (skipped > 0) text += QString::fromLatin1(CliFrameTexts::kSkipped).arg(FormatThousands(skipped));
  FHost->ShowDesktopAlert(QLatin1String(CliFrameTexts::kAlertCaption), text);
  const int level = FHost->SoundLevel();
  // The sound plays only for levels 1 and 2.
  if (level == 1 || level == 2) FHost->PlaySound(asTransferDone, 1);
}

void TCliFrame::TaskFinished(const TTaskCounts& totals) {
  Workers = Transfers->Workers();
  TransFiles += totals.Transferred;
  TFUp += totals.Up;
  TFDown += totals.Down;
  FailedFiles += totals.Failed;
  SkippedFiles += totals.Skipped;
  StopST();
  DoAlertWin();
  ShowRawSession();
  // The counts are read and cleared before TaskEnded is emitted. Uploads refresh the remote
  // listing and downloads refresh the local one.
  const qint64 ups = TFUp, downs = TFDown;
  TFUp = 0;
  TFDown = 0;
  emit TaskEnded();
  if (ups > 0) RefreshCurDir();
  if (downs > 0) RefreshLocal();
}

// --- Abort and workers ----------------------------------------------------------------------

void TCliFrame::btnAbortClick() {
  // Aborted is set first so running workers see it. After the manager aborts, the model settles
  // its rows.
  Aborted = true;
  Transfers->Abort();
  MData->Settle();
}

void TCliFrame::SetWorkerFactory(TSessionKind kind, TWorkerFactory factory) {
  Factories().insert(int(kind), std::move(factory));
}

// A stored but empty factory counts as none.
bool TCliFrame::HasWorkerFactory(TSessionKind kind) { return bool(Factories().value(int(kind))); }

int TCliFrame::StartWorkers() {
  // Pending items are posted first, so they count as waiting below.
  MData->Post();
  const TWorkerFactory factory = Factories().value(int(FKind));
  // No factory, or nothing waiting, means no worker is started and the result is 0.
  if (!factory || std::min(ThreadPoolSize, MData->WaitingCount()) <= 0) return 0;
  Aborted = false;  // a new batch starts
  const int started = Transfers->StartWorkers(ThreadPoolSize, [this, &factory] {
    // Each start callback refreshes Workers and then hands this tab to the factory.
    Workers = Transfers->Workers();  // the new worker is counted before it starts
    factory(this);
    return true;
  });
  Workers = Transfers->Workers();
  return started;
}

// --- Local side -----------------------------------------------------------------------------

void TCliFrame::TryCreateLocalSynchroPath(const QString& localPath) {
  // mkpath also succeeds for an existing folder. The isDir check then rejects a path that exists
  // as a file.
  const bool ok = !localPath.isEmpty() && QDir().mkpath(localPath) && QFileInfo(localPath).isDir();
  if (!FHost) return;
  if (!ok) {
    // When the folder cannot be made, the host stops synchronized browsing with a message.
    FHost->StopSynchroBrowsing(QLatin1String(CliFrameTexts::kSynchroMkdirFailed));
    return;
  }
  if (ILocalPane* local = FHost->CurLocFrame()) local->InitDir(localPath);
}

void TCliFrame::RefreshLocal() {
  if (!FHost) return;
  if (ILocalPane* local = FHost->CurLocFrame()) local->RefreshDir();
}

// --- Selection ------------------------------------------------------------------------------

void TCliFrame::lbSelectClick() {
  MarkActive();
  TSelDlg* dlg = TSelDlg::Shared();
  // The shared selection dialog is reused when there is one. Otherwise a private one lives only
  // until this click ends.
  std::unique_ptr<TSelDlg> own;
  if (!dlg) {
    own = std::make_unique<TSelDlg>(this);
    dlg = own.get();
  }
  const QPoint link = lbSelect->mapToGlobal(QPoint(0, 0));
  // The dialog opens 8 px above the link's top-left corner. If it is cancelled, the selection
  // stays as it was.
  if (!dlg->ExecAt(QPoint(link.x(), link.y() - 8))) return;
  SelectByMaskText(dlg->Mask());
}

int TCliFrame::SelectByMaskText(const QString& mask) {
  int selected = 0;
  QItemSelection select;
  for (int i = 0; i < lbFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lbFiles->topLevelItem(i);
    if (NameMatchesMask(item->text(0), mask)) {
      const QModelIndex first = lbFiles->model()->index(i, 0);
      select.select(first, first.siblingAtColumn(lbFiles->columnCount() - 1));
      ++selected;
    }
  }
  // The old selection is replaced; a mask that matches nothing clears it. Each match selects every
  // column of its row.
  lbFiles->selectionModel()->select(select, QItemSelectionModel::ClearAndSelect);
  return selected;
}

QStringList TCliFrame::SelectedNames() const {
  QStringList out;
  for (int i = 0; i < lbFiles->topLevelItemCount(); ++i)
    if (lbFiles->topLevelItem(i)->isSelected()) out << lbFiles->topLevelItem(i)->text(0);
  return out;
}

bool TCliFrame::IsDirectoryRow(const QTreeWidgetItem* item) {
  // A row is a folder when its type column (2) holds the directory text.
  return item && item->text(2) == QLatin1String(CliFrameTexts::kDirectoryType);
}

std::vector<TRemoteEntry> TCliFrame::SelectedEntries() const { return RemoteListing::Selected(lbFiles, {}); }

int TCliFrame::SelectedCount() const { return int(lbFiles->selectedItems().size()); }

QString TCliFrame::SelectedName() const {
  const QStringList names = SelectedNames();
  // The first selected name in list order, or empty when nothing is selected.
  return names.isEmpty() ? QString() : names.first();
}

// --- Protocol operations: the protocol tabs fill them in ----------------------------------

bool TCliFrame::EnsureOpen() { return false; }
// Without a protocol, a tab reports not connected; the operations below do nothing.
bool TCliFrame::IsConnected() { return false; }
void TCliFrame::RefreshCurDir() {}
void TCliFrame::ChDir(const QString&) {}
void TCliFrame::Rename() {}
void TCliFrame::Delete() {}
void TCliFrame::MakeDir(const QString&) {}
// With no batch, Upload, Download, UploadFM and DownloadFM do nothing.
TTransferBatch* TCliFrame::TransferBatch() { return nullptr; }

void TCliFrame::Upload(const QString& list) {
  if (TTransferBatch* batch = TransferBatch()) batch->Upload(list);
}

void TCliFrame::Download(const QString& localDir) {
  if (TTransferBatch* batch = TransferBatch()) batch->Download(localDir);
}

void TCliFrame::UploadFM(const QString& srcDir, const QString& mask, bool recursive) {
  if (TTransferBatch* batch = TransferBatch()) batch->UploadFM(srcDir, mask, recursive);
}

void TCliFrame::DownloadFM(const QString& dstDir, const QString& mask, bool recursive) {
  if (TTransferBatch* batch = TransferBatch()) batch->DownloadFM(dstDir, mask, recursive);
}

// The default check-out fails and leaves the output string untouched.
bool TCliFrame::CheckOut(const QString&, QString&) { return false; }
void TCliFrame::CheckIn(const QString&, const QString&) {}
void TCliFrame::InitByProfile(const TServerProfile&) {}
