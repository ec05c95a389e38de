// The soak's counting: the host's progress and the machines' events as they are written, and
// each finding counted from a small cell that is clean until one thing goes wrong.
#include "SoakCheck.h"

#include "jobs/JobInfo.h"
#include "platform/TimeText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::soak {
namespace {

const TDateTime kStart = EncodeDateTime(2026, 12, 14, 1, 0, 0);
// At adds seconds as a fraction of a day, 86400 to the day: At(63) is kStart plus 63/86400.
TDateTime At(double seconds) { return kStart + seconds / 86400.0; }

TEST(SoakCheck, ReadsTheHostsProgressAndTheMachinesProgramRuns) {
  const THostRun host = ReadHostRun(
      "Robot attached: 2 units, \"Access OK\" raised\n"
      "[  1.0s] queue 0/3 done, 3 to go\n"
      "         1.1 Ready                      light green    job none   chucks - | -\n"
      "         1.2 Waiting for alarm to be cleared... light red      job 2-1    chucks - | -\n"
      "[ 62.5s] robot: unit 1: arm in\n"
      "[ 63.0s] queue 1/3 done, 2 to go\n"
      "         1.1 Running job...             light yellow   job 1-1    chucks 1 | -\n"
      "Summary after 63 s: stopped after 63 s\n"
      "  1.1 \"Zorvane 1\": Running job..., light yellow, chucks 1 | -\n",
      kStart);
  // The latest stamp read is the 63.0 s progress line.
  EXPECT_NEAR(host.Last, At(63), 1e-9);
  ASSERT_EQ(host.Units.size(), 2U);
  // Unit 1.1 gets samples from the 1.0 s and 63.0 s lines only; the summary line naming it adds
  // none.
  const std::vector<TStateSample>& first = host.Units.at("1.1");
  ASSERT_EQ(first.size(), 2U) << "the summary's line is not progress";
  EXPECT_EQ(first[0].State, "Ready");
  EXPECT_NEAR(first[0].At, At(1), 1e-9);
  EXPECT_EQ(first[1].State, "Running job...");
  // The state is read whole, with its spaces and dots, even where it overruns the column.
  EXPECT_EQ(host.Units.at("1.2")[0].State, "Waiting for alarm to be cleared...");

  const std::vector<TProgramRun> runs = ReadProgramRuns(
      "2026-12-14 01:00:00.000 C START D:\\Programs\\Unit1\\P1J1.ISO\n"
      "2026-12-14 01:00:02.500 program ended (JOB END)\n"
      "2026-12-14 01:00:05.000 C START D:\\Macros\\PREPARE.ISO\n"
      "2026-12-14 01:00:07.000 prepare program ended (HOME)\n"
      "2026-12-14 01:00:10.000 C START D:\\Programs\\Unit1\\p12j3.iso\n"
      "2026-12-14 01:00:11.000 program aborted\n"
      "2026-12-14 01:00:12.000 program ended (JOB END)\n",
      "1.1");
  // The run from the Macros folder belongs to no job, so only two of the three starts count.
  ASSERT_EQ(runs.size(), 2U) << "the prepare program is no job's";
  EXPECT_EQ(runs[0].Job, (TJobKey{1, 1}));
  EXPECT_NEAR(runs[0].Ended, At(2.5), 1e-9);
  // The lower-case "p12j3.iso" still gives pallet 12, job 3.
  EXPECT_EQ(runs[1].Job, (TJobKey{12, 3}));
  // The "ended" line after the abort does not give this run an end.
  EXPECT_EQ(runs[1].Ended, 0) << "an aborted program never ended";
}

// A cell after a run: job 1-1 completed after its program ended, 2-1 failed before any
// program of it ran, 3-1 queued for unit 2, which was busy; unit 1 stood in Ready.
struct TCell {
  // Each row gives key, state, machine, finished time and count of Completed rows, in the order
  // the cases below change them.
  std::vector<TJobRow> Jobs{{{1, 1}, kJobCompleted, 0, At(3), 1},
                            {{2, 1}, kJobFailed, 0, At(20), 0},
                            {{3, 1}, kJobQueued, 2, 0, 0}};
  // Job 1-1 ran on 1.1 from 0 s to 2 s, so its completion at 3 s comes after its program ended.
  std::vector<TProgramRun> Runs{{"1.1", {1, 1}, At(0), At(2)}};
  // Unit 1.2 is running until 100 s, so the queued job 3-1 that waits for unit 2 is not stuck.
  std::vector<THostRun> Hosts{
      {kStart,
       At(200),
       {{"1.1", {{At(0), "Ready"}, {At(100), "Ready"}, {At(200), "Ready"}}},
        {"1.2", {{At(0), "Running job..."}, {At(100), "Running job..."}}}}}};
  std::vector<int> PalletsTwice;
};

TEST(SoakCheck, EachFindingIsCountedAndMakesTheSoakFail) {
  const struct {
    const char* Case;
    std::function<void(TCell&)> Change;
    // A pointer to the counter that must read 1 and be the only finding.
    int TSoakCounts::*Counter;  // none: the cell stays clean
  } cases[] = {
      {"clean", [](TCell&) {}, nullptr},
      {"lost",
       [](TCell& c) {
         // A started job with no run and no end counts as lost.
         c.Jobs.push_back({{4, 1}, kJobStarted, 0, 0, 0});
       },
       &TSoakCounts::Lost},
      {"two Completed rows", [](TCell& c) { c.Jobs[0].CompletedRows = 2; }, &TSoakCounts::Doubled},
      {"started twice",
       [](TCell& c) {
         c.Runs.push_back({"1.2", {1, 1}, At(1), At(2.5)});
       },
       &TSoakCounts::Doubled},
      {"run after failing",
       [](TCell& c) {
         // A run starting 2 s after job 2-1 failed at 20 s.
         c.Runs.push_back({"1.2", {2, 1}, At(22), 0});
       },
       &TSoakCounts::RunAfterFailing},
      {"started just before failing",
       [](TCell& c) {
         // Starting only 0.5 s after the failure is no finding.
         c.Runs.push_back({"1.2", {2, 1}, At(20.5), 0});
       },
       nullptr},
      {"counted before running", [](TCell& c) { c.Jobs[0].Finished = At(0.5); },
       &TSoakCounts::CountedBeforeRunning},
      {"stuck for a unit in Ready", [](TCell& c) { c.Jobs[2].Machine = 1; }, &TSoakCounts::Stuck},
      {"stuck for any unit", [](TCell& c) { c.Jobs[2].Machine = 0; }, &TSoakCounts::Stuck},
      {"waiting behind a failed job of its pallet",
       [](TCell& c) {
         c.Jobs[2].Machine = 1;
         // Job 3-2 of the same pallet failed for unit 1, so 3-1 waiting there is no finding.
         c.Jobs.push_back({{3, 2}, kJobFailed, 1, At(30), 0});
       },
       nullptr},
      {"the ready unit not watched for the whole window",
       [](TCell& c) {
         c.Jobs[2].Machine = 1;
         // The host's record ends at 100 s, short of the 120 s window given to Count.
         c.Hosts[0].Last = At(100);
       },
       nullptr},
      {"pallet in two places", [](TCell& c) { c.PalletsTwice = {5}; },
       &TSoakCounts::PalletInTwoPlaces},
      {"out of service",
       [](TCell& c) {
         // Unit 1.2 is out from 10 s to 140 s, which is 130 s, longer than the 120 s window.
         c.Hosts[0].Units["1.2"] = {{At(10), "Disconnected..."}, {At(140), "Checking status..."}};
       },
       &TSoakCounts::OutOfService},
      {"out of service for a while only",
       [](TCell& c) {
         // Out from 10 s to 100 s is 90 s, inside the window.
         c.Hosts[0].Units["1.2"] = {{At(10), "Disconnected..."}, {At(100), "Ready"}};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TCell cell;
    c.Change(cell);
    const TSoakCounts counts = Count(cell.Jobs, cell.Runs, cell.Hosts, cell.PalletsTwice, 120);
    // Clean holds exactly when the case expects no counter.
    EXPECT_EQ(counts.Clean(), c.Counter == nullptr);
    if (c.Counter) {
      EXPECT_EQ(counts.*(c.Counter), 1);
      EXPECT_EQ(counts.Findings.size(), 1U);
    }
    // No case touches job 1-1's completion or 2-1's failure, so both stay counted.
    EXPECT_GE(counts.Completed, 1);
    EXPECT_GE(counts.Failed, 1);
  }
}

}  // namespace
}  // namespace zv::soak
