// Speed of the jobs code on a busy cell: the next-job look-ahead that every idle unit runs
// up to twice per beat, against queues that keep months of finished jobs (beside the
// left-join form of the queue query on the same rows), and the throughput of status writes
// and history rows.
#include "BenchCell.h"
#include "BenchOwner.h"
#include "db/DbAccess.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv {
namespace {

using bench::kJobType;
using bench::kQueuedJobs;
using bench::TBenchCell;
using bench::TBenchOwner;

// One filled cell per queue size, kept for the whole run: the queue forms below read the
// same rows, and a large queue is filled once rather than once per repetition.
TBenchCell& QueueCell(int rows) {
  static std::map<int, std::unique_ptr<TBenchCell>> cells;
  std::unique_ptr<TBenchCell>& cell = cells[rows];
  if (!cell) {
    cell = std::make_unique<TBenchCell>();
    cell->FillQueue(rows);
  }
  return *cell;
}

void BM_NextJob(benchmark::State& state) {
  TBenchCell& cell = QueueCell(static_cast<int>(state.range(0)));
  TThreadDatabaseScope scope(cell.Db());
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
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The queue query in its left-join form, with the values of the unit above bound, on the
// same rows: the form NextJob's inner joins replace. It reads every row it answers.
void BM_QueueQueryLeftJoin(benchmark::State& state) {
  TBenchCell& cell = QueueCell(static_cast<int>(state.range(0)));
  TBenchOwner owner;
  const std::vector<TValue> params{int64_t{kJobQueued},
                                   int64_t{kJobQueuedResume},
                                   int64_t{owner.CellNumber()},
                                   std::string(kJobType),
                                   owner.Properties().MachineGroup,
                                   int64_t{owner.Properties().DisplayNumber}};
  for (auto _ : state) {
    TQuery q(cell.Db(),
             "select Q.Sequence, P.Pallet_Number, Q.Job_Number, Q.Cell_Number, Q.Tool_List, "
             "J.Job_Status, P.Chuck_Type from JobQueue Q "
             "left join PalletList P on (Q.Pallet_Number = P.Pallet_Number) "
             "left join JobList J on (P.Pallet_Number = J.Pallet_Number) and "
             "(Q.Job_Number = J.Job_Number) "
             "where (J.Job_Status in (?, ?)) and (Q.Cell_Number in (0, ?)) and "
             "(Q.Job_Type = ?) and ((Q.Machine_Group = '') or (Q.Machine_Group = ?)) and "
             "(Q.Machine_Number in (0, ?)) order by Q.Sequence",
             params);
    int rows = 0;
    for (bool row = q.Open(); row; row = q.Next()) ++rows;
    if (rows != kQueuedJobs) state.SkipWithError("the queued jobs were not all found");
  }
}
BENCHMARK(BM_QueueQueryLeftJoin)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_SetJobStatus(benchmark::State& state) {
  TBenchCell cell;
  cell.FillQueue(10000);
  TThreadDatabaseScope scope(cell.Db());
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
  TThreadDatabaseScope scope(cell.Db());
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
