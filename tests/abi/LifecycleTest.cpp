// The module's life cycle as a cell controller written in plain C sees it: a child process
// (tests/abi/host/LifecycleHost.c) loads the built library, brings units up, and unloads it
// again or returns from main with the units still running, while the test prepares the cell,
// tells the child when to go on, watches the cell database and waits for the child's end. A
// crash shows as the child's signal; a child that hangs is killed and reported as hung.
#include "config/ConfigStore.h"
#include "config/Properties.h"
#include "db/CommonServices.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "support/CellFixture.h"
#include "unit/States.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zv {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

const char* const kRobotPath = ZV_BINARY_DIR "/tools/libZorvaneRobot.so";
constexpr int kCell = 1;
constexpr const char* kOtherJobType = "Inspection";
// Conditions that take a few beats get this long: sanitizer builds on a busy machine are slow.
constexpr auto kBeatsLimit = 60s;
// From being told to go on to its end; a child still running then has hung.
constexpr auto kEndLimit = 30s;

int AccessSignal(int unit) { return 10 * unit + 1; }

// The names of a process's threads.
std::multiset<std::string> ThreadNames(pid_t pid) {
  std::multiset<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

std::string Joined(const std::multiset<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kBeatsLimit) {
  const auto end = TSteady::now() + limit;
  while (TSteady::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The C host as a child process. Its standard input, output and error are one socket, so that
// the test reads its pause lines and answers them, and never dies of a write to a child that
// has ended.
class TChildHost {
public:
  explicit TChildHost(std::vector<std::string> args) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    args.insert(args.begin(), ZV_LIFECYCLE_HOST_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      posix_spawn_file_actions_adddup2(&actions, fds[1], target);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    channel_ = fds[0];
    if (rc != 0) {
      pid_ = 0;
      throw std::runtime_error(std::string("cannot start the C host: ") + std::strerror(rc));
    }
  }
  ~TChildHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(channel_);
  }
  TChildHost(const TChildHost&) = delete;
  TChildHost& operator=(const TChildHost&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }

  // Waits for the child to write the line `name`; false when it ended or the limit passed first.
  bool Reached(const std::string& name, std::chrono::seconds limit = kBeatsLimit) {
    const auto end = TSteady::now() + limit;
    for (;;) {
      for (size_t eol; (eol = output_.find('\n', seen_)) != std::string::npos;) {
        const std::string line = output_.substr(seen_, eol - seen_);
        seen_ = eol + 1;
        if (line == name) return true;
      }
      if (TSteady::now() >= end || Receive(100) == TRead::Closed) return false;
    }
  }

  // Lets the child go on from its pause.
  void Go() { ::send(channel_, "go\n", 3, MSG_NOSIGNAL); }

  // Waits for the child's end and says how it ended: "exit N", "signal NAME", or "hung" with
  // its threads when it was still running after the limit (it is killed then).
  std::string End(std::chrono::seconds limit = kEndLimit) {
    const auto end = TSteady::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (TSteady::now() >= end) {
        const std::string hung = "hung with threads: " + Joined(ThreadNames(pid_));
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        return hung;
      }
      Receive(100);
    }
    pid_ = 0;
    while (Receive(0) == TRead::Data) {
    }
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
  }

private:
  enum class TRead { Data, Nothing, Closed };

  TRead Receive(int waitMs) {
    pollfd ready{channel_, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0) return TRead::Nothing;
    char buffer[4096];
    const ssize_t n = ::read(channel_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return TRead::Nothing;
    if (n <= 0) return TRead::Closed;
    output_.append(buffer, static_cast<size_t>(n));
    return TRead::Data;
  }

  pid_t pid_ = 0;
  int channel_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

class Lifecycle : public ::testing::Test {
protected:
  void SetUp() override {
    // The child inherits the base folder: the module reads this cell's settings, no others.
    setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
    cell.SetOption(kOptionJobHistory, true);
    Db().Execute(
        "insert into CellStatus (Cell, Unit, Status_Data, Light_Color, Cell_Mode) "
        "values(?, 0, '', 0, ?)",
        {int64_t{kCell}, kCellModeAutomatic});
  }
  void TearDown() override { unsetenv("MARROWBY_BASE"); }

  TDatabase& Db() { return cell.Db(); }
  int64_t Int(const std::string& sql, std::vector<TValue> params = {}) {
    return test::QueryInt(Db(), sql, std::move(params));
  }

  // A unit that runs without a machine: every required value, demo mode, switched on by its
  // heartbeat, robot signals of its own, chuck 1 of type "A" and chuck 2 of type "B" (empty).
  void AddUnit(int unit, bool unloadLastPallet = false) {
    TProperties p;
    p.CellNumber = kCell;
    p.UnitNumber = static_cast<int16_t>(unit);
    p.LoadNumber = p.DisplayNumber = static_cast<int16_t>(unit);
    p.MachineName = "Zorvane " + std::to_string(unit);
    p.Chuck1Type = "A";
    p.Chuck2Type = "B";
    p.Host = "127.0.0.1";
    p.Workgroup = "CELL";
    p.FilePath = cell.Folder();
    p.MapNetworkDrive = false;
    p.DriveLetter = "L";
    p.MacroPath = "/macros/";
    p.ProtocolLevel = 2;
    p.AccessSignal = static_cast<int16_t>(AccessSignal(unit));
    p.ArmInMachineSignal = static_cast<int16_t>(AccessSignal(unit) + 1);
    p.BadClampSignal = static_cast<int16_t>(AccessSignal(unit) + 2);
    p.DemoMode = true;
    p.StartOnline = true;
    p.UnloadLastPallet = unloadLastPallet;
    ASSERT_EQ(SaveProperties(p, Db()), "");
    ASSERT_EQ(SaveRobotSignals(p, Db()), "");
    ASSERT_EQ(SetConfigValue(Db(), kCell, unit, kUnitSection, "Demo Mode", ConfigBoolText(true)),
              "");
    for (int chuck : {1, 2})
      Db().Execute(
          "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
          "Item_Number, Magazine) values(?, ?, ?, ?, 0, 0)",
          {int64_t{kCell}, int64_t{unit}, int64_t{chuck}, std::string(chuck == 1 ? "A" : "B")});
    units.push_back(unit);
  }

  // A pallet of type "A" already in chuck 1 of the unit: its jobs need no robot to start.
  void PreloadPallet(int unit, int pallet) {
    Db().Execute(
        "insert into PalletList (Pallet_Number, Chip_ID, Pallet, Chuck_Type, Visible) "
        "values(?, ?, ?, 'A', 1)",
        {int64_t{pallet}, "CHIP-" + std::to_string(pallet), "Pallet " + std::to_string(pallet)});
    Db().Execute(
        "update MagazineList set Item_Number = ? where Cell_Number = ? and Unit_Number = ? and "
        "Unit_Position = 1 and Magazine = 0",
        {int64_t{pallet}, int64_t{kCell}, int64_t{unit}});
  }

  // A queued operation of the pallet in chuck 1, for the machine with that display number; a
  // bare program name, which is already on the (simulated) machine.
  void QueueJob(int pallet, int job, int machine, const std::string& type, int estSeconds) {
    Db().Execute(
        "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Cell_Number, Job_Type, "
        "Machine_Number, Part_Number, Command_File, Chuck_Number, Est_Seconds, TS_Preset) "
        "values(?, ?, ?, ?, ?, ?, ?, ?, 1, ?, '')",
        {int64_t{pallet * 10 + job}, int64_t{pallet}, int64_t{job}, int64_t{kCell}, type,
         int64_t{machine}, "PART-" + std::to_string(pallet),
         "P" + std::to_string(pallet) + "J" + std::to_string(job) + ".NC",
         std::to_string(estSeconds)});
    Db().Execute(
        "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order], "
        "Group_Number) values(?, ?, ?, 'Normal', ?, 0)",
        {int64_t{pallet}, int64_t{job}, int64_t{kJobQueued}, std::to_string(job)});
  }

  std::unique_ptr<TChildHost> Start(const std::string& mode, bool withRobot = false) {
    std::vector<std::string> args{mode, ZV_MODULE_PATH, cell.Folder()};
    if (withRobot) args.insert(args.end(), {"--robot", kRobotPath});
    for (int unit : units)
      args.push_back(std::to_string(kCell) + "." + std::to_string(unit) + ":" +
                     std::to_string(AccessSignal(unit)));
    return std::make_unique<TChildHost>(args);
  }

  int64_t Registered() {
    return Int("select count(*) from SystemModules where Cell = ?", {int64_t{kCell}});
  }
  bool AllRegistered() { return Registered() == static_cast<int64_t>(units.size()); }
  int64_t JobStatus(int pallet, int job) {
    return Int("select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?",
               {int64_t{pallet}, int64_t{job}});
  }
  int64_t HistoryCount(int unit, const std::string& text) {
    return Int(
        "select count(*) from HistoryLog where Cell_Number = ? and Unit_Number = ? and "
        "Log_Text = ?",
        {int64_t{kCell}, int64_t{unit}, text});
  }

  test::TTempCell cell;
  std::vector<int> units;
};

TEST_F(Lifecycle, UnloadWithRunningUnitsStopsAndUnregistersThem) {
  AddUnit(1);
  AddUnit(2);
  auto child = Start("unload");
  ASSERT_TRUE(child->Reached("units")) << child->Output();
  ASSERT_TRUE(WaitFor([&] { return AllRegistered(); })) << "the heartbeats registered the units";
  child->Go();
  EXPECT_EQ(child->End(), "exit 0") << child->Output();
  EXPECT_NE(child->Output().find("unloaded"), std::string::npos) << child->Output();
  EXPECT_EQ(Registered(), 0) << "each unit unregistered on its way out";
}

// A cell controller that ends without unloading the module: the units still run, each with
// a job on the machine. Leaving has to stop them as the shutdown message would: each job
// ends as failed with the shutdown's text and a history row, and each unit unregisters.
TEST_F(Lifecycle, ReturningFromMainWithJobsRunningEndsThemAsAShutdownDoes) {
  constexpr int kLongJobSeconds = 3600;
  for (int unit : {1, 2}) {
    AddUnit(unit);
    PreloadPallet(unit, unit);
    QueueJob(unit, 1, unit, kUnitName, kLongJobSeconds);
  }
  auto child = Start("exit");
  ASSERT_TRUE(child->Reached("units")) << child->Output();
  const auto bothStarted = [&] {
    return JobStatus(1, 1) == kJobStarted && JobStatus(2, 1) == kJobStarted;
  };
  ASSERT_TRUE(WaitFor(bothStarted))
      << "job statuses " << JobStatus(1, 1) << " and " << JobStatus(2, 1);
  child->Go();
  EXPECT_EQ(child->End(), "exit 0") << child->Output();

  for (int pallet : {1, 2}) {
    SCOPED_TRACE("job " + std::to_string(pallet) + "-1");
    EXPECT_EQ(JobStatus(pallet, 1), kJobFailed);
    EXPECT_NE(test::QueryText(Db(),
                              "select Error_Msg from JobQueue where Pallet_Number = ? and "
                              "Job_Number = 1",
                              {int64_t{pallet}})
                  .find(kShutdownAbortText),
              std::string::npos);
    EXPECT_EQ(Int("select count(*) from JobHistory where Pallet_Number = ? and Job_Number = 1 "
                  "and Status = ?",
                  {int64_t{pallet}, std::string(kJobResultFailed)}),
              1);
  }
  EXPECT_EQ(Registered(), 0) << "each unit unregistered on its way out";
}

// Unloading really unloads (the host checks that the library is gone), so loading again
// starts from nothing: new heartbeats register the units again, and they stop again.
TEST_F(Lifecycle, LoadingAgainAfterAnUnloadWorksAndUnloadsAgain) {
  AddUnit(1);
  AddUnit(2);
  auto child = Start("reload");
  for (int load : {1, 2}) {
    SCOPED_TRACE("load " + std::to_string(load));
    ASSERT_TRUE(child->Reached("units")) << child->Output();
    ASSERT_TRUE(WaitFor([&] { return AllRegistered(); }));
    child->Go();
    if (load == 1) {
      ASSERT_TRUE(child->Reached("unloaded", kEndLimit)) << child->End() << "\n" << child->Output();
      EXPECT_EQ(Registered(), 0);
      child->Go();
    }
  }
  EXPECT_EQ(child->End(), "exit 0") << child->Output();
  EXPECT_EQ(Registered(), 0);
}

TEST_F(Lifecycle, TheDefibrillatorLeavesALiveUnitAlone) {
  AddUnit(1);
  AddUnit(2);
  auto child = Start("defib");
  ASSERT_TRUE(child->Reached("units")) << child->Output();
  ASSERT_TRUE(WaitFor([&] { return AllRegistered(); }));
  child->Go();
  ASSERT_TRUE(child->Reached("fired", kEndLimit)) << child->End() << "\n" << child->Output();
  // A restart would run beside the first heartbeat, under the restart's name ("ORV.1.1.1").
  const auto threads = ThreadNames(child->Pid());
  for (int unit : units) {
    const std::string heartbeat = "ORV.1." + std::to_string(unit);
    EXPECT_EQ(threads.count(heartbeat), 1u) << Joined(threads);
    EXPECT_EQ(threads.count(heartbeat + ".1"), 0u) << Joined(threads);
    EXPECT_EQ(HistoryCount(unit, "Firing defibrillator"), 0);
  }
  child->Go();
  EXPECT_EQ(child->End(), "exit 0") << child->Output();
}

// After its last job a unit that unloads its last pallet first waits 2 s when the pallet has
// other open jobs (here one for another kind of machine), so that a unit taking one of them
// can claim it; only then does it decide, and its decision is a robot request. The cell
// controller unloads the module in that pause: the unload has to come back.
TEST_F(Lifecycle, UnloadWhileAUnitWaitsToDecideAboutItsPalletReturns) {
  AddUnit(1, true);
  PreloadPallet(1, 1);
  QueueJob(1, 1, 1, kUnitName, 1);
  QueueJob(1, 2, 0, kOtherJobType, 1);
  auto child = Start("unload", true);
  ASSERT_TRUE(child->Reached("units")) << child->Output();
  // The pause begins right after the unit has noted the job's end.
  ASSERT_TRUE(WaitFor([&] { return HistoryCount(1, "Job completed") > 0; }))
      << "job 1-1 status " << JobStatus(1, 1);
  child->Go();
  EXPECT_EQ(child->End(), "exit 0") << child->Output();
  EXPECT_NE(child->Output().find("unloaded"), std::string::npos) << child->Output();
  EXPECT_EQ(JobStatus(1, 1), kJobCompleted);
  EXPECT_EQ(JobStatus(1, 2), kJobQueued) << "another kind of machine's job is left alone";
  EXPECT_EQ(Registered(), 0);
  if (HistoryCount(1, "Request unload") > 0)
    GTEST_SKIP() << "the unit had decided before the unload reached it: the pause was missed";
}

}  // namespace
}  // namespace zv
