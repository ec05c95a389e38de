// The rotary table in the process cycle, with the stand-in library loaded at Initialize:
// the table turned for each job, a library that cannot turn, a table fault under each alarm
// action, and the cells that run without a table. Also the stand-in on its own.
#include "rotary/RotaryFixture.h"

#include "comm/VelquantisComm.h"
#include "unit/CycleFixture.h"
#include "unit/Locks.h"
#include "unit/ProcessCycle.h"

#include <thread>

namespace zv::test {
namespace {

using S = TProcessState;

// Runs each test on a cell prepared by InstallRotary for Install(). Demo mode is turned off and
// rotary control and availability are turned on, as for a unit loaded with the option set. The
// instance is then registered with the indexer, so every test starts with the table's library
// already bound or already refused.
class TRotaryCycle : public TCycleTest {
protected:
  virtual TRotaryInstall Install() const { return TRotaryInstall::Library; }
  std::string ModuleFolder() override { return moduleFolder; }
  void SetUp() override {
    // Filled before the base SetUp runs, so that ModuleFolder() already answers the installed
    // folder by then.
    moduleFolder = InstallRotary(cell, Install());
    TCycleTest::SetUp();
    inst->Props().DemoMode = false;
    // As a unit loaded with "Rotary control" on starts.
    inst->Props().RotaryControl = true;
    inst->Props().RotaryAvailable = true;
    // RegisterWithIndexer is called under InstanceLock, as EndOfJob is further down.
    std::lock_guard lock(InstanceLock());
    inst->RegisterWithIndexer();
  }
  // The machine link's own IndexTable and CheckRotary; no machine is needed for them.
  void UseMachineLink() {
    // The fixture's comm is set to null because the instance's link is replaced here. A test that
    // calls this must not count calls through comm afterwards.
    comm = nullptr;
    inst->Comm = std::make_unique<TVelquantisComm>(inst->LinkOwner());
  }
  // A job of its own pallet, assigned and with its files on the machine.
  void FilesSentJob(int pallet) {
    // Each caller passes a pallet of its own, so the jobs of successive cases in one test never
    // share a row.
    AddJob(Row(pallet, 1));
    Assign(Row(pallet, 1));
    SetState(S::FilesSent);
  }
  // Deletes any Actions row for code, then inserts one with the same action for attended and
  // unattended, unless action is negative. SetAction(kAlarmRotaryTable, -1) leaves the code with
  // no row at all.
  void SetAction(int code, int action) {
    TDbLease local = dm.LeaseLocalDatabase();
    local->Execute("delete from Actions where Number = ?", {int64_t{code}});
    if (action >= 0)
      local->Execute("insert into Actions (Number, Attended, Unattended) values(?, ?, ?)",
                     {int64_t{code}, int64_t{action}, int64_t{action}});
  }
  // A missing log file reads as an empty string, so a find on it fails instead of throwing.
  std::string TextLog() {
    std::ifstream in(cell.Folder() + "torv.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string moduleFolder;
};

TEST_F(TRotaryCycle, TheJobWaitsForTheTableToTurn) {
  ASSERT_TRUE(inst->IndexerInUse());
  EXPECT_NE(TextLog().find("Rotary table library loaded: " + cell.Folder() +
                           "Controls/QX_RotaryTable/RotaryTable.so"),
            std::string::npos)
      << TextLog();
  UseMachineLink();
  // Shortens the turn from the ini's TurnSeconds=1 to 0.3 s. The 350 ms sleep below then outlasts
  // it, while the two steps before it stay inside it.
  ASSERT_TRUE(RotaryControl(1, 2, "TurnSeconds", "0.3"));
  FilesSentJob(3);
  Step();
  ASSERT_EQ(State(), S::IndexingTable);
  // The pallet given to FilesSentJob(3) shows up as the third argument of the call made for cell
  // 1, unit 2.
  EXPECT_EQ(CountOf(RotaryLog(cell), "IndexTable(1, 2, 3, 1)"), 1);
  Step(2);
  EXPECT_EQ(State(), S::IndexingTable);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  // The start itself fails here without a machine; what counts is that the cycle got there.
  Step();
  EXPECT_NE(State(), S::IndexingTable);
  EXPECT_EQ(Number("select count(*) from HistoryLog where Log_Kind = 2 and Log_Text = ?",
                   {std::string("Table indexed")}),
            1);

  inst->ShowIndexerDialog();
  const std::vector<std::string> calls = RotaryLog(cell);
  // Each count is 1: opening the dialog adds these calls once each, after the turn.
  EXPECT_EQ(CountOf(calls, "CreateInstance(1, 2)"), 1);
  EXPECT_EQ(CountOf(calls, "SetRobotHandle(1, 2, none)"), 1);
  EXPECT_EQ(CountOf(calls, "ShowDialog(1, 2)"), 1);
}

TEST_F(TRotaryCycle, AControlErrorWhileTurningFollowsTheAlarmAction) {
  UseMachineLink();
  struct Case {
    int Action;  // -1: no row for 9010
    S State;
    int Rows;
    bool JobKept;
  };
  // No row or action 3 fails the job. Actions 0 and 1 keep the job assigned in
  // ExternalControlError, and only action 0 adds no alarm row.
  const Case cases[] = {{-1, S::SystemError, 1, false},
                        {0, S::ExternalControlError, 0, true},
                        {1, S::ExternalControlError, 1, true},
                        {3, S::Ready, 1, false}};
  int pallet = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE("action " + std::to_string(c.Action));
    ++pallet;
    SetAction(kAlarmRotaryTable, c.Action);
    // Clears the job and the last alarm code, so nothing from the previous case is carried into
    // this one.
    inst->Job.reset();
    inst->MStatus().LastAlarmCode = 0;
    clock.Advance(1000);  // the alarm log keeps one row per code and second
    // Clears the previous case's fault first. A faulted table refuses to turn, so the new job
    // would otherwise fail at its first step.
    ASSERT_TRUE(RotaryControl(1, 2, "Clear", ""));
    FilesSentJob(pallet);
    Step();
    ASSERT_EQ(State(), S::IndexingTable);
    ASSERT_TRUE(RotaryControl(1, 2, "Fault", ""));
    // Counted just before the failing step, so only the rows added by that step are compared.
    const int64_t rows = AlarmRows(kAlarmRotaryTable);
    Step();
    EXPECT_EQ(State(), c.State);
    EXPECT_EQ(AlarmRows(kAlarmRotaryTable) - rows, c.Rows);
    EXPECT_EQ(inst->Job != nullptr, c.JobKept);
    EXPECT_EQ(StatusOf(pallet, 1), c.JobKept ? kJobAssigned : kJobFailed);
  }
}

class TRotaryNoIndex : public TRotaryCycle {
protected:
  TRotaryInstall Install() const override { return TRotaryInstall::NoIndexLibrary; }
};

TEST_F(TRotaryNoIndex, ALibraryThatCannotTurnFailsTheJobWith9011) {
  UseMachineLink();
  ASSERT_TRUE(inst->IndexerInUse());
  FilesSentJob(4);
  Step();
  // The library loads but has no IndexTable export, so the job fails at its first step, with 9011
  // as the alarm text.
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmIndexTableMissing), 1);
  EXPECT_EQ(AlarmRows(kAlarmIndexRefused), 0) << "the cycle's own alarm is not added";
  EXPECT_EQ(StatusOf(4, 1), kJobFailed);
  EXPECT_EQ(inst->MStatus().AlarmText(), kIndexTableMissingText);
}

// Cells without a usable table: the unit drops "Rotary control" and runs its jobs unindexed.
class TRotaryUnused : public TRotaryCycle, public ::testing::WithParamInterface<TRotaryInstall> {
protected:
  TRotaryInstall Install() const override { return GetParam(); }
};

TEST_P(TRotaryUnused, TheJobRunsUnindexedAndRotaryControlIsCleared) {
  // Under every parameter the module holds no library at all, not one that only refuses to turn.
  EXPECT_EQ(indexer.Library(), nullptr);
  EXPECT_FALSE(inst->Props().RotaryControl);
  EXPECT_FALSE(inst->IndexerInUse());
  FilesSentJob(5);
  Step();
  ASSERT_EQ(State(), S::RunningJob);
  // comm is still the fixture's here, since UseMachineLink is not called, so it would show any
  // CheckRotary call.
  EXPECT_EQ(comm->CountOf("CheckRotary"), 0);
  {
    std::lock_guard lock(InstanceLock());
    inst->EndOfJob();
  }
  EXPECT_EQ(StatusOf(5, 1), kJobCompleted);
  EXPECT_EQ(HistoryResult(5, 1), "Completed");
  EXPECT_TRUE(RotaryLog(cell).empty());
  // Why there is no table is in the text log, except when the cell has none configured.
  if (GetParam() != TRotaryInstall::OptionOff) {
    // "otary" matches both "Rotary" and "rotary", whichever way the message begins.
    EXPECT_NE(TextLog().find("otary table library"), std::string::npos) << TextLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Rotary, TRotaryUnused,
                         ::testing::Values(TRotaryInstall::NoLibrary, TRotaryInstall::OptionOff,
                                           TRotaryInstall::NoMachines),
                         [](const auto& info) {
                           // Test names may not hold blanks, so "no Machines folder" becomes
                           // "noMachinesfolder".
                           std::string name = InstallName(info.param);
                           std::erase(name, ' ');
                           return name;
                         });

// --- the stand-in on its own, through the module's binding --------------------------------

TEST(RotaryStandIn, ConnectsTurnsFaultsAndLogsEachCall) {
  TTempCell cell;
  TIndexerLink link;
  ASSERT_TRUE(link.Load(ZV_ROTARY_PATH, cell.Folder(), 9)) << link.Note();
  EXPECT_EQ(link.FeatureType(), "Control");
  auto control = DynLibFunction<TRotaryStandInControlFn>(link.Handle(), "RotaryStandInControl");
  ASSERT_NE(control, nullptr);
  // Known keys with numbers are accepted and answer 1. An unreadable value ("soon") and an unknown
  // key ("Spin") answer 0.
  EXPECT_EQ(control(7, 1, "ConnectSeconds", "0.3"), 1);
  EXPECT_EQ(control(7, 1, "TurnSeconds", "0.3"), 1);
  EXPECT_EQ(control(7, 1, "TurnSeconds", "soon"), 0);
  EXPECT_EQ(control(7, 1, "Spin", "1"), 0);
  auto sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

  // The status is read right after each call, so every change in the log below follows the call
  // that made it.
  link.CreateInstance(7, 1);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_ONLINE);
  link.Connect(7, 1);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_INITIALIZING);
  sleep(200);
  // The countdown of 0.3 s is not restarted by this call. 200 ms before it plus 150 ms after it
  // make 350 ms, which is past 300 and so READY. A restart would leave only 150 ms, which would
  // still be INITIALIZING.
  link.Connect(7, 1);  // the heartbeat's repeat keeps the countdown under way
  sleep(150);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_READY);

  ASSERT_TRUE(link.IndexTable(7, 1, 12, 3));
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_INDEXING);
  // 350 ms is past the 0.3 s turn. The first read answers INDEXED, and the next read falls back to
  // READY.
  sleep(350);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_INDEXED);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_READY) << "21 is told once";

  EXPECT_EQ(control(7, 1, "Fault", ""), 1);
  link.IndexTable(7, 1, 12, 4);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_CONTROL_ERROR) << "a faulted table does not turn";
  EXPECT_EQ(control(7, 1, "Clear", ""), 1);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_READY);
  // Unit 2 was never created, so it reads OFFLINE while unit 1 is READY.
  EXPECT_EQ(link.GetStatus(7, 2), ZV_INDEXER_OFFLINE) << "another unit has a table of its own";

  link.RobotSignalChanged(7, 1, 44, true, false, nullptr);
  link.ShowDialog(7, 1);
  link.Disconnect(7, 1);
  EXPECT_EQ(link.GetStatus(7, 1), ZV_INDEXER_DISCONNECTED);
  const std::vector<std::string> calls = RotaryLog(cell);
  const std::vector<std::string> expected = {"Control(7, 1, Spin, 1) refused",
                                             "CreateInstance(7, 1)",
                                             "GetStatus(7, 1) = 1",
                                             "Connect(7, 1)",
                                             "GetStatus(7, 1) = 2",
                                             "Connect(7, 1)",
                                             "GetStatus(7, 1) = 5",
                                             "IndexTable(7, 1, 12, 3)",
                                             "GetStatus(7, 1) = 20",
                                             "GetStatus(7, 1) = 21",
                                             "GetStatus(7, 1) = 5",
                                             "Control(7, 1, Fault, )",
                                             "IndexTable(7, 1, 12, 4)",
                                             "GetStatus(7, 1) = 6",
                                             "Control(7, 1, Clear, )",
                                             "GetStatus(7, 1) = 5",
                                             "GetStatus(7, 2) = 0",
                                             "RobotSignalChanged(7, 1, 44, 1, 0)",
                                             "ShowDialog(7, 1)",
                                             "Disconnect(7, 1)",
                                             "GetStatus(7, 1) = 7"};
  // Each call once, in order; an unchanged answer to GetStatus is not logged again.
  const std::vector<std::string> tail(calls.end() - std::min(calls.size(), expected.size()),
                                      calls.end());
  // Only the last 21 entries are compared, so earlier lines do not count. std::min keeps the start
  // inside a shorter log, which then fails the comparison instead of reading before its beginning.
  EXPECT_EQ(tail, expected);
}

TEST(RotaryStandIn, TheBuildWithoutIndexTableLacksOnlyThatExport) {
  TTempCell cell;
  TIndexerLink link;
  // The load still succeeds without that export. Only IndexTable is missing, and calling it
  // answers false instead of reaching the library.
  ASSERT_TRUE(link.Load(ZV_ROTARY_NOINDEX_PATH, cell.Folder(), 0)) << link.Note();
  EXPECT_EQ(link.Exports().IndexTable, nullptr);
  EXPECT_FALSE(link.IndexTable(1, 1, 1, 1));
  EXPECT_NE(link.Exports().GetStatus, nullptr);
  EXPECT_NE(link.Exports().Disconnect, nullptr);
  EXPECT_NE(link.Exports().ShowDialog, nullptr);
}

}  // namespace
}  // namespace zv::test
