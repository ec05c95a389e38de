// TdlgActions: the editable table of message actions ("Actions" in the module's own
// database), and TdlgActionHelp, the page that explains the four actions.
#pragma once

#include "db/Connection.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

class QTableView;

namespace zv::ui {

// What a column of the actions table holds: the alarm code, an action (0 to 3), or free text.
enum class TActionColumn { Number, Action, Other };

// The rows of the "Actions" table, every read and write through the module database. A write
// the database refuses is shown to the person and the rows are read again, so the grid always
// shows what the table holds.
class TActionsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TActionsModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  TActionColumn ColumnKind(int column) const;
  // Reads the table again.
  void Reload();
  // Adds a row for the next free alarm number (its actions those of an alarm without a row:
  // record and wait); answers its row, or -1 when the database refused it.
  int AddRow();
  // Deletes the row after asking; false when not deleted.
  bool DeleteRow(int row);

private:
  bool Write(const std::string& sql, const std::vector<TValue>& params);
  int RowOfNumber(int64_t number) const;

  std::vector<std::string> names_;
  std::vector<std::vector<TValue>> rows_;
  int numberColumn_ = -1;
};

// Lets only whole numbers into the number and action columns (actions 0 to 3).
class TActionDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
};

class TdlgActions : public QDialog {
  Q_OBJECT
public:
  explicit TdlgActions(QWidget* parent);
  ~TdlgActions() override;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void FitLastColumn();
  void AddClicked();
  void DeleteClicked();

  TActionsModel* model_ = nullptr;
  QTableView* grid_ = nullptr;
};

class TdlgActionHelp : public QDialog {
  Q_OBJECT
public:
  explicit TdlgActionHelp(QWidget* parent);
};

}  // namespace zv::ui
