/*
 * Tests a single unit instance for cell 3, unit 2, built fresh for each test on the module
 * fixture. The tests cover its starting values, session name, configuration check and robot
 * access, and how its light colour follows machine state, access and queued work. They also cover
 * the CellStatus row it writes, how repeated failures within a beat become an alarm, and how it
 * reacts to system messages. Tests drive the instance directly through its status records and
 * Beat, and read results from its fields and from the CellStatus and HistoryLog tables.
 */
#include "support/ModuleFixture.h"
#include "unit/Inst.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace zv {
namespace {

class Instance : public test::TModuleFixture {
protected:
  void SetUp() override {
    TModuleFixture::SetUp();
    // Built per test, so each test starts from the constructor's values. TearDown destroys it
    // before the module fixture ends.
    inst = std::make_unique<TInst>(3, 2);
  }
  void TearDown() override {
    inst.reset();
    TModuleFixture::TearDown();
  }
  // Every value the configuration check asks for.
  void Configure() {
    TProperties& p = inst->Props();
    p.LoadNumber = 1;
    p.DisplayNumber = 1;
    p.MachineName = "Wire";
    p.AccessSignal = 1;
    p.ArmInMachineSignal = 2;
    p.Chuck1Type = "A";
    p.Chuck2Type = "B";
    p.Host = "127.0.0.1";
    p.Workgroup = "CELL";
    p.FilePath = "/programs";
    p.MacroPath = "/macros";
    // Level 2 is needed because the check rejects level 1, as ConfigurationCheckAndRobotAccess
    // shows.
    p.ProtocolLevel = 2;
  }
  int64_t Light() {
    TQuery q(dm.Database(), "select Light_Color from CellStatus where Cell = 3 and Unit = 2");
    // Returns -100 when there is no CellStatus row for cell 3, unit 2. No expected colour in these
    // tests is -100, so a missing row fails every colour comparison.
    return q.Open() ? q.Field(0).AsInteger() : -100;
  }
  std::unique_ptr<TInst> inst;
};

TEST_F(Instance, NewInstanceStartsOfflineAndDirty) {
  EXPECT_EQ(inst->LightColour, 0);
  EXPECT_EQ(inst->State(), 0);
  EXPECT_FALSE(inst->Status->Enabled);
  EXPECT_TRUE(inst->Reqs().LookForJob);
  EXPECT_TRUE(inst->Reqs().RegisterIndexer);
  EXPECT_TRUE(inst->StatusDirty);
  EXPECT_EQ(inst->DemoCountdown, -1);
  EXPECT_TRUE(inst->Testing) << "no System/Testing row";
  EXPECT_EQ(inst->TypeNames, std::vector<std::string>{});
  // TypeNames stays empty until FillTypeNames fills it.
  inst->FillTypeNames();
  EXPECT_EQ(inst->TypeNames, std::vector<std::string>{"Velquantis ZORVANE"});
}

TEST_F(Instance, SessionNameCarriesTheRestartCount) {
  // A restart count of 0 leaves the suffix off; a count of 2 appends ".2".
  EXPECT_EQ(inst->SessionName(), "ORV.3.2");
  inst->RestartCount = 2;
  EXPECT_EQ(inst->SessionName(), "ORV.3.2.2");
}

TEST_F(Instance, ConfigurationCheckAndRobotAccess) {
  EXPECT_TRUE(inst->MissingRequiredValues());
  Configure();
  EXPECT_FALSE(inst->MissingRequiredValues());
  inst->Props().ProtocolLevel = 1;
  EXPECT_TRUE(inst->MissingRequiredValues()) << "protocol level 1 is not enough";

  // Each of these four states opens the machine to the robot unless demo mode is on; state 5,
  // checked after the loop, does not.
  for (uint8_t s : {17, 18, 38, 39}) {
    inst->MStatus().State = s;
    EXPECT_TRUE(inst->MachineOpenForRobot(0)) << int(s);
    inst->Props().DemoMode = true;
    EXPECT_FALSE(inst->MachineOpenForRobot(0)) << "never in demo mode";
    inst->Props().DemoMode = false;
  }
  inst->MStatus().State = 5;
  EXPECT_FALSE(inst->MachineOpenForRobot(0));
}

TEST_F(Instance, LightFollowsTheStateTable) {
  struct Case {
    uint8_t State;
    bool Access;
    bool RobotIn;
    uint8_t Light;
  };
  // Each case gives a state, the access flag, the robot-in-machine flag and the expected colour.
  // State 19 gives 3 with the robot in the machine and 1 without it; state 33 gives 5 without
  // access and 1 with it.
  const Case cases[] = {{0, true, false, 0},  {2, false, false, 0},  {6, true, false, 6},
                        {12, true, false, 6}, {14, false, false, 6}, {15, true, false, 6},
                        {7, true, false, 5},  {16, true, false, 3},  {39, true, false, 3},
                        {17, true, false, 4}, {38, true, false, 4},  {19, true, true, 3},
                        {19, true, false, 1}, {40, true, true, 3},   {33, false, false, 5},
                        {33, true, false, 1}, {5, true, false, 2},   {11, true, false, 1}};
  for (const Case& c : cases) {
    inst->MStatus().State = c.State;
    inst->MValues().AccessOK = c.Access;
    inst->MStatus().RobotInMachine = c.RobotIn;
    inst->ComputeLight();
    EXPECT_EQ(inst->LightColour, c.Light) << "state " << int(c.State);
  }
  inst->MStatus().State = 33;
  inst->MValues().AccessOK = false;
  inst->ComputeLight();
  // With state 33 and access refused, the robot text reads "blocked". Once access is allowed and
  // the first machine condition is set, the colour changes from 1 to 4.
  EXPECT_EQ(inst->Status->RobotText(), "blocked");
  inst->MValues().AccessOK = true;
  inst->MValues().MachineConditions[0] = true;
  inst->ComputeLight();
  EXPECT_EQ(inst->LightColour, 4);
}

TEST_F(Instance, IdleLightShowsWhetherTheQueueHoldsWorkForTheUnit) {
  // Type names are filled first, so the job type inserted below can match the unit. In Ready with
  // access allowed, the colour is 2 with an empty queue and 1 once a queued job for cell 3 of that
  // type exists.
  inst->FillTypeNames();
  inst->MStatus().State = StateCode(TProcessState::Ready);
  inst->MValues().AccessOK = true;
  inst->ComputeLight();
  EXPECT_EQ(inst->LightColour, 2) << "nothing queued";
  TDatabase& db = dm.Database();
  db.Execute("insert into PalletList (Pallet_Number, Chuck_Type) values(7, 'A')");
  db.Execute(
      "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Cell_Number, Job_Type) "
      "values(1, 7, 1, 3, 'Velquantis ZORVANE')");
  db.Execute(
      "insert into JobList (Pallet_Number, Job_Number, Job_Status, [Order]) "
      "values(7, 1, 3, '1')");
  inst->ComputeLight();
  EXPECT_EQ(inst->LightColour, 1) << "a job waits for this unit";
}

TEST_F(Instance, CellStatusRowIsInsertedThenEditedAndNegatedWhileDead) {
  // The first write inserts the row and clears StatusDirty. The light is 0, and Status_Data holds
  // the unit's type text.
  inst->WriteCellStatus();
  EXPECT_FALSE(inst->StatusDirty);
  EXPECT_EQ(Light(), 0);
  {
    TQuery q(dm.Database(), "select Status_Data from CellStatus where Cell = 3 and Unit = 2");
    ASSERT_TRUE(q.Open());
    EXPECT_EQ(q.Field(0).AsString(), "Velquantis ZORVANE");
  }
  // While HeartbeatDead is set, the light is stored negated: colour 4 becomes -4, and 0 stays 0.
  const std::pair<uint8_t, int64_t> cases[] = {{4, -4}, {0, 0}};
  for (const auto& [light, stored] : cases) {
    inst->LightColour = light;
    inst->HeartbeatDead = true;
    inst->WriteCellStatus();
    EXPECT_EQ(Light(), stored);
  }
  inst->HeartbeatDead = false;
  inst->LightColour = 4;
  inst->WriteCellStatus();
  EXPECT_EQ(Light(), 4);
  // After the edits, Status_Data holds exactly one pointer's bytes. Copying them back gives the
  // address of the live status record, so the row's data only means something inside this process.
  TQuery q(dm.Database(), "select Status_Data from CellStatus where Cell = 3 and Unit = 2");
  ASSERT_TRUE(q.Open());
  const TBlob data = q.Field(0).AsBlob();
  ASSERT_EQ(data.size(), sizeof(void*));
  const void* address = nullptr;
  std::memcpy(&address, data.data(), sizeof address);
  EXPECT_EQ(address, inst->Status.get()) << "the row leads to the live status record";
}

// A machine connection whose message handling fails, as a broken peer would make it.
class TFailingComm : public TMachineComm {
public:
  using TMachineComm::TMachineComm;
  // Every HandleMachineMessages call throws, so every beat fails at that step.
  void HandleMachineMessages() override { throw std::runtime_error("broken message"); }
};

TEST_F(Instance, SixthFailureOfABeatStepRaisesItsAlarm) {
  Configure();
  inst->Status->Enabled = true;
  inst->MStatus().State = 11;
  inst->Comm = std::make_unique<TFailingComm>(inst->LinkOwner());
  // Each of the first five failed beats raises ValueErrors by one and logs one note in HistoryLog,
  // but leaves the state at 11. The sixth beat moves the state to 14, resets the counter and sets
  // the alarm text.
  for (int beat = 1; beat <= 5; ++beat) {
    inst->Beat();
    EXPECT_EQ(inst->ValueErrors, beat);
    EXPECT_EQ(inst->State(), 11);
  }
  TQuery notes(
      dm.Database(),
      "select count(*) from HistoryLog where Log_Text = '(9054-Error loading machine values)'");
  ASSERT_TRUE(notes.Open());
  EXPECT_EQ(notes.Field(0).AsInteger(), 5);
  inst->Beat();
  EXPECT_EQ(inst->State(), 14);
  EXPECT_EQ(inst->ValueErrors, 0) << "the counter starts again";
  EXPECT_EQ(inst->MStatus().AlarmText(), "Error loading machine values");
  // The caught failure's trace is posted as message 1; the check looks for the message-handling
  // frame in that text.
  EXPECT_NE(inst->Status->Message(1).find(">HandleVqMessages"), std::string::npos)
      << "the trace became a message: " << inst->Status->Message(1);
}

TEST_F(Instance, IncompleteConfigurationIsReportedOnlyWhileEnabledAndCompletionOnce) {
  // A beat while the unit is disabled posts nothing. Once enabled, a beat with values missing
  // posts the missing notice. After Configure, the next beat reports completion and sets
  // Configured.
  inst->Beat();
  EXPECT_EQ(inst->Status->Message(0), "");
  inst->Status->Enabled = true;
  inst->Beat();
  EXPECT_EQ(inst->Status->Message(0), "Missing required values");
  Configure();
  inst->Beat();
  EXPECT_EQ(inst->Status->Message(0), "Configuration complete");
  EXPECT_TRUE(inst->Configured);
}

TEST_F(Instance, SystemMessagesOfCellModeUserAndJobStatus) {
  TDatabase& db = dm.Database();
  // The mode is read from the cell-wide row for unit 0, so that row must exist before the message
  // is applied. The message also sets BackgroundChanged and turns LookForJob back on.
  db.Execute("insert into CellStatus (Cell, Unit, Cell_Mode) values(3, 0, 4)");
  inst->MRequests().LookForJob = false;
  inst->ApplySystemMessage(TSystemMessage{kMsgCellModeChanged, 3, 0, 0, 0});
  EXPECT_EQ(inst->Background, kBackgroundManual);
  EXPECT_TRUE(inst->Updates->BackgroundChanged);
  EXPECT_TRUE(inst->MRequests().LookForJob);

  // A job status message matters only to a unit that is waiting for work.
  inst->MRequests().LookForJob = false;
  inst->MStatus().State = StateCode(TProcessState::Running);
  inst->ApplySystemMessage(TSystemMessage{105, 3, 7, 8, 0});
  EXPECT_FALSE(inst->MRequests().LookForJob);
  inst->MStatus().State = StateCode(TProcessState::Ready);
  inst->ApplySystemMessage(TSystemMessage{105, 3, 7, 8, 0});
  EXPECT_TRUE(inst->MRequests().LookForJob);

  // A unit request message leaves Move at 0. The shutdown message only sets StopRequested here.
  inst->ApplySystemMessage(TSystemMessage{kMsgUnitRequest, 3, 0, 0, 0});
  EXPECT_EQ(inst->MRequests().Move, 0) << "a unit request is read and left";
  inst->ApplySystemMessage(TSystemMessage{kMsgShutdown, 3, 0, 0, 0});
  EXPECT_TRUE(inst->StopRequested);
}

}  // namespace
}  // namespace zv
