// The history viewer's window over tables it is given: the tab it opens at, the rows each
// tab shows, the newest row in view, Refresh (button and F5), and a read that fails.
#include "historylog/HistoryWindow.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zv::historylog {
namespace {

// Row i reads "<prefix> <i>" in its fifth column, with i also in its third. For example,
// Rows("state", 2) gives "state 0" and "state 1". The seconds repeat every ten rows, so only the
// text and the number tell rows 300 and 301 apart.
THistoryTable Rows(const std::string& prefix, int count) {
  std::vector<THistoryRow> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(
        {"2026-01-02", "10:00:0" + std::to_string(i % 10), i, 1, prefix + " " + std::to_string(i)});
  return MakeHistoryTable(rows);
}

class HistoryWindow : public ::testing::Test {
protected:
  // The loader reads statusRows and failing at each call, so a test that changes them changes what
  // the next refresh gets. The Status tab gets statusRows "state" rows, every other tab gets three
  // "message" rows, and any tab throws while failing is set.
  THistoryWindow::TLoader Loader() {
    return [this](THistoryTab tab) {
      if (failing) throw std::runtime_error("cannot read ORV.db");
      return tab == THistoryTab::Status ? Rows("state", statusRows) : Rows("message", 3);
    };
  }
  int statusRows = 2;
  bool failing = false;
};

TEST_F(HistoryWindow, OpensAtTheTabAskedForWithTheRowsOfEachTab) {
  for (THistoryTab tab : {THistoryTab::Communication, THistoryTab::Status}) {
    THistoryWindow window("History", Loader(), tab);
    EXPECT_EQ(window.CurrentTab(), tab);
    auto* tabs = window.findChild<QTabWidget*>("tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "Communication");
    EXPECT_EQ(tabs->tabText(1), "Status");
    const THistoryTable communication = window.Shown(THistoryTab::Communication);
    EXPECT_EQ(communication.Columns, Rows("message", 3).Columns);
    EXPECT_EQ(communication.Rows, Rows("message", 3).Rows);
    EXPECT_EQ(window.Shown(THistoryTab::Status).Rows, Rows("state", 2).Rows);
  }
}

TEST_F(HistoryWindow, ShowsTheNewestRowAndRefreshes) {
  // 300 rows are more than the table can show at once, so the scroll bar has a range, and the wait
  // checks that it ends at the newest row.
  statusRows = 300;
  THistoryWindow window("History", Loader(), THistoryTab::Status);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* table = window.findChild<QTableWidget*>("status");
  ASSERT_NE(table, nullptr);
  const QScrollBar* bar = table->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
      << bar->value() << " of " << bar->maximum();

  QDir().mkpath(ZV_SCREENSHOT_DIR);
  EXPECT_TRUE(window.grab().save(ZV_SCREENSHOT_DIR "/history-window.png"));

  // Each way to refresh is told apart by one more row from the loader: 301 after the button, 302
  // after F5.
  statusRows = 301;
  QTest::mouseClick(window.findChild<QPushButton*>("refresh"), Qt::LeftButton);
  EXPECT_EQ(table->rowCount(), 301);
  EXPECT_EQ(table->item(300, 4)->text(), "state 300");

  statusRows = 302;
  // The window is made active and waited for before F5 is sent, because a window's shortcut is
  // matched for the active window.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F5);
  // A button's shortcut clicks it as an animated click, released by the button's own timer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 302; })) << table->rowCount();
}

TEST_F(HistoryWindow, KeepsItsRowsWhenARefreshFails) {
  THistoryWindow window("History", Loader(), THistoryTab::Communication);
  // The loader now throws. The window keeps the rows it had and shows the exception's text in
  // "problem", and the next refresh that succeeds empties that label.
  failing = true;
  window.Refresh();
  EXPECT_EQ(window.Shown(THistoryTab::Communication).Rows, Rows("message", 3).Rows);
  EXPECT_EQ(window.findChild<QLabel*>("problem")->text(), "cannot read ORV.db");
  failing = false;
  window.Refresh();
  EXPECT_TRUE(window.findChild<QLabel*>("problem")->text().isEmpty());
}

}  // namespace
}  // namespace zv::historylog
