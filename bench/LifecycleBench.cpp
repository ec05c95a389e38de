// What a running cell costs: how fast units write their history log side by side, against
// the same rows inserted plainly; and how much of one core the module uses while its units
// sit online and idle in Ready over a long queue that holds nothing for them.
//
// The idle runs take 30 s each; skip them in a quick run with --benchmark_filter=-BM_IdleCpu.
#include "BenchCell.h"
#include "cellhost/ModuleLoader.h"
#include "config/ConfigStore.h"
#include "config/Properties.h"
#include "db/CommonServices.h"
#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "platform/Clock.h"
#include "platform/TimeText.h"
#include "unit/Inst.h"
#include "unit/States.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

using bench::TBaseFolder;
using bench::TBenchCell;
using Clock = std::chrono::steady_clock;

constexpr int16_t kCell = 1;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- history throughput ----------------------------------------------------------------------

constexpr int kHistoryUnits = 4;

// Texts a unit logs while it works, all short enough to need no large-message row.
const std::array<std::string, 4> kHistoryTexts = {
    "Ready", "No jobs are available", "Next job [Pallet 12, Job 3, PART-12]", "Robot in machine"};

// The rows a unit writes, each inserted in a transaction of its own as the unit does, but
// with the statement prepared once and without the unit's text rules, time texts and lock.
void InsertRawRows(TDatabase& db, int16_t unit, int rows) {
  const TDateTime now = Now();
  const std::string date = DateText(now);
  const std::string time = TimeText(now);
  std::unique_ptr<IStatement> insert =
      db.Connection().Prepare("insert into HistoryLog values(?, ?, ?, ?, ?, ?, ?, ?)");
  for (int i = 0; i < rows; ++i) {
    const std::vector<TValue> values{date,
                                     time,
                                     int64_t{i % 1000},
                                     int64_t{kCell},
                                     int64_t{unit},
                                     int64_t{static_cast<uint8_t>(THistoryKind::Message)},
                                     kHistoryTexts[i % kHistoryTexts.size()],
                                     int64_t{0}};
    for (size_t v = 0; v < values.size(); ++v) insert->Bind(static_cast<int>(v + 1), values[v]);
    insert->Step();
    insert->Reset();
  }
}

// Four units, each on a thread with a connection of its own as its heartbeat has, write the
// history through WriteHistory; then one connection inserts the same number of rows plainly.
// The plain side runs on one thread because the history lock lets one unit write at a time:
// one writer without waits is what the units' rows could cost at best. Counters: rows per
// second both ways, and the units' rate over the plain rate.
void BM_HistoryThroughput(benchmark::State& state) {
  const int rowsPerUnit = static_cast<int>(state.range(0));
  TBenchCell cell(TBaseFolder::ThisCell);
  TDM dm;
  SetDM(&dm);
  dm.OpenDatabases(cell.Folder(), cell.Folder(), 0, 0);
  {
    std::vector<std::unique_ptr<TInst>> units;
    std::vector<std::unique_ptr<TDatabase>> connections;
    for (int u = 1; u <= kHistoryUnits; ++u) {
      units.push_back(std::make_unique<TInst>(kCell, static_cast<int16_t>(u)));
      connections.push_back(
          std::make_unique<TDatabase>(units.back()->SessionName(), dm.CellDatabaseParams()));
      connections.back()->Open();
    }
    TDatabase raw("Raw", dm.CellDatabaseParams());
    raw.Open();

    double unitSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
      const Clock::time_point unitStart = Clock::now();
      std::vector<std::thread> writers;
      for (int u = 0; u < kHistoryUnits; ++u) {
        writers.emplace_back([&, u] {
          TThreadDatabaseScope scope(*connections[u]);
          for (int i = 0; i < rowsPerUnit; ++i)
            units[u]->WriteHistory(THistoryKind::Message, kHistoryTexts[i % kHistoryTexts.size()]);
        });
      }
      for (std::thread& writer : writers) writer.join();
      const double unitPass = SecondsSince(unitStart);
      unitSeconds += unitPass;
      state.SetIterationTime(unitPass);

      const Clock::time_point rawStart = Clock::now();
      for (int u = 1; u <= kHistoryUnits; ++u)
        InsertRawRows(raw, static_cast<int16_t>(u), rowsPerUnit);
      rawSeconds += SecondsSince(rawStart);
    }
    const double rows = static_cast<double>(state.iterations()) * kHistoryUnits * rowsPerUnit;
    TQuery written(raw, "select count(*) from HistoryLog");
    if (!written.Open() || written.Field(0).AsInteger() != static_cast<int64_t>(2 * rows))
      state.SkipWithError("a history row is missing");
    state.counters["unit_rows_per_s"] = rows / unitSeconds;
    state.counters["raw_rows_per_s"] = rows / rawSeconds;
    state.counters["ratio"] = rawSeconds / unitSeconds;
  }
  SetDM(nullptr);
}
BENCHMARK(BM_HistoryThroughput)
    ->Arg(2500)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- idle CPU share ------------------------------------------------------------------------

constexpr int kIdleQueueRows = 100000;
constexpr int kIdleSeconds = 30;
constexpr auto kReadyLimit = std::chrono::minutes(5);

// A unit that runs without a machine (demo mode), switches itself on when its heartbeat
// starts, and has every value that a unit needs before it goes online.
TProperties IdleUnit(const std::string& folder, int unit) {
  TProperties p;
  p.CellNumber = kCell;
  p.UnitNumber = static_cast<int16_t>(unit);
  p.LoadNumber = static_cast<int16_t>(unit);
  p.DisplayNumber = static_cast<int16_t>(unit);
  p.MachineName = "Zorvane " + std::to_string(unit);
  p.Chuck1Type = "A";
  p.Chuck2Type = "B";
  p.Host = "127.0.0.1";
  p.Workgroup = "BENCH";
  p.FilePath = folder;
  p.MapNetworkDrive = false;
  p.DriveLetter = "L";
  p.MacroPath = "/macros/";
  p.ProtocolLevel = 2;
  p.AccessSignal = static_cast<int16_t>(10 * unit + 1);
  p.ArmInMachineSignal = static_cast<int16_t>(10 * unit + 2);
  p.BadClampSignal = static_cast<int16_t>(10 * unit + 3);
  p.DemoMode = true;
  p.StartOnline = true;
  return p;
}

void Require(const std::string& error, const std::string& what) {
  if (!error.empty()) throw std::runtime_error(what + ": " + error);
}

// Units that reached Ready, asked the queue and found nothing: the unit's own history says
// so once it has run the selection in Ready.
int64_t UnitsIdle(TDatabase& db) {
  TQuery q(db,
           "select count(distinct Unit_Number) from HistoryLog where Cell_Number = ? and "
           "Log_Kind = ? and Log_Text = ?",
           {int64_t{kCell}, int64_t{static_cast<uint8_t>(THistoryKind::Message)},
            std::string("No jobs are available")});
  return q.Open() ? q.Field(0).AsInteger() : 0;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The built module, loaded as a cell controller loads it, runs N units of cell 1 in demo
// mode with the robot's access signal raised, in automatic mode, over a queue of 100,000
// rows that are all finished but ten queued jobs of another machine's type. Once every
// unit is in Ready and has found no job, the process's CPU time over 30 s of wall time is
// the module's idle cost (this thread only sleeps meanwhile).
void BM_IdleCpu(benchmark::State& state) {
  const int unitCount = static_cast<int>(state.range(0));
  TBenchCell cell(TBaseFolder::ThisCell);
  TDatabase& db = cell.Db();
  cell.FillQueue(kIdleQueueRows, "Inspection");
  std::vector<TProperties> units;
  for (int u = 1; u <= unitCount; ++u) {
    units.push_back(IdleUnit(cell.Folder(), u));
    Require(SaveProperties(units.back(), db), "unit settings");
    Require(SaveRobotSignals(units.back(), db), "robot signals");
    Require(SetConfigValue(db, kCell, u, kUnitSection, "Demo Mode", ConfigBoolText(true)),
            "demo mode");
  }
  db.Execute(
      "insert into CellStatus (Cell, Unit, Status_Data, Light_Color, Cell_Mode) "
      "values(?, 0, '', 0, ?)",
      {int64_t{kCell}, kCellModeAutomatic});

  cellhost::TModuleLoader module(ZV_MODULE_PATH);
  module.Initialize(cell.Folder().c_str(), cell.Folder().c_str(), 0, 0);
  for (const TProperties& p : units) {
    module.CreateInstance(kCell, p.UnitNumber, 0);
    TRobotSignalReply reply{};
    module.RobotSignalChanged(kCell, p.UnitNumber, p.AccessSignal, 1, 1, &reply);
  }
  const Clock::time_point readyBy = Clock::now() + kReadyLimit;
  while (UnitsIdle(db) < unitCount && Clock::now() < readyBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (UnitsIdle(db) < unitCount) {
    state.SkipWithError("not every unit is idle in Ready");
    for (auto _ : state) {
    }
    return;
  }
  // A few beats more, so the units' first status writes are behind them.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    const Clock::time_point wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double wall = SecondsSince(wallStart);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_unit_s"] = 1000.0 * cpu / wall / unitCount;
  }
  module.Unload();
}
BENCHMARK(BM_IdleCpu)->Arg(20)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zv
