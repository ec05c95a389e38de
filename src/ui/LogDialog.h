// TdlgLog: a machine's alarm log, read-only, over the data module's alarm-log query (which
// the caller has filtered), with the "Reset" of a system error.
#pragma once

#include "db/Connection.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <map>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace zv {
class TInst;
struct TTableQuery;
}  // namespace zv

namespace zv::ui {

// The alarm-log rows of a table query, read a page at a time as the grid shows them: the
// rows are counted when the model opens and any row (the newest too) is read without
// reading those before it.
class TAlarmLogModel : public QAbstractTableModel {
  Q_OBJECT
public:
  static constexpr int kPageRows = 200;

  explicit TAlarmLogModel(const TTableQuery& query, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // How many pages have been read from the database (for the log's tests and diagnostics).
  int PagesRead() const { return pagesRead_; }

private:
  using TRow = std::vector<QString>;
  const TRow* RowAt(int row) const;
  void ReportError(const std::exception& e) const;

  std::string sql_;
  std::vector<TValue> params_;
  int rows_ = 0;
  mutable std::map<int, std::vector<TRow>> pages_;
  mutable int pagesRead_ = 0;
  mutable bool failed_ = false;
};

class TdlgLog : public QDialog {
  Q_OBJECT
public:
  TdlgLog(TInst& inst, QWidget* parent);
  ~TdlgLog() override;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ResetClicked();
  void ScrollToNewest();
  void FitMessageColumn();

  TInst& inst_;
  TAlarmLogModel* model_ = nullptr;
  QTableView* grid_ = nullptr;
  QLabel* systemError_ = nullptr;
  QPushButton* reset_ = nullptr;
};

}  // namespace zv::ui
