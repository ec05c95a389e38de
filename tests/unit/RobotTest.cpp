// The unit's robot interface on a real temporary cell: requests handed over or freed, the
// robot's signals (timed with a manual clock), and whether the robot may enter.
#include "db/DbAccess.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "platform/Clock.h"
#include "platform/DynLib.h"
#include "platform/TimeText.h"
#include "records/Records.h"
#include "support/ModuleFixture.h"
#include "unit/Inst.h"

#include "robot/ZorvaneRobot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zv {
namespace {

// The robot library built with the tests; the tests that load it assert it is found, and load and
// free it themselves.
const char* const kRobotPath = ZV_BINARY_DIR "/tools/libZorvaneRobot.so";
// Signal numbers shared by the unit's properties in SetUp and by the TRobotUnit given to the robot
// library, so both sides name the same signals.
constexpr int16_t kAccess = 1;
constexpr int16_t kArm = 2;
constexpr int16_t kBadClamp = 3;

// Counts destroyed tasks. It is reset in SetUp and before each case, so a count of 2 means both
// tasks of one NewCountedRequest were freed.
int tasksFreed = 0;
// Counts the task, then hands it to the ordinary task class's Destroy, so the task is still freed
// as usual.
void ZV_CALL CountTask(void* self) {
  ++tasksFreed;
  kUnitTaskClass.Destroy(self);
}
const TClassRef kCountedTask{"TUnitTask", sizeof(TUnitTask), CountTask};

class RobotInterface : public test::TModuleFixture {
protected:
  // Installs the manual clock before the unit is made. Then it sets up unit 3.2 with access
  // granted in state Ready, so each test starts from a unit the robot may serve.
  void SetUp() override {
    TModuleFixture::SetUp();
    SetClock(&clock);
    tasksFreed = 0;
    inst = std::make_unique<TInst>(3, 2);
    TProperties& p = inst->Props();
    p.AccessSignal = kAccess;
    p.ArmInMachineSignal = kArm;
    p.BadClampSignal = kBadClamp;
    p.DisplayNumber = 2;
    inst->MValues().AccessOK = true;
    SetState(TProcessState::Ready);
  }
  // Undoes SetUp in reverse order: the unit goes while the manual clock is still installed, and
  // only then is the clock removed.
  void TearDown() override {
    inst.reset();
    SetClock(nullptr);
    TModuleFixture::TearDown();
  }

  // Also clears LastAlarmCode, so an alarm raised by one case does not carry into the next.
  void SetState(TProcessState state) {
    inst->MStatus().State = StateCode(state);
    inst->MStatus().LastAlarmCode = 0;
  }
  uint8_t State() const { return inst->State(); }
  // The reply defaults to null for signals whose answer the test does not read.
  void Signal(int16_t signal, bool state, TRobotSignalReply* reply = nullptr) {
    inst->RobotSignalChanged(signal, false, state, reply);
  }
  // A load request of two tasks whose frees are counted.
  TUnitRequest* NewCountedRequest() {
    // Each task carries kCountedTask, so freeing this request with its tasks raises tasksFreed by
    // exactly 2.
    TUnitRequest* request = NewUnitRequest();
    for (int16_t item : {5, 6}) {
      TUnitTask* task = AddTask(request);
      task->ClassRef = &kCountedTask;
      task->Action = ZV_ACTION_BRING_ITEM;
      task->Item = item;
      task->Chuck = 1;
    }
    return request;
  }

  // A fixed start time; the tests move it only through Set and Advance.
  TManualClock clock{EncodeDateTime(2024, 4, 3, 7, 5, 9)};
  std::unique_ptr<TInst> inst;
};

// --- requests --------------------------------------------------------------------------------

// What the robot stand-in was asked, to see which unit a handed-over request names.
std::vector<std::string> robotCalls;
// Logs each ready call as "ready <cell> <unit>" and answers 0; the argument is not used.
uint8_t RecordReady(int32_t cell, int32_t unit, int32_t argument) {
  robotCalls.push_back("ready " + std::to_string(cell) + " " + std::to_string(unit));
  return 0;
}
// No-op callbacks that fill the TRobotHostApi slots this test does not watch.
void IgnoreSignal(int32_t, int32_t, int32_t, uint8_t, uint8_t, TRobotSignalReply*) {}
void IgnoreMoved(int32_t, int32_t, int32_t, int32_t, const char*) {}

// Three ways a request is refused: no robot handle, no access, and a library lacking
// ActionRequest. In each, both tasks must be freed.
TEST_F(RobotInterface, ARequestThatCannotBeHandedOverIsFreedWithItsTasks) {
  const TLibHandle robot = LoadDynLib(kRobotPath);
  ASSERT_NE(robot, 0) << "build the zorvane_robot target first";
  // A library without ActionRequest: the request is dropped without a word.
  const TLibHandle other = LoadDynLib(ZV_TEST_INDEXER_PATH);
  ASSERT_NE(other, 0);
  struct Case {
    TLibHandle Robot;
    bool Access;
    const char* Message;
  };
  const Case cases[] = {{0, true, "Error: Robot handle not set"},
                        {robot, false, "Robot request cancelled (no access)"},
                        {other, true, ""}};
  for (const Case& c : cases) {
    // Logs an empty message so Message(0) stays empty unless the case logs one; the third case
    // expects exactly that.
    inst->LogMessage("");
    tasksFreed = 0;
    inst->SetRobotModule(c.Robot);
    inst->MValues().AccessOK = c.Access;
    inst->SendRobotRequest(NewCountedRequest());
    inst->FlushRobotRequests();
    EXPECT_EQ(inst->Status->Message(0), c.Message);
    EXPECT_EQ(tasksFreed, 2) << c.Message;
  }
  FreeDynLib(other);
  FreeDynLib(robot);
}

// After the hand-over the unit must not free the request (count 0). The robot library, attached to
// the same database, reports the unit on its first poll and frees the request with both tasks on
// detach.
TEST_F(RobotInterface, AHandedOverRequestBelongsToTheRobotAndNamesTheUnit) {
  const TLibHandle robot = LoadDynLib(kRobotPath);
  ASSERT_NE(robot, 0) << "build the zorvane_robot target first";
  auto attach = DynLibFunction<decltype(&ZvRobotAttach)>(robot, "ZvRobotAttach");
  auto poll = DynLibFunction<decltype(&ZvRobotPoll)>(robot, "ZvRobotPoll");
  auto detach = DynLibFunction<decltype(&ZvRobotDetach)>(robot, "ZvRobotDetach");
  // Gives item 5, which the request brings, a row in cell 3's magazine list.
  cell.Db().Execute(
      "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Item_Number, "
      "Magazine) values(3, 0, 1, 5, 1)");

  inst->SetRobotModule(robot);
  inst->SendRobotRequest(NewCountedRequest());
  inst->FlushRobotRequests();
  EXPECT_EQ(tasksFreed, 0) << "the robot owns the request now";

  robotCalls.clear();
  // Matches the fixture unit 3.2 and its three signal numbers.
  const TRobotUnit unit{3, 2, kAccess, kArm, kBadClamp};
  const std::string path = cell.DbPath();
  const TRobotHostApi api{
      RecordReady, IgnoreSignal, IgnoreMoved, path.c_str(), test::TTempCell::kCellKey,
      1,           &unit,        nullptr};
  // Attach answers 1 when it took the host API.
  ASSERT_EQ(attach(&api), 1);
  poll();
  EXPECT_EQ(robotCalls, std::vector<std::string>{"ready 3 2"});
  detach();
  EXPECT_EQ(tasksFreed, 2);
  FreeDynLib(robot);
}

// --- signals ---------------------------------------------------------------------------------

TEST_F(RobotInterface, TheArmMustStayInForThreeWholeSecondsWhileTesting) {
  // Each case holds the arm signal on for InMs of elapsed time. An alarm is expected only in test
  // mode outside demo mode under 3000 ms: 2000 and 2999 alarm, 3000 does not.
  struct Case {
    bool Testing;
    bool Demo;
    int InMs;
    bool Alarm;
    int64_t CivilStepMs;  // the computer's clock set back or forward meanwhile
  };
  // Shifting the civil clock by an hour either way must not change the outcome. Set back an hour
  // with 3000 ms held there is no alarm; set forward an hour with only 1000 ms held the alarm
  // still comes.
  constexpr int64_t kHour = 3'600'000;
  const Case cases[] = {{true, false, 2000, true, 0},    {true, false, 2999, true, 0},
                        {true, false, 3000, false, 0},   {false, false, 1000, false, 0},
                        {true, true, 1000, false, 0},    {true, false, 3000, false, -kHour},
                        {true, false, 1000, true, kHour}};
  for (const Case& c : cases) {
    SetState(TProcessState::Ready);
    inst->Testing = c.Testing;
    inst->Props().DemoMode = c.Demo;
    Signal(kArm, true);
    EXPECT_TRUE(inst->MStatus().RobotInMachine);
    EXPECT_EQ(inst->Status->RobotText(), "Robot in machine");
    // Moves only the wall time; the elapsed interval comes from Advance alone.
    clock.Set(AddMilliseconds(Now(), c.CivilStepMs));
    clock.Advance(c.InMs);
    Signal(kArm, false);
    EXPECT_FALSE(inst->MStatus().RobotInMachine);
    EXPECT_EQ(inst->Status->RobotText(), "");
    if (c.Alarm) {
      EXPECT_EQ(State(), StateCode(TProcessState::SystemError)) << c.InMs;
      EXPECT_EQ(inst->MStatus().AlarmText(), "Robot in machine turned off too quickly");
      EXPECT_EQ(inst->Status->Message(0), "9016 - Robot in machine turned off too quickly");
    } else {
      EXPECT_EQ(State(), StateCode(TProcessState::Ready)) << c.InMs;
    }
  }
}

// Outside test mode, the arm entering and leaving during Unloading is reported as out and leaves
// the state alone.
TEST_F(RobotInterface, TheArmLeavingAnUnloadIsReportedOut) {
  inst->Testing = false;
  SetState(TProcessState::Unloading);
  Signal(kArm, true);
  Signal(kArm, false);
  EXPECT_EQ(inst->Status->RobotText(), "Robot out");
  EXPECT_EQ(State(), StateCode(TProcessState::Unloading));
}

// Access off sets AccessOK false, shows "blocked" and asks for the light to be recomputed, giving
// colour 5. A request sent then is refused and both its tasks are freed.
TEST_F(RobotInterface, AccessOffBlocksTheUnitAndItsRequests) {
  Signal(kAccess, false);
  EXPECT_FALSE(inst->MValues().AccessOK);
  EXPECT_EQ(inst->Status->RobotText(), "blocked");
  EXPECT_TRUE(inst->MRequests().RecomputeLight);
  inst->ComputeLight();
  EXPECT_EQ(inst->LightColour, 5);
  // A nonzero handle, so the refusal comes from missing access rather than from the missing-handle
  // check seen in the first test.
  inst->SetRobotModule(1, nullptr);
  inst->SendRobotRequest(NewCountedRequest());
  EXPECT_EQ(inst->Status->Message(0), "Robot request cancelled (no access)");
  EXPECT_EQ(tasksFreed, 2);

  Signal(kAccess, true);
  EXPECT_TRUE(inst->MValues().AccessOK);
  EXPECT_EQ(inst->Status->RobotText(), "");
}

// The reply belongs to the cell controller: only its documented bytes may change.
class BadClamp : public RobotInterface {
protected:
  // Fills the reply with 0xAA so any byte the unit writes shows up against the copy in before.
  void SetUp() override {
    RobotInterface::SetUp();
    std::memset(&reply, 0xAA, sizeof reply);
    std::memcpy(&before, &reply, sizeof reply);
  }
  // Every byte outside Accepted, Action, Signal and Flag is as it was.
  bool OnlyReplyFieldsChanged() const {
    // Restores the four documented fields from before and compares the whole struct, so any other
    // byte that changed fails the check.
    TRobotSignalReply masked = reply;
    masked.Accepted = before.Accepted;
    masked.Action = before.Action;
    masked.Signal = before.Signal;
    masked.Flag = before.Flag;
    return std::memcmp(&masked, &before, sizeof reply) == 0;
  }
  TRobotSignalReply reply{};
  TRobotSignalReply before{};
};

// Bad clamp on with no job: the unit goes to SystemError with alarm 9004. The reply refuses with
// Accepted 0 and action 4, echoes the signal and clears Flag.
TEST_F(BadClamp, WithoutAJobTheUnitStopsAndTheReplyRefuses) {
  Signal(kBadClamp, true, &reply);
  EXPECT_EQ(State(), StateCode(TProcessState::SystemError));
  EXPECT_EQ(inst->Status->Message(0), "9004 - Bad pallet clamp");
  EXPECT_EQ(reply.Accepted, 0);
  EXPECT_EQ(reply.Action, 4);
  EXPECT_EQ(reply.Signal, kBadClamp);
  EXPECT_EQ(reply.Flag, 0);
  EXPECT_TRUE(OnlyReplyFieldsChanged());
}

// A signal going off, whether bad clamp or the unknown 77, only sets Accepted to 1. The reply is
// reset from before on each pass so the cases stay apart.
TEST_F(BadClamp, GoingOffOnlyAcceptsAndOtherSignalsPassWithoutAnIndexer) {
  for (int16_t signal : {kBadClamp, int16_t{77}}) {
    std::memcpy(&reply, &before, sizeof reply);
    Signal(signal, false, &reply);
    EXPECT_EQ(reply.Accepted, 1);
    EXPECT_EQ(reply.Action, before.Action);
    EXPECT_EQ(reply.Signal, before.Signal);
    EXPECT_EQ(reply.Flag, before.Flag);
    EXPECT_TRUE(OnlyReplyFieldsChanged());
  }
  EXPECT_EQ(State(), StateCode(TProcessState::Ready));
}

// With job history on, pallet 4 job 1 is queued for cell 3 with JobList status 5, and the unit is
// loading it. A bad clamp then fails the job instead of stopping the unit.
TEST_F(BadClamp, WithAJobTheJobFailsAndTheUnitGoesOn) {
  TDatabase& db = cell.Db();
  cell.SetOption(kOptionJobHistory, true);
  db.Execute("insert into PalletList (Pallet_Number, Chuck_Type) values(4, 'A')");
  db.Execute(
      "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Cell_Number, Job_Type, "
      "Part_Number, Est_Seconds, Error_Msg) values(1, 4, 1, 3, 'Velquantis ZORVANE', 'P', '60', "
      "'')");
  db.Execute(
      "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order], "
      "Group_Number) values(4, 1, 5, 'Normal', '1', 0)");
  inst->Job = std::make_unique<TJobInfo>(3, 2, "HOST");
  inst->Job->Load(4, 1);
  inst->JobTimes.Assigned = Now();
  SetState(TProcessState::Loading);

  Signal(kBadClamp, true, &reply);
  // The job is dropped, the unit returns to Ready and looks for a new job. JobList shows
  // kJobFailed with exactly one failed history row, and the reply still refuses.
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(State(), StateCode(TProcessState::Ready));
  EXPECT_TRUE(inst->MRequests().LookForJob);
  TQuery status(db, "select Job_Status from JobList where Pallet_Number = 4 and Job_Number = 1");
  ASSERT_TRUE(status.Open());
  EXPECT_EQ(status.Field(0).AsInteger(), kJobFailed);
  TQuery history(db, "select Status from JobHistory where Pallet_Number = 4");
  ASSERT_TRUE(history.Open());
  EXPECT_EQ(history.Field(0).AsString(), kJobResultFailed);
  EXPECT_FALSE(history.Next()) << "one history row";
  EXPECT_EQ(reply.Accepted, 0);
  EXPECT_EQ(reply.Action, 4);
}

// --- may the robot enter ---------------------------------------------------------------------

TEST_F(RobotInterface, ReadyForRobotOpensOnlyPreparedStates) {
  // Only Prepared and PreparedToUnload open, moving to Loading and Unloading. Loading and
  // Unloading stay open without changing, and every other listed state answers false and keeps its
  // state.
  struct Case {
    TProcessState From;
    bool Ready;
    TProcessState To;
  };
  using S = TProcessState;
  const Case cases[] = {{S::Prepared, true, S::Loading},
                        {S::Loading, true, S::Loading},
                        {S::PreparedToUnload, true, S::Unloading},
                        {S::Unloading, true, S::Unloading},
                        {S::Ready, false, S::Ready},
                        {S::Preparing, false, S::Preparing},
                        {S::RunningJob, false, S::RunningJob}};
  for (const Case& c : cases) {
    SetState(c.From);
    EXPECT_EQ(inst->ReadyForRobot(1), c.Ready) << int(StateCode(c.From));
    EXPECT_EQ(State(), StateCode(c.To));
  }

  // Without access, or while the machine forbids it, never, and nothing moves.
  SetState(S::Prepared);
  inst->MValues().AccessOK = false;
  EXPECT_FALSE(inst->ReadyForRobot(1));
  inst->MValues().AccessOK = true;
  inst->MValues().MachineConditions[2] = true;
  EXPECT_FALSE(inst->ReadyForRobot(1));
  EXPECT_EQ(State(), StateCode(S::Prepared));
}

// With no indexer library to register with, RegisterWithIndexer turns RotaryControl off.
TEST_F(RobotInterface, WithoutAnIndexerLibraryRotaryControlIsSwitchedOff) {
  inst->Props().RotaryControl = true;
  inst->RegisterWithIndexer();
  EXPECT_FALSE(inst->Props().RotaryControl);
}

}  // namespace
}  // namespace zv
