// Reading a unit's history rows and making them a table.
#include "HistoryReader.h"

#include "platform/Text.h"

#include <algorithm>

namespace zv::historylog {

namespace {

struct TKindRange {
  int64_t First;
  int64_t Last;
};

TKindRange KindsOf(THistoryTab tab) {
  return tab == THistoryTab::Communication ? TKindRange{1, 1} : TKindRange{2, 3};
}

std::string KindText(int64_t kind) {
  switch (kind) {
    case 1: return "Message";
    case 2: return "State";
    case 3: return "Robot";
    default: return std::to_string(kind);
  }
}

// Characters on a terminal: UTF-8 continuation bytes take no room of their own.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

}  // namespace

std::vector<THistoryRow> THistoryReader::Read(const THistoryRequest& request) {
  const TKindRange kinds = KindsOf(request.Tab);
  // The newest rows first, so that the limit keeps the newest; rowid is the order they were
  // written in.
  TQuery q(db_,
           "select h.Log_Date, h.Log_Time, h.Log_Millisecond, h.Log_Kind, h.Log_Text, "
           "h.LM_ID, m.Large_Text from HistoryLog h left join LargeMessage m on m.LM_ID = "
           "h.LM_ID where h.Cell_Number = ? and h.Unit_Number = ? and h.Log_Kind between ? and "
           "? order by h.rowid desc limit ?",
           {int64_t{request.Cell}, int64_t{request.Unit}, kinds.First, kinds.Last,
            int64_t{request.Rows}});
  std::vector<THistoryRow> rows;
  for (bool row = q.Open(); row; row = q.Next()) {
    THistoryRow r{q.Field(0).AsString(), q.Field(1).AsString(), q.Field(2).AsInteger(),
                  q.Field(3).AsInteger(), q.Field(4).AsString()};
    // A mark whose long text is missing stays a mark rather than becoming an empty line.
    if (r.Text == kLargeMessageMark && q.Field(5).AsInteger() > 0 && !q.Field(6).IsNull())
      r.Text = q.Field(6).AsString();
    rows.push_back(std::move(r));
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

THistoryTable MakeHistoryTable(const std::vector<THistoryRow>& rows) {
  THistoryTable table;
  table.Columns = {"Date", "Time", "ms", "Kind", "Text"};
  for (const THistoryRow& row : rows)
    table.Rows.push_back({EscapeControlCharacters(row.Date), EscapeControlCharacters(row.Time),
                          std::to_string(row.Millisecond), KindText(row.Kind),
                          EscapeControlCharacters(row.Text)});
  return table;
}

std::string FormatTable(const THistoryTable& table) {
  std::vector<std::size_t> widths(table.Columns.size(), 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], Width(cells[i]));
  };
  measure(table.Columns);
  for (const auto& row : table.Rows) measure(row);

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      out += cells[i];
      if (i + 1 < cells.size()) out.append(widths[i] - Width(cells[i]) + 2, ' ');
    }
    out += '\n';
  };
  line(table.Columns);
  for (const auto& row : table.Rows) line(row);
  return out;
}

}  // namespace zv::historylog
