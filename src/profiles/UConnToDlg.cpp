#include "profiles/UConnToDlg.h"

#include "profiles/UProfileGalleryData.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace {
constexpr int kNameWidth = 207;         // ProfileName column
constexpr int kDescriptionWidth = 272;  // Description column
constexpr int kCellPadding = 6;         // above and below the text of a cell
}  // namespace

// PData (a one-column list with roles) as the grid's two columns: ProfileName and Description.
// Any change of the list resets the view, so created and deleted profiles show at once.
class TConnToColumns : public QAbstractTableModel {
public:
  TConnToColumns(TProfileData* data, QObject* parent) : QAbstractTableModel(parent), FData(data) {
    auto reset = [this] {
      beginResetModel();
      endResetModel();
    };
    connect(FData, &QAbstractItemModel::rowsInserted, this, reset);
    connect(FData, &QAbstractItemModel::rowsRemoved, this, reset);
    connect(FData, &QAbstractItemModel::rowsMoved, this, reset);
    connect(FData, &QAbstractItemModel::modelReset, this, reset);
    connect(FData, &QAbstractItemModel::layoutChanged, this, reset);
    connect(FData, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
      emit dataChanged(index(from.row(), 0), index(to.row(), 1));
    });
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : FData->Count();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= FData->Count()) return {};
    const TProfileRecord& record = FData->Record(index.row());
    switch (role) {
      case Qt::DisplayRole: return index.column() == 0 ? record.ProfileName : record.Description;
      case Qt::FontRole:
        if (index.column() == 0) {
          QFont font;
          font.setBold(true);
          return font;
        }
        return {};
      case Qt::ForegroundRole: return index.column() == 1 ? QVariant(QColor(Qt::gray)) : QVariant();
      case Qt::UserRole: return record.Filename;
      default: return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

private:
  TProfileData* FData;
};

TConnToDlg::TConnToDlg(TProfileData* profiles, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      PData(profiles),
      FColumns(new TConnToColumns(profiles, this)) {
  setObjectName(QStringLiteral("ConnToDlg"));
  setWindowTitle(QStringLiteral("Connect to..."));

  ctgView = new QTableView(this);
  ctgView->setObjectName(QStringLiteral("ctgView"));
  ctgView->setModel(FColumns);
  ctgView->horizontalHeader()->hide();
  ctgView->verticalHeader()->hide();
  ctgView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ctgView->setSelectionMode(QAbstractItemView::SingleSelection);
  ctgView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ctgView->setSortingEnabled(false);
  ctgView->setWordWrap(false);
  ctgView->setTextElideMode(Qt::ElideRight);
  ctgView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ctgView->setShowGrid(true);
  // A plain 1-pixel frame: the picker's height is its rows plus these 2 pixels.
  ctgView->setFrameStyle(QFrame::Box | QFrame::Plain);
  ctgView->setLineWidth(1);
  ctgView->setMidLineWidth(0);
  ctgView->setColumnWidth(0, kNameWidth);
  ctgView->horizontalHeader()->setStretchLastSection(true);

  // One text line per cell: the cell height follows the (bold) font; the grid line adds a pixel.
  QFont bold = font();
  bold.setBold(true);
  const int cellHeight = QFontMetrics(bold).height() + kCellPadding;
  ctgViewGetCellHeight(cellHeight);
  ctgView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ctgView->verticalHeader()->setMinimumSectionSize(1);
  ctgView->verticalHeader()->setDefaultSectionSize(CalcHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ctgView);
  resize(kNameWidth + kDescriptionWidth - 3, 162);

  connect(ctgView, &QTableView::clicked, this, &TConnToDlg::ctgViewCellClick);
}

void TConnToDlg::ctgViewGetCellHeight(int cellHeight) { CalcHeight = cellHeight + 1; }

void TConnToDlg::ShowAt(const QPoint& at) {
  move(at);
  show();
  raise();
  activateWindow();
}

void TConnToDlg::FormShow() {
  const int count = PData->Count();
  if (count <= 0) return;  // the height stays as it was
  // Eight rows, then the grid scrolls; the 2 pixels are the grid's frame.
  const int rows = count > 10 ? 8 : count;
  setFixedHeight(rows * CalcHeight + 2);
}

void TConnToDlg::ctgViewCellClick(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString fileName = FColumns->data(index, Qt::UserRole).toString();
  hide();
  if (!fileName.isEmpty()) emit profileChosen(fileName);
}

void TConnToDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TConnToDlg::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // FormDeactivate: a click anywhere outside takes the activation away.
  if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) hide();
}
