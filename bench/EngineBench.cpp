// The cell database on either engine, case by case: the next-job look-ahead on a busy queue,
// job claims, and history rows written by several units at once, each on the encrypted file
// and then on the database server. The server cases need the server that ZORVANE_PG_* name:
//
//   scripts/with-postgres <build folder>/bench/zorvane_engine_bench
//
// Without it they report which setting is missing instead of numbers. After the usual table
// the program lists, case by case, the server's time per operation over the file's.
#include "BenchCell.h"
#include "BenchOwner.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"
#include "unit/OrvInst.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv {
namespace {

using bench::EngineName;
using bench::kJobType;
using bench::TBenchCell;
using bench::TBenchOwner;

constexpr TDatabaseEngine kEngines[] = {TDatabaseEngine::SQLCipher, TDatabaseEngine::PostgreSQL};

// A busy cell's queue: months of finished jobs before the few that wait.
constexpr int kQueueRows = 100000;
// Jobs waiting to be claimed in the claim cell, one a pallet: claimed one after the other,
// then queued again all at once outside the measured time.
constexpr int kClaimableJobs = 1000;
// Units writing history at once, each on a connection of its own.
constexpr int kHistoryUnits = 4;
// A unit's everyday history line: short enough to stay in HistoryLog itself.
constexpr const char* kHistoryText = "Pallet 12 job 3 loaded into chuck 1";

enum class TCellKind {
  BusyQueue,   // kQueueRows rows, the last few of them queued
  ClaimQueue,  // kQueueRows rows, the last kClaimableJobs of them queued
  History,     // the schema alone
};

// The cells of the run, one of each kind on each engine.
class TCellPool {
public:
  // The cell of `kind` on `engine`, made once and kept until Release: every run of a case
  // (and every thread of one) works on the same rows, and a large queue is filled once. A
  // cell that cannot be made raises, and is tried again by the next run.
  static TBenchCell& Cell(TDatabaseEngine engine, TCellKind kind) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<TBenchCell>& cell = cells_[{engine, kind}];
    if (!cell) {
      auto made = std::make_unique<TBenchCell>(engine);
      if (kind == TCellKind::BusyQueue) made->FillQueue(kQueueRows);
      if (kind == TCellKind::ClaimQueue) made->FillQueue(kQueueRows, kJobType, kClaimableJobs);
      cell = std::move(made);
    }
    return *cell;
  }
  // Removes every cell, the server's databases included. Called before main returns: once
  // exit has begun the server's client library cannot connect (its TLS library has already
  // cleaned up), and a database left behind would stay on the server.
  static void Release() {
    std::lock_guard lock(mutex_);
    cells_.clear();
  }

private:
  static inline std::mutex mutex_;
  static inline std::map<std::pair<TDatabaseEngine, TCellKind>, std::unique_ptr<TBenchCell>> cells_;
};

void SkipWithError(benchmark::State& state, TDatabaseEngine engine, const std::exception& e) {
  state.SkipWithError((std::string(EngineName(engine)) + ": " + e.what()).c_str());
}

// The next-job look-ahead that every idle unit runs up to twice per beat.
void BM_NextJob(benchmark::State& state, TDatabaseEngine engine) {
  try {
    TBenchCell& cell = TCellPool::Cell(engine, TCellKind::BusyQueue);
    TThreadDatabaseScope scope(cell.Db());
    TBenchOwner owner;
    for (auto _ : state) {
      TNextJob next = NextJob(owner);
      if (!next.Job) {
        state.SkipWithError(next.Error.empty() ? "no job found" : next.Error.c_str());
        break;
      }
      benchmark::DoNotOptimize(next);
    }
  } catch (const std::exception& e) {
    SkipWithError(state, engine, e);
  }
}

// Puts every claimed job of the claim cell back in the queue.
void RequeueClaimed(TDatabase& db) {
  db.Execute("update JobList set Job_Status = ? where Job_Status = ?",
             {int64_t{kJobQueued}, int64_t{kJobAssigned}});
}

// The waiting jobs of the claim cell, loaded as the look-ahead hands them to the unit.
std::vector<std::unique_ptr<TJobInfo>> ClaimableJobs(TDatabase& db) {
  std::vector<std::pair<int16_t, int16_t>> keys;
  {
    TQuery q(db,
             "select Pallet_Number, Job_Number from JobList where Job_Status = ? "
             "order by Pallet_Number, Job_Number",
             {int64_t{kJobQueued}});
    for (bool row = q.Open(); row; row = q.Next())
      keys.emplace_back(static_cast<int16_t>(q.Field(0).AsInteger()),
                        static_cast<int16_t>(q.Field(1).AsInteger()));
  }
  std::vector<std::unique_ptr<TJobInfo>> jobs;
  for (const auto& [pallet, number] : keys) {
    auto job = std::make_unique<TJobInfo>(1, 1, "BENCH");
    job->Load(db, pallet, number);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The unit's job claim: one write transaction that sets the job assigned only while it is
// still queued and its pallet is free, with its status message and the queue row's reset.
void BM_ClaimJob(benchmark::State& state, TDatabaseEngine engine) {
  try {
    TBenchCell& cell = TCellPool::Cell(engine, TCellKind::ClaimQueue);
    TDatabase& db = cell.Db();
    TThreadDatabaseScope scope(db);
    RequeueClaimed(db);
    const std::vector<std::unique_ptr<TJobInfo>> jobs = ClaimableJobs(db);
    if (jobs.size() != kClaimableJobs) throw std::runtime_error("the claim cell lost its jobs");
    TBenchOwner owner;
    size_t next = 0;
    for (auto _ : state) {
      if (next == jobs.size()) {
        state.PauseTiming();
        RequeueClaimed(db);
        next = 0;
        state.ResumeTiming();
      }
      if (!jobs[next++]->MarkAssigned(owner)) {
        state.SkipWithError("a queued job on a free pallet could not be claimed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  } catch (const std::exception& e) {
    SkipWithError(state, engine, e);
  }
}

// One unit writing history lines as its heartbeat does: its own connection, the unit's own
// history writer.
class THistoryUnit {
public:
  THistoryUnit(TBenchCell& cell, int16_t unit)
      : unit_(unit),
        db_(cell.OpenDatabase("ORV.1." + std::to_string(unit))),
        scope_(*db_),
        inst_(1, unit),
        before_(Rows()) {}

  void Write() { inst_.WriteHistory(THistoryKind::Message, kHistoryText); }
  // Lines written since the unit began: the writer drops a line it could not write.
  int64_t Written() { return Rows() - before_; }

private:
  int64_t Rows() {
    TQuery q(*db_, "select count(*) from HistoryLog where Unit_Number = ?", {int64_t{unit_}});
    return q.Open() ? q.Field(0).AsInteger() : 0;
  }

  int16_t unit_;
  std::unique_ptr<TDatabase> db_;
  TThreadDatabaseScope scope_;
  TOrvInst inst_;
  int64_t before_;
};

// History rows from kHistoryUnits units at once, one thread and connection each; they take
// turns at the cell's write lock, as the units of a cell do.
void BM_HistoryRows(benchmark::State& state, TDatabaseEngine engine) {
  std::unique_ptr<THistoryUnit> unit;
  try {
    unit = std::make_unique<THistoryUnit>(TCellPool::Cell(engine, TCellKind::History),
                                          static_cast<int16_t>(state.thread_index() + 1));
  } catch (const std::exception& e) {
    SkipWithError(state, engine, e);
  }
  // Every thread goes through the loop, a skipped one without turns: the threads start and
  // stop together.
  for (auto _ : state) unit->Write();
  if (!unit) return;
  try {
    const int64_t written = unit->Written();
    if (written != state.iterations())
      state.SkipWithError(("unit " + std::to_string(state.thread_index() + 1) + " wrote " +
                           std::to_string(written) + " of " + std::to_string(state.iterations()) +
                           " history rows")
                              .c_str());
  } catch (const std::exception& e) {
    SkipWithError(state, engine, e);
  }
  state.SetItemsProcessed(state.iterations());
}

// Registers `function` once per engine, the file first, so that the two rows of a case
// follow each other: "<name>/SQLCipher", then "<name>/PostgreSQL".
template <typename TFunction>
void OnBothEngines(const std::string& name, TFunction function, int threads = 1) {
  for (TDatabaseEngine engine : kEngines) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark((name + "/" + EngineName(engine)).c_str(), function, engine)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    if (threads > 1) b->Threads(threads);
  }
}

void RegisterCases() {
  const std::string queue = "/" + std::to_string(kQueueRows) + "_rows";
  OnBothEngines("NextJob" + queue, BM_NextJob);
  OnBothEngines("ClaimJob" + queue, BM_ClaimJob);
  OnBothEngines("HistoryRows/" + std::to_string(kHistoryUnits) + "_units", BM_HistoryRows,
                kHistoryUnits);
}

// The console table, then each case's median time per operation on both engines with the
// server's over the file's, and its items per second where the case counts them.
class TEngineRatioReporter : public benchmark::ConsoleReporter {
public:
  // In colour on a terminal only, so that a saved report reads as plain text.
  TEngineRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) continue;
      const std::string& name = run.run_name.function_name;
      const size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      TMeasure& measure = cases_[name.substr(0, slash)][name.substr(slash + 1)];
      if (measure.Median && !median) continue;
      measure.Median = median;
      measure.Seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto items = run.counters.find("items_per_second");
      measure.ItemsPerSecond = items == run.counters.end() ? 0 : items->second.value;
      if (std::find(order_.begin(), order_.end(), name.substr(0, slash)) == order_.end())
        order_.push_back(name.substr(0, slash));
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nServer over file (median time per operation):\n"
        << Line("case", "SQLCipher us", "PostgreSQL us", "server/file", "SQLCipher /s",
                "PostgreSQL /s");
    for (const std::string& name : order_) {
      const TEngines& engines = cases_[name];
      const TMeasure* file = Find(engines, TDatabaseEngine::SQLCipher);
      const TMeasure* server = Find(engines, TDatabaseEngine::PostgreSQL);
      out << Line(name, Micro(file), Micro(server),
                  file && server ? Fixed(server->Seconds / file->Seconds, 2) : "-", Rate(file),
                  Rate(server));
    }
    out.flush();
  }

private:
  struct TMeasure {
    bool Median = false;
    double Seconds = 0;
    double ItemsPerSecond = 0;
  };
  using TEngines = std::map<std::string, TMeasure>;

  static const TMeasure* Find(const TEngines& engines, TDatabaseEngine engine) {
    const auto it = engines.find(EngineName(engine));
    return it == engines.end() ? nullptr : &it->second;
  }
  static std::string Line(const std::string& name, const std::string& file,
                          const std::string& server, const std::string& ratio,
                          const std::string& fileRate, const std::string& serverRate) {
    char text[160];
    std::snprintf(text, sizeof text, "%-24s %14s %14s %12s %14s %14s\n", name.c_str(), file.c_str(),
                  server.c_str(), ratio.c_str(), fileRate.c_str(), serverRate.c_str());
    return text;
  }
  static std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }
  static std::string Micro(const TMeasure* m) { return m ? Fixed(m->Seconds * 1e6, 1) : "-"; }
  static std::string Rate(const TMeasure* m) {
    return m && m->ItemsPerSecond > 0 ? Fixed(m->ItemsPerSecond, 0) : "-";
  }

  std::map<std::string, TEngines> cases_;
  std::vector<std::string> order_;
};

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  zv::RegisterCases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zv::TEngineRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  zv::TCellPool::Release();
  benchmark::Shutdown();
  return 0;
}
