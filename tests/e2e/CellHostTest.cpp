// The cell host as an integrator uses it: `zorvane-cell init` makes a cell that the module
// can run as it is (in an encrypted file, or on a database server), `zorvane-cell run` drives
// the built module through its exports and stops its units again through the cell's system
// messages.
#include "config/ConfigStore.h"
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "support/CellFixture.h"
#include "support/ServerDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

namespace zv {
namespace {

// The host binary from the build tree; SetUp stops every test early when it has not been built.
const std::string kCellHost = ZV_BINARY_DIR "/tools/zorvane-cell";
constexpr int kCell = 1;
// The units checked after a plain init, which makes two machines: the forced-init test counts two
// Machine Name rows.
constexpr int kUnits[] = {1, 2};

class CellHost : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer with a unique suffix, so parent ends up naming the
    // created folder, and each test works in parent/cell beneath it.
    parent = "/tmp/zvhost-XXXXXX";
    if (mkdtemp(parent.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    // The cell folder itself does not exist yet: init makes it.
    folder = parent + "/cell";
    // The same base folder as the host's, so both read the same cell database key.
    setenv("MARROWBY_BASE", folder.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(kCellHost)) << "build the zorvane-cell target first";
  }
  // The database is closed before its folder is removed, and remove_all takes an error_code so a
  // failed cleanup cannot throw out of TearDown.
  void TearDown() override {
    db.reset();
    unsetenv("MARROWBY_BASE");
    std::error_code ec;
    std::filesystem::remove_all(parent, ec);
  }

  // Runs the host with args after its own path and returns its exit code and captured output;
  // nothing is asserted here, so each test checks both itself.
  TCapturedRun Host(std::vector<std::string> args) {
    args.insert(args.begin(), kCellHost);
    return RunCaptured(args);
  }
  // `init` of the cell folder, on the test's engine.
  TCapturedRun InitHost(const std::vector<std::string>& options = {}) {
    return RunCaptured(server.InitCommand(kCellHost, folder, options));
  }
  // Stops the test on a failed init and otherwise leaves db open on the new cell; callers wrap it
  // in ASSERT_NO_FATAL_FAILURE because a failed ASSERT here only returns from the helper.
  void Init(const std::vector<std::string>& options = {}) {
    const TCapturedRun run = InitHost(options);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    OpenDb();
  }
  // The cell database where the cell's settings put it.
  void OpenDb() {
    db = std::make_unique<TDatabase>("test", CellDatabaseSettings(DbFile()));
    db->Open();
  }
  std::string DbFile() const { return folder + "/Data/ORV.db"; }
  // Reads the whole settings file; a missing file gives an empty string.
  std::string IniText() const {
    std::ifstream in(folder + "/ORV/ORV.ini");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Reads the first column of the first row, or gives -1 when the query has no row, so a missing
  // row never passes as a count of 0.
  int64_t Count(const std::string& sql, const std::vector<TValue>& params = {}) {
    TQuery q(*db, sql, params);
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }
  // Loads one unit's properties from the cell database, with only the cell and unit numbers set
  // beforehand.
  TProperties LoadUnit(int unit) {
    TProperties p;
    p.CellNumber = kCell;
    p.UnitNumber = static_cast<int16_t>(unit);
    LoadProperties(p, *db, false);
    return p;
  }

  // Made before SetUp points the base folder at the cell.
  test::TServerDatabase server;
  std::string parent;
  std::string folder;
  // db stays null between a reset and the next OpenDb or Init, so Count and LoadUnit need one of
  // those first.
  std::unique_ptr<TDatabase> db;
};

TEST_F(CellHost, InitMakesACellWhoseUnitsHaveEveryRequiredValue) {
  ASSERT_NO_FATAL_FAILURE(Init());
  // Init points the settings' Data Path at the cell's own Data folder.
  EXPECT_EQ(TIniFile(folder + "/ORV/ORV.ini").ReadString("Override", "Data Path", ""),
            folder + "/Data");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/Machines/Zorvane"));

  // The three signals of both units are gathered, so six distinct values mean no signal number
  // repeats within a unit or across the two.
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

  // Reads the status row that init writes for unit 0 of the cell.
  EXPECT_EQ(Count("select Cell_Mode from CellStatus where Cell = ? and Unit = 0", {int64_t{kCell}}),
            5);
  EXPECT_FALSE(GetCellUser(*db, ComputerName()).empty());
  EXPECT_TRUE(GetOption(*db, 103));
  EXPECT_FALSE(GetConfigText(*db, kCell, 0, "", "Cell Name", "Robot").empty());
}

TEST_F(CellHost, EveryQueuedJobOfTheUnitsIsFoundByTheQueueQueryAndItsColumnsAreNeverNull) {
  ASSERT_NO_FATAL_FAILURE(Init());
  // Stopping on an empty queue keeps the null checks below from passing with nothing to check.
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
    // Parameters in the query's order: cell, the units' job type name, the unit's machine group
    // and its display number. With the left joins, a job whose pallet or JobList row is missing
    // gets a null Job_Status and the where clause drops it, so only complete jobs are counted.
    const int64_t candidates = Count(palletForm, {int64_t{kCell}, std::string(kUnitName),
                                                  p.MachineGroup, int64_t{p.DisplayNumber}});
    // The comparison query has no cell, group or status filter, so equal counts also mean every
    // such job is in cell 0 or 1, has an empty or matching group and a listed status of 3 or 10.
    EXPECT_EQ(candidates, Count("select count(*) from JobQueue where Job_Type = ? and "
                                "Machine_Number in (0, ?)",
                                {std::string(kUnitName), int64_t{p.DisplayNumber}}))
        << "unit " << unit;
    // Each unit must have jobs that name its display number directly, not only machine 0.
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
  // With two units, the type's jobs may name only machine 0, 1 or 2.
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

// A cell for the Windows module on this computer: every path the module reads from the cell
// names the same place as Windows sees it, below the root given. A job whose program is missing
// keeps a full path, so that Windows too looks for it and misses it.
TEST_F(CellHost, InitWindowsRootWritesEveryPathTheModuleReadsAsAWindowsPath) {
  // For a folder /tmp/zvhost-ab12cd/cell the root is Z:\tmp\zvhost-ab12cd\cell: the same folder
  // under a drive letter, with backslashes.
  std::string root = "Z:" + folder;
  std::replace(root.begin(), root.end(), '/', '\\');
  struct TPath {
    std::string What;
    std::function<std::string()> Read;
    std::string Expected;
  };
  // Returns a reader rather than a value, so the job is looked up after each init; a missing row
  // reads as "(no job)" and fails showing that text.
  auto commandFile = [&](int pallet, int job) {
    return [this, pallet, job] {
      TQuery q(*db, "select Command_File from JobQueue where Pallet_Number = ? and Job_Number = ?",
               {int64_t{pallet}, int64_t{job}});
      return q.Open() ? q.Field(0).AsString() : std::string("(no job)");
    };
  };
  // Read anew on each call, so each pass sees the settings its own init wrote.
  auto ini = [&] {
    return TIniFile(folder + "/ORV/ORV.ini").ReadString("Override", "Data Path", "");
  };
  // Demo-mode expectations: unit programs sit under Programs, and job 1-1 names only its file.
  const std::vector<TPath> demo = {
      {"Data Path", ini, root + "\\Data"},
      {"unit 1 File Path", [&] { return LoadUnit(1).FilePath; }, root + "\\Programs\\Unit1"},
      {"unit 2 File Path", [&] { return LoadUnit(2).FilePath; }, root + "\\Programs\\Unit2"},
      {"job 3-1 (missing program)", commandFile(3, 1), root + "\\Programs\\Missing\\P3J1.NC"},
      {"job 1-1 (a program on the machine)", commandFile(1, 1), "P1J1.NC"},
  };
  // The Windows module copies to "File Path" itself: a simulated machine is told its program
  // folder by the name Windows gives it, and no share is mapped.
  const std::vector<TPath> simulated = {
      {"Data Path", ini, root + "\\Data"},
      {"unit 1 File Path", [&] { return LoadUnit(1).FilePath; }, root + "\\Programs\\Unit1"},
      {"unit 2 Local Program Path", [&] { return LoadUnit(2).LocalProgramPath; },
       root + "\\Programs\\Unit2"},
      {"unit 2 maps no drive", [&] { return std::to_string(LoadUnit(2).MapNetworkDrive); }, "0"},
      {"job 3-1 (missing program)", commandFile(3, 1), root + "\\Programs\\Missing\\P3J1.NC"},
      {"job 1-1", commandFile(1, 1), root + "\\Jobs\\1-1\\P1J1.ISO"},
      {"job 5-3", commandFile(5, 3), root + "\\Jobs\\5-3\\P5J3.ISO"},
  };
  // The root's trailing separator is not doubled.
  for (const auto& [options, paths] :
       {std::pair{std::vector<std::string>{"--windows-root", root}, demo},
        std::pair{std::vector<std::string>{"--windows-root", root + "\\", "--sim", "--force"},
                  simulated}}) {
    SCOPED_TRACE(options.size() > 2 ? "--sim" : "demo mode");
    // The second pass needs --force because the first already made a cell in the same folder; it
    // also appends a backslash to the root, which must not show up doubled in any path.
    ASSERT_NO_FATAL_FAILURE(Init(options));
    for (const TPath& path : paths) EXPECT_EQ(path.Read(), path.Expected) << path.What;
    // No command file is left as a path of this computer, which would start with '/'.
    EXPECT_EQ(Count("select count(*) from JobQueue where Command_File like '/%'"), 0);
    // Closed before the next pass makes the cell again.
    db.reset();
  }
  // After both passes the missing program was never written, while the simulated job's program
  // exists at the local place its Windows path names.
  EXPECT_FALSE(std::filesystem::exists(folder + "/Programs/Missing/P3J1.NC"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/Jobs/5-3/P5J3.ISO"))
      << "the programs are written where the Windows paths name them";
}

// On a server the cell is found by its tables: the same database cannot take a second cell.
TEST_F(CellHost, InitRefusesToReplaceACellDatabaseUnlessForced) {
  // Three units and a marker option that a new cell would not have, to tell the old cell from a
  // replacement.
  ASSERT_NO_FATAL_FAILURE(Init({"--units", "3"}));
  db->Execute("insert into Options (Option_Number, Option_Value) values(999, 1)");
  db.reset();
  // Kept to show that the refused init leaves the settings file exactly as it was.
  const std::string settings = IniText();

  const TCapturedRun refused = InitHost();
  // Refused with exit code 1, and the output names --force as the way through.
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Output.find("--force"), std::string::npos) << refused.Output;
  EXPECT_EQ(IniText(), settings) << "the settings still name the cell they named";
  ASSERT_NO_FATAL_FAILURE(OpenDb());
  EXPECT_TRUE(GetOption(*db, 999)) << "the existing cell is untouched";
  // The old cell's three machines are still there.
  EXPECT_EQ(Count("select count(*) from Config where Item = 'Machine Name'"), 3);
  db.reset();

  const TCapturedRun forced = InitHost({"--force"});
  ASSERT_EQ(forced.ExitCode, 0) << forced.Output;
  ASSERT_NO_FATAL_FAILURE(OpenDb());
  EXPECT_FALSE(GetOption(*db, 999)) << "a forced init starts a new cell";
  // The default init's two machines replace the three.
  EXPECT_EQ(Count("select count(*) from Config where Item = 'Machine Name'"), 2);
}

TEST_F(CellHost, InitKeepsTheOtherSettingsOfAnExistingIniFile) {
  // A settings file written before init, with another data path, Demo=0 and its own database key.
  std::filesystem::create_directories(folder + "/ORV");
  {
    std::ofstream ini(folder + "/ORV/ORV.ini");
    ini << "[Override]\nDemo=0\nData Path=/elsewhere\n[Security]\nCell Database Key=other-key\n";
  }
  ASSERT_NO_FATAL_FAILURE(Init());
  const TIniFile ini(folder + "/ORV/ORV.ini");
  // Init rewrites only the data path; the other Override value and the key survive.
  EXPECT_EQ(ini.ReadString("Override", "Data Path", ""), folder + "/Data");
  EXPECT_EQ(ini.ReadString("Override", "Demo", ""), "0");
  EXPECT_EQ(CellDatabaseKey(), "other-key");
}

TEST_F(CellHost, SqlcipherOnly_InitEncryptsTheCellDatabaseWithTheCellsOwnKey) {
  // A key of the cell's own, unlike the fixture's standard key.
  std::filesystem::create_directories(folder + "/ORV");
  {
    std::ofstream ini(folder + "/ORV/ORV.ini");
    ini << "[Security]\nCell Database Key=other-key\n";
  }
  ASSERT_NO_FATAL_FAILURE(Init());
  EXPECT_EQ(TIniFile(folder + "/ORV/ORV.ini").ReadString("Database", "Engine", ""), "SQLCipher")
      << "the cell says where its database is, whatever the environment says";
  // Opening with no key and with the fixture's standard key both fail, while Init opened the file
  // through the cell's settings, so the file is encrypted with the key from the settings file.
  TDatabase plain("plain", CellDatabaseParams(DbFile(), "", false));
  EXPECT_THROW(plain.Open(), EDatabaseError) << "the cell database must be encrypted";
  TDatabase standardKey("std", CellDatabaseParams(DbFile(), test::TTempCell::kCellKey, false));
  EXPECT_THROW(standardKey.Open(), EDatabaseError) << "the cell's own key was used";
}

TEST_F(CellHost, PostgresOnly_InitWritesTheServerIntoTheCellsSettingsAndNoFile) {
  // Stops unless the fixture runs against a server.
  ASSERT_TRUE(server.OnServer());
  ASSERT_NO_FATAL_FAILURE(Init());
  // The parameters the cell's settings resolved to, compared field by field with what the settings
  // file holds.
  const TDatabaseParams& used = db->Params();
  ASSERT_EQ(used.Engine, TDatabaseEngine::PostgreSQL);
  const TIniFile ini(folder + "/ORV/ORV.ini");
  EXPECT_EQ(ini.ReadString("Database", "Engine", ""), "PostgreSQL");
  EXPECT_EQ(ini.ReadString("Database", "Host", ""), used.Server.Host);
  EXPECT_EQ(ini.ReadString("Database", "Port", ""), std::to_string(used.Server.Port));
  EXPECT_EQ(ini.ReadString("Database", "Name", ""), used.Server.Name);
  EXPECT_EQ(ini.ReadString("Database", "User", ""), used.Server.User);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before anything runs
  const std::string password = std::getenv("ZORVANE_PG_PASSWORD");
  EXPECT_EQ(IniText().find(password), std::string::npos) << "the password stays out of the file";
  // On a server no database file is made in Data.
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  EXPECT_EQ(Count("select count(*) from Config where Item = 'Machine Name'"), 2);
}

// A password on the command line is seen by every user of the computer: refused before
// anything is made, and never repeated.
TEST_F(CellHost, InitRefusesAServerAddressWithAPassword) {
  // Three address forms carry the password: in the user part of a URL, as a keyword, and as a URL
  // query parameter. Each is an argument error (exit 2) whose output names the password problem
  // but never echoes the secret.
  const std::string secret = "s3cret-Pa55";
  for (const std::string& address : {"postgresql://zorvane:" + secret + "@127.0.0.1:5432/cell",
                                     "host=127.0.0.1 dbname=cell user=zorvane password=" + secret,
                                     "postgresql://zorvane@127.0.0.1/cell?password=" + secret}) {
    SCOPED_TRACE(address);
    const TCapturedRun run = Host({"init", folder, "--postgres", address});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Output.find("password"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find(secret), std::string::npos) << run.Output;
  }
  // An address with a host alone lacks the database and user.
  const TCapturedRun partial = Host({"init", folder, "--postgres", "host=127.0.0.1"});
  EXPECT_EQ(partial.ExitCode, 2);
  EXPECT_NE(partial.Output.find("--postgres needs the server's host, database and user"),
            std::string::npos)
      << partial.Output;
  // Checked after all four calls, so none of them made the cell folder.
  EXPECT_FALSE(std::filesystem::exists(folder)) << "refused calls create nothing";
}

// Machines 1 to N, each with its chucks, and every job queued for one of them or for any;
// `run --units` starts only the units it names.
TEST_F(CellHost, InitUnitsMakesThatManyMachinesAndRunUnitsStartsOnlyThose) {
  // Each count makes the cell again with --force; the count and the highest unit number being
  // equal point to machines 1 to N, with two chuck rows per machine.
  for (int count : {1, 3}) {
    SCOPED_TRACE(std::to_string(count) + " units");
    ASSERT_NO_FATAL_FAILURE(Init({"--units", std::to_string(count), "--force"}));
    EXPECT_EQ(Count("select count(*) from Config where Item = 'Machine Name'"), count);
    EXPECT_EQ(Count("select max(Unit_Number) from Config where Item = 'Machine Name'"), count);
    EXPECT_EQ(Count("select count(*) from MagazineList where Magazine = 0 and Item_Number = 0"),
              2 * count);
    EXPECT_EQ(Count("select count(*) from JobQueue where Machine_Number > ?", {int64_t{count}}), 0)
        << "no job waits for a machine the cell does not have";
    db.reset();
  }
  // Units 2 and 3 of the three run; unit 1 is left to another host.
  ASSERT_NO_FATAL_FAILURE(OpenDb());
  // The units are given out of order; only 2 and 3 must register and stop, and unit 1 must be
  // neither named nor leave a status row.
  const TCapturedRun run = Host({"run", folder, "--units", "3,2", "--seconds", "2"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("Robot attached: 2 units"), std::string::npos) << run.Output;
  for (int unit : {2, 3})
    EXPECT_NE(run.Output.find("1." + std::to_string(unit) + " \"Zorvane " + std::to_string(unit) +
                              "\": registered, stopped"),
              std::string::npos)
        << run.Output;
  EXPECT_EQ(run.Output.find("Unit 1.1"), std::string::npos) << run.Output;
  EXPECT_EQ(Count("select count(*) from CellStatus where Cell = 1 and Unit = 1"), 0)
      << "unit 1 never ran";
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
    // Each unit n is expected as Zorvane n with load number and machine number n, as the module
    // read them back from the cell.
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
  // After the run no unit stays registered, and exactly one message 11 was posted from this
  // computer for the cell with unit 0.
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
  // --limit 1 gives the queue one second; the run must fail with exit 1 and still unregister every
  // unit.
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
  // A run of a folder with no cell exits 1; every other case is an argument error with exit 2, and
  // none of them creates the folder.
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
      {{"init", folder, "--units", "0"}, 2, "--units needs a number of machines from 1 to 9"},
      {{"init", folder, "--units", "10"}, 2, "--units needs a number of machines from 1 to 9"},
      {{"init", folder, "--postgres"}, 2, "--postgres needs the server's address"},
      {{"run", folder, "--units", "1,1"}, 2, "--units needs unit numbers, each once"},
      {{"run", folder, "--units", "1,"}, 2, "--units needs unit numbers, each once"},
      {{"run", folder, "--postgres", "host=x"}, 2, "unexpected argument '--postgres'"},
      {{"init", folder, "--windows-root"}, 2, "--windows-root needs the folder as Windows sees it"},
      {{"init", folder, "--windows-root", folder}, 2, "a full path holding \":\\\""},
      {{"init", folder, "--windows-root", "tmp\\cell"}, 2, "a full path holding \":\\\""},
      {{"run", folder, "--windows-root", "Z:\\cell"}, 2, "unexpected argument '--windows-root'"},
  };
  for (const TCase& c : cases) {
    const TCapturedRun run = Host(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Text;
    EXPECT_NE(run.Output.find(c.Text), std::string::npos) << run.Output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "refused calls create nothing";

  // The load failures below need a real cell, so it is made only after the argument checks.
  ASSERT_NO_FATAL_FAILURE(Init());
  const TCapturedRun noModule = Host({"run", folder, "--module", parent + "/missing.so"});
  EXPECT_EQ(noModule.ExitCode, 1);
  EXPECT_NE(noModule.Output.find("cannot load the module"), std::string::npos) << noModule.Output;
  const TCapturedRun noRobot = Host({"run", folder, "--robot", parent + "/missing.so"});
  EXPECT_EQ(noRobot.ExitCode, 1);
  EXPECT_NE(noRobot.Output.find("cannot load the robot"), std::string::npos) << noRobot.Output;
  // The cell has units 1 and 2, so asking for unit 7 fails at run time with exit 1.
  const TCapturedRun noUnit = Host({"run", folder, "--units", "1,7"});
  EXPECT_EQ(noUnit.ExitCode, 1);
  EXPECT_NE(noUnit.Output.find("has no unit 7 of type"), std::string::npos) << noUnit.Output;
}

}  // namespace
}  // namespace zv
