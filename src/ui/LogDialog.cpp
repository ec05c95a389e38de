/*
 * Shows a machine's alarm log in a read-only grid over a paged table model. TAlarmLogModel counts
 * the query's rows once when built; RowAt then reads 200-row pages with limit and offset as the
 * grid asks, keeping at most 16 and dropping the one farthest from the row wanted. The first
 * database error is shown once and makes every later lookup answer empty. TdlgLog gives the
 * columns fixed widths, stretches the message column on each resize, centres itself and scrolls to
 * the newest row when shown. It offers Reset while the unit is in a system error.
 */
#include "ui/LogDialog.h"
#include "ui/Look.h"

#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "platform/UiServices.h"
#include "unit/Inst.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <cstdlib>
#include <iterator>

namespace zv::ui {

namespace {

// Field is read from each result row, Title heads the column, Width is its starting width; the
// array's order is each row vector's order.
struct TLogColumn {
  const char* Field;
  const char* Title;
  int Width;
};
constexpr std::array<TLogColumn, 3> kColumns{{
    {"TS_Alarm", "Time Stamp", 125},
    {"Alarm_Code", "Number", 50},
    {"Alarm_Text", "Message", 200},
}};
// What the "Message" column leaves of the grid's width besides the first two columns.
constexpr int kMessageMargin = 21;
// Pages kept in memory; the grid asks again for a page it scrolls back to.
constexpr size_t kPagesKept = 16;

// A null field shows as an empty cell.
QString FieldText(const TField& field) {
  return field.IsNull() ? QString() : QString::fromStdString(field.AsString());
}

}  // namespace

// --- TAlarmLogModel ----------------------------------------------------------------------

TAlarmLogModel::TAlarmLogModel(const TTableQuery& query, QObject* parent)
    : QAbstractTableModel(parent), params_(query.Params) {
  // Pages need a fixed order: the query's own (its primary index) or else insert order.
  sql_ = query.Text();
  // A query text of fewer than three lines is taken to carry no order of its own, and without one,
  // limit and offset could give overlapping or missing rows between pages.
  if (query.Lines.size() < 3) sql_ += "\norder by rowid";
  try {
    TDbLease lease = LeaseDatabase();
    // The count wraps the query text without the added order, under the same parameters.
    TQuery count(lease.Db(), "select count(*) from (" + query.Text() + ") as Q", params_);
    // If the count does not open, rows_ stays 0 and the grid is empty.
    if (count.Open()) rows_ = static_cast<int>(count.Field(0).AsInteger());
  } catch (const std::exception& e) {
    // ReportError sets failed_, so no page is read afterwards.
    ReportError(e);
  }
}

int TAlarmLogModel::rowCount(const QModelIndex& parent) const {
  // A flat table: a valid parent has no children.
  return parent.isValid() ? 0 : rows_;
}

int TAlarmLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kColumns.size());
}

QVariant TAlarmLogModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const TRow* row = RowAt(index.row());
  if (row == nullptr) return {};
  // The column is below columnCount, and every row read holds one value per column.
  return (*row)[static_cast<size_t>(index.column())];
}

QVariant TAlarmLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal && section >= 0 && section < columnCount())
    return QString::fromLatin1(kColumns[static_cast<size_t>(section)].Title);
  return {};
}

const TAlarmLogModel::TRow* TAlarmLogModel::RowAt(int row) const {
  if (row < 0 || row >= rows_ || failed_) return nullptr;
  // Row 450 is on page 2 at offset 450 - 400 = 50.
  const int page = row / kPageRows;
  auto found = pages_.find(page);
  if (found == pages_.end()) {
    // With pages 0 to 15 kept and page 20 wanted, |0 - 20| = 20 exceeds |15 - 20| = 5, so page 0
    // goes; on a tie the last page goes.
    if (pages_.size() >= kPagesKept) {
      // Drop the page farthest from the one wanted.
      auto farthest =
          std::abs(pages_.begin()->first - page) > std::abs(std::prev(pages_.end())->first - page)
              ? pages_.begin()
              : std::prev(pages_.end());
      pages_.erase(farthest);
    }
    std::vector<TRow> rows;
    try {
      std::vector<TValue> params = params_;
      // Limit and offset follow the query's own parameters, matching the order of the two "?" in
      // the appended clause.
      params.emplace_back(int64_t{kPageRows});
      params.emplace_back(int64_t{page} * kPageRows);
      TDbLease lease = LeaseDatabase();
      TQuery q(lease.Db(), sql_ + "\nlimit ? offset ?", std::move(params));
      for (bool more = q.Open(); more; more = q.Next()) {
        TRow values;
        for (const auto& column : kColumns)
          values.push_back(FieldText(q.FieldByName(column.Field)));
        rows.push_back(std::move(values));
      }
    } catch (const std::exception& e) {
      ReportError(e);
      // The page is not stored; failed_ keeps later calls from trying again.
      return nullptr;
    }
    // Only pages that read without error are counted.
    ++pagesRead_;
    found = pages_.emplace(page, std::move(rows)).first;
  }
  const auto offset = static_cast<size_t>(row - page * kPageRows);
  // Rows deleted since the count leave the rest of the page empty.
  return offset < found->second.size() ? &found->second[offset] : nullptr;
}

void TAlarmLogModel::ReportError(const std::exception& e) const {
  // Once: a grid asks for every visible cell, and each would fail alike.
  if (failed_) return;
  // Mutable, so the const lookups can set it.
  failed_ = true;
  UiServices().ShowMessage(std::string("The alarm log cannot be read: ") + e.what(),
                           TMessageKind::Error);
}

// --- TdlgLog -----------------------------------------------------------------------------

TdlgLog::TdlgLog(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {
  setWindowTitle(QString::fromStdString(inst.Props().MachineName) + QStringLiteral(" - Alarm Log"));
  resize(506, 350);

  // The alarm-log query comes from the data module as the caller filtered it; the model is a child
  // of the dialog.
  model_ = new TAlarmLogModel(DM().QueryAlarmLog(), this);
  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("grid"));
  grid_->setModel(model_);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->setVisible(false);
  // Rows have a fixed height of the font's height plus 6 pixels.
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  for (size_t i = 0; i < kColumns.size(); ++i)
    grid_->setColumnWidth(static_cast<int>(i), kColumns[i].Width);
  // The dialog hears the grid's resizes to refit the message column.
  grid_->installEventFilter(this);

  systemError_ = new QLabel(this);
  systemError_->setObjectName(QStringLiteral("systemError"));
  systemError_->setFixedSize(209, 25);
  systemError_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  systemError_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  reset_ = new QPushButton(QStringLiteral("Reset"), this);
  reset_->setObjectName(QStringLiteral("reset"));
  reset_->setAutoDefault(false);
  auto* ok = NewOkButton(*this, true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(systemError_);
  buttons->addWidget(reset_);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grid_);
  layout->addLayout(buttons);

  // The label and Reset are shown only if the unit is in a system error when the dialog opens.
  const bool systemError = inst.State() == StateCode(TProcessState::SystemError);
  if (systemError)
    systemError_->setText(QStringLiteral("  ") +
                          QString::fromStdString(inst.MStatus().AlarmText()));
  systemError_->setVisible(systemError);
  reset_->setVisible(systemError);

  connect(reset_, &QPushButton::clicked, this, &TdlgLog::ResetClicked);
}

TdlgLog::~TdlgLog() = default;

void TdlgLog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the window that opened it, else on its screen.
  const QRect around = parentWidget() != nullptr ? parentWidget()->window()->frameGeometry()
                                                 : screen()->availableGeometry();
  // Moves the dialog so its centre lies on the centre of `around`.
  move(around.center() - rect().center());
  ScrollToNewest();
  // The grid lays its rows out once shown: scroll again when it has.
  QTimer::singleShot(0, this, &TdlgLog::ScrollToNewest);
}

bool TdlgLog::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on, not consumed.
  if (watched == grid_ && event->type() == QEvent::Resize) FitMessageColumn();
  return QDialog::eventFilter(watched, event);
}

void TdlgLog::ScrollToNewest() {
  const int rows = model_->rowCount();
  // An empty log has no row to select.
  if (rows == 0) return;
  const QModelIndex newest = model_->index(rows - 1, 0);
  grid_->setCurrentIndex(newest);
  // The newest row becomes current and sits at the bottom of the view.
  grid_->scrollTo(newest, QAbstractItemView::PositionAtBottom);
}

void TdlgLog::FitMessageColumn() {
  const int width = grid_->width() - kColumns[0].Width - kColumns[1].Width - kMessageMargin;
  // A grid narrower than 196 pixels (125 + 50 + 21) leaves the column as it is rather than setting
  // a width of zero or less.
  if (width > 0) grid_->setColumnWidth(2, width);
}

void TdlgLog::ResetClicked() {
  // Once reset, the label and the button stay hidden for the rest of this dialog.
  inst_.ResetSystemError();
  systemError_->clear();
  systemError_->hide();
  reset_->hide();
}

}  // namespace zv::ui
