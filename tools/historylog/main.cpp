// HistoryLog: the cell's history viewer. A unit's map item starts it with the unit's cell,
// unit and tab; it prints the unit's newest history rows as a table.
#include "HistoryReader.h"
#include "ViewerDatabase.h"

#include "platform/Text.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kMaxRows = 1000000;

const char* const kUsage =
    "usage: HistoryLog -c CELL -u UNIT -t TAB [--rows N] [--text]\n"
    "\n"
    "  Prints the newest N history rows (default 200) of unit UNIT of cell CELL as a table,\n"
    "  oldest first: TAB 1 the unit's messages, TAB 2 its state changes and robot texts.\n"
    "  The cell database is \"ORV.db\" in the data path that \"ORV.ini\" beside this program\n"
    "  names; it is opened for reading only, with the cell's key. --text prints the table\n"
    "  (the only view so far).\n";

int UsageError(const std::string& message) {
  std::cerr << "HistoryLog: " << message << "\n" << kUsage;
  return 2;
}

std::optional<int> Number(const std::string& text, int low, int high) {
  const std::optional<int64_t> value = zv::ParseInteger(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::historylog;
  const std::vector<std::string> args(argv + 1, argv + argc);
  THistoryRequest request;
  bool cellGiven = false;
  bool unitGiven = false;
  bool tabGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--text") continue;
    if (arg != "-c" && arg != "-u" && arg != "-t" && arg != "--rows")
      return UsageError("unknown argument '" + arg + "'");
    if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "-c" || arg == "-u") {
      const std::optional<int> number = Number(value, 0, 65535);
      if (!number) return UsageError(arg + " needs a number from 0 to 65535");
      (arg == "-c" ? request.Cell : request.Unit) = *number;
      (arg == "-c" ? cellGiven : unitGiven) = true;
    } else if (arg == "-t") {
      const std::optional<int> tab = Number(value, 1, 2);
      if (!tab) return UsageError("-t needs 1 (communication) or 2 (status)");
      request.Tab = static_cast<THistoryTab>(*tab);
      tabGiven = true;
    } else {
      const std::optional<int> rows = Number(value, 1, kMaxRows);
      if (!rows) return UsageError("--rows needs a number from 1 to " + std::to_string(kMaxRows));
      request.Rows = *rows;
    }
  }
  if (!cellGiven) return UsageError("-c is required");
  if (!unitGiven) return UsageError("-u is required");
  if (!tabGiven) return UsageError("-t is required");

  try {
    UseProgramFolderOf(RunningProgram());
    const auto db = OpenCellDatabaseForReading();
    const std::vector<THistoryRow> rows = THistoryReader(*db).Read(request);
    std::cout << "Cell " << request.Cell << ", unit " << request.Unit << ": "
              << (request.Tab == THistoryTab::Communication ? "communication" : "status") << ", "
              << rows.size() << " rows\n"
              << FormatTable(MakeHistoryTable(rows));
  } catch (const std::exception& e) {
    // The database layer names the file; it never names the key.
    std::cerr << "HistoryLog: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
