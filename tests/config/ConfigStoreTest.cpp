/*
 * Tests that load and save a unit's properties against a temporary cell database. The fixture
 * seeds Config rows and loads them into a TProperties whose cell and unit numbers are set first.
 * The save tests then load again to check what survives the round trip. They check the defaults,
 * the lenient reading of booleans and numbers, and the split between the key saved for demo mode
 * and the key loaded for it. They also check that repeated saves update rows instead of adding
 * them.
 */
#include "config/ConfigStore.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

class ConfigStore : public ::testing::Test {
protected:
  // The cell and unit numbers are set before LoadProperties because they pick which Config rows
  // are read; demoOverride is passed through unchanged.
  TProperties Load(int cell = 1, int unit = 2, bool demoOverride = false) {
    TProperties p;
    p.CellNumber = static_cast<int16_t>(cell);
    p.UnitNumber = static_cast<int16_t>(unit);
    LoadProperties(p, cell_.Db(), demoOverride);
    return p;
  }
  // Rows always go to cell 1, unit 2, the default Load arguments, so a Load for any other unit
  // sees none of them.
  void Set(const std::string& item, const std::string& value, const std::string& section = "Unit") {
    cell_.AddConfig(1, 2, section, item, value);
  }
  test::TTempCell cell_;
};

TEST_F(ConfigStore, UnitWithoutRowsLoadsTheDefaults) {
  // Unit 7 has no rows at all, so every field below shows its default.
  const TProperties p = Load(1, 7);
  EXPECT_EQ(p.LoadNumber, 0);
  EXPECT_EQ(p.DisplayNumber, 0);
  EXPECT_EQ(p.MdcPort, 15007);
  EXPECT_EQ(p.MdcHost, "127.0.0.1");
  EXPECT_EQ(p.DriveLetter, "L");
  EXPECT_EQ(p.SendPause, 45);
  EXPECT_EQ(p.ProtocolLevel, 2);
  EXPECT_TRUE(p.MapNetworkDrive);
  EXPECT_TRUE(p.EmptyChuck1);
  EXPECT_TRUE(p.EmptyChuck2);
  EXPECT_EQ(p.PopUpTop, -1);
  EXPECT_EQ(p.PopUpLeft, -1);
  EXPECT_FALSE(p.DemoMode);
  EXPECT_FALSE(p.MdcSwitches[static_cast<size_t>(TMdcSwitch::ScrapPart)]);
  EXPECT_TRUE(p.MdcSwitches[static_cast<size_t>(TMdcSwitch::GoodPart)]);
  EXPECT_EQ(p.MdcCodes[0], "LS");
  EXPECT_EQ(p.MdcCodes[17], "SP");
  EXPECT_EQ(p.MdcParams[4], "/ErrorNumber");
  EXPECT_EQ(p.RemoteAccess, DefaultRemoteViewer());  // none on POSIX
}

TEST(ConfigBool, ReadsLeniently) {
  // Each case is text, default, expected: "-1", "1", "7" and "True" read true, "0" and "False"
  // read false, and anything else, including lowercase "true" and "", gives the default.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"-1", false, true}, {"1", false, true},     {"7", false, true},    {"True", false, true},
      {"0", true, false},  {"False", true, false}, {"yes", false, false}, {"yes", true, true},
      {"", true, true},    {"true", false, false}};
  for (const auto& [text, def, expected] : cases)
    EXPECT_EQ(ParseConfigBool(text, def), expected) << '"' << text << "\" default " << def;
}

TEST_F(ConfigStore, NumbersAndTheirDefaults) {
  Set("Machine Model", "7");
  Set("Load Number", "5");
  Set("Send Pause", "abc");
  Set("Arm in Machine", "12", "Robot Digital Output");
  Set("Access OK", "-1", "Robot Digital Input");
  const TProperties p = Load();
  // A model of 7 is out of range; "Send Pause" holds "abc"; "Display Number" has no row and
  // follows "Load Number", 5.
  EXPECT_EQ(p.MachineModel, 0) << "a model above 3 loads as 0";
  EXPECT_EQ(p.LoadNumber, 5);
  EXPECT_EQ(p.DisplayNumber, 5) << "display number defaults to the load number";
  EXPECT_EQ(p.SendPause, 45) << "text that is not a number gives the default";
  EXPECT_EQ(p.ArmInMachineSignal, 12) << "signals are found by item in any section";
  EXPECT_EQ(p.AccessSignal, -1);
  // No row names this signal, so it stays 0.
  EXPECT_EQ(p.BadClampSignal, 0);
}

TEST_F(ConfigStore, DemoModeIsSavedAsSimulationAndLoadedFromDemoMode) {
  TProperties p = Load();
  p.DemoMode = true;
  p.MachineName = "O'Brien's EDM";
  // The apostrophe in the name checks that the saved text survives quoting; an empty result means
  // the save succeeded.
  ASSERT_EQ(SaveProperties(p, cell_.Db()), "");
  EXPECT_EQ(GetConfigText(cell_.Db(), 1, 2, "", "Simulation"), "-1");
  const TProperties again = Load();
  EXPECT_FALSE(again.DemoMode) << "the next load reads \"Demo Mode\", not \"Simulation\"";
  EXPECT_EQ(again.MachineName, "O'Brien's EDM");
  EXPECT_TRUE(Load(1, 2, true).DemoMode) << "the demo override forces demo mode";
  Set("Demo Mode", "True");
  EXPECT_TRUE(Load().DemoMode);
}

// Saving twice shows that the second save changes rows in place. If it inserted new ones, count(*)
// would exceed count(distinct Item).
TEST_F(ConfigStore, SaveWritesEveryKeyOnceAndUpdatesInPlace) {
  TProperties p = Load();
  p.LoadNumber = 3;
  p.DisplayNumber = 4;
  p.Chuck1Type = "A;B";
  ASSERT_EQ(SaveProperties(p, cell_.Db()), "");
  p.LoadNumber = 9;
  ASSERT_EQ(SaveProperties(p, cell_.Db()), "");
  TQuery count(cell_.Db(),
               "select count(*), count(distinct Item) from Config where Cell_Number = 1 and "
               "Unit_Number = 2");
  ASSERT_TRUE(count.Open());
  EXPECT_EQ(count.Field(0).AsInteger(), count.Field(1).AsInteger()) << "no key is written twice";
  EXPECT_EQ(GetConfigText(cell_.Db(), 1, 2, "", "Type"), "Machine");
  EXPECT_EQ(GetConfigText(cell_.Db(), 1, 2, "", "Job Package"), "Velquantis ZORVANE");
  const TProperties again = Load();
  EXPECT_EQ(again.LoadNumber, 9);
  // Once saved, the display number keeps its own value, 4, and no longer follows the load number,
  // 9.
  EXPECT_EQ(again.DisplayNumber, 4);
  EXPECT_EQ(again.Chuck1Type, "A;B");
}

TEST_F(ConfigStore, RobotSignalsAreRewrittenInTheOutputSection) {
  // A row in the input section exists before the save; afterwards none is left there, and all
  // three signals still load because loading finds them in any section.
  Set("Access OK", "1", "Robot Digital Input");
  TProperties p = Load();
  p.AccessSignal = 21;
  p.ArmInMachineSignal = 22;
  p.BadClampSignal = 23;
  ASSERT_EQ(SaveRobotSignals(p, cell_.Db()), "");
  TQuery q(cell_.Db(), "select count(*) from Config where [Section] = 'Robot Digital Input'");
  ASSERT_TRUE(q.Open());
  EXPECT_EQ(q.Field(0).AsInteger(), 0);
  const TProperties again = Load();
  EXPECT_EQ(again.AccessSignal, 21);
  EXPECT_EQ(again.ArmInMachineSignal, 22);
  EXPECT_EQ(again.BadClampSignal, 23);
}

}  // namespace
}  // namespace zv
