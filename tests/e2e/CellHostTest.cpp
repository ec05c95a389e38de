// The cell host as an integrator uses it: `zorvane-cell init` makes a cell that the module
// can run as it is, `zorvane-cell run` drives the built module through its exports and
// stops its units again through the cell's system messages.
#include "config/ConfigStore.h"
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

namespace zv {
namespace {

const std::string kCellHost = ZV_BINARY_DIR "/tools/zorvane-cell";
constexpr int kCell = 1;
constexpr int kUnits[] = {1, 2};

class CellHost : public ::testing::Test {
protected:
  void SetUp() override {
    parent = "/tmp/zvhost-XXXXXX";
    if (mkdtemp(parent.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    // The cell folder itself does not exist yet: init makes it.
    folder = parent + "/cell";
    // The same base folder as the host's, so both read the same cell database key.
    setenv("MARROWBY_BASE", folder.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(kCellHost)) << "build the zorvane-cell target first";
  }
  void TearDown() override {
    db.reset();
    unsetenv("MARROWBY_BASE");
    std::error_code ec;
    std::filesystem::remove_all(parent, ec);
  }

  TCapturedRun Host(std::vector<std::string> args) {
    args.insert(args.begin(), kCellHost);
    return RunCaptured(args);
  }
  void Init() {
    const TCapturedRun run = Host({"init", folder});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    db =
        std::make_unique<TDatabase>("test", CellDatabaseParams(DbFile(), CellDatabaseKey(), false));
    db->Open();
  }
  std::string DbFile() const { return folder + "/Data/ORV.db"; }
  int64_t Count(const std::string& sql, const std::vector<TValue>& params = {}) {
    TQuery q(*db, sql, params);
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }
  TProperties LoadUnit(int unit) {
    TProperties p;
    p.CellNumber = kCell;
    p.UnitNumber = static_cast<int16_t>(unit);
    LoadProperties(p, *db, false);
    return p;
  }

  std::string parent;
  std::string folder;
  std::unique_ptr<TDatabase> db;
};

TEST_F(CellHost, InitMakesAnEncryptedCellWhoseUnitsHaveEveryRequiredValue) {
  ASSERT_NO_FATAL_FAILURE(Init());
  EXPECT_EQ(TIniFile(folder + "/ORV/ORV.ini").ReadString("Override", "Data Path", ""),
            folder + "/Data");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/Machines/Zorvane"));
  TDatabase plain("plain", CellDatabaseParams(DbFile(), "", false));
  EXPECT_THROW(plain.Open(), EDatabaseError) << "the cell database must be encrypted";

  std::set<int> signals;
  for (int unit : kUnits) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    const TProperties p = LoadUnit(unit);
    EXPECT_NE(p.LoadNumber, 0);
    EXPECT_NE(p.DisplayNumber, 0);
    for (const std::string* text : {&p.MachineName, &p.Chuck1Type, &p.Chuck2Type, &p.Host,
                                    &p.Workgroup, &p.FilePath, &p.DriveLetter, &p.MacroPath})
      EXPECT_FALSE(text->empty());
    EXPECT_GE(p.ProtocolLevel, 2);
    EXPECT_TRUE(p.DemoMode) << "read back from \"Demo Mode\"";
    EXPECT_TRUE(p.StartOnline) << "nobody presses a power button in the demo";
    for (int16_t signal : {p.AccessSignal, p.ArmInMachineSignal, p.BadClampSignal}) {
      EXPECT_NE(signal, 0);
      signals.insert(signal);
    }
  }
  EXPECT_EQ(signals.size(), 6u) << "every robot signal number is distinct";

  EXPECT_EQ(Count("select Cell_Mode from CellStatus where Cell = ? and Unit = 0", {int64_t{kCell}}),
            5);
  EXPECT_FALSE(GetCellUser(*db, ComputerName()).empty());
  EXPECT_TRUE(GetOption(*db, 103));
  EXPECT_FALSE(GetConfigText(*db, kCell, 0, "", "Cell Name", "Robot").empty());
}

TEST_F(CellHost, EveryQueuedJobOfTheUnitsIsFoundByTheQueueQueryAndItsColumnsAreNeverNull) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const int64_t jobs = Count("select count(*) from JobQueue");
  ASSERT_GT(jobs, 0);
  EXPECT_EQ(Count("select count(*) from JobQueue where Cell_Number is null or Machine_Group "
                  "is null or Machine_Number is null or Job_Type is null or Chuck_Number is "
                  "null or Sequence is null or Command_File is null or Est_Seconds is null or "
                  "TS_Preset is null"),
            0);
  EXPECT_EQ(Count("select count(*) from JobList where Job_Status = 3 and [Order] <> ''"), jobs);

  // The queue reader's pallet form, for each unit: every job of the units' type that names this
  // machine or any machine is found (the joins drop none).
  const std::string palletForm =
      "select count(*) from JobQueue Q left join PalletList P on (Q.Pallet_Number "
      "= P.Pallet_Number) left join JobList J on (P.Pallet_Number = "
      "J.Pallet_Number) and (Q.Job_Number = J.Job_Number) where (J.Job_Status in "
      "(3, 10)) and (Q.Cell_Number in (0, ?)) and (Q.Job_Type = ?) and "
      "((Q.Machine_Group = '') or (Q.Machine_Group = ?)) and (Q.Machine_Number "
      "in (0, ?))";
  for (int unit : kUnits) {
    const TProperties p = LoadUnit(unit);
    const int64_t candidates = Count(palletForm, {int64_t{kCell}, std::string(kUnitName),
                                                  p.MachineGroup, int64_t{p.DisplayNumber}});
    EXPECT_EQ(candidates, Count("select count(*) from JobQueue where Job_Type = ? and "
                                "Machine_Number in (0, ?)",
                                {std::string(kUnitName), int64_t{p.DisplayNumber}}))
        << "unit " << unit;
    EXPECT_GT(
        Count("select count(*) from JobQueue where Machine_Number = ?", {int64_t{p.DisplayNumber}}),
        0)
        << "unit " << unit << " has work of its own";
    // The unit's chucks are listed, empty, with their configured types.
    EXPECT_EQ(Count("select count(*) from MagazineList where Cell_Number = ? and Unit_Number = ? "
                    "and Magazine = 0 and Item_Number = 0 and ((Unit_Position = 1 and "
                    "Chuck_Type = ?) or (Unit_Position = 2 and Chuck_Type = ?))",
                    {int64_t{kCell}, int64_t{unit}, p.Chuck1Type, p.Chuck2Type}),
              2);
  }
  EXPECT_EQ(Count("select count(*) from JobQueue where Job_Type = ? and Machine_Number not in "
                  "(0, ?, ?)",
                  {std::string(kUnitName), int64_t{kUnits[0]}, int64_t{kUnits[1]}}),
            0)
      << "every job of the units' type is some unit's candidate";
  // Each job's pallet waits in a magazine place of its own chuck type in this cell, and the
  // job names the chuck of that type.
  EXPECT_EQ(Count("select count(*) from JobQueue Q join PalletList P on Q.Pallet_Number = "
                  "P.Pallet_Number join MagazineList M on M.Item_Number = P.Pallet_Number and "
                  "M.Chuck_Type = P.Chuck_Type and M.Cell_Number = Q.Cell_Number and "
                  "M.Magazine = 1 join Config C on C.Cell_Number = Q.Cell_Number and "
                  "C.Unit_Number = 1 and C.Item = 'Chuck ' || Q.Chuck_Number and C.[Value] = "
                  "P.Chuck_Type"),
            jobs);
}

TEST_F(CellHost, InitRefusesToReplaceACellDatabaseUnlessForced) {
  ASSERT_NO_FATAL_FAILURE(Init());
  db->Execute("insert into Options (Option_Number, Option_Value) values(999, 1)");
  db.reset();

  const TCapturedRun refused = Host({"init", folder});
  EXPECT_NE(refused.ExitCode, 0);
  EXPECT_NE(refused.Output.find("--force"), std::string::npos) << refused.Output;
  db = std::make_unique<TDatabase>("test", CellDatabaseParams(DbFile(), CellDatabaseKey(), false));
  db->Open();
  EXPECT_TRUE(GetOption(*db, 999)) << "the existing cell is untouched";
  db.reset();

  const TCapturedRun forced = Host({"init", folder, "--force"});
  ASSERT_EQ(forced.ExitCode, 0) << forced.Output;
  db = std::make_unique<TDatabase>("test", CellDatabaseParams(DbFile(), CellDatabaseKey(), false));
  db->Open();
  EXPECT_FALSE(GetOption(*db, 999)) << "a forced init starts a new cell";
  EXPECT_EQ(Count("select count(*) from Config where Item = 'Machine Name'"), 2);
}

TEST_F(CellHost, InitKeepsTheOtherSettingsOfAnExistingIniFile) {
  std::filesystem::create_directories(folder + "/ORV");
  {
    std::ofstream ini(folder + "/ORV/ORV.ini");
    ini << "[Override]\nDemo=0\nData Path=/elsewhere\n[Security]\nCell Database Key=other-key\n";
  }
  ASSERT_NO_FATAL_FAILURE(Init());
  const TIniFile ini(folder + "/ORV/ORV.ini");
  EXPECT_EQ(ini.ReadString("Override", "Data Path", ""), folder + "/Data");
  EXPECT_EQ(ini.ReadString("Override", "Demo", ""), "0");
  EXPECT_EQ(CellDatabaseKey(), "other-key");
  TDatabase standardKey("std", CellDatabaseParams(DbFile(), "!!qzx47!!", false));
  EXPECT_THROW(standardKey.Open(), EDatabaseError) << "the cell's own key was used";
}

TEST_F(CellHost, RunLoadsTheUnitsShowsTheirNamesAndStopsThemAgain) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const TCapturedRun run = Host({"run", folder, "--seconds", "2"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("Robot attached: 2 units, \"Access OK\" raised"), std::string::npos)
      << run.Output;
  // The names, numbers and settings are what the module itself loaded from the cell.
  for (int unit : kUnits) {
    const std::string n = std::to_string(unit);
    EXPECT_NE(run.Output.find("Unit 1." + n + ": \"Zorvane " + n + "\", load number " + n +
                              ", machine number " + n),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("1." + n + " \"Zorvane " + n + "\": registered, stopped"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(Count("select count(*) from CellStatus where Cell = ? and Unit = ?",
                    {int64_t{kCell}, int64_t{unit}}),
              1)
        << "the heartbeat of unit " << unit << " wrote its status row";
  }
  EXPECT_EQ(Count("select count(*) from SystemModules"), 0) << "every unit unregistered";
  EXPECT_EQ(Count("select count(*) from SystemMessages where Message = 11 and From_Computer = ? "
                  "and From_Cell = ? and From_Unit = 0",
                  {ComputerName(), int64_t{kCell}}),
            1);
  EXPECT_TRUE(std::filesystem::exists(folder + "/Machines/Zorvane/Zorvane.db"))
      << "the module opened its own database in the module folder";
}

TEST_F(CellHost, RunGivesUpWhenTheQueueIsNotDoneInTimeAndStillStopsTheUnits) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const TCapturedRun run = Host({"run", folder, "--limit", "1"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("jobs were still open after 1 s; giving up"), std::string::npos)
      << run.Output;
  EXPECT_EQ(Count("select count(*) from SystemModules"), 0) << "every unit unregistered";
  EXPECT_EQ(Count("select count(*) from JobList where Job_Status in (5, 6)"), 0)
      << "a job cut short by the stop is not left assigned or running";
}

TEST_F(CellHost, BadCallsAreRefusedWithAClearMessage) {
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      {{"run", folder},
       1,
       "No cell at " + folder + ": run 'zorvane-cell init " + folder + "' first"},
      {{"run"}, 2, "no cell folder given"},
      {{"start", folder}, 2, "unknown command 'start'"},
      {{"run", folder, "--seconds", "-1"}, 2, "--seconds needs a whole number"},
      {{"run", folder, "--limit", "soon"}, 2, "--limit needs a whole number"},
      {{"run", folder, "--robot"}, 2, "--robot needs the path of the robot library"},
      {{"init", folder, "--seconds", "3"}, 2, "unexpected argument '--seconds'"},
  };
  for (const TCase& c : cases) {
    const TCapturedRun run = Host(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Text;
    EXPECT_NE(run.Output.find(c.Text), std::string::npos) << run.Output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "refused calls create nothing";

  ASSERT_NO_FATAL_FAILURE(Init());
  const TCapturedRun noModule = Host({"run", folder, "--module", parent + "/missing.so"});
  EXPECT_EQ(noModule.ExitCode, 1);
  EXPECT_NE(noModule.Output.find("cannot load the module"), std::string::npos) << noModule.Output;
  const TCapturedRun noRobot = Host({"run", folder, "--robot", parent + "/missing.so"});
  EXPECT_EQ(noRobot.ExitCode, 1);
  EXPECT_NE(noRobot.Output.find("cannot load the robot"), std::string::npos) << noRobot.Output;
}

}  // namespace
}  // namespace zv
