// The module as a cell controller sees it: loaded with dlopen and driven through its exports.
#include "db/CellSchema.h"
#include "db/SystemMessages.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "support/CellCredentials.h"
#include "support/CellFixture.h"
#include "support/ModuleLibrary.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace zv {
namespace {

using namespace std::chrono_literals;

// Names of this process's threads.
std::multiset<std::string> ThreadNames() {
  // A multiset, so two threads with the same name count twice. Each entry under /proc/self/task is
  // one thread of this process, and its comm file holds that thread's name. If the folder cannot
  // be opened the result is empty, so every count taken from it reads 0.
  std::multiset<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      // Skips the "." and ".." entries, which are not threads.
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// Polls the condition every 50 ms until it holds or the limit (8 s by default) runs out, then
// tries it once more, so a condition that came true during the last sleep still counts as met.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 8000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Whether a library whose path holds `name` is mapped into this process.
bool Mapped(const std::string& name) {
  // Reads the whole map table and matches `name` as a plain substring, so any mapped path that
  // contains the text counts.
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

bool ModuleMapped() { return Mapped("libZorvane.so"); }

class Module : public ::testing::Test {
protected:
  // MARROWBY_BASE points at the temporary cell folder for the whole test; TearDown removes it so
  // it does not carry into the next test.
  void SetUp() override {
    setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
    db = cell.OpenDatabase("test");
  }
  void TearDown() override { unsetenv("MARROWBY_BASE"); }

  // Each call makes a fresh library object and passes the cell folder as both folder arguments;
  // tests that add configuration do so before calling this, so it is in place before Initialize
  // runs.
  void Start() {
    lib = std::make_unique<test::TModuleLibrary>();
    lib->Initialize(cell.Folder().c_str(), cell.Folder().c_str(), 0, 0);
  }
  // Returns the first column of the first row as an integer, or -1 when Open finds no row.
  int64_t Count(const std::string& sql, const std::vector<TValue>& params = {}) {
    TQuery q(*db, sql, params);
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }
  // 1 once the unit has registered in SystemModules for cell 1, 0 before that and after it leaves.
  int64_t Registered(int unit) {
    return Count("select count(*) from SystemModules where Cell = 1 and Unit = ?", {int64_t{unit}});
  }
  // Returns -100 when the unit has no CellStatus row, which keeps it apart from 0 (a live unit in
  // these tests) and -1 (a unit marked dead).
  int64_t Light(int unit) {
    TQuery q(*db, "select Light_Color from CellStatus where Cell = 1 and Unit = ?",
             {int64_t{unit}});
    return q.Open() ? q.Field(0).AsInteger() : -100;
  }
  void Post(int32_t message, const std::string& computer) {
    PostSystemMessage(*db, TMessageParty{0, computer, 1, 0}, TSystemMessage{message, 1, 0, 0, 0});
  }

  test::TTempCell cell;
  std::unique_ptr<TDatabase> db;
  std::unique_ptr<test::TModuleLibrary> lib;
};

// A set comparison, so one extra exported symbol fails the test as surely as a missing entry
// point.
TEST(ModuleExports, OnlyTheSeventeenEntryPointsAreVisible) {
  const TCapturedRun nm = RunCaptured({"nm", "-D", "--defined-only", ZV_MODULE_PATH});
  ASSERT_TRUE(nm.Started);
  std::set<std::string> names;
  std::istringstream lines(nm.Output);
  for (std::string line; std::getline(lines, line);) {
    // Takes the text after the last space: "0000000000001234 T Initialize" gives "Initialize"; a
    // line with no space gives npos + 1 == 0 and so the whole line.
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    if (!name.empty()) names.insert(name);
  }
  const std::set<std::string> expected = {
      "GetUnitName",       "GetUnitType",    "GetUnitImage", "GetRobotLoadNumber",
      "GetMachineNumber",  "GetMachineName", "Initialize",   "CreateInstance",
      "FireDefibrillator", "SetRobotHandle", "LoadMapItem",  "UnloadMapItem",
      "PalletMoved",       "AddChuck",       "RemoveChucks", "RobotSignalChanged",
      "ReadyForRobot"};
  EXPECT_EQ(names, expected) << nm.Output;
}

TEST_F(Module, IdentityAndUnknownUnits) {
  Start();
  // Unit 9 was never created, so these calls show the answers for an unknown unit: the unit name,
  // numbers 0 and not ready.
  const char* text = nullptr;
  lib->GetUnitName(&text);
  EXPECT_STREQ(text, "Velquantis ZORVANE");
  lib->GetUnitType(&text);
  EXPECT_STREQ(text, "Machine");
  lib->GetMachineName(1, 9, &text);
  EXPECT_STREQ(text, "Velquantis ZORVANE") << "unknown unit";
  EXPECT_EQ(lib->GetRobotLoadNumber(1, 9), 0);
  EXPECT_EQ(lib->GetMachineNumber(1, 9), 0);
  EXPECT_EQ(lib->ReadyForRobot(1, 9, 0), 0);
}

TEST_F(Module, InstancesAnswerTheirSettingsAndNumbersOutside16BitsNeverMatch) {
  cell.AddConfig(1, 1, "Unit", "Load Number", "-1");
  cell.AddConfig(1, 1, "Unit", "Display Number", "4");
  cell.AddConfig(1, 1, "Unit", "Machine Name", "Wire 1");
  Start();
  lib->CreateInstance(1, 1, 0);
  lib->CreateInstance(1, 2, 0);
  const char* text = nullptr;
  lib->GetMachineName(1, 1, &text);
  EXPECT_STREQ(text, "Wire 1");
  lib->GetMachineName(1, 2, &text);
  EXPECT_STREQ(text, "") << "a known unit with an empty name";
  EXPECT_EQ(lib->GetRobotLoadNumber(1, 1), -1);
  EXPECT_EQ(lib->GetMachineNumber(1, 1), 4);
  // 65537 has the same low 16 bits as 1, so a zero here shows the cell and unit numbers are not
  // cut to 16 bits before the lookup; a cut would find the unit configured above.
  EXPECT_EQ(lib->GetRobotLoadNumber(1 + 65536, 1), 0);
  EXPECT_EQ(lib->GetRobotLoadNumber(1, 1 + 65536), 0);
  // A unit created with cell 65537 is not answered for either, and it gets no heartbeat thread.
  lib->CreateInstance(65537, 1, 0);
  EXPECT_EQ(lib->GetRobotLoadNumber(65537, 1), 0);
  EXPECT_EQ(ThreadNames().count("ORV.1.1"), 1u);
  const auto names = ThreadNames();
  // Only the heartbeats of 1.1 and 1.2 carry the ORV. prefix; the instance for cell 65537 adds
  // none.
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind("ORV.", 0) == 0; }),
            2)
      << "no heartbeat for a unit outside the 16-bit range";
}

TEST_F(Module, WithoutAQtApplicationThereAreNoWindowsAndTheUnitsRunHeadless) {
  Start();
  lib->CreateInstance(1, 1, 0);
  // A plain int passed as the container: without a QApplication no map item or picture comes back,
  // yet the unit still registers.
  int container = 0;  // what a host that is not a Qt program might pass
  EXPECT_EQ(lib->LoadMapItem(&container, 1, 1), nullptr);
  EXPECT_EQ(lib->GetUnitImage(), nullptr);
  lib->UnloadMapItem(1, 1);
  EXPECT_TRUE(WaitFor([&] { return Registered(1) == 1; }));
}

TEST_F(Module, UnitsRegisterAndWriteTheirStatusWithinABeat) {
  Start();
  lib->CreateInstance(1, 1, 0);
  lib->CreateInstance(1, 2, 0);
  // A second CreateInstance for 1.1 must not start another heartbeat, as the thread count below
  // checks.
  lib->CreateInstance(1, 1, 0);
  EXPECT_TRUE(WaitFor([&] { return Registered(1) == 1 && Registered(2) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return Light(1) == 0 && Light(2) == 0; }));
  const auto names = ThreadNames();
  EXPECT_EQ(names.count("ORV.1.1"), 1u) << "CreateInstance twice makes one heartbeat";
  EXPECT_EQ(names.count("ORV.1.2"), 1u);
}

TEST_F(Module, ShutdownMessageFromThisComputerStopsUnitsAndFromAnotherIsSkipped) {
  Start();
  lib->CreateInstance(1, 1, 0);
  lib->CreateInstance(1, 2, 0);
  ASSERT_TRUE(WaitFor([&] { return Registered(1) == 1 && Registered(2) == 1; }));

  // The absence of an effect can only be seen by waiting, so a fixed sleep is used here instead of
  // WaitFor.
  Post(11, "OTHER-PC");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Registered(1), 1) << "a message below 20 from another computer is skipped";
  EXPECT_EQ(ThreadNames().count("ORV.1.1"), 1u);

  // The same message under this machine's name must unregister both units and end both heartbeats.
  Post(11, ComputerName());
  EXPECT_TRUE(WaitFor([&] { return Registered(1) == 0 && Registered(2) == 0; }));
  EXPECT_TRUE(WaitFor(
      [&] { return ThreadNames().count("ORV.1.1") + ThreadNames().count("ORV.1.2") == 0; }));
}

TEST_F(Module, DeadHeartbeatIsMarkedAndTheDefibrillatorRestartsIt) {
  Start();
  lib->CreateInstance(1, 1, 0);
  ASSERT_TRUE(WaitFor([&] { return Registered(1) == 1 && Light(1) == 0; }));
  // A restarted heartbeat takes a restart number after the unit's name, as ORV.1.1.1 shows below;
  // firing at a live unit must create none.
  lib->FireDefibrillator(1, 1);
  EXPECT_EQ(ThreadNames().count("ORV.1.1.1"), 0u) << "a live heartbeat is not restarted";

  // With SystemMessages gone the heartbeat's work fails, so it marks its unit with light -1 and
  // its thread ends.
  db->Execute("drop table SystemMessages");
  EXPECT_TRUE(WaitFor([&] { return Light(1) == -1; })) << "the unit is marked dead";
  EXPECT_TRUE(WaitFor([&] { return ThreadNames().count("ORV.1.1") == 0; }));

  // The schema is restored before firing so the restarted heartbeat can write its row. The earlier
  // firing at the live unit logged nothing, so exactly one HistoryLog entry is expected.
  ApplyCellSchema(*db);
  lib->FireDefibrillator(1, 1);
  EXPECT_EQ(ThreadNames().count("ORV.1.1.1"), 1u);
  EXPECT_TRUE(WaitFor([&] { return Light(1) == 0; })) << "the restarted heartbeat writes its row";
  EXPECT_EQ(Count("select count(*) from HistoryLog where Log_Text = 'Firing defibrillator'"), 1);
}

TEST_F(Module, UnloadWithRunningUnitsEndsTheirHeartbeats) {
  Start();
  lib->CreateInstance(1, 1, 0);
  lib->CreateInstance(1, 2, 0);
  ASSERT_TRUE(WaitFor([&] { return Registered(1) == 1 && Registered(2) == 1; }));
  // Unload returns only after the heartbeats are gone, so the counts below are taken at once,
  // without WaitFor.
  lib->Unload();
  EXPECT_EQ(ThreadNames().count("ORV.1.1") + ThreadNames().count("ORV.1.2"), 0u);
  EXPECT_EQ(Registered(1), 0) << "each unit unregistered on its way out";
  EXPECT_FALSE(ModuleMapped()) << "the library is really gone";
}

// The last resort of a dying heartbeat is the text log; a log that cannot be written must
// not take the host with it.
TEST_F(Module, AHeartbeatThatDiesWhileTheLogFileCannotBeWrittenIsStillMarkedDead) {
  // A folder at the log file's path means the text log cannot be opened for writing; the heartbeat
  // must still mark its unit dead and end, and the folder is left in place.
  std::filesystem::create_directory(cell.Folder() + "/torv.log");
  Start();
  lib->CreateInstance(1, 1, 0);
  ASSERT_TRUE(WaitFor([&] { return Registered(1) == 1 && Light(1) == 0; }));
  db->Execute("drop table SystemMessages");
  EXPECT_TRUE(WaitFor([&] { return Light(1) == -1; })) << "the unit is marked dead";
  EXPECT_TRUE(WaitFor([&] { return ThreadNames().count("ORV.1.1") == 0; }));
  EXPECT_TRUE(std::filesystem::is_directory(cell.Folder() + "/torv.log"));
}

// A start that cannot open its connection (here: the wrong key or password) leaves the unit
// dead, so the defibrillator can try again, as often as it takes.
TEST_F(Module, AFailedStartLeavesTheUnitForTheDefibrillator) {
  Start();
  using TWrongKey = test::TWrongCellCredentials;
  {
    TWrongKey wrong;
    lib->CreateInstance(1, 1, 0);  // the first start fails
  }
  // The failed start left no registration, and the first restart that succeeds is numbered 1.
  EXPECT_EQ(Registered(1), 0);
  lib->FireDefibrillator(1, 1);
  ASSERT_TRUE(WaitFor([&] { return Registered(1) == 1 && Light(1) == 0; }));
  EXPECT_EQ(ThreadNames().count("ORV.1.1.1"), 1u);

  db->Execute("drop table SystemMessages");
  ASSERT_TRUE(WaitFor([&] { return Light(1) == -1; }));
  ApplyCellSchema(*db);
  {
    TWrongKey wrong;
    lib->FireDefibrillator(1, 1);  // a restart that fails
  }
  // Each firing at a dead unit takes the next restart number, failed or not: 1 ran, 2 failed and
  // left no thread, so the working restart is 3.
  EXPECT_EQ(ThreadNames().count("ORV.1.1.2"), 0u);
  lib->FireDefibrillator(1, 1);  // and one that works
  EXPECT_EQ(ThreadNames().count("ORV.1.1.3"), 1u);
  EXPECT_TRUE(WaitFor([&] { return Light(1) == 0; })) << "the restarted heartbeat writes its row";
}

#ifdef ZV_ROTARY_PATH
// The rotary table library comes with Initialize, only for a cell that uses one, and goes
// with the module, after its units.
TEST_F(Module, TheRotaryTableLibraryIsLoadedAtInitializeAndUnloadedWithTheModule) {
  // Here the module folder and the cell folder differ: the rotary library is copied under the cell
  // folder, and Initialize gets the Machines folder as its first argument.
  const std::string machines = cell.Folder() + "Machines/Zorvane/";
  const std::string controls = cell.Folder() + IndexerLibrarySubPath();
  std::filesystem::create_directories(machines);
  std::filesystem::create_directories(controls);
  std::filesystem::copy_file(ZV_ROTARY_PATH, controls + IndexerLibraryFileName());
  const std::string library = IndexerLibrarySubPath() + IndexerLibraryFileName();
  // One round with option 6 off and one with it on; the library must be mapped after Initialize
  // only when the option is on, and each round must end with both libraries unmapped.
  for (const bool option : {false, true}) {
    cell.SetOption(6, option);
    lib = std::make_unique<test::TModuleLibrary>();
    // Checked before Initialize, so a mapping left over from the previous round would fail here.
    EXPECT_FALSE(Mapped(library));
    lib->Initialize(machines.c_str(), cell.Folder().c_str(), 0, 0);
    EXPECT_EQ(Mapped(library), option) << "option " << option;
    lib->CreateInstance(1, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return Registered(1) == 1; }));
    lib->Unload();
    EXPECT_FALSE(Mapped(library)) << "option " << option;
    EXPECT_FALSE(ModuleMapped());
  }
}
#endif

}  // namespace
}  // namespace zv
