// A unit with a rotary table against the in-process machine simulator, out of demo mode: the
// table connects after the machine login while the cell is in manual mode, the job waits in
// "Indexing table..." for the table, then runs and completes; switching the unit off lets the
// table go once. Beats and the simulator's replies run in real time.
#include "rotary/RotaryFixture.h"

#include "comm/SimUnitFixture.h"
#include "db/CommonServices.h"

#include <algorithm>

namespace zv::test {
namespace {

using S = TProcessState;

class TRotarySim : public TSimUnitTest {
protected:
  std::string ModuleFolder() override { return moduleFolder; }
  void SetUp() override {
    moduleFolder = InstallRotary(cell, TRotaryInstall::Library);
    TSimUnitTest::SetUp();
    // As a unit loaded with "Rotary control" on starts.
    inst->Props().RotaryControl = true;
    inst->Props().RotaryAvailable = true;
    SetCellMode(static_cast<int>(kCellModeManual));
  }
  std::vector<std::string> States() {
    std::vector<std::string> states;
    TQuery q(Db(), "select Log_Text from HistoryLog where Log_Kind = 2 order by rowid");
    for (bool row = q.Open(); row; row = q.Next()) states.push_back(q.Field(0).AsString());
    return states;
  }
  static int Position(const std::vector<std::string>& lines, const std::string& line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  }

  std::string moduleFolder;
};

TEST_F(TRotarySim, TheJobWaitsForTheTableThenRunsAndSwitchingOffLetsTheTableGo) {
  AddJob(Row(1, 1).Command((jobs / "P1J1.ISO").string()));
  inst->Status->Chuck1Item = 1;
  // No machine yet: the unit registers with the table but has nothing to connect it to.
  for (int i = 0; i < 3; ++i) inst->Beat();
  EXPECT_EQ(CountOf(RotaryLog(cell), "CreateInstance(1, 2)"), 1);
  EXPECT_EQ(CountOf(RotaryLog(cell), "Connect(1, 2)"), 0);

  // The table takes longer to connect than the machine to report itself at rest.
  ASSERT_TRUE(RotaryControl(1, 2, "ConnectSeconds", "4"));
  StartMachine(1000);
  ASSERT_TRUE(BeatUntil([&] { return inst->MStatus().IndexerState == ZV_INDEXER_READY; },
                        4 * kReplySeconds))
      << int{inst->MStatus().IndexerState};
  EXPECT_TRUE(Posted("Waiting for indexer...")) << "the unit was ready before its table";
  EXPECT_TRUE(Posted("Rotary table Ready"));
  EXPECT_EQ(inst->Job, nullptr) << "manual mode: no job is taken";
  // The table is connected once the machine took both logins.
  int logins = 0;
  for (const std::string& line : machine->Transcript())
    logins += line.find("<LOGIN>") != std::string::npos;
  EXPECT_EQ(logins, 2);
  EXPECT_GE(CountOf(RotaryLog(cell), "Connect(1, 2)"), 1);
  ASSERT_TRUE(BeatUntil([&] { return State() == S::Ready; }, 2 * kReplySeconds))
      << StateCode(State());

  // The pallet is in the machine: the job goes from selection to its files and the table.
  SetCellMode(static_cast<int>(kCellModeAutomatic));
  ASSERT_TRUE(BeatUntil([&] { return State() == S::IndexingTable; }, 4 * kReplySeconds))
      << StateCode(State());
  EXPECT_EQ(CountOf(RotaryLog(cell), "IndexTable(1, 2, 1, 1)"), 1);
  EXPECT_EQ(StatusOf(1, 1), kJobAssigned) << "the job waits for the table to turn";
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 6 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(HistoryResult(1, 1), "Completed");
  const std::vector<std::string> states = States();
  const int indexing = Position(states, "Indexing table...");
  ASSERT_GE(indexing, 0);
  EXPECT_EQ(Position(states, "Table indexed"), indexing + 1);
  EXPECT_EQ(Position(states, "Running job..."), indexing + 2);
  EXPECT_EQ(CountOf(RotaryLog(cell), "GetStatus(1, 2) = 21"), 1);

  // A lost machine line keeps the table; switching the unit off lets it go, once.
  EXPECT_EQ(CountOf(RotaryLog(cell), "Disconnect(1, 2)"), 0);
  inst->TakeOffline();
  for (int i = 0; i < 3; ++i) inst->Beat();
  EXPECT_EQ(CountOf(RotaryLog(cell), "Disconnect(1, 2)"), 1);
}

TEST_F(TRotarySim, ALostMachineLineKeepsTheTable) {
  StartMachine();
  ASSERT_TRUE(BeatUntil([&] { return inst->MStatus().IndexerState == ZV_INDEXER_READY; },
                        4 * kReplySeconds));
  machine->DropLines();
  ASSERT_TRUE(BeatUntil([&] { return State() == S::Offline; }, kReplySeconds))
      << StateCode(State());
  EXPECT_EQ(CountOf(RotaryLog(cell), "Disconnect(1, 2)"), 0);
}

}  // namespace
}  // namespace zv::test
