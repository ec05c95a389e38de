// Running the module in a cell folder, in the order a cell controller calls it. The main
// thread is the cell's event loop: it polls the robot, which makes every call into the units
// from here, and shows the cell's progress once a second.
#include "CellRun.h"

#include "CellFolder.h"
#include "CellGui.h"
#include "CellView.h"
#include "ModuleLoader.h"
#include "RobotLoader.h"
#include "SimMachines.h"
#include "config/ConfigStore.h"
#include "db/CommonServices.h"
#include "db/SystemMessages.h"
#include "platform/System.h"
#include "unit/States.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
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
// After the last job ends a unit still cleans up and the robot may still be leaving.
constexpr auto kSettleLimit = 30s;
constexpr auto kRobotPollStep = 50ms;
constexpr auto kProgressStep = 1s;
// As a cell controller does: a unit whose heartbeat died is started again this often.
constexpr auto kDefibrillatorPeriod = 5s;
// Fast enough that the demo queue runs in about a minute, slow enough to watch.
constexpr TRobotTimings kDemoRobotTimings{400, 800, 800, 60'000};
constexpr int kStateColumn = 26;
constexpr int kLightColumn = 8;

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C ends the run early; the units are still stopped and the libraries unloaded.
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

void ZV_CALL DestroyNothing(void*) {}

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
  // The picture each type is shown with (a QLabel* of the host's window).
  void SetPictures(TCellGui& gui) {
    for (size_t i = 0; i < names_.size(); ++i)
      descriptions_[i].Picture = gui.ChuckPicture(names_[i]);
  }

private:
  // The descriptions belong to the host: destroying one through its class does nothing.
  static constexpr TClassRef kClass = {"TChuckDescription", sizeof(TChuckDescription),
                                       &DestroyNothing};
  std::vector<std::string> names_;
  std::vector<TChuckDescription> descriptions_;
};

// Where the robot's account of its work goes. Its log callback carries no context, and the
// robot calls it only from ZvRobotPoll, on this thread.
struct TRobotLogSink {
  std::ostream* Out = nullptr;
  TSteady::time_point Start{};
};
// NOLINTNEXTLINE(cert-err58-cpp): constant-initialised, so nothing runs (or throws) at load
constinit TRobotLogSink robotLog;

double SecondsSince(TSteady::time_point start) {
  return std::chrono::duration<double>(TSteady::now() - start).count();
}

// "[ 12.3s]": the time since the run started, in front of every line of its progress.
std::string Stamp(TSteady::time_point start) {
  std::ostringstream text;
  text << "[" << std::fixed << std::setprecision(1) << std::setw(5) << SecondsSince(start) << "s]";
  return text.str();
}

void ZV_CALL WriteRobotLine(const char* line) {
  if (robotLog.Out == nullptr || line == nullptr) return;
  *robotLog.Out << Stamp(robotLog.Start) << " " << line << std::endl;
}

struct TUnitRun {
  TUnitKey Key;
  std::string MachineName;
  bool Registered = false;  // seen in SystemModules at least once
  bool Stopped = false;     // gone from SystemModules after the stop message
};

std::string Chucks(const TUnitView& view) {
  auto item = [](int number) { return number == 0 ? std::string("-") : std::to_string(number); };
  return item(view.Chuck1) + " | " + item(view.Chuck2);
}

std::string StateShown(const TUnitView& view) {
  return view.State.empty() ? "(no state yet)" : view.State;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Why the run's main loop ended.
enum class TRunEnd { QueueDone, SecondsPassed, LimitReached, Interrupted, WindowClosed };

// A run with the cell map and no --seconds lasts until the window is closed.
constexpr std::chrono::hours kWindowLimit{24};

class TCellRun {
public:
  TCellRun(const TRunOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), folder_(options.Folder) {}
  ~TCellRun() { robotLog = TRobotLogSink{}; }

  int Run();

private:
  bool NoCell();
  bool Open();
  bool StartWindow();
  void StartUnits();
  bool AttachRobot();
  // The host's event loop: polls the robot every 50 ms and asks `done` every `checkEvery`
  // until it holds or `limit` passes; answers whether it holds.
  bool Pump(const std::function<bool()>& done, TSteady::duration limit,
            TSteady::duration checkEvery = kRobotPollStep);
  TRunEnd RunQueue();
  // Fires the defibrillator of every unit (a live one ignores it) once the period passed.
  void Defibrillate();
  // The host's own connection, opened again when its line to a database server broke;
  // answers false (and says why) while the cell database cannot be read.
  bool CellReadable();
  bool Settle();
  void ShowProgress();
  void ShowSummary(TRunEnd end);
  void StopUnits();
  // Whether units of this computer that this host does not run are registered (another host
  // runs them beside this one).
  bool OthersRunHere();

  TRunOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  TCellFolder folder_;
  // The window outlives the module: the module keeps the chuck pictures until it is unloaded.
  std::unique_ptr<TCellGui> gui_;
  std::unique_ptr<TDatabase> db_;
  std::unique_ptr<TModuleLoader> module_;
  std::unique_ptr<TRobotLoader> robot_;
  std::unique_ptr<TSimMachines> machines_;
  std::unique_ptr<TChuckDescriptions> chucks_;
  std::string unitName_;
  std::vector<TUnitRun> units_;
  int64_t historyBefore_ = 0;
  TSteady::time_point start_;
  // The units are stopped by unloading the module instead of by the stop message.
  bool stopByUnload_ = false;
  TSteady::time_point nextDefibrillation_;
};

bool TCellRun::NoCell() {
  err_ << "No cell at " << options_.Folder << ": run 'zorvane-cell init " << options_.Folder
       << "' first\n";
  return false;
}

bool TCellRun::Open() {
  if (!std::filesystem::is_regular_file(folder_.IniFile())) return NoCell();
  folder_.UseAsBaseFolder();
  try {
    // A cell on a database server has no file in the folder.
    if (folder_.DatabaseSettings().Engine == TDatabaseEngine::SQLCipher &&
        !std::filesystem::is_regular_file(folder_.DatabaseFile()))
      return NoCell();
    db_ = folder_.OpenDatabase("Host", false);
    if (!db_->TableExists("Config")) return NoCell();
    module_ = std::make_unique<TModuleLoader>(options_.ModulePath);
    robot_ = std::make_unique<TRobotLoader>(options_.RobotPath);
  } catch (const std::exception& e) {
    err_ << "zorvane-cell: " << e.what() << "\n";
    return false;
  }
  const char* text = nullptr;
  module_->GetUnitName(&text);
  unitName_ = text ? text : "";
  std::set<int> missing = options_.Units;
  try {
    for (const TUnitKey& key : CellUnits(*db_, unitName_)) {
      if (!options_.Units.empty() && !options_.Units.contains(key.Unit)) continue;
      units_.push_back({key, "", false, false});
      missing.erase(key.Unit);
    }
    chucks_ = std::make_unique<TChuckDescriptions>(*db_);
    historyBefore_ = LastJobHistoryId(*db_);
  } catch (const std::exception& e) {
    err_ << "zorvane-cell: cannot read the cell: " << e.what() << "\n";
    return false;
  }
  if (!missing.empty()) {
    err_ << "zorvane-cell: the cell in " << folder_.Root() << " has no unit " << *missing.begin()
         << " of type \"" << unitName_ << "\"\n";
    return false;
  }
  if (units_.empty()) {
    err_ << "zorvane-cell: the cell in " << folder_.Root() << " has no unit of type \"" << unitName_
         << "\"\n";
    return false;
  }
  if (options_.Gui && !StartWindow()) return false;
  if (options_.Simulated) {
    // The machines are up, with a fresh broadcast row, before any unit looks for them.
    try {
      std::vector<TUnitKey> keys;
      for (const TUnitRun& unit : units_) keys.push_back(unit.Key);
      const TSimFaults faults{options_.Faults, std::chrono::seconds(options_.FaultEverySeconds),
                              options_.Seed};
      machines_ = std::make_unique<TSimMachines>(*db_, folder_, keys, faults, out_);
    } catch (const std::exception& e) {
      err_ << "zorvane-cell: cannot start the simulated machines: " << e.what() << "\n";
      return false;
    }
  }
  return true;
}

bool TCellRun::StartWindow() {
  TCellGuiSetup setup;
  setup.Title = "Cell map - " + folder_.Root();
  for (const TUnitRun& unit : units_) setup.Units.push_back(unit.Key);
  setup.ChuckTypes = chucks_->Names();
  // A timed run or a screenshot runs unattended: nobody is there to answer.
  setup.AskPerson = !options_.Seconds && options_.Screenshot.empty();
  std::string error;
  gui_ = StartCellGui(setup, error);
  if (!gui_) {
    err_ << "zorvane-cell: " << error << "\n";
    return false;
  }
  chucks_->SetPictures(*gui_);
  return true;
}

void TCellRun::StartUnits() {
  out_ << "Module " << module_->Path() << " (\"" << unitName_ << "\")\n"
       << "Robot " << robot_->Path() << "\n"
       << "Cell folder " << folder_.Root() << "\n";
  module_->Initialize(folder_.ModulePath().c_str(), folder_.DataPath().c_str(), 0, 0);
  const char* text = nullptr;
  for (TUnitRun& unit : units_) {
    const auto [cell, number] = unit.Key;
    module_->CreateInstance(cell, number, 0);
    module_->SetRobotHandle(cell, number, robot_->Handle());
    for (const TChuckDescription& chuck : chucks_->All()) module_->AddChuck(cell, number, &chuck);
    module_->GetMachineName(cell, number, &text);
    unit.MachineName = text ? text : "";
    out_ << "Unit " << unit.Key.Label() << ": \"" << unit.MachineName << "\", load number "
         << module_->GetRobotLoadNumber(cell, number) << ", machine number "
         << module_->GetMachineNumber(cell, number) << ", " << chucks_->All().size()
         << " chuck types\n";
  }
  if (gui_) gui_->LoadMapItems(*module_);
}

bool TCellRun::AttachRobot() {
  std::vector<TRobotUnit> served;
  for (const TUnitRun& unit : units_) {
    TProperties p;
    p.CellNumber = static_cast<int16_t>(unit.Key.Cell);
    p.UnitNumber = static_cast<int16_t>(unit.Key.Unit);
    LoadProperties(p, *db_, false);
    served.push_back(
        {unit.Key.Cell, unit.Key.Unit, p.AccessSignal, p.ArmInMachineSignal, p.BadClampSignal});
  }
  const std::string database = folder_.DatabaseFile();
  const std::string key = CellDatabaseKey();
  TRobotHostApi api{};
  api.ReadyForRobot = module_->ReadyForRobot;
  api.RobotSignalChanged = module_->RobotSignalChanged;
  api.PalletMoved = module_->PalletMoved;
  api.CellDatabase = database.c_str();
  api.CellDatabaseKey = key.c_str();
  api.UnitCount = static_cast<int32_t>(served.size());
  api.Units = served.data();
  api.Log = &WriteRobotLine;
  robotLog = TRobotLogSink{&out_, start_};
  // Machines in demo mode do not time the arm; real and simulated ones want it in the
  // machine for 3 s at least, which the robot's own timings give.
  if (!options_.Simulated) robot_->SetTimings(&kDemoRobotTimings);
  // Attaching raises every unit's "Access OK": without it no unit takes a job.
  if (robot_->Attach(&api) == 0) {
    err_ << "zorvane-cell: the robot could not be attached to the cell\n";
    return false;
  }
  out_ << "Robot attached: " << served.size() << " units, \"Access OK\" raised" << std::endl;
  return true;
}

bool TCellRun::Pump(const std::function<bool()>& done, TSteady::duration limit,
                    TSteady::duration checkEvery) {
  if (gui_) {
    // The window's event loop polls the robot from a timer on this same thread.
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return gui_->Pump([this] { robot_->Poll(); }, done, duration_cast<milliseconds>(limit),
                      duration_cast<milliseconds>(checkEvery));
  }
  const auto end = TSteady::now() + limit;
  auto nextCheck = TSteady::now();
  while (true) {
    const auto now = TSteady::now();
    if (now >= nextCheck) {
      if (done()) return true;
      nextCheck += checkEvery;
    }
    if (now >= end) return false;
    robot_->Poll();
    std::this_thread::sleep_for(kRobotPollStep);
  }
}

void TCellRun::ShowProgress() {
  const TQueueView queue = ReadQueue(*db_, unitName_);
  if (gui_) gui_->ShowQueue(queue);
  out_ << Stamp(start_) << " queue " << queue.Finished << "/" << queue.Total << " done";
  if (queue.Failed > 0) out_ << " (" << queue.Failed << " failed)";
  out_ << ", " << queue.Open << " to go\n";
  for (TUnitRun& unit : units_) {
    const TUnitView view = ReadUnit(*db_, unit.Key);
    unit.Registered = unit.Registered || view.Registered;
    out_ << "         " << unit.Key.Label() << " " << Padded(StateShown(view), kStateColumn)
         << " light " << Padded(LightName(view.Light), kLightColumn) << " job "
         << Padded(JobName(view.Pallet, view.Job), 6) << " chucks " << Chucks(view) << "\n";
  }
  out_ << std::flush;
}

TRunEnd TCellRun::RunQueue() {
  const bool timed = options_.Seconds.has_value();
  TSteady::duration limit = std::chrono::seconds(timed ? *options_.Seconds : options_.LimitSeconds);
  if (gui_ && !timed) limit = kWindowLimit;
  TRunEnd end = timed || gui_ ? TRunEnd::SecondsPassed : TRunEnd::LimitReached;
  nextDefibrillation_ = TSteady::now() + kDefibrillatorPeriod;
  Pump(
      [&] {
        Defibrillate();
        if (!CellReadable()) return static_cast<bool>(interrupted);
        ShowProgress();
        if (interrupted) {
          end = TRunEnd::Interrupted;
          return true;
        }
        if (gui_ && gui_->Closed()) {
          end = TRunEnd::WindowClosed;
          return true;
        }
        // The map stays until the person closes it, the queue done or not.
        if (!gui_ && ReadQueue(*db_, unitName_).Open == 0) {
          end = TRunEnd::QueueDone;
          return true;
        }
        return false;
      },
      limit, kProgressStep);
  return end;
}

void TCellRun::Defibrillate() {
  if (TSteady::now() < nextDefibrillation_) return;
  nextDefibrillation_ += kDefibrillatorPeriod;
  for (const TUnitRun& unit : units_) module_->FireDefibrillator(unit.Key.Cell, unit.Key.Unit);
}

bool TCellRun::CellReadable() {
  try {
    if (!db_->Connected() || db_->Lost()) db_->Reopen();
    ReadQueue(*db_, unitName_);
    return true;
  } catch (const EDatabaseError& e) {
    err_ << Stamp(start_) << " cannot read the cell database: " << e.what() << std::endl;
    return false;
  }
}

bool TCellRun::Settle() {
  const std::string ready = ProcessStateText(StateCode(TProcessState::Ready));
  const bool settled = Pump(
      [&] {
        if (interrupted) return true;
        if (robot_->Pending() > 0) return false;
        for (const TUnitRun& unit : units_)
          if (ReadUnit(*db_, unit.Key).State != ready) return false;
        return true;
      },
      kSettleLimit);
  if (settled && !interrupted) return true;
  for (const TUnitRun& unit : units_) {
    const TUnitView view = ReadUnit(*db_, unit.Key);
    if (view.State != ready)
      err_ << "zorvane-cell: unit " << unit.Key.Label() << " did not come back to " << ready
           << " (it shows \"" << view.State << "\")\n";
  }
  if (robot_->Pending() > 0)
    err_ << "zorvane-cell: the robot still holds " << robot_->Pending() << " requests\n";
  return false;
}

void TCellRun::ShowSummary(TRunEnd end) {
  const THistoryTotals history = ReadHistory(*db_, historyBefore_);
  const TQueueView queue = ReadQueue(*db_, unitName_);
  out_ << "Summary after " << static_cast<int>(SecondsSince(start_)) << " s: ";
  switch (end) {
    case TRunEnd::QueueDone: out_ << "no job for these units is left in the queue\n"; break;
    case TRunEnd::SecondsPassed:
      if (options_.Seconds)
        out_ << "stopped after " << *options_.Seconds << " s\n";
      else
        out_ << "the window was open for a day\n";
      break;
    case TRunEnd::WindowClosed: out_ << "the window was closed\n"; break;
    case TRunEnd::LimitReached: out_ << "the queue was not done in time\n"; break;
    case TRunEnd::Interrupted: out_ << "interrupted\n"; break;
  }
  out_ << "  jobs completed: " << history.Completed << ", failed: " << history.Failed;
  if (history.Aborted > 0) out_ << ", aborted: " << history.Aborted;
  out_ << "\n";
  if (history.Completed > 0)
    out_ << "  average per completed job: process " << std::fixed << std::setprecision(1)
         << history.ProcessSeconds << " s, machine " << history.MachineSeconds << " s\n";
  if (queue.OtherType > 0)
    out_ << "  left in the queue for other machines: " << queue.OtherType << " job"
         << (queue.OtherType == 1 ? "" : "s") << " of another type\n";
  for (const TUnitRun& unit : units_) {
    const TUnitView view = ReadUnit(*db_, unit.Key);
    out_ << "  " << unit.Key.Label() << " \"" << unit.MachineName << "\": " << StateShown(view)
         << ", light " << LightName(view.Light) << ", chucks " << Chucks(view) << "\n";
  }
  out_ << std::flush;
}

bool TCellRun::OthersRunHere() {
  for (const TUnitKey& key : RegisteredUnits(*db_, ComputerName())) {
    const bool ours = std::any_of(units_.begin(), units_.end(), [&](const TUnitRun& unit) {
      return unit.Key.Cell == key.Cell && unit.Key.Unit == key.Unit;
    });
    if (!ours) return true;
  }
  return false;
}

void TCellRun::StopUnits() {
  // Every unit of this computer obeys the stop message, another host's too: beside one, this
  // host's units stop as the module is unloaded (they unregister on the way out).
  if (OthersRunHere()) {
    out_ << "Stopping the units by unloading the module (another host runs units of this "
            "computer)"
         << std::endl;
    stopByUnload_ = true;
    return;
  }
  out_ << "Stopping the units (system message " << kMsgShutdown << ")" << std::endl;
  const std::string computer = ComputerName();
  std::set<int> cells;
  for (const TUnitRun& unit : units_) cells.insert(unit.Key.Cell);
  // A stop is obeyed only from the units' own computer, as the cell controller posts it.
  for (int cell : cells)
    PostSystemMessage(*db_, TMessageParty{0, computer, cell, 0},
                      TSystemMessage{kMsgShutdown, cell, 0, 0, 0});
  // The robot keeps working while the units finish their passes: they may still call it.
  Pump(
      [&] {
        bool all = true;
        for (TUnitRun& unit : units_) {
          unit.Stopped = unit.Registered && !Registered(*db_, unit.Key);
          all = all && unit.Stopped;
        }
        return all;
      },
      kStopLimit, 100ms);
}

int TCellRun::Run() {
  if (!Open()) return 1;
  TInterruptGuard interruptGuard;
  start_ = TSteady::now();
  StartUnits();

  bool normal = false;
  bool attached = false;
  try {
    attached = AttachRobot();
    Pump(
        [&] {
          bool all = true;
          for (TUnitRun& unit : units_) {
            unit.Registered = unit.Registered || Registered(*db_, unit.Key);
            all = all && unit.Registered;
          }
          return all || interrupted;
        },
        kRegisterLimit, 100ms);
    if (attached) {
      const TRunEnd end = RunQueue();
      normal = end == TRunEnd::QueueDone || end == TRunEnd::SecondsPassed ||
               end == TRunEnd::WindowClosed;
      if (end == TRunEnd::QueueDone) normal = Settle();
      // The map as the run leaves it, the units still running.
      if (gui_ && !options_.Screenshot.empty()) {
        if (gui_->SaveScreenshot(options_.Screenshot)) {
          out_ << "Screenshot " << options_.Screenshot << "\n";
        } else {
          err_ << "zorvane-cell: cannot write the screenshot " << options_.Screenshot << "\n";
          normal = false;
        }
      }
      ShowSummary(end);
      if (end == TRunEnd::LimitReached)
        err_ << "zorvane-cell: jobs were still open after " << options_.LimitSeconds
             << " s; giving up (see the progress above)\n";
      if (end == TRunEnd::Interrupted) err_ << "zorvane-cell: interrupted\n";
    }
    StopUnits();
  } catch (const std::exception& e) {
    err_ << "zorvane-cell: the cell database failed: " << e.what() << "\n";
    normal = false;
  }
  // The robot frees what it still holds through the module's functions: it goes first.
  if (attached) robot_->Detach();
  // The units' windows go before the module that made them.
  if (gui_) gui_->UnloadMapItems(*module_);
  module_->Unload();
  machines_.reset();
  if (stopByUnload_) {
    try {
      for (TUnitRun& unit : units_) unit.Stopped = unit.Registered && !Registered(*db_, unit.Key);
    } catch (const std::exception& e) {
      err_ << "zorvane-cell: the cell database failed: " << e.what() << "\n";
    }
  }

  out_ << "Units:\n";
  for (const TUnitRun& unit : units_) {
    out_ << "  " << unit.Key.Label() << " \"" << unit.MachineName
         << "\": " << (unit.Registered ? "registered" : "never registered") << ", "
         << (unit.Stopped ? "stopped" : "did not stop") << "\n";
    if (!unit.Registered || !unit.Stopped) normal = false;
  }
  if (!normal) err_ << "zorvane-cell: the cell did not run cleanly\n";
  return normal ? 0 : 1;
}

}  // namespace

int RunCell(const TRunOptions& options, std::ostream& out, std::ostream& err) {
  TCellRun run(options, out, err);
  return run.Run();
}

}  // namespace zv::cellhost
