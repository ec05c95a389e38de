// The process cycle on a real cell: retried machine calls, job selection, the program
// check and transfer, loading and unloading, the end of a job, the demo simulation, the
// job's hold and error time, the alarm wiring and switching on at start.
#include "comm/VelquantisComm.h"
#include "unit/CycleFixture.h"
#include "unit/ProcessCycle.h"
#include "unit/PulseThread.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zv {
namespace {

using namespace test;
using S = TProcessState;

class ProcessCycle : public TCycleTest {
protected:
  // Matches the whole log text exactly. Each failed data request, for example, adds one row with
  // its code in brackets.
  int64_t HistoryRows(const std::string& text) {
    return Number("select count(*) from HistoryLog where Log_Text = ?", {text});
  }
  // Looks through status message slots 0 to 3, so a message counts even after newer ones have
  // pushed it out of slot 0.
  bool Shown(const std::string& text) {
    for (int i = 0; i < 4; ++i)
      if (inst->Status->Message(i) == text) return true;
    return false;
  }
  // A file that exists, named by a full path.
  std::string ExistingProgram() {
    // The ofstream is a temporary that is closed at the end of this statement, so the file is
    // complete on disk before the path is returned.
    const std::string path = cell.Folder() + "PROG1.ini";
    std::ofstream(path) << "[Demo]\n";
    return path;
  }
};

// One step is one data request. Five failures in a row are only logged; the sixth raises the
// alarm. A success between them starts the count again.
TEST_F(ProcessCycle, DataRequestFailuresAreNotedFiveTimesInARowAndTheSixthRaisesTheAlarm) {
  SetState(S::CheckingStatus);
  comm->RequestDataFails = true;
  Step(5);
  EXPECT_EQ(State(), S::CheckingStatus);
  EXPECT_EQ(HistoryRows("(9104-Error during data request)"), 5);
  EXPECT_EQ(inst->Status->Message(0), "") << "the notes are logged only";

  comm->RequestDataFails = false;
  Step();
  EXPECT_EQ(inst->DataRequestFailures, 0) << "one success starts the count again";
  comm->RequestDataFails = true;
  Step(5);
  EXPECT_EQ(State(), S::CheckingStatus);
  // This is the sixth consecutive failure, after the five just above, so the limit is reached here
  // and the counter goes back to 0.
  Step();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(inst->MStatus().AlarmText(), "Error during data request");
  EXPECT_EQ(AlarmRows(kAlarmDataRequest), 1);
  EXPECT_EQ(inst->DataRequestFailures, 0);
  // 5 failures + 1 success + 6 failures = 12 calls, one per step, with no retries inside a step.
  EXPECT_EQ(comm->CountOf("RequestData"), 12);
}

// Robot access is refused, yet the unit still follows the running program. Machine condition 1 is
// therefore looked at before access.
TEST_F(ProcessCycle, ReadyFollowsAForeignProgramBeforeLookingAtRobotAccess) {
  SetState(S::Ready);
  inst->MValues().AccessOK = false;
  inst->MValues().MachineConditions[1] = true;
  Step();
  EXPECT_EQ(State(), S::CyclingUnknownJob);
}

struct TCellModeCase {
  int Mode;  // -1: no CellStatus row for the cell
  bool Taken;
};

class CellModeTest : public ProcessCycle, public ::testing::WithParamInterface<TCellModeCase> {};

// Cell modes 5 and 6 let the unit claim the job. Mode 4 and a cell without a CellStatus row only
// show it as the next job. Because pallet 7 is already in chuck 1, a claimed job skips loading.
TEST_P(CellModeTest, OnlyAnAutomaticCellLetsTheUnitTakeTheJob) {
  const TCellModeCase& c = GetParam();
  if (c.Mode >= 0) SetCellMode(c.Mode);
  AddJob(Row(7, 1));
  inst->Status->Chuck1Item = 7;  // the pallet is already there
  SetState(S::Ready);
  Step();
  if (c.Taken) {
    EXPECT_EQ(StatusOf(7, 1), kJobAssigned);
    ASSERT_NE(inst->Job, nullptr);
    EXPECT_NE(inst->JobTimes.Assigned, 0);
    EXPECT_TRUE(Shown("Job assigned"));
    EXPECT_EQ(inst->Status->Message(0), "Pallets already loaded");
    EXPECT_EQ(State(), S::Loaded);
  } else {
    EXPECT_EQ(inst->Status->Message(0), "Next job [Pallet: 7 - Job: 1 - Part: PART-1]");
    EXPECT_EQ(StatusOf(7, 1), kJobQueued) << "the job stays queued";
    EXPECT_EQ(inst->Job, nullptr);
    EXPECT_EQ(inst->JobTimes.Assigned, 0);
    EXPECT_EQ(State(), S::Ready);
  }
}

// The four cases cover: no CellStatus row, mode 4 (left queued), and modes 5 and 6 (taken).
INSTANTIATE_TEST_SUITE_P(Cycle, CellModeTest,
                         ::testing::Values(TCellModeCase{-1, false}, TCellModeCase{4, false},
                                           TCellModeCase{5, true}, TCellModeCase{6, true}));

// A lost claim leaves no job, no time stamp, no message and no machine request behind, and the
// unit stays Ready to look again.
TEST_F(ProcessCycle, AJobAnotherUnitClaimedFirstIsLeftToIt) {
  SetCellMode(5);
  AddJob(Row(7, 1));
  // The claim finds the job no longer queued, as when another computer's unit took it
  // between this unit's query and its claim.
  cell.SkipWrites("JobList", "update of Job_Status", "new.Job_Status = 5");
  SetState(S::Ready);
  Step();
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(inst->JobTimes.Assigned, 0);
  EXPECT_FALSE(Shown("Job assigned"));
  EXPECT_EQ(State(), S::Ready);
  // No Prepare call was made, so the machine was never asked to act for a job the unit did not
  // get.
  EXPECT_TRUE(comm->Prepares.empty());
}

// An empty queue and an empty list of job types give different messages. Clearing TypeNames
// between the two steps shows the second one.
TEST_F(ProcessCycle, NoJobAndQueueErrorsAreShown) {
  SetCellMode(5);
  SetState(S::Ready);
  Step();
  EXPECT_EQ(inst->Status->Message(0), "No jobs are available");
  inst->TypeNames.clear();
  Step();
  EXPECT_EQ(inst->Status->Message(0), kNoJobTypesText);
}

struct TProgramCase {
  const char* Name;
  S From;
  // A literal "@" stands for the file written by ExistingProgram, whose full path exists.
  const char* CommandFile;  // "@" is replaced by an existing file's full path
  bool Demo;
  bool SendFilesAnswer;
  S Expected;
  int16_t JobStatus;
  int SendFiles;
  const char* Message;  // the current message afterwards, or nullptr to skip
};

class ProgramTest : public ProcessCycle, public ::testing::WithParamInterface<TProgramCase> {};

// Starting from Ready tests the check at selection, where only full paths are looked for. Starting
// from Loaded tests the transfer: a bare name is called, an existing full path is sent once, and
// demo mode sends nothing.
TEST_P(ProgramTest, IsCheckedAtSelectionAndSentAtTransfer) {
  const TProgramCase& c = GetParam();
  std::string commandFile = c.CommandFile;
  if (commandFile == "@") commandFile = ExistingProgram();
  inst->Props().DemoMode = c.Demo;
  comm->SendFilesAnswer = c.SendFilesAnswer;
  SetCellMode(5);
  const TJobRow row = Row(3, 1).Command(commandFile);
  AddJob(row);
  inst->Status->Chuck1Item = 3;
  // Past Ready the job must already be assigned. From Ready the step makes the selection itself.
  if (c.From != S::Ready) Assign(row);
  SetState(c.From);
  Step();
  EXPECT_EQ(State(), c.Expected);
  EXPECT_EQ(StatusOf(3, 1), c.JobStatus);
  EXPECT_EQ(comm->CountOf("SendFiles"), c.SendFiles);
  if (c.Message) {
    EXPECT_EQ(inst->Status->Message(0), c.Message);
  }
  // A failed job is released from the unit and written to the history as Failed, whichever stage
  // failed it.
  if (c.JobStatus == kJobFailed) {
    EXPECT_EQ(inst->Job, nullptr);
    EXPECT_EQ(HistoryResult(3, 1), "Failed");
  }
}

// Each case's Name becomes the suffix of the generated test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Cycle, ProgramTest,
    ::testing::Values(
        TProgramCase{"BareNameIsNotLookedForAtSelection", S::Ready, "PROG1", false, true, S::Loaded,
                     kJobAssigned, 0, "Pallets already loaded"},
        TProgramCase{"MissingFileAbortsAtSelectionAndGoesOn", S::Ready, "/no/such/PROG1.ini", false,
                     true, S::Ready, kJobFailed, 0, nullptr},
        TProgramCase{"BareNameIsCalledWithoutTransfer", S::Loaded, "PROG1", false, true,
                     S::FilesSent, kJobAssigned, 0, "Call PROG1"},
        TProgramCase{"FullPathIsSent", S::Loaded, "@", false, true, S::FilesSent, kJobAssigned, 1,
                     nullptr},
        TProgramCase{"DemoSendsNothing", S::Loaded, "@", true, true, S::FilesSent, kJobAssigned, 0,
                     nullptr},
        TProgramCase{"MissingFileAbortsAtTransferAndGoesOn", S::Loaded, "/no/such/PROG1.ini", false,
                     true, S::Ready, kJobFailed, 0, nullptr},
        TProgramCase{"RefusedTransferHaltsAndFailsTheJob", S::Loaded, "@", false, false,
                     S::SystemError, kJobFailed, 1, "9119 - File transfer failed"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Loading completes only once the expected pallet is in the selected chuck and the robot signal is
// on. Completion clears ChuckSelector to 0. A pallet that is present without the signal raises
// kAlarmNoRobotAtLoad.
TEST_F(ProcessCycle, LoadingCompletesOnlyWhileTheRobotIsInTheMachine) {
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  SetState(S::Loading);
  inst->ChuckSelector = 1;
  Step();
  EXPECT_EQ(State(), S::Loading) << "the pallet is not there yet";

  inst->Status->Chuck1Item = 3;
  inst->MStatus().RobotInMachine = true;
  Step();
  EXPECT_EQ(State(), S::Loaded);
  EXPECT_EQ(inst->ChuckSelector, 0);

  // The robot already left when the pallet is seen in the chuck.
  SetState(S::Loading);
  inst->MStatus().RobotInMachine = false;
  Step();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(inst->MStatus().AlarmText(), "No robot in machine signal");
  EXPECT_EQ(AlarmRows(kAlarmNoRobotAtLoad), 1);
}

// With no job, a pallet matching ExpectedItem in the selected chuck completes a transfer by hand
// and returns the unit to Ready rather than Loaded.
TEST_F(ProcessCycle, ADroppedPalletCompletesWithoutAJobAndTheUnitIsReadyAgain) {
  SetState(S::Loading);
  inst->ChuckSelector = 2;
  inst->ExpectedItem = 12;
  inst->MStatus().RobotInMachine = true;
  inst->Status->Chuck2Item = 12;
  Step();
  EXPECT_EQ(State(), S::Ready);
  EXPECT_EQ(inst->Status->Message(0), "Drag-n-drop completed");
}

// Building the unload request with both chucks full makes one Prepare call for chuck 2 and sets
// ChuckSelector to 3. As chucks empty the selector drops to 1, and then Unloaded waits for the
// robot to leave.
TEST_F(ProcessCycle, UnloadingBothChucksPreparesTheMachineForEachChuck) {
  inst->Status->Chuck1Item = 11;
  inst->Status->Chuck2Item = 12;
  TUnitRequest* request = NewUnitRequest();
  inst->BuildUnloadRequest(request);
  // Only what building the request did to the unit is checked; the request itself is not used
  // further.
  DiscardRequest(request);
  ASSERT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{2, true}}));
  ASSERT_EQ(inst->ChuckSelector, 3);

  SetState(S::Unloading);  // the robot is at work
  inst->MStatus().RobotInMachine = true;
  Step();
  EXPECT_EQ(State(), S::Unloading) << "both chucks still hold their pallets";
  inst->Status->Chuck2Item = 0;
  Step();
  // The robot is at work in the machine: the machine is not asked to move the chuck under it.
  EXPECT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{2, true}}));
  // Chuck 2 is empty now, so the selector falls from 3 to 1, leaving chuck 1 still to be cleared.
  EXPECT_EQ(inst->ChuckSelector, 1);
  EXPECT_EQ(State(), S::Unloading);
  inst->Status->Chuck1Item = 0;
  Step();
  EXPECT_EQ(State(), S::Unloaded);
  Step();
  EXPECT_EQ(State(), S::Unloaded) << "the robot is still in the machine";
  inst->MStatus().RobotInMachine = false;
  Step();
  EXPECT_EQ(State(), S::Ready);
}

// Unloading checks the robot signal on its first step, so a missing signal halts the unit at once
// and raises kAlarmNoRobotAtUnload.
TEST_F(ProcessCycle, UnloadingWithoutTheRobotSignalHalts) {
  SetState(S::Unloading);
  inst->ChuckSelector = 1;
  Step();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmNoRobotAtUnload), 1);
}

struct TDoneCase {
  const char* Name;
  bool PrepareAndWait;
  bool Enabled;
  int NextJobStatus;  // of the pallet's second job; 0: none
  S Expected;
  bool UnloadPrepared;
  // Set in the cases with PrepareAndWait off and a second job on the pallet: there the decision is
  // held back.
  bool Paused;  // the pallet had other open jobs: the decision waits 2 seconds
};

class DoneTest : public ProcessCycle, public ::testing::WithParamInterface<TDoneCase> {};

TEST_P(DoneTest, DecidesWhatFollowsTheJob) {
  const TDoneCase& c = GetParam();
  SetCellMode(5);
  inst->Props().PrepareAndWait = c.PrepareAndWait;
  inst->Status->Enabled = c.Enabled;
  const TJobRow first = Row(3, 1).Chuck(2);
  AddJob(first);
  Assign(first);
  if (c.NextJobStatus != 0) AddJob(Row(3, 2).Sequence(2).Status(c.NextJobStatus));
  // The row is changed directly in the table, so the Done step finds the first job already at this
  // status.
  Db().Execute("update JobList set Job_Status = 7 where Pallet_Number = 3 and Job_Number = 1");
  SetState(S::Done);
  Step();
  // Extra steps alone never end the pause; only the clock does. 1999 ms still waits, and the next
  // 1 ms reaches 2000 and lets the step decide.
  if (c.Paused) {
    // The other units get two seconds to write their claim of the pallet's next job. The
    // step never waits for them (a manual clock would jump): later steps decide.
    Step(3);
    EXPECT_EQ(State(), S::Done);
    EXPECT_TRUE(comm->Prepares.empty());
    clock.Advance(1999);
    Step();
    EXPECT_EQ(State(), S::Done);
    clock.Advance(1);
    Step();
  }

  // These outcomes hold in every case: the job is released and marked changed, a new job search is
  // requested, and Disconnect is requested exactly when the unit was switched off.
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_TRUE(inst->MUpdates().JobChanged);
  EXPECT_TRUE(inst->MRequests().LookForJob);
  EXPECT_TRUE(Shown("Job completed"));
  EXPECT_EQ(State(), c.Expected);
  EXPECT_EQ(inst->MRequests().Disconnect, !c.Enabled);
  // The unload is prepared on chuck 2, the chuck the job ran on. ExpectedItem 0 means no pallet is
  // expected to come back in.
  if (c.UnloadPrepared) {
    EXPECT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{2, true}}));
    EXPECT_EQ(inst->ChuckSelector, 2);
    EXPECT_EQ(inst->ExpectedItem, 0);
  } else {
    EXPECT_TRUE(comm->Prepares.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, DoneTest,
    ::testing::Values(TDoneCase{"NextJobOnThePalletRunsWithoutARobotMove", false, true, kJobQueued,
                                S::Ready, false, true},
                      TDoneCase{"PrepareAndWaitUnloadsAfterEveryJob", true, true, kJobQueued,
                                S::PreparingToUnload, true, false},
                      TDoneCase{"PalletBusyOnAnotherUnitIsUnloaded", false, true, kJobAssigned,
                                S::PreparingToUnload, true, true},
                      TDoneCase{"NoJobLeftGoesBackToReady", false, true, 0, S::Ready, false, false},
                      TDoneCase{"TakenOffLineDuringTheJob", true, false, kJobQueued, S::Offline,
                                false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// With no job to finish, Done makes no decision: two steps leave the state, the message and the
// machine untouched.
TEST_F(ProcessCycle, DoneWithoutAJobWaitsForTheRobot) {
  SetState(S::Done);
  Step(2);
  EXPECT_EQ(State(), S::Done);
  EXPECT_EQ(inst->Status->Message(0), "");
  EXPECT_TRUE(comm->Prepares.empty());
}

// With UnloadLastPallet set, the end of the last job asks for an unload only when a chuck holds a
// pallet. The first round has empty chucks and goes straight back to Ready.
TEST_F(ProcessCycle, UnloadLastPalletAsksForTheUnloadOrGoesOnWhenTheChucksAreEmpty) {
  SetCellMode(5);
  inst->Props().UnloadLastPallet = true;
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  // The update has no where clause, so every job in the list gets status 7, including pallet 4's.
  Db().Execute("update JobList set Job_Status = 7");
  SetState(S::Done);
  Step();
  EXPECT_EQ(State(), S::Ready) << "nothing to take out";

  AddJob(Row(4, 1));
  Assign(Row(4, 1));
  Db().Execute("update JobList set Job_Status = 7");
  inst->Status->Chuck1Item = 4;
  SetState(S::Done);
  Step();
  // Pallet 4 sits in chuck 1, so the machine is asked to present chuck 1 and the selector points
  // at it.
  EXPECT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{1, true}}));
  EXPECT_EQ(inst->ChuckSelector, 1);
  EXPECT_EQ(inst->Status->RobotText(), "Request unload");
  EXPECT_EQ(State(), S::PreparingToUnload) << "the machine presents the chuck";
}

// Runs a demo job from start to finish with TVelquantisComm, covering the steps from claim to
// history row and the times written on the way.
TEST_F(ProcessCycle, DemoUnitRunsAJobFromTheQueueToItsHistory) {
  inst->Comm = std::make_unique<TVelquantisComm>(inst->LinkOwner());
  inst->Props().DemoMode = true;
  SetCellMode(5);
  AddJob(Row(5, 1).Estimate("30"));
  SetState(S::Ready);
  Step();
  ASSERT_EQ(StatusOf(5, 1), kJobAssigned);
  ASSERT_EQ(State(), S::Preparing);
  EXPECT_EQ(inst->Status->RobotText(), "Request pallet 5");

  int steps = 0;
  while (State() == S::Preparing && steps < 10) {
    Step();
    ++steps;
  }
  // The loop stops after 10 steps at most, so a stuck Preparing state fails here instead of
  // looping forever.
  EXPECT_EQ(steps, 5) << "preparing takes five steps";
  ASSERT_EQ(State(), S::Prepared);

  // The robot comes in and puts the pallet into chuck 1.
  SetState(S::Loading);
  inst->Status->Chuck1Item = 5;
  Step();
  ASSERT_EQ(State(), S::Loaded);
  Step();
  ASSERT_EQ(State(), S::FilesSent);
  Step();
  ASSERT_EQ(State(), S::RunningJob);
  EXPECT_EQ(StatusOf(5, 1), kJobStarted);
  EXPECT_NE(QueueText("TS_Started", 5, 1), "");
  EXPECT_EQ(inst->Status->RobotText(), "In motion");

  // The civil clock moves forward an hour while only 29 s pass on the job's own clock. The job
  // must not finish early, so the 30 s estimate is measured on elapsed time.
  clock.Set(AddMilliseconds(Now(), 3'600'000));  // the computer's clock jumps an hour...
  clock.Advance(29'000);
  Step();
  EXPECT_EQ(State(), S::RunningJob) << "the estimate is 30 seconds";
  clock.Set(AddMilliseconds(Now(), -3'600'000));  // ...and is put right again
  clock.Advance(1'000);
  // This brings the total to 29 000 + 1 000 = 30 000 ms, exactly the estimate, so the job
  // completes; the two hour jumps cancel and count for nothing.
  Step();
  EXPECT_EQ(StatusOf(5, 1), kJobCompleted);
  EXPECT_EQ(State(), S::CleanUp);
  Step(3);
  // Three more steps leave CleanUp in place. Only the 500 ms advance below ends it.
  EXPECT_EQ(State(), S::CleanUp) << "the clean-up takes half a second, whatever the steps";
  clock.Advance(500);
  Step();
  EXPECT_EQ(State(), S::Ready);
  EXPECT_EQ(inst->Job, nullptr);

  // All three times come from the 30 s of elapsed time. Neither hour jump adds to them, and no
  // error time was counted.
  EXPECT_EQ(QueueText("Machine_Time", 5, 1), "00:00:30");
  EXPECT_EQ(QueueText("Process_Time", 5, 1), "00:00:30");
  EXPECT_EQ(QueueText("Error_Time", 5, 1), "00:00:00");
  EXPECT_NE(QueueText("TS_Finished", 5, 1), "");
  EXPECT_EQ(HistoryResult(5, 1), "Completed");
  EXPECT_EQ(Number("select Machine_Seconds from JobHistory where Pallet_Number = 5"), 30);
}

// Each step charges the time since the previous step to what it finds: 4 s suspended go to hold, 3
// s waiting for an alarm go to error, and 10 s run. The 5 s before StartJob count nowhere.
TEST_F(ProcessCycle, HoldAndErrorTimeCountOnlyWhileTheJobRuns) {
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  SetState(S::SystemError);
  clock.Advance(5'000);
  Step();
  EXPECT_EQ(inst->JobTimes.ErrorSeconds, 0) << "not started yet";

  inst->JobTimes.HoldSeconds = 9;  // left from an earlier run of the job
  ASSERT_TRUE(inst->StartJob());
  // StartJob drops the hold time left over from the earlier run, so only this run's holds are
  // summed.
  EXPECT_EQ(inst->JobTimes.HoldSeconds, 0);
  SetState(S::RunningJob);
  inst->MValues().MachineConditions[0] = true;  // suspended
  // The computer's clock is set forward, then back, by an hour meanwhile: the intervals
  // are what passed, not what the civil clock says.
  clock.Set(AddMilliseconds(Now(), 3'600'000));
  clock.Advance(4'000);
  Step();
  inst->MValues().MachineConditions[0] = false;
  SetState(S::WaitingForAlarmClear);
  clock.Set(AddMilliseconds(Now(), -3'600'000));
  clock.Advance(3'000);
  Step();
  SetState(S::RunningJob);
  clock.Advance(10'000);
  Step();
  // Hold is the 4 s seen while suspended, despite the forward jump, and error is the 3 s in
  // WaitingForAlarmClear, despite the backward jump.
  EXPECT_EQ(inst->JobTimes.HoldSeconds, 4);
  EXPECT_EQ(inst->JobTimes.ErrorSeconds, 3);

  inst->EndOfJob();
  EXPECT_EQ(State(), S::CleanUp);
  // 4 + 3 + 10 = 17 s in the queue; the history's Machine_Seconds leaves out both hold and error,
  // giving 10.
  EXPECT_EQ(QueueText("Machine_Time", 3, 1), "00:00:13") << "17 seconds less 4 on hold";
  EXPECT_EQ(QueueText("Error_Time", 3, 1), "00:00:03");
  EXPECT_EQ(Number("select Hold_Seconds from JobHistory"), 4);
  EXPECT_EQ(Number("select Machine_Seconds from JobHistory"), 10);
}

// With no action row for the alarm, its first occurrence fails the job and writes the alarm into
// Error_Msg. The same alarm raised again leaves the next job assigned and adds no alarm row.
TEST_F(ProcessCycle, ACycleAlarmWithoutAnActionRowFailsTheJobOnceAndHalts) {
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  inst->Status->Chuck1Item = 3;
  SetState(S::Loading);
  Step();  // no robot in the machine
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(StatusOf(3, 1), kJobFailed);
  EXPECT_EQ(HistoryResult(3, 1), "Failed");
  const std::string errors = QueueText("Error_Msg", 3, 1);
  EXPECT_NE(errors.find("9115 - No robot in machine signal"), std::string::npos) << errors;

  // The same alarm again: no second reaction, the new job stays.
  const TJobRow next = Row(4, 1);
  AddJob(next);
  Assign(next);
  inst->Status->Chuck1Item = 4;
  SetState(S::Loading);
  Step();
  EXPECT_EQ(State(), S::SystemError);
  ASSERT_NE(inst->Job, nullptr);
  EXPECT_EQ(StatusOf(4, 1), kJobAssigned);
  // Still one alarm row: the repeat was not logged again.
  EXPECT_EQ(AlarmRows(kAlarmNoRobotAtLoad), 1);
}

struct TShutdownCase {
  S State;
  int16_t JobStatus;
};

class ShutdownTest : public ProcessCycle, public ::testing::WithParamInterface<TShutdownCase> {};

// Stopping the heartbeat aborts a running job, recording why in Error_Msg and halting the unit. A
// job on a machine in MachineError keeps its assignment.
TEST_P(ShutdownTest, StopMessageEndsARunningJobUnlessTheMachineIsInError) {
  const TShutdownCase& c = GetParam();
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  SetState(c.State);
  // Starting the pulse and stopping it at once is enough for the outcome to be in place when
  // StopHeartbeat returns.
  inst->Pulse = TPulseThread::Start(*inst);
  inst->StopHeartbeat();
  EXPECT_EQ(StatusOf(3, 1), c.JobStatus);
  if (c.JobStatus == kJobFailed) {
    EXPECT_EQ(inst->Job, nullptr);
    EXPECT_EQ(State(), S::SystemError);
    EXPECT_NE(QueueText("Error_Msg", 3, 1).find("Job aborted at ORV shutdown"), std::string::npos);
  } else {
    EXPECT_NE(inst->Job, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cycle, ShutdownTest,
                         ::testing::Values(TShutdownCase{S::RunningJob, kJobFailed},
                                           TShutdownCase{S::MachineError, kJobAssigned}));

struct TStartOnlineCase {
  const char* Name;
  bool Demo;
  int16_t ProtocolLevel;
  bool WithJob;
  const char* Refusal;  // nullptr: switched on
};

class StartOnlineTest : public ProcessCycle,
                        public ::testing::WithParamInterface<TStartOnlineCase> {};

// StartOnline applies the same checks and messages as SwitchOn, including demo mode skipping the
// protocol level. LookForJob is cleared first, so setting it is seen only on success.
TEST_P(StartOnlineTest, SwitchesOnAsThePowerButtonDoes) {
  const TStartOnlineCase& c = GetParam();
  inst->Status->Enabled = false;
  inst->Props().StartOnline = true;
  inst->Props().DemoMode = c.Demo;
  inst->Props().ProtocolLevel = c.ProtocolLevel;
  inst->MRequests().LookForJob = false;
  if (c.WithJob) {
    AddJob(Row(3, 1));
    Assign(Row(3, 1));
  }
  inst->StartOnline();
  if (c.Refusal) {
    EXPECT_EQ(ui.Messages, std::vector<std::string>{c.Refusal});
    EXPECT_FALSE(inst->Status->Enabled);
    EXPECT_EQ(State(), S::Offline);
  } else {
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_TRUE(inst->Status->Enabled);
    EXPECT_TRUE(inst->Updates->PowerChanged);
    EXPECT_TRUE(inst->MRequests().LookForJob);
    EXPECT_EQ(State(), S::Initializing);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, StartOnlineTest,
    ::testing::Values(TStartOnlineCase{"On", false, 2, false, nullptr},
                      TStartOnlineCase{"LowProtocolLevel", false, 1, false,
                                       "The protocol level must be at least 2"},
                      TStartOnlineCase{"DemoIgnoresTheProtocolLevel", true, 1, false, nullptr},
                      TStartOnlineCase{
                          "CurrentJob", false, 2, true,
                          "The current job must finish before you can restart this module"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The same pulse start and stop switches the unit on only when StartOnline is set. Demo mode keeps
// the protocol level out of the check.
TEST_F(ProcessCycle, HeartbeatSwitchesOnAUnitSetToStartOnline) {
  inst->Status->Enabled = false;
  inst->Props().DemoMode = true;
  inst->Pulse = TPulseThread::Start(*inst);
  inst->StopHeartbeat();
  EXPECT_FALSE(inst->Status->Enabled) << "not set to start on line";

  inst->Props().StartOnline = true;
  inst->Pulse = TPulseThread::Start(*inst);
  inst->StopHeartbeat();
  EXPECT_TRUE(inst->Status->Enabled);
  EXPECT_EQ(State(), S::Initializing);
}

// A state with no handling halts the unit, and the alarm text carries the state's name.
TEST_F(ProcessCycle, UnhandledStatesRaiseUnprocessedCommand) {
  SetState(S::Closing);
  Step();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(inst->MStatus().AlarmText(), "Unprocessed Command: Closing...");
}

// A bad clamp halts even a state like Loaded, and the flag is cleared once it has raised the
// alarm, so it does not fire again on the next step.
TEST_F(ProcessCycle, BadClampHaltsAnyActiveState) {
  SetState(S::Loaded);
  inst->MStatus().BadClamp = true;
  Step();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(inst->MStatus().AlarmText(), "Bad pallet clamp");
  EXPECT_FALSE(inst->MStatus().BadClamp);
}

}  // namespace
}  // namespace zv
