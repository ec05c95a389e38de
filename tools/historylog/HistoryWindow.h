// The history viewer's window: a tab for each of the viewer's tabs ("Communication" and
// "Status"), each a table of the unit's newest history rows, oldest first with the newest
// in view, and a Refresh button (F5) that reads them again.
#pragma once

#include "HistoryReader.h"

#include <QWidget>

#include <functional>
#include <set>
#include <string>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace zv::historylog {

class THistoryWindow : public QWidget {
  Q_OBJECT
public:
  // Reads one tab's table; may raise (the window then shows why and keeps what it had).
  using TLoader = std::function<THistoryTable(THistoryTab)>;

  THistoryWindow(const std::string& title, TLoader loader, THistoryTab openAt,
                 QWidget* parent = nullptr);

  // Reads both tabs again; each table shows its newest row.
  void Refresh();
  THistoryTab CurrentTab() const;
  // What a tab's table shows, as the text table of the same rows.
  THistoryTable Shown(THistoryTab tab) const;

protected:
  // The tables are laid out only when shown: their newest rows are brought into view then.
  void showEvent(QShowEvent* event) override;

private:
  QTableWidget* Table(THistoryTab tab) const;
  void Fill(QTableWidget* table, const THistoryTable& rows);
  // Brings the newest row of the table in view into view once it is laid out, when it was
  // filled since it was last shown.
  void ScrollShownTable();

  TLoader loader_;
  QTabWidget* tabs_ = nullptr;
  QTableWidget* communication_ = nullptr;
  QTableWidget* status_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLabel* problem_ = nullptr;
  std::set<QTableWidget*> unscrolled_;
};

}  // namespace zv::historylog
