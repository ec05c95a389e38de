// HistoryLog: the cell's history viewer. A unit's map item starts it with the unit's cell,
// unit and tab; with a display it shows the unit's newest history rows in a window, else (or
// with --text) it prints them as a table.
#include "HistoryReader.h"
#include "ViewerDatabase.h"

#include "platform/System.h"
#include "platform/Text.h"

#if ZV_HISTORY_WINDOW
#include "HistoryWindow.h"

#include <QApplication>
#endif

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The upper bound of --rows.
constexpr int kMaxRows = 1000000;

const char* const kUsage =
    "usage: HistoryLog -c CELL -u UNIT -t TAB [--rows N] [--text | --list-window]\n"
    "\n"
    "  Shows the newest N history rows (default 200) of unit UNIT of cell CELL, oldest\n"
    "  first: TAB 1 the unit's messages (\"Communication\"), TAB 2 its state changes and\n"
    "  robot texts (\"Status\"). With a display (DISPLAY, WAYLAND_DISPLAY or\n"
    "  QT_QPA_PLATFORM) a window shows both tabs, opened at TAB, with a Refresh button (F5);\n"
    "  without one, or with --text, the rows of TAB are printed as a table. --list-window\n"
    "  makes the window, prints what its tab TAB shows as that table, and exits.\n"
    "  The cell database is \"ORV.db\" in the data path that \"ORV.ini\" beside this program\n"
    "  names; it is opened for reading only, with the cell's key.\n";

int UsageError(const std::string& message) {
  std::cerr << "HistoryLog: " << message << "\n" << kUsage;
  return 2;
}

// The range is checked on the 64-bit value before narrowing, so an out-of-range text cannot wrap
// into range: -c 70000 fails rather than becoming a smaller number.
std::optional<int> Number(const std::string& text, int low, int high) {
  const std::optional<int64_t> value = zv::ParseInteger(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<int>(*value);
}

const char* TabName(zv::historylog::THistoryTab tab) {
  return tab == zv::historylog::THistoryTab::Communication ? "communication" : "status";
}

void PrintTable(const zv::historylog::THistoryRequest& request, zv::historylog::THistoryTab tab,
                const zv::historylog::THistoryTable& table) {
  // Prints a title line such as "Cell 3, unit 2: status, 150 rows", then the aligned table.
  std::cout << "Cell " << request.Cell << ", unit " << request.Unit << ": " << TabName(tab) << ", "
            << table.Rows.size() << " rows\n"
            << zv::historylog::FormatTable(table);
}

#if ZV_HISTORY_WINDOW
// The window over the open database; answers the program's exit code.
int ShowWindow(zv::TDatabase& db, const zv::historylog::THistoryRequest& request, bool list) {
  using namespace zv::historylog;
  // QApplication keeps argc by reference and uses argv's texts, so both must outlive app. name is
  // an array because argv holds non-const pointers.
  int argc = 1;
  char name[] = "HistoryLog";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The loader holds the database by reference, valid while main holds it, and the request by
  // value. Each call reads again with only the tab changed, so Refresh shows the current rows.
  THistoryWindow window(
      "History - cell " + std::to_string(request.Cell) + ", unit " + std::to_string(request.Unit),
      [&db, request](THistoryTab tab) {
        THistoryRequest asked = request;
        asked.Tab = tab;
        return MakeHistoryTable(THistoryReader(db).Read(asked));
      },
      request.Tab);
  // The constructor has already filled both tables, so the window is never shown here. The tab it
  // opened at, TAB, is printed from what its table holds.
  if (list) {
    const THistoryTab tab = window.CurrentTab();
    PrintTable(request, tab, window.Shown(tab));
    return 0;
  }
  window.show();
  // The window's exit code is the program's.
  return QApplication::exec();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::historylog;
  const std::vector<std::string> args(argv + 1, argv + argc);
  THistoryRequest request;
  bool cellGiven = false;
  bool unitGiven = false;
  bool tabGiven = false;
  bool text = false;
  bool listWindow = false;
  // Arguments may come in any order; a repeated one keeps its last value.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help stops at once, even after other arguments, unless an earlier argument was already
    // refused.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--text" || arg == "--list-window") {
      (arg == "--text" ? text : listWindow) = true;
      continue;
    }
    if (arg != "-c" && arg != "-u" && arg != "-t" && arg != "--rows")
      return UsageError("unknown argument '" + arg + "'");
    if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
    const std::string& value = args[++i];
    // -c and -u both take 0 to 65535, and each marks itself as given.
    if (arg == "-c" || arg == "-u") {
      const std::optional<int> number = Number(value, 0, 65535);
      if (!number) return UsageError(arg + " needs a number from 0 to 65535");
      (arg == "-c" ? request.Cell : request.Unit) = *number;
      (arg == "-c" ? cellGiven : unitGiven) = true;
    } else if (arg == "-t") {
      const std::optional<int> tab = Number(value, 1, 2);
      if (!tab) return UsageError("-t needs 1 (communication) or 2 (status)");
      // 1 and 2 are the enum's own values, so the cast gives Communication or Status.
      request.Tab = static_cast<THistoryTab>(*tab);
      tabGiven = true;
    } else {
      const std::optional<int> rows = Number(value, 1, kMaxRows);
      if (!rows) return UsageError("--rows needs a number from 1 to " + std::to_string(kMaxRows));
      request.Rows = *rows;
    }
  }
  // Each of -c, -u and -t must be given; the tab has no default here.
  if (!cellGiven) return UsageError("-c is required");
  if (!unitGiven) return UsageError("-u is required");
  if (!tabGiven) return UsageError("-t is required");
  if (text && listWindow) return UsageError("--text and --list-window exclude each other");
#if !ZV_HISTORY_WINDOW
  if (listWindow) return UsageError("--list-window: this viewer was built without windows");
#endif
  // DisplayAvailable is asked again below, where it decides whether the window is chosen.
  if (listWindow && !zv::DisplayAvailable())
    return UsageError("--list-window needs a display (or QT_QPA_PLATFORM=offscreen)");

  try {
    // The program folder is set first, because the data path and key that the database opens with
    // are read from the settings.
    UseProgramFolderOf(RunningProgram());
    const auto db = OpenCellDatabaseForReading();
#if ZV_HISTORY_WINDOW
    // With a display the window is shown unless the table is asked for.
    if (listWindow || (!text && zv::DisplayAvailable()))
      return ShowWindow(*db, request, listWindow);
#endif
    // Without a display, with --text, or in a build without windows, only TAB's rows are printed.
    PrintTable(request, request.Tab, MakeHistoryTable(THistoryReader(*db).Read(request)));
  } catch (const std::exception& e) {
    // The database layer names the file; it never names the key.
    std::cerr << "HistoryLog: " << e.what() << "\n";
    // A failure to open or read the database exits with 1, unlike usage errors, which exit with 2.
    return 1;
  }
  return 0;
}
