// What the history viewer shows, without any window: the newest history rows of one unit
// for one tab, long texts resolved, and the table they make. A terminal prints the table;
// a window can show the same table model.
#pragma once

#include "db/Database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zv::historylog {

inline constexpr int kDefaultRows = 200;
// The text a history row holds in place of a long text kept in LargeMessage.
inline constexpr const char* kLargeMessageMark = "[LARGE MESSAGE]";

// The viewer's tabs; each shows a range of history kinds (1 message, 2 state change,
// 3 robot text).
enum class THistoryTab : uint8_t { Communication = 1, Status = 2 };

struct THistoryRequest {
  int Cell = 0;
  int Unit = 0;
  THistoryTab Tab = THistoryTab::Communication;
  int Rows = kDefaultRows;
};

struct THistoryRow {
  std::string Date;
  std::string Time;
  int64_t Millisecond = 0;
  int64_t Kind = 0;
  std::string Text;  // a long text already resolved
};

// Reads history rows from an open cell database.
class THistoryReader {
public:
  explicit THistoryReader(TDatabase& db) : db_(db) {}
  // The newest `Rows` rows of the unit in the tab's kinds, oldest first, in the order they
  // were written (their date and time texts do not sort).
  std::vector<THistoryRow> Read(const THistoryRequest& request);

private:
  TDatabase& db_;
};

// A table of texts: column titles and rows of cells, control characters already escaped.
struct THistoryTable {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;
};

THistoryTable MakeHistoryTable(const std::vector<THistoryRow>& rows);
// The table with its columns aligned, one line per row under a title line; the last column
// is not padded.
std::string FormatTable(const THistoryTable& table);

}  // namespace zv::historylog
