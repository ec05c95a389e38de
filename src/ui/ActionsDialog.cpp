/*
 * Shows the rows of the Actions table in an editable grid, and a fixed help page for the four
 * actions. TActionsModel reads every column and row into memory through a leased local database.
 * It sends each edit, addition and deletion to the database as a bound statement, and changes its
 * own copy only after the write succeeds. TActionDelegate puts integer validators on the editors
 * of the Number and action columns and holds back input that is not finished. TdlgActions wires
 * the model, delegate and buttons together and keeps the fourth column filling the grid's width;
 * its help button opens TdlgActionHelp modally.
 */
#include "ui/ActionsDialog.h"
#include "ui/Look.h"

#include "db/DataMod.h"
#include "platform/Text.h"
#include "platform/UiServices.h"
#include "ui/Images.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>
#include <optional>

namespace zv::ui {

namespace {

// Table name used both for the fallback query and in each update, insert and delete statement
// built below.
const char* const kTable = "Actions";
// Range an action cell may hold; setData and the delegate's validator both use it, so 4 or -1 is
// refused.
constexpr int kLowestAction = 0;
constexpr int kHighestAction = 3;
// The action of an alarm without a row (record and wait), given to a new row.
constexpr int64_t kNewRowAction = 2;
// What the fourth column leaves of the grid's client width besides the first three.
constexpr int kLastColumnMargin = 16;

// The table's query: the data module's, or the same lines made here when it never opened.
std::string ActionsSql(TDatabase& db, std::vector<TValue>& params) {
  // params always gets the module query's parameters before the choice, so they also go with the
  // fallback text when the module's query has no lines.
  const TTableQuery& query = DM().QueryActions();
  params = query.Params;
  if (!query.Lines.empty()) return query.Text();
  std::string sql;
  // Each line ends in a newline so consecutive lines are not run together into one token.
  for (const auto& line : TableQueryLines(db, kTable)) sql += line + "\n";
  return sql;
}

// Maps the three held kinds of TValue to QVariant; any other alternative becomes an invalid
// QVariant, which the grid shows as an empty cell.
QVariant ValueOf(const TValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return QVariant::fromValue(*number);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
  return {};
}

// A whole number, or nothing.
std::optional<int64_t> WholeNumber(const QVariant& value) {
  // The value is read through its trimmed text: " 7 " gives 7, while "7.5", "" or "x" give nothing
  // because toLongLong reports failure through ok.
  bool ok = false;
  const qlonglong number = value.toString().trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return number;
}

}  // namespace

// --- TActionsModel -----------------------------------------------------------------------

TActionsModel::TActionsModel(QObject* parent) : QAbstractTableModel(parent) { Reload(); }

// The reset brackets the whole read so views drop their indexes. On an error the message is shown,
// the rows read so far stay, and the Number column is still looked up from the field names already
// taken.
void TActionsModel::Reload() {
  beginResetModel();
  names_.clear();
  rows_.clear();
  numberColumn_ = -1;
  try {
    // The lease keeps the local database only for this try block.
    TDbLease local = DM().LeaseLocalDatabase();
    std::vector<TValue> params;
    const std::string sql = ActionsSql(local.Db(), params);
    TQuery q(local.Db(), sql, std::move(params));
    // Open answers whether a first row exists; field names are taken either way, so an empty table
    // still shows its columns.
    bool more = q.Open();
    for (int i = 0; i < q.FieldCount(); ++i) names_.push_back(q.FieldName(i));
    for (; more; more = q.Next()) {
      std::vector<TValue> row;
      row.reserve(static_cast<size_t>(q.FieldCount()));
      for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Field(i).Value());
      rows_.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    UiServices().ShowMessage(e.what(), TMessageKind::Error);
  }
  // Matches "Number" in any case; with no such column numberColumn_ stays -1 and flags, setData,
  // DeleteRow and RowOfNumber all refuse to work.
  for (size_t i = 0; i < names_.size(); ++i)
    if (EqualsNoCase(names_[i], "Number")) numberColumn_ = static_cast<int>(i);
  endResetModel();
}

// Flat table: only the invisible root has children.
int TActionsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TActionsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

// Display and edit roles give the same value, so an editor opens on the stored value.
QVariant TActionsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return ValueOf(rows_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())]);
}

QVariant TActionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  // Out-of-range sections answer an invalid QVariant rather than indexing names_.
  if (section < 0 || section >= columnCount()) return {};
  return QString::fromStdString(names_[static_cast<size_t>(section)]);
}

Qt::ItemFlags TActionsModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // Rows are found by their number: a table without one can only be looked at.
  if (index.isValid() && numberColumn_ >= 0) flags |= Qt::ItemIsEditable;
  return flags;
}

// Classifies by column name in any case: Number, Attended or Unattended are known, and every other
// column is free text.
TActionColumn TActionsModel::ColumnKind(int column) const {
  if (column < 0 || column >= columnCount()) return TActionColumn::Other;
  const std::string& name = names_[static_cast<size_t>(column)];
  if (EqualsNoCase(name, "Number")) return TActionColumn::Number;
  if (EqualsNoCase(name, "Attended") || EqualsNoCase(name, "Unattended"))
    return TActionColumn::Action;
  return TActionColumn::Other;
}

// Checks the value by the column's kind, writes only a real change, and updates the cached cell
// and views only after the database accepts it; every refusal answers false, so the view keeps the
// old value.
bool TActionsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || numberColumn_ < 0) return false;
  auto& row = rows_[static_cast<size_t>(index.row())];
  const auto column = static_cast<size_t>(index.column());

  TValue stored;
  switch (ColumnKind(index.column())) {
    case TActionColumn::Number: {
      const auto number = WholeNumber(value);
      // Values above the int32 maximum are refused as well as negatives: 2147483647 passes,
      // 2147483648 fails.
      if (!number || *number < 0 || *number > std::numeric_limits<int32_t>::max()) {
        UiServices().ShowMessage("The number must be a whole number of 0 or more",
                                 TMessageKind::Error);
        return false;
      }
      stored = *number;
      break;
    }
    case TActionColumn::Action: {
      const auto action = WholeNumber(value);
      if (!action || *action < kLowestAction || *action > kHighestAction) {
        UiServices().ShowMessage("The action must be a whole number from 0 to 3",
                                 TMessageKind::Error);
        return false;
      }
      stored = *action;
      break;
    }
    case TActionColumn::Other:
      // A null value leaves stored as a default-constructed TValue; any other value is stored as
      // text, whatever its type.
      if (!value.isNull()) stored = value.toString().toStdString();
      break;
  }
  // An unchanged value counts as success without touching the database, for example typing 2 over
  // an action that already holds 2.
  if (stored == row[column]) return true;

  // The column names are the table's own; the values are bound.
  const std::string sql = std::string("update ") + kTable + " set \"" + names_[column] +
                          "\" = ? where \"" + names_[static_cast<size_t>(numberColumn_)] + "\" = ?";
  // The row is found by the Number held in memory, so editing the Number cell itself matches on
  // the old number and sets the new one.
  if (!Write(sql, {stored, row[static_cast<size_t>(numberColumn_)]})) return false;
  row[column] = stored;
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

// The new number is computed inside the insert as one above the highest, or 1 in an empty table;
// both action columns get kNewRowAction.
int TActionsModel::AddRow() {
  const std::string sql = std::string("insert into ") + kTable +
                          " (Number, Attended, Unattended) select coalesce(max(Number), 0) + 1, "
                          "?, ? from " +
                          kTable;
  int64_t number = 0;
  try {
    TDbLease local = DM().LeaseLocalDatabase();
    const std::string error = ExecuteStatement(local.Db(), sql, {kNewRowAction, kNewRowAction});
    if (!error.empty()) {
      UiServices().ShowMessage(error, TMessageKind::Error);
      return -1;
    }
    // Number is the table's row id.
    number = local.Db().LastInsertId();
  } catch (const std::exception& e) {
    UiServices().ShowMessage(e.what(), TMessageKind::Error);
    return -1;
  }
  // Reload runs after the lease block ends. The answer is where the new number landed, or -1 if it
  // is not among the rows read.
  Reload();
  return RowOfNumber(number);
}

// Out-of-range rows and tables without a Number column are refused before anything is asked; the
// question names the alarm by its number as shown in the grid.
bool TActionsModel::DeleteRow(int row) {
  if (row < 0 || row >= rowCount() || numberColumn_ < 0) return false;
  const TValue& number = rows_[static_cast<size_t>(row)][static_cast<size_t>(numberColumn_)];
  const QString shown = ValueOf(number).toString();
  if (!UiServices().Ask("Delete the actions of alarm " + shown.toStdString() + "?", false))
    return false;
  const std::string sql = std::string("delete from ") + kTable + " where \"" +
                          names_[static_cast<size_t>(numberColumn_)] + "\" = ?";
  // On a refused delete, Write has already shown the error and queued a reload.
  if (!Write(sql, {number})) return false;
  Reload();
  return true;
}

// Runs one statement on a leased local database. An error string and a thrown exception both count
// as failure, and either way the message is shown and a Reload is queued.
bool TActionsModel::Write(const std::string& sql, const std::vector<TValue>& params) {
  std::string error;
  try {
    TDbLease local = DM().LeaseLocalDatabase();
    error = ExecuteStatement(local.Db(), sql, params);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty()) return true;
  UiServices().ShowMessage(error, TMessageKind::Error);
  // Show what the table holds; later, so that an editor that is committing is not reset.
  QMetaObject::invokeMethod(this, &TActionsModel::Reload, Qt::QueuedConnection);
  return false;
}

// Linear search by value; TValue{number} matches only a stored int64 alternative, so a Number held
// as text or as a real is not found.
int TActionsModel::RowOfNumber(int64_t number) const {
  if (numberColumn_ < 0) return -1;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i][static_cast<size_t>(numberColumn_)] == TValue{number}) return static_cast<int>(i);
  return -1;
}

// --- TActionDelegate ---------------------------------------------------------------------

QWidget* TActionDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  // Starts from the default editor. Only a QLineEdit on a TActionsModel gets a validator; any
  // other editor is returned as it is.
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  auto* line = qobject_cast<QLineEdit*>(editor);
  const auto* model = qobject_cast<const TActionsModel*>(index.model());
  if (line == nullptr || model == nullptr) return editor;
  switch (model->ColumnKind(index.column())) {
    case TActionColumn::Number:
      // The validator is parented to the editor, so it is destroyed with it.
      line->setValidator(new QIntValidator(0, std::numeric_limits<int32_t>::max(), line));
      break;
    case TActionColumn::Action:
      line->setValidator(new QIntValidator(kLowestAction, kHighestAction, line));
      break;
    case TActionColumn::Other: break;
  }
  return editor;
}

void TActionDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                   const QModelIndex& index) const {
  // An unfinished number (an empty cell) leaves the value as it was.
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (line != nullptr && line->validator() != nullptr && !line->hasAcceptableInput()) return;
  QStyledItemDelegate::setModelData(editor, model, index);
}

// --- TdlgActions -------------------------------------------------------------------------

TdlgActions::TdlgActions(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Message Actions"));
  resize(520, 360);

  auto* help = new QToolButton(this);
  help->setObjectName(QStringLiteral("help"));
  help->setIcon(QIcon(Picture(TPicture::HelpIcon, QSize(32, 32))));
  help->setIconSize(QSize(32, 32));
  help->setAutoRaise(true);
  help->setToolTip(QStringLiteral("Message Action Descriptions"));
  help->setCursor(Qt::PointingHandCursor);
  auto* legend =
      new QLabel(QStringLiteral("0 = Ignore    1 = Continue    2 = Wait    3 = Next Job"), this);
  legend->setObjectName(QStringLiteral("legend"));

  // The model reads the table in its constructor, so the column widths below are set from the real
  // column count.
  model_ = new TActionsModel(this);
  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("grid"));
  grid_->setModel(model_);
  grid_->setItemDelegate(new TActionDelegate(grid_));
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->setVisible(false);
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  // Only the first three columns get fixed widths, 60 then 80 and 80; a fourth is sized by
  // FitLastColumn.
  for (int column = 0; column < model_->columnCount() && column < 3; ++column)
    grid_->setColumnWidth(column, column == 0 ? 60 : 80);
  // Viewport resizes come back through eventFilter to refit the last column.
  grid_->viewport()->installEventFilter(this);
  // After every reload (add, delete or a refused write) the last column is fitted again.
  connect(model_, &QAbstractItemModel::modelReset, this, &TdlgActions::FitLastColumn);

  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("add"));
  add->setAutoDefault(false);
  auto* remove = new QPushButton(QStringLiteral("Delete"), this);
  remove->setObjectName(QStringLiteral("delete"));
  remove->setAutoDefault(false);
  // Enter belongs to the grid's editor: no button takes it.
  auto* ok = NewOkButton(*this, false);

  auto* top = new QHBoxLayout;
  top->addWidget(help);
  top->addWidget(legend, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_);
  layout->addLayout(buttons);

  connect(help, &QToolButton::clicked, this, [this] {
    // The help page is modal and lives on the stack until it is closed.
    TdlgActionHelp page(this);
    page.exec();
  });
  connect(add, &QPushButton::clicked, this, &TdlgActions::AddClicked);
  connect(remove, &QPushButton::clicked, this, &TdlgActions::DeleteClicked);
}

TdlgActions::~TdlgActions() = default;

// Centres the dialog on its own screen, or the primary screen when it has none, each time it is
// shown.
void TdlgActions::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const QScreen* shownOn = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (shownOn != nullptr) move(shownOn->availableGeometry().center() - rect().center());
  FitLastColumn();
}

bool TdlgActions::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on, so the viewport still handles its own resize.
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) FitLastColumn();
  return QDialog::eventFilter(watched, event);
}

// Gives the fourth column what is left of the viewport: a 500-pixel viewport with columns of 60,
// 80 and 80 leaves 500 - 220 - 16 = 264. Tables with fewer than four columns are left alone, and a
// remainder of zero or less keeps the current width.
void TdlgActions::FitLastColumn() {
  if (model_->columnCount() < 4) return;
  const int width = grid_->viewport()->width() - grid_->columnWidth(0) - grid_->columnWidth(1) -
                    grid_->columnWidth(2) - kLastColumnMargin;
  if (width > 0) grid_->setColumnWidth(3, width);
}

// A refused insert (-1) changes nothing; otherwise the new row's first column becomes current, is
// scrolled into view and opens for editing at once.
void TdlgActions::AddClicked() {
  const int row = model_->AddRow();
  if (row < 0) return;
  const QModelIndex number = model_->index(row, 0);
  grid_->setCurrentIndex(number);
  grid_->scrollTo(number);
  grid_->edit(number);
}

void TdlgActions::DeleteClicked() {
  const QModelIndex current = grid_->currentIndex();
  // Deletes the row of the current cell, whichever column it is in; with no current cell nothing
  // happens.
  if (current.isValid()) model_->DeleteRow(current.row());
}

// --- TdlgActionHelp ----------------------------------------------------------------------

TdlgActionHelp::TdlgActionHelp(QWidget* parent) : QDialog(parent) {
  // Fills a fixed four-by-three table of what each action does. The table cannot be edited,
  // selected or focused.
  setWindowTitle(QStringLiteral("Message Action Descriptions"));

  auto* heading = new QLabel(QStringLiteral("Outline of error handling options"), this);
  heading->setObjectName(QStringLiteral("heading"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);

  static const char* const kColumnTitles[] = {"Log and send Email*", "Wait for correction",
                                              "Abort the current job"};
  static const char* const kRowTitles[] = {"0. Ignore", "1. Continue", "2. Wait", "3. Next Job"};
  static const char* const kCells[4][3] = {
      {"No", "No", "No"}, {"Yes", "No", "No"}, {"Yes", "Yes", "No"}, {"Yes", "No", "Yes"}};

  auto* table = new QTableWidget(4, 3, this);
  table->setObjectName(QStringLiteral("table"));
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  for (int c = 0; c < 3; ++c)
    table->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromLatin1(kColumnTitles[c])));
  for (int r = 0; r < 4; ++r) {
    table->setVerticalHeaderItem(r, new QTableWidgetItem(QString::fromLatin1(kRowTitles[r])));
    for (int c = 0; c < 3; ++c) {
      auto* cell = new QTableWidgetItem(QString::fromLatin1(kCells[r][c]));
      cell->setTextAlignment(Qt::AlignCenter);
      table->setItem(r, c, cell);
    }
  }
  table->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // With scroll bars off and the size following the contents, the fixed-size layout below makes
  // the dialog fit the table exactly.
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

  auto* footnote = new QLabel(
      QStringLiteral("* If the Email option is not installed the error will be logged only"), this);
  footnote->setObjectName(QStringLiteral("footnote"));
  auto* ok = NewOkButton(*this, true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(table);
  layout->addWidget(footnote);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace zv::ui
