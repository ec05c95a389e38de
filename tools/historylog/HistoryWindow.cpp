// The history viewer's window.
#include "HistoryWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zv::historylog {

namespace {

// Each tab's table: its cells cannot be edited and rows are selected as a whole. The parent takes
// ownership, as with every widget made here.
QTableWidget* NewTable(const char* name, QWidget* parent) {
  auto* table = new QTableWidget(parent);
  table->setObjectName(name);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->setVisible(false);
  // One line of text per row, as many rows in view as fit.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Each row is one line of the table's font plus 4 pixels, and texts never wrap (setWordWrap
  // below).
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setWordWrap(false);
  return table;
}

}  // namespace

// Built hidden. Refresh fills both tables before the window is shown, so their scrolling waits for
// showEvent.
THistoryWindow::THistoryWindow(const std::string& title, TLoader loader, THistoryTab openAt,
                               QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)) {
  setObjectName("historyWindow");
  setWindowTitle(QString::fromStdString(title));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  communication_ = NewTable("communication", tabs_);
  status_ = NewTable("status", tabs_);
  tabs_->addTab(communication_, "Communication");
  tabs_->addTab(status_, "Status");
  layout->addWidget(tabs_);
  auto* buttons = new QHBoxLayout;
  problem_ = new QLabel(this);
  problem_->setObjectName("problem");
  problem_->setStyleSheet("color: #b00000");
  buttons->addWidget(problem_, 1);
  refresh_ = new QPushButton("Refresh", this);
  refresh_->setObjectName("refresh");
  refresh_->setShortcut(QKeySequence(Qt::Key_F5));
  refresh_->setToolTip("Read the rows again (F5)");
  buttons->addWidget(refresh_);
  layout->addLayout(buttons);
  // Switching tabs scrolls a table that was filled while its tab was hidden.
  connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { ScrollShownTable(); });
  resize(900, 500);
  // Refresh comes before choosing the open tab, so the tab switch finds filled tables. While the
  // window is hidden, the switch only leaves them marked.
  Refresh();
  tabs_->setCurrentWidget(Table(openAt));
}

// Any tab other than Status gives the Communication table.
QTableWidget* THistoryWindow::Table(THistoryTab tab) const {
  return tab == THistoryTab::Status ? status_ : communication_;
}

THistoryTab THistoryWindow::CurrentTab() const {
  return tabs_->currentWidget() == status_ ? THistoryTab::Status : THistoryTab::Communication;
}

void THistoryWindow::Fill(QTableWidget* table, const THistoryTable& rows) {
  // clear drops the items and header titles, then the counts are set anew, and setItem gives each
  // new item to the table. A row shorter than the titles leaves its last cells empty.
  table->clear();
  table->setColumnCount(static_cast<int>(rows.Columns.size()));
  QStringList titles;
  for (const std::string& title : rows.Columns) titles << QString::fromStdString(title);
  table->setHorizontalHeaderLabels(titles);
  table->setRowCount(static_cast<int>(rows.Rows.size()));
  for (size_t r = 0; r < rows.Rows.size(); ++r)
    for (size_t c = 0; c < rows.Rows[r].size(); ++c)
      table->setItem(static_cast<int>(r), static_cast<int>(c),
                     new QTableWidgetItem(QString::fromStdString(rows.Rows[r][c])));
  table->resizeColumnsToContents();
  // Oldest first, as the rows were written: the newest is the last row.
  unscrolled_.insert(table);
  // Scrolls at once only when this table is the one in view. Otherwise it stays marked until its
  // tab is chosen or the window is shown.
  ScrollShownTable();
}

void THistoryWindow::ScrollShownTable() {
  auto* table = static_cast<QTableWidget*>(tabs_->currentWidget());
  // The short-circuit matters: while the window is hidden the mark is not erased, so showEvent can
  // still scroll. erase returning 0 means the table was already scrolled since its last fill.
  if (!isVisible() || unscrolled_.erase(table) == 0) return;
  // Queued: the table takes its size from the layout that the show starts.
  QMetaObject::invokeMethod(table, &QTableWidget::scrollToBottom, Qt::QueuedConnection);
}

void THistoryWindow::Refresh() {
  problem_->clear();
  for (THistoryTab tab : {THistoryTab::Communication, THistoryTab::Status}) {
    try {
      // A loader that raises leaves that table's old rows, because Fill is never reached, while
      // the other tab still refreshes. When both raise, the label keeps the second message.
      Fill(Table(tab), loader_(tab));
    } catch (const std::exception& e) {
      problem_->setText(QString::fromStdString(e.what()));
    }
  }
}

void THistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ScrollShownTable();
}

// Reads the widgets back rather than the loaded rows, so the caller sees what the window holds. A
// missing title or cell gives an empty text.
THistoryTable THistoryWindow::Shown(THistoryTab tab) const {
  const QTableWidget* table = Table(tab);
  THistoryTable shown;
  for (int c = 0; c < table->columnCount(); ++c) {
    const QTableWidgetItem* title = table->horizontalHeaderItem(c);
    shown.Columns.push_back(title ? title->text().toStdString() : "");
  }
  for (int r = 0; r < table->rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < table->columnCount(); ++c) {
      const QTableWidgetItem* item = table->item(r, c);
      row.push_back(item ? item->text().toStdString() : "");
    }
    shown.Rows.push_back(std::move(row));
  }
  return shown;
}

}  // namespace zv::historylog
