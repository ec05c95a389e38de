// Who may end a job and when: every end under the instance lock, exactly once whichever thread
// gets there first; the robot asked with no lock held; and a job end that the queue refused,
// kept and written again until it is stored.
#include "jobs/JobHistory.h"
#include "unit/CycleFixture.h"
#include "unit/Locks.h"
#include "unit/PulseThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using S = TProcessState;

constexpr int16_t kBadClampSignal = 3;

class JobEnd : public TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    inst->Props().BadClampSignal = kBadClampSignal;
  }

  // A job running on the unit.
  void RunJob(int pallet, int job = 1) {
    const TJobRow row = Row(pallet, job);
    AddJob(row);
    Assign(row);
    ASSERT_TRUE(inst->StartJob());
    SetState(S::RunningJob);
  }
  int64_t HistoryRows(int pallet, int job = 1) {
    return Number("select count(*) from JobHistory where Pallet_Number = ? and Job_Number = ?",
                  {int64_t{pallet}, int64_t{job}});
  }
  int64_t LogRows(const std::string& pattern) {
    return Number("select count(*) from HistoryLog where Log_Text like ?", {pattern});
  }
  // Waits for a condition that another thread makes true.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }
  std::string ReadLogFile() {
    std::ifstream in(cell.Folder() + "torv.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A unit without its machine settings: its heartbeat runs, but its beats stop before the
  // cycle and never take the instance lock.
  void KeepBeatsOutOfTheCycle() { inst->Props().Host.clear(); }
};

TEST_F(JobEnd, ShutdownWaitsForTheInstanceLockBeforeEndingTheJob) {
  KeepBeatsOutOfTheCycle();
  RunJob(3);
  inst->Pulse = TPulseThread::Start(*inst);
  {
    std::unique_lock lock(InstanceLock());
    inst->StopRequested = true;  // as system message 11 does
    ASSERT_TRUE(WaitFor([&] { return inst->Status->Message(0) == "Shutting down..."; }));
    std::this_thread::sleep_for(300ms);  // time enough to end the job, were it allowed to
    EXPECT_EQ(StatusOf(3, 1), kJobStarted);
    EXPECT_NE(inst->Job, nullptr);
  }
  inst->StopHeartbeat();
  EXPECT_EQ(StatusOf(3, 1), kJobFailed);
  EXPECT_EQ(HistoryRows(3), 1);
  EXPECT_EQ(inst->Job, nullptr);
}

// The host's thread reports a bad clamp just as the heartbeat shuts down: one of them ends
// the job, once. Run under ThreadSanitizer this also proves that they never share the job
// unlocked.
TEST_F(JobEnd, ABadClampDuringShutdownEndsTheJobOnce) {
  KeepBeatsOutOfTheCycle();
  for (int pallet = 1; pallet <= 20; ++pallet) {
    RunJob(pallet);
    inst->Pulse = TPulseThread::Start(*inst);
    std::thread stopper([&] { inst->StopHeartbeat(); });
    TRobotSignalReply reply{};
    inst->RobotSignalChanged(kBadClampSignal, false, true, &reply);
    stopper.join();
    EXPECT_EQ(StatusOf(pallet, 1), kJobFailed) << pallet;
    EXPECT_EQ(HistoryRows(pallet), 1) << pallet;
    EXPECT_EQ(inst->Job, nullptr);
  }
}

// What a robot module sees of the instance lock while it takes a request: another thread
// of the robot's must be able to take it (the robot's own worker calling back into a unit).
std::atomic<int> requestsTaken{0};
std::atomic<int> lockFreeWhileTaken{0};
void TryTheLockFromAnotherThread(TUnitRequest* request) {
  std::thread([] {
    if (InstanceLock().try_lock()) {
      ++lockFreeWhileTaken;
      InstanceLock().unlock();
    }
  }).join();
  ++requestsTaken;
  DiscardRequest(request);
}

TEST_F(JobEnd, TheRobotIsAskedWithNoLockHeld) {
  requestsTaken = 0;
  lockFreeWhileTaken = 0;
  SetCellMode(5);
  inst->Configured = true;
  inst->Props().UnloadLastPallet = true;
  inst->SetRobotModule(1, TryTheLockFromAnotherThread);
  AddJob(Row(4, 1));
  Assign(Row(4, 1));
  Db().Execute("update JobList set Job_Status = 7");
  inst->Status->Chuck1Item = 4;
  SetState(S::Done);
  inst->Beat();  // the last pallet goes: the unit asks the robot to take it out
  EXPECT_EQ(inst->Status->RobotText(), "Request unload");
  EXPECT_EQ(requestsTaken, 1);
  EXPECT_EQ(lockFreeWhileTaken, 1);

  // A unit that is being stopped asks nothing of the robot: its host may be unloading it.
  inst->Status->Chuck1Item = 4;
  inst->StopRequested = true;
  inst->SendRobotRequest(NewUnitRequest());
  inst->FlushRobotRequests();
  EXPECT_EQ(requestsTaken, 1);
}

// A job end that the queue refuses is kept on the unit and written again at every beat;
// the history row of an end waits for it, an abort's is written first.
struct TRefusedEndCase {
  const char* Name;
  bool Abort;
  int Refusals;  // the first write and the retries that fail
  int16_t Stored;
  const char* History;
  bool Alarm;
};

class RefusedEndTest : public JobEnd, public ::testing::WithParamInterface<TRefusedEndCase> {};

TEST_P(RefusedEndTest, IsWrittenAgainUntilStored) {
  const TRefusedEndCase& c = GetParam();
  inst->Configured = true;
  RunJob(3);
  clock.Advance(60'000);
  cell.FailWrites("JobList", "update of Job_Status", "the queue is locked");
  if (c.Abort) {
    inst->AbortJob(kAlarmBadPalletClamp, "Bad pallet clamp", true);
  } else {
    inst->EndOfJob();
  }
  EXPECT_EQ(StatusOf(3, 1), kJobStarted);
  EXPECT_EQ(HistoryRows(3), c.Abort ? 1 : 0) << "an end's history waits for its status";
  EXPECT_EQ(inst->PendingJobEnds, 1);
  for (int retry = 1; retry < c.Refusals; ++retry) inst->Beat();
  EXPECT_EQ(StatusOf(3, 1), kJobStarted);
  EXPECT_EQ(AlarmRows(kAlarmJobEndNotStored), c.Alarm ? 1 : 0);

  cell.AllowWrites("JobList");
  inst->Beat();
  EXPECT_EQ(StatusOf(3, 1), c.Stored);
  EXPECT_EQ(HistoryRows(3), 1);
  EXPECT_EQ(HistoryResult(3, 1), c.History);
  EXPECT_EQ(QueueText("Process_Time", 3, 1), "00:01:00");
  EXPECT_EQ(inst->PendingJobEnds, 0);
  EXPECT_EQ(LogRows("Error ending job: Pallet: 3 - Job: 1%"), 1) << "the failure is told once";
  inst->Beat();
  EXPECT_EQ(HistoryRows(3), 1);
}

INSTANTIATE_TEST_SUITE_P(JobEnd, RefusedEndTest,
                         ::testing::Values(TRefusedEndCase{"EndStoredAtTheFirstRetry", false, 1,
                                                           kJobCompleted, "Completed", false},
                                           TRefusedEndCase{"AbortStoredAtTheFirstRetry", true, 1,
                                                           kJobFailed, "Failed", false},
                                           TRefusedEndCase{"EndAlarmsAfterTheSixthFailedRetry",
                                                           false, 7, kJobCompleted, "Completed",
                                                           true},
                                           TRefusedEndCase{"AbortAlarmsAfterTheSixthFailedRetry",
                                                           true, 7, kJobFailed, "Failed", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(JobEnd, AnEndStillNotStoredAtShutdownGoesToTheLogFile) {
  RunJob(3);
  cell.FailWrites("JobList", "update of Job_Status", "the queue is locked");
  inst->EndOfJob();
  ASSERT_EQ(inst->PendingJobEnds, 1);
  inst->SaveUnstoredWrites();
  EXPECT_EQ(inst->PendingJobEnds, 0);
  const std::string log = ReadLogFile();
  EXPECT_NE(log.find("Job end not stored: Pallet: 3 - Job: 1 - Part: PART-1; status 7"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace zv
