// Running the module in a cell folder, in the order a cell controller calls it.
#include "CellRun.h"

#include "CellFolder.h"
#include "ModuleLoader.h"
#include "config/ConfigStore.h"
#include "db/SystemMessages.h"
#include "platform/System.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace zv::cellhost {

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

// A heartbeat registers on its first pass and finishes its current pass before it obeys a
// stop; both take well under these limits on a healthy cell.
constexpr auto kRegisterLimit = 10s;
constexpr auto kStopLimit = 15s;
constexpr auto kPollStep = 100ms;
constexpr size_t kShownTextLength = 60;

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C ends the watching early; the units are still stopped and the module unloaded.
class TInterruptGuard {
public:
  TInterruptGuard() {
    interrupted = 0;
    previous_ = std::signal(SIGINT, OnInterrupt);
  }
  ~TInterruptGuard() { std::signal(SIGINT, previous_); }

private:
  void (*previous_)(int) = SIG_DFL;
};

struct TUnitKey {
  int Cell = 0;
  int Unit = 0;
  std::string Label() const { return std::to_string(Cell) + "." + std::to_string(Unit); }
};

struct TUnitRun {
  TUnitKey Key;
  std::string MachineName;
  bool Registered = false;  // seen in SystemModules at least once
  bool Stopped = false;     // gone from SystemModules after the stop message
};

// What the cell database says about one unit right now.
struct TUnitView {
  std::optional<int64_t> Light;
  bool Registered = false;
  std::string LastHistory;
};

// The units of the module's kind that the cell's configuration names.
std::vector<TUnitKey> CellUnits(TDatabase& db, const std::string& unitName) {
  TQuery q(db,
           "select distinct Cell_Number, Unit_Number from Config where [Section] = ? and "
           "Item = 'Machine Type' and [Value] = ? order by Cell_Number, Unit_Number",
           {std::string(kUnitSection), unitName});
  std::vector<TUnitKey> units;
  for (bool row = q.Open(); row; row = q.Next())
    units.push_back(
        {static_cast<int>(q.Field(0).AsInteger()), static_cast<int>(q.Field(1).AsInteger())});
  return units;
}

void DestroyNothing(void*) {}

// The cell controller's description of each chuck type the cell knows; the module keeps
// references to them, so they live as long as the module is loaded.
class TChuckDescriptions {
public:
  explicit TChuckDescriptions(TDatabase& db) {
    TQuery q(db,
             "select distinct Chuck_Type from MagazineList where Chuck_Type <> '' "
             "order by Chuck_Type");
    for (bool row = q.Open(); row; row = q.Next()) names_.push_back(q.Field(0).AsString());
    descriptions_.resize(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
      descriptions_[i].ClassRef = &kClass;
      descriptions_[i].ChuckTypeName = names_[i].c_str();
    }
  }
  const std::vector<TChuckDescription>& All() const { return descriptions_; }
  const std::vector<std::string>& Names() const { return names_; }

private:
  // The descriptions belong to the host: destroying one through its class does nothing.
  static constexpr TClassRef kClass = {"TChuckDescription", sizeof(TChuckDescription),
                                       &DestroyNothing};
  std::vector<std::string> names_;
  std::vector<TChuckDescription> descriptions_;
};

bool Registered(TDatabase& db, const TUnitKey& u) {
  TQuery q(db, "select count(*) from SystemModules where Cell = ? and Unit = ?",
           {int64_t{u.Cell}, int64_t{u.Unit}});
  return q.Open() && q.Field(0).AsInteger() > 0;
}

TUnitView ReadUnit(TDatabase& db, const TUnitKey& u) {
  const std::vector<TValue> key{int64_t{u.Cell}, int64_t{u.Unit}};
  TUnitView view;
  {
    TQuery q(db, "select Light_Color from CellStatus where Cell = ? and Unit = ?", key);
    if (q.Open()) view.Light = q.Field(0).AsInteger();
  }
  view.Registered = Registered(db, u);
  int64_t largeMessage = 0;
  {
    // HistoryLog has no key of its own: its insertion order is its time order.
    TQuery q(db,
             "select Log_Text, LM_ID from HistoryLog where Cell_Number = ? and Unit_Number = ? "
             "order by rowid desc limit 1",
             key);
    if (q.Open()) {
      view.LastHistory = q.Field(0).AsString();
      largeMessage = q.Field(1).AsInteger();
    }
  }
  if (largeMessage > 0) {
    TQuery q(db, "select Large_Text from LargeMessage where LM_ID = ?", {largeMessage});
    if (q.Open()) view.LastHistory = q.Field(0).AsString();
  }
  return view;
}

std::string Shown(std::string text) {
  if (text.empty()) return "(no history yet)";
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  if (text.size() > kShownTextLength) text = text.substr(0, kShownTextLength - 3) + "...";
  return "\"" + text + "\"";
}

std::string LightText(const std::optional<int64_t>& light) {
  return light ? std::to_string(*light) : std::string("-");
}

// Polls until `done` holds or `limit` passes; answers whether it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = TSteady::now() + limit;
  while (!done()) {
    if (TSteady::now() >= end) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

void Watch(TDatabase& db, std::vector<TUnitRun>& units, int seconds, std::ostream& out) {
  const auto start = TSteady::now();
  for (int second = 1; second <= seconds && !interrupted; ++second) {
    const auto due = start + std::chrono::seconds(second);
    while (TSteady::now() < due && !interrupted) std::this_thread::sleep_for(kPollStep);
    out << "[" << std::setw(3) << second << "s]";
    for (TUnitRun& unit : units) {
      const TUnitView view = ReadUnit(db, unit.Key);
      unit.Registered = unit.Registered || view.Registered;
      out << "  " << unit.Key.Label() << ": light " << LightText(view.Light) << ", "
          << (view.Registered ? "registered" : "not registered") << ", " << Shown(view.LastHistory);
    }
    out << std::endl;
  }
}

void StopUnits(TDatabase& db, const std::vector<TUnitRun>& units) {
  const std::string computer = ComputerName();
  std::set<int> cells;
  for (const TUnitRun& unit : units) cells.insert(unit.Key.Cell);
  // A stop is obeyed only from the units' own computer, as the cell controller posts it.
  for (int cell : cells)
    PostSystemMessage(db, TMessageParty{0, computer, cell, 0},
                      TSystemMessage{kMsgShutdown, cell, 0, 0, 0});
}

}  // namespace

int RunCell(const TRunOptions& options, std::ostream& out, std::ostream& err) {
  const TCellFolder folder(options.Folder);
  if (!std::filesystem::is_regular_file(folder.DatabaseFile()) ||
      !std::filesystem::is_regular_file(folder.IniFile())) {
    err << "No cell at " << options.Folder << ": run 'zorvane-cell init " << options.Folder
        << "' first\n";
    return 1;
  }
  folder.UseAsBaseFolder();

  std::unique_ptr<TDatabase> db;
  try {
    db = folder.OpenDatabase("Host", false);
  } catch (const std::exception& e) {
    err << "zorvane-cell: cannot open the cell database: " << e.what() << "\n";
    return 1;
  }

  std::unique_ptr<TModuleLoader> module;
  try {
    module = std::make_unique<TModuleLoader>(options.ModulePath);
  } catch (const std::exception& e) {
    err << "zorvane-cell: " << e.what() << "\n";
    return 1;
  }
  const char* text = nullptr;
  module->GetUnitName(&text);
  const std::string unitName = text ? text : "";

  std::vector<TUnitRun> units;
  std::unique_ptr<TChuckDescriptions> chucks;
  try {
    for (const TUnitKey& key : CellUnits(*db, unitName)) units.push_back({key, "", false, false});
    chucks = std::make_unique<TChuckDescriptions>(*db);
  } catch (const std::exception& e) {
    err << "zorvane-cell: cannot read the cell: " << e.what() << "\n";
    return 1;
  }
  if (units.empty()) {
    err << "zorvane-cell: the cell in " << folder.Root() << " has no unit of type \"" << unitName
        << "\"\n";
    return 1;
  }

  TInterruptGuard interruptGuard;
  out << "Module " << module->Path() << " (\"" << unitName << "\")\n"
      << "Cell folder " << folder.Root() << "\n";
  module->Initialize(folder.ModulePath().c_str(), folder.DataPath().c_str(), 0, 0);
  for (TUnitRun& unit : units) {
    const auto [cell, number] = unit.Key;
    module->CreateInstance(cell, number, 0);
    // The robot stand-in is not part of this cell yet: no robot module.
    module->SetRobotHandle(cell, number, 0);
    for (const TChuckDescription& chuck : chucks->All()) module->AddChuck(cell, number, &chuck);
    module->GetMachineName(cell, number, &text);
    unit.MachineName = text ? text : "";
    out << "Unit " << unit.Key.Label() << ": \"" << unit.MachineName << "\", load number "
        << module->GetRobotLoadNumber(cell, number) << ", machine number "
        << module->GetMachineNumber(cell, number) << ", " << chucks->All().size()
        << " chuck types\n";
  }

  int exitCode = 0;
  try {
    WaitUntil(
        [&] {
          bool all = true;
          for (TUnitRun& unit : units) {
            unit.Registered = unit.Registered || Registered(*db, unit.Key);
            all = all && unit.Registered;
          }
          return all || interrupted;
        },
        kRegisterLimit);
    Watch(*db, units, options.Seconds, out);

    out << "Stopping the units (system message " << kMsgShutdown << ")" << std::endl;
    StopUnits(*db, units);
    WaitUntil(
        [&] {
          bool all = true;
          for (TUnitRun& unit : units) {
            unit.Stopped = unit.Registered && !Registered(*db, unit.Key);
            all = all && unit.Stopped;
          }
          return all;
        },
        kStopLimit);
  } catch (const std::exception& e) {
    err << "zorvane-cell: the cell database failed: " << e.what() << "\n";
    exitCode = 1;
  }
  module->Unload();

  out << "Summary:\n";
  for (const TUnitRun& unit : units) {
    TUnitView view;
    try {
      view = ReadUnit(*db, unit.Key);
    } catch (const std::exception&) {
      // The summary still names the unit; the failure was reported above.
    }
    out << "  " << unit.Key.Label() << " \"" << unit.MachineName
        << "\": " << (unit.Registered ? "registered" : "never registered") << ", "
        << (unit.Stopped ? "stopped" : "did not stop") << ", light " << LightText(view.Light)
        << ", last history " << Shown(view.LastHistory) << "\n";
    if (!unit.Registered || !unit.Stopped) exitCode = 1;
  }
  if (exitCode != 0) err << "zorvane-cell: the cell did not run cleanly (see the summary)\n";
  return exitCode;
}

}  // namespace zv::cellhost
