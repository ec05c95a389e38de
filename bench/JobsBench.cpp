// Speed of the jobs code on a busy cell: the next-job look-ahead that every idle unit runs
// up to twice per beat, against queues that keep months of finished jobs, and the
// throughput of status writes and history rows.
#include "db/CellSchema.h"
#include "db/DbAccess.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "jobs/JobOwner.h"
#include "jobs/JobQueue.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {
namespace {

constexpr const char* kJobType = "Velquantis ZORVANE";
constexpr int kQueuedJobs = 10;

class TBenchOwner : public TJobOwner {
public:
  TBenchOwner() {
    props_.CellNumber = 1;
    props_.UnitNumber = 1;
    props_.LoadNumber = 1;
  }
  int16_t CellNumber() const override { return 1; }
  int16_t UnitNumber() const override { return 1; }
  const TProperties& Properties() const override { return props_; }
  std::string CellName() const override { return "Bench"; }
  std::string SenderName() const override { return "BENCH"; }
  int32_t ModuleKey() const override { return 1; }
  std::vector<std::string> TypeNames() const override { return {kJobType}; }
  TJobTimes& JobTimes() override { return times_; }
  void SetStateQuiet(uint8_t) override {}
  bool RobotAccessConfigured() const override { return true; }

private:
  TProperties props_;
  TJobTimes times_;
};

// A cell database in a temporary folder, used by the benchmark thread.
class TBenchCell {
public:
  TBenchCell() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    db_ = std::make_unique<TDatabase>(
        "ORV", CellDatabaseParams(folder_ + "/ORV.db", "bench-key", true));
    db_->Open();
    ApplyCellSchema(*db_);
    db_->Execute("insert into Options (Option_Number, Option_Value) values(?, 1)",
                 {int64_t{kOptionJobHistory}});
    scope_ = std::make_unique<TThreadDatabaseScope>(*db_);
  }
  ~TBenchCell() {
    scope_.reset();
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TDatabase& Db() { return *db_; }

  // `rows` queue rows as a busy cell has them: a few hundred to a thousand pallets reused
  // job after job, all finished but the last job of `kQueuedJobs` pallets.
  void FillQueue(int rows) {
    const int pallets = std::min(1000, rows / 10);
    db_->StartTransaction();
    for (int pallet = 1; pallet <= pallets; ++pallet)
      db_->Execute("insert into PalletList (Pallet_Number, Chuck_Type) values(?, 'EROWA')",
                   {int64_t{pallet}});
    for (int i = 0; i < rows; ++i) {
      const int pallet = 1 + i % pallets;
      const int job = 1 + i / pallets;
      const bool queued = i >= rows - kQueuedJobs;
      db_->Execute(
          "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Job_Type, Part_Number, "
          "Est_Seconds) values(?, ?, ?, ?, 'PART', '600')",
          {int64_t{i % 30000}, int64_t{pallet}, int64_t{job}, kJobType});
      db_->Execute(
          "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order]) "
          "values(?, ?, ?, 'Normal', ?)",
          {int64_t{pallet}, int64_t{job}, int64_t{queued ? kJobQueued : kJobCompleted},
           std::to_string(job)});
    }
    db_->Commit();
  }

private:
  std::string folder_;
  std::unique_ptr<TDatabase> db_;
  std::unique_ptr<TThreadDatabaseScope> scope_;
};

void BM_NextJob(benchmark::State& state) {
  TBenchCell cell;
  cell.FillQueue(static_cast<int>(state.range(0)));
  TBenchOwner owner;
  for (auto _ : state) {
    TNextJob next = NextJob(owner);
    if (!next.Job) state.SkipWithError("no job found");
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_NextJob)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SetJobStatus(benchmark::State& state) {
  TBenchCell cell;
  cell.FillQueue(10000);
  TJobInfo job(1, 1, "BENCH");
  job.Load(1, 1);
  bool completed = false;
  for (auto _ : state) {
    completed = !completed;
    if (!job.SetJobStatus(completed ? kJobCompleted : kJobStarted))
      state.SkipWithError("status not written");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetJobStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WriteJobHistory(benchmark::State& state) {
  TBenchCell cell;
  cell.FillQueue(10000);
  TBenchOwner owner;
  TJobInfo job(1, 1, "BENCH");
  job.Load(1, 1);
  for (auto _ : state) {
    owner.JobTimes().Assigned = Now() - 1.0 / 24;
    owner.JobTimes().Start = Now() - 0.5 / 24;
    WriteJobHistory(owner, job, kJobResultCompleted);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteJobHistory)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
