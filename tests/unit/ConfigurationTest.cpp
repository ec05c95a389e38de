// The configuration dialog's OK without a window: the machine group check, the save of every
// page, the robot signal and magazine rows, and the swap into a unit whose heartbeat beats.
#include "config/ConfigStore.h"
#include "db/DbAccess.h"
#include "support/SettingsCheck.h"
#include "unit/Configuration.h"
#include "unit/CycleFixture.h"
#include "unit/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

// Drives TInst::ApplyConfiguration with a TConfigurationEdit whose WriteSettings callback plays
// the operator's typing. Each test then checks the returned message, the Config and MagazineList
// rows, the HistoryLog note, and the unit's live properties. Typed builds the edit, LiveProperties
// copies the properties under InstanceLock, Stored and MagazineRows read back what was saved, and
// EditedNotes counts the edit notes. An empty result means the edit was accepted; in the group
// test, a non-empty message means nothing was saved or swapped in. The last test runs the unit's
// Beat on a second thread while edits are applied.
class ConfigurationApply : public TCycleTest {
protected:
  // The dialog's OK after the operator typed `typed`: its pages write those fields over the
  // unit's.
  static TConfigurationEdit Typed(std::function<void(TProperties&)> typed, bool chucksChanged) {
    // WriteSettings applies the typed fields over the unit's. ChucksChanged decides whether the
    // MagazineList rows are rewritten, as MagazineRowsFollowTheChucksAndKeepTheirPallets shows.
    TConfigurationEdit edit;
    edit.WriteSettings = std::move(typed);
    edit.ChucksChanged = chucksChanged;
    return edit;
  }
  TProperties LiveProperties() {
    // The copy is taken under InstanceLock, the same lock the beat's configuration check reads
    // under.
    std::lock_guard lock(InstanceLock());
    return inst->Props();
  }
  void StoreConfig(int unit, const std::string& item, const std::string& value) {
    // Other units' rows go into kUnitSection, where the group check looks up their group and
    // chucks.
    cell.AddConfig(kCell, unit, kUnitSection, item, value);
  }
  std::string Stored(const std::string& item, const std::string& section = kUnitSection) {
    // A missing row reads as "<no row>", which is what the failing group cases expect for "Machine
    // Name".
    return Text(
        "select [Value] from Config where Cell_Number = ? and Unit_Number = ? and "
        "[Section] = ? and Item = ?",
        {int64_t{kCell}, int64_t{kUnit}, section, item});
  }
  void AddMagazineRow(int position, const std::string& chuckType, int item) {
    Db().Execute(
        "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
        "Item_Number, Magazine) values(?, ?, ?, ?, ?, 0)",
        {int64_t{kCell}, int64_t{kUnit}, int64_t{position}, chuckType, int64_t{item}});
  }
  // The unit's magazine rows as "position:type:item:magazine", in position order.
  std::vector<std::string> MagazineRows() {
    std::vector<std::string> rows;
    TQuery q(Db(),
             "select Unit_Position, Chuck_Type, Item_Number, Magazine from MagazineList where "
             "Cell_Number = ? and Unit_Number = ? order by Unit_Position",
             {int64_t{kCell}, int64_t{kUnit}});
    // Open positions on the first row and Next moves to each later one; no rows gives an empty
    // vector.
    for (bool row = q.Open(); row; row = q.Next())
      rows.push_back(q.Field(0).AsString() + ":" + q.Field(1).AsString() + ":" +
                     q.Field(2).AsString() + ":" + q.Field(3).AsString());
    return rows;
  }
  int64_t EditedNotes() {
    return Number("select count(*) from HistoryLog where Unit_Number = ? and Log_Text = ?",
                  {int64_t{kUnit}, std::string("Properties have been edited")});
  }
};

TEST_F(ConfigurationApply, GroupCheckComparesTheGroupsLowestUnitWithTheChucksAsLoaded) {
  struct TOtherUnit {
    int Unit;
    std::string Group, Chuck1, Chuck2;
  };
  struct TCase {
    const char* Name;
    std::string Group;  // as typed
    std::vector<TOtherUnit> Stored;
    std::string DialogChuck1, DialogChuck2;
    std::string Message;  // "" when the group passes
  };
  const std::string mismatch = "The chuck configurations do not match";
  const TCase cases[] = {
      {"an empty group always passes", "", {{1, "", "3R", "3R"}}, "EROWA", "EROWA", ""},
      {"no unit in the group yet", "G", {{1, "H", "3R", "3R"}}, "EROWA", "EROWA", ""},
      {"the lowest unit is this one, its stored chucks unchanged, the dialog's changed",
       "G",
       {{2, "G", "EROWA", "EROWA"}, {3, "G", "3R", "3R"}},
       "3R",
       "(none)",
       ""},
      {"a lower unit with other chucks",
       "G",
       {{1, "G", "3R", "EROWA"}, {3, "G", "EROWA", "EROWA"}},
       "EROWA",
       "EROWA",
       "Group G is invalid\n" + mismatch},
      {"a quote in the group name, chucks alike",
       "O'Brien",
       {{1, "O'Brien", "EROWA", "EROWA"}},
       "EROWA",
       "EROWA",
       ""},
      {"a quote in the group name, chucks differ",
       "O'Brien",
       {{1, "O'Brien", "EROWA", "3R"}},
       "EROWA",
       "EROWA",
       "Group O'Brien is invalid\n" + mismatch},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("delete from Config");
    Db().Execute("delete from HistoryLog");
    // Logging the case name between cases stops each "Properties have been edited" note from
    // repeating the previous one. Without it, EditedNotes would read 0 for the second passing
    // case.
    inst->LogMessage(c.Name);  // a message repeated at once is not written again
    for (const TOtherUnit& u : c.Stored) {
      StoreConfig(u.Unit, "Machine Group", u.Group);
      StoreConfig(u.Unit, "Chuck 1", u.Chuck1);
      StoreConfig(u.Unit, "Chuck 2", u.Chuck2);
    }
    inst->Props().MachineGroup.clear();
    // The chucks as loaded are EROWA on both. The check compares these, not the dialog's values,
    // with the group's lowest unit. In the third case, unit 2 stores EROWA twice and passes even
    // though the dialog types 3R and (none); the fourth case fails on unit 1's 3R/EROWA.
    inst->Props().Chuck1Type = inst->Props().Chuck2Type = "EROWA";
    const TConfigurationEdit edit = Typed(
        [&](TProperties& p) {
          p.MachineGroup = c.Group;
          p.MachineName = "Wire 9";
          p.Chuck1Type = c.DialogChuck1;
          p.Chuck2Type = c.DialogChuck2;
        },
        true);

    // An empty string means acceptance. Otherwise the message is "Group <name> is invalid", a
    // newline, and the mismatch line.
    EXPECT_EQ(inst->ApplyConfiguration(edit), c.Message);
    if (c.Message.empty()) {
      EXPECT_EQ(Stored("Machine Group"), c.Group);
      EXPECT_EQ(inst->Props().MachineName, "Wire 9");
      EXPECT_EQ(inst->Props().Chuck1Type, c.DialogChuck1);
      EXPECT_EQ(EditedNotes(), 1);
    } else {  // nothing saved, nothing swapped in
      EXPECT_EQ(Stored("Machine Name"), "<no row>");
      EXPECT_EQ(inst->Props().MachineName, "Wire 4");
      EXPECT_EQ(inst->Props().Chuck1Type, "EROWA");
      EXPECT_EQ(EditedNotes(), 0);
    }
    // Passing cases rename the unit "Wire 9"; resetting the name keeps the failing cases' "Wire 4"
    // expectation true.
    inst->Props().MachineName = "Wire 4";
  }
}

TEST_F(ConfigurationApply, MagazineRowsFollowTheChucksAndKeepTheirPallets) {
  struct TCase {
    const char* Name;
    bool ChucksChanged;
    std::string Chuck1, Chuck2;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"a type change keeps each chuck's pallet", true, "3R", "3R", {"1:3R:7:0", "2:3R:9:0"}},
      {"(none) for chuck 2 leaves one row", true, "3R", "(none)", {"1:3R:7:0"}},
      {"a dynamic chuck is written as it stands",
       true,
       "A;B",
       "EROWA",
       {"1:A;B:7:0", "2:EROWA:9:0"}},
      {"without the chuck-changed mark the rows stay",
       false,
       "3R",
       "3R",
       {"1:EROWA:7:0", "2:EROWA:9:0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("delete from MagazineList");
    AddMagazineRow(1, "EROWA", 7);
    AddMagazineRow(2, "EROWA", 9);
    // The types are reset on each case because the previous accepted edit swapped its own types
    // in.
    inst->Props().Chuck1Type = inst->Props().Chuck2Type = "EROWA";
    const TConfigurationEdit edit = Typed(
        [&](TProperties& p) {
          p.Chuck1Type = c.Chuck1;
          p.Chuck2Type = c.Chuck2;
        },
        c.ChucksChanged);
    ASSERT_EQ(inst->ApplyConfiguration(edit), "");
    EXPECT_EQ(MagazineRows(), c.Rows);
    if (c.ChucksChanged) {
      // The reported chuck type follows the dialog only when the chucks are marked as changed.
      EXPECT_EQ(inst->MStatus().Chuck1Type(), c.Chuck1);
    }
  }
  // A chuck 2 that had no row starts empty.
  Db().Execute("delete from MagazineList");
  AddMagazineRow(1, "EROWA", 7);
  // The previous edit left chuck 1 as 3R while its row still said EROWA. This edit types chuck 2
  // only, so row 1 becomes 3R and keeps pallet 7, and chuck 2 gets a new row with item 0.
  ASSERT_EQ(inst->ApplyConfiguration(Typed([](TProperties& p) { p.Chuck2Type = "EROWA"; }, true)),
            "");
  EXPECT_EQ(MagazineRows(), (std::vector<std::string>{"1:3R:7:0", "2:EROWA:0:0"}));
}

TEST_F(ConfigurationApply, EveryPageIsSavedAndReadBackAndRunTimeValuesStayLive) {
  // A leftover row in the robot input section, which should be gone after the save.
  cell.AddConfig(kCell, kUnit, kRobotInputSection, "Robot Ready", "5");
  auto typed = [](TProperties& e) {
    // Machine
    e.MachineModel = 3;
    e.LoadNumber = 6;
    e.DisplayNumber = 16;
    e.MachineGroup = "Wires";
    e.MachineName = "Wire 6";
    // Chucks
    e.Chuck1Type = "3R";
    e.Chuck1Desc = "Front";
    e.Chuck1Image = "front.png";
    e.EmptyChuck2 = false;
    e.Chuck2Type = "(none)";
    // Control
    e.Host = "10.0.0.6";
    e.FilePath = "D:\\Programs";
    e.DriveLetter = "M";
    e.RemoteAccess = "/usr/bin/viewer";
    e.SendPause = 60;
    e.Workgroup = "SHOP";
    e.MapNetworkDrive = false;
    // Broadcast
    e.ProtocolLevel = 3;
    // Loading
    e.Prepare = "HOME.NC";
    e.MacroPath = "D:\\Macros\\";
    e.AccessSignal = 11;
    e.ArmInMachineSignal = 12;
    e.BadClampSignal = 13;
    // Options
    e.UnloadLastPallet = true;
    e.UploadPrograms = true;
    e.AssumeError = true;
    e.PrepareAndWait = true;
    e.CustomImage = "wire.png";
    // PMDC
    e.MdcLink = true;
    e.MdcHost = "10.0.0.9";
    e.MdcPort = 16000;
    e.MdcSwitches[static_cast<size_t>(TMdcSwitch::ScrapPart)] = true;
    e.MdcCodes[0] = "L1";
    e.MdcParams[2] = "/JobName";
  };
  const TConfigurationEdit edit = Typed(typed, true);
  // The expectation is the live properties with the same typing applied, so fields no page writes
  // keep the unit's values.
  TProperties expected = LiveProperties();
  typed(expected);

  // While the dialog was open the machine reported its protocol level and the operator
  // switched simulation on: no page writes those, so the unit's values stay.
  inst->Props().MachineProtocolLevel = 4;
  inst->Props().DemoMode = true;
  // Configured is set so that the save visibly clears it.
  inst->Configured = true;

  ASSERT_EQ(inst->ApplyConfiguration(edit), "");

  // A fresh TProperties filled from the database shows what was saved, checked alongside the
  // unit's own copy.
  TProperties reloaded;
  reloaded.CellNumber = kCell;
  reloaded.UnitNumber = kUnit;
  LoadProperties(reloaded, Db(), false);
  for (const TProperties* p : {&reloaded, &inst->Props()}) {
    SCOPED_TRACE(p == &reloaded ? "reloaded" : "in the unit");
    ExpectDialogSettings(*p, expected);
    // Neither field is typed, yet both copies must show EmptyChuck1 true and RotaryControl false.
    EXPECT_TRUE(p->EmptyChuck1);
    EXPECT_FALSE(p->RotaryControl);
  }
  EXPECT_EQ(inst->Props().MachineProtocolLevel, 4);
  EXPECT_TRUE(inst->Props().DemoMode);
  // The live DemoMode of true is saved as "-1".
  EXPECT_EQ(Stored("Simulation"), "-1");
  // The unit checks its configuration again at its next beat.
  EXPECT_FALSE(inst->Configured);

  // The robot signal rows: the three numbers in section "Robot Digital Output", nothing
  // left in "Robot Digital Input".
  EXPECT_EQ(Stored("Access OK", kRobotOutputSection), "11");
  EXPECT_EQ(Stored("Arm in Machine", kRobotOutputSection), "12");
  EXPECT_EQ(Stored("Bad Pallet Clamp", kRobotOutputSection), "13");
  EXPECT_EQ(Number("select count(*) from Config where Cell_Number = ? and Unit_Number = ? and "
                   "[Section] = ?",
                   {int64_t{kCell}, int64_t{kUnit}, std::string(kRobotInputSection)}),
            0);
  EXPECT_EQ(EditedNotes(), 1);
}

TEST_F(ConfigurationApply, TheStressTestIsRegisteredAndRemoved) {
  auto rows = [&] {
    return Number("select count(*) from StressTest where Cell_Number = ? and Unit_Number = ?",
                  {int64_t{kCell}, int64_t{kUnit}});
  };
  bool stressTest = true;
  // The lambda reads stressTest by reference, so applying the same edit again carries false.
  const TConfigurationEdit edit = Typed(
      [&](TProperties& p) {
        p.Chuck1Type = "3R";
        p.Chuck2Type = "(none)";
        p.StressTest = stressTest;
      },
      false);
  ASSERT_EQ(inst->ApplyConfiguration(edit), "");
  EXPECT_EQ(rows(), 1);  // one row per chuck type, "(none)" left out
  // Registering the stress test also puts the unit into StressTesting.
  EXPECT_EQ(State(), TProcessState::StressTesting);

  stressTest = false;
  ASSERT_EQ(inst->ApplyConfiguration(edit), "");
  // Applying with StressTest false removes the row again.
  EXPECT_EQ(rows(), 0);
}

// The dialog's OK on the main thread while the unit's heartbeat beats on its own connection:
// the settings go in under the instance lock, where the beat's configuration check reads
// them. Meant for the ThreadSanitizer build, where a race fails the run.
TEST_F(ConfigurationApply, ApplyingWhileTheUnitBeatsIsRaceFree) {
  std::atomic<bool> stop{false};
  std::atomic<int> beats{0};
  std::thread heartbeat([&] {
    std::unique_ptr<TDatabase> own = cell.OpenDatabase("ORV.1.2");
    // The beat thread opens its own connection and binds it for its lifetime through the scope
    // object.
    TThreadDatabaseScope scope(*own);
    while (!stop) {
      inst->Beat();
      ++beats;
    }
  });
  constexpr int kApplies = 20;
  for (int i = 0; i < kApplies; ++i) {
    const TConfigurationEdit edit = Typed(
        [i](TProperties& p) {
          p.MachineName = "Wire " + std::to_string(i);
          p.Host = "10.0.1." + std::to_string(i);
          p.Workgroup = "SHOP";
          p.FilePath = "D:\\Programs";
          p.MacroPath = "D:\\Macros\\";
          p.AccessSignal = 11;
          p.ArmInMachineSignal = 12;
          // Each apply alternates chuck 1 between 3R and EROWA and flips RotaryControl, so
          // consecutive edits always differ.
          p.Chuck1Type = i % 2 ? "3R" : "EROWA";
          p.RotaryControl = i % 2 == 1;
        },
        true);
    ASSERT_EQ(inst->ApplyConfiguration(edit), "");
  }
  while (beats < 3) std::this_thread::yield();
  stop = true;
  heartbeat.join();

  // What stays stored is the last apply, i = 19.
  EXPECT_EQ(Stored("Machine Name"), "Wire " + std::to_string(kApplies - 1));
  EXPECT_EQ(Stored("Host"), "10.0.1." + std::to_string(kApplies - 1));
  // A message repeated at once is written once: the beat's own messages come between some.
  EXPECT_GE(EditedNotes(), 1);
  EXPECT_GE(beats, 3);
}

}  // namespace
}  // namespace zv::test
