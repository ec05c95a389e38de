// The demo cell from end to end: `zorvane-cell init` makes the cell, `zorvane-cell run` drives
// the built module and the robot stand-in through the queue, and the road every job took is
// then read where the cell keeps it: job statuses and times, system messages, job history,
// the units' history log, MagazineList, and the robot's own account in the run's output.
#include "config/Properties.h"
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Process.h"
#include "support/ServerDatabase.h"
#include "unit/States.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zv {
namespace {

const std::string kCellHost = ZV_BINARY_DIR "/tools/zorvane-cell";
// The run gives up by itself after this long (the queue needs about a minute), so the test
// ends even when the cell never finishes.
constexpr const char* kRunLimitSeconds = "180";
constexpr int kCell = 1;
constexpr int kUnits[] = {1, 2};
constexpr int64_t kHistoryStateChange = static_cast<int64_t>(THistoryKind::StateChange);
constexpr int64_t kHistoryRobotText = static_cast<int64_t>(THistoryKind::RobotText);

struct TQueuedJob {
  int Pallet = 0;
  int Job = 0;
  int Machine = 0;  // 0: any machine
  int Chuck = 0;
  std::string Type;
  std::string CommandFile;
  std::string AuxiliaryLoad;
  std::string Name() const { return std::to_string(Pallet) + "-" + std::to_string(Job); }
};

// A place in MagazineList: a unit's chuck, or a storage position.
struct TPlace {
  bool Storage = false;
  int Unit = 0;
  int Position = 0;
  bool operator==(const TPlace&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TPlace& place) {
  if (place.Storage) return out << "storage " << place.Position;
  return out << "unit " << place.Unit << " chuck " << place.Position;
}

// One item moved by the robot, as its log line in the run's output tells it.
struct TRobotMove {
  int Item = 0;
  std::optional<TPlace> To;  // none: into the gripper
};

std::vector<TRobotMove> RobotMoves(const std::string& output) {
  static const std::regex kMove(
      R"(robot: item (\d+) from .+ to (?:unit (\d+) chuck (\d+)|storage (\d+)|the gripper)\s*$)");
  std::vector<TRobotMove> moves;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kMove)) continue;
    TRobotMove move{std::stoi(m[1]), std::nullopt};
    if (m[2].matched) move.To = TPlace{false, std::stoi(m[2]), std::stoi(m[3])};
    if (m[4].matched) move.To = TPlace{true, 0, std::stoi(m[4])};
    moves.push_back(move);
  }
  return moves;
}

bool Ours(const TQueuedJob& job) { return job.Type == kUnitName; }
bool FileMissing(const TQueuedJob& job) {
  return job.CommandFile.starts_with("/") && !std::filesystem::exists(job.CommandFile);
}
// Every job of ours runs to its end, except the one whose program file is missing.
bool Completes(const TQueuedJob& job) { return Ours(job) && !FileMissing(job); }

class DemoCell : public ::testing::Test {
protected:
  void SetUp() override {
    parent = "/tmp/zvdemo-XXXXXX";
    if (mkdtemp(parent.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder = parent + "/cell";
    // The host's base folder, so that the test reads the cell database with the cell's key.
    setenv("MARROWBY_BASE", folder.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(kCellHost)) << "build the zorvane-cell target first";
  }
  void TearDown() override {
    db.reset();
    unsetenv("MARROWBY_BASE");
    std::error_code ec;
    std::filesystem::remove_all(parent, ec);
  }

  void Init(const std::vector<std::string>& options = {}) {
    const TCapturedRun init = RunCaptured(server.InitCommand(kCellHost, folder, options));
    ASSERT_EQ(init.ExitCode, 0) << init.Output;
    db = std::make_unique<TDatabase>("test", CellDatabaseSettings(folder + "/Data/ORV.db"));
    db->Open();
    TQuery q(*db,
             "select Pallet_Number, Job_Number, Machine_Number, Chuck_Number, Job_Type, "
             "Command_File, Auxiliary_Load from JobQueue order by Sequence");
    for (bool row = q.Open(); row; row = q.Next())
      jobs.push_back({Int(q, 0), Int(q, 1), Int(q, 2), Int(q, 3), q.Field(4).AsString(),
                      q.Field(5).AsString(), q.Field(6).AsString()});
  }

  static int Int(const TQuery& q, int field) {
    return static_cast<int>(q.Field(field).AsInteger());
  }
  int64_t Count(const std::string& sql, const std::vector<TValue>& params = {}) {
    TQuery q(*db, sql, params);
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }
  std::string Text(const std::string& sql, const std::vector<TValue>& params) {
    TQuery q(*db, sql, params);
    return q.Open() ? q.Field(0).AsString() : "(no row)";
  }
  std::vector<int64_t> Column(const std::string& sql, const std::vector<TValue>& params) {
    TQuery q(*db, sql, params);
    std::vector<int64_t> values;
    for (bool row = q.Open(); row; row = q.Next()) values.push_back(q.Field(0).AsInteger());
    return values;
  }

  int JobsOnPallet(int pallet) const {
    int count = 0;
    for (const TQueuedJob& job : jobs) count += job.Pallet == pallet ? 1 : 0;
    return count;
  }
  std::vector<TQueuedJob> Select(const std::function<bool(const TQueuedJob&)>& test) const {
    std::vector<TQueuedJob> found;
    for (const TQueuedJob& job : jobs)
      if (test(job)) found.push_back(job);
    return found;
  }

  std::vector<TValue> Key(const TQueuedJob& job) const {
    return {int64_t{job.Pallet}, int64_t{job.Job}};
  }
  // The unit that ran a job, by its history row ("Machine_Number" holds the load number,
  // which is the unit number in the demo cell).
  int RanOn(const TQueuedJob& job) {
    return static_cast<int>(
        Count("select Machine_Number from JobHistory where Pallet_Number = ? and Job_Number = ?",
              Key(job)));
  }
  int64_t RobotTexts(int unit, const std::string& text) {
    return Count(
        "select count(*) from HistoryLog where Cell_Number = ? and Unit_Number = ? and "
        "Log_Kind = ? and Log_Text = ?",
        {int64_t{kCell}, int64_t{unit}, kHistoryRobotText, text});
  }

  // Made before SetUp points the base folder at the cell.
  test::TServerDatabase server;
  std::string parent;
  std::string folder;
  std::unique_ptr<TDatabase> db;
  std::vector<TQueuedJob> jobs;
};

TEST_F(DemoCell, RunsTheQueueToTheEndWithEveryJobOnItsRoad) {
  ASSERT_NO_FATAL_FAILURE(Init());

  // The queue holds every road a job can take.
  std::set<int> pallets;
  for (const TQueuedJob& job : jobs) pallets.insert(job.Pallet);
  ASSERT_GE(jobs.size(), 8u);
  ASSERT_GE(pallets.size(), 5u);
  const std::vector<TQueuedJob> missing = Select(FileMissing);
  const std::vector<TQueuedJob> other = Select([](const TQueuedJob& job) { return !Ours(job); });
  const std::vector<TQueuedJob> auxiliary =
      Select([](const TQueuedJob& job) { return !job.AuxiliaryLoad.empty(); });
  ASSERT_EQ(missing.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  ASSERT_EQ(auxiliary.size(), 1u);
  EXPECT_EQ(JobsOnPallet(missing[0].Pallet), 1);
  EXPECT_EQ(JobsOnPallet(other[0].Pallet), 1);
  ASSERT_TRUE(auxiliary[0].AuxiliaryLoad.starts_with("2="));
  const int auxiliaryPallet = std::stoi(auxiliary[0].AuxiliaryLoad.substr(2));
  EXPECT_EQ(
      Count("select count(*) from PalletList where Pallet_Number = ?", {int64_t{auxiliaryPallet}}),
      1);
  // Pallets with several operations, each queued for one machine and one chuck.
  std::map<int, std::vector<TQueuedJob>> shared;
  for (const TQueuedJob& job : jobs)
    if (JobsOnPallet(job.Pallet) > 1) shared[job.Pallet].push_back(job);
  ASSERT_FALSE(shared.empty());
  for (const auto& [pallet, operations] : shared)
    for (const TQueuedJob& job : operations) {
      EXPECT_TRUE(Completes(job)) << job.Name();
      EXPECT_NE(job.Machine, 0) << job.Name();
      EXPECT_EQ(job.Machine, operations[0].Machine) << job.Name();
      EXPECT_EQ(job.Chuck, operations[0].Chuck) << job.Name();
    }

  const TCapturedRun run = RunCaptured({kCellHost, "run", folder, "--limit", kRunLimitSeconds});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::vector<TQueuedJob> completing = Select(Completes);
  EXPECT_NE(run.Output.find("jobs completed: " + std::to_string(completing.size()) + ", failed: 1"),
            std::string::npos)
      << run.Output;

  // Each job's statuses, in the order its unit announced them: a job taken twice would show
  // a second 105.
  for (const TQueuedJob& job : jobs) {
    SCOPED_TRACE("job " + job.Name());
    const std::vector<int64_t> messages = Column(
        "select Message from SystemMessages where Pallet = ? and Job = ? and Message "
        "between 100 and 199 order by Date_Int, Time_Int",
        Key(job));
    const int64_t status = Count(
        "select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?", Key(job));
    const int64_t historyRows = Count(
        "select count(*) from JobHistory where Pallet_Number = ? and Job_Number = ?", Key(job));
    const std::string history =
        Text("select Status from JobHistory where Pallet_Number = ? and Job_Number = ?", Key(job));
    if (!Ours(job)) {
      EXPECT_EQ(status, 3);
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(historyRows, 0);
    } else if (FileMissing(job)) {
      EXPECT_EQ(status, 8);
      EXPECT_EQ(messages, (std::vector<int64_t>{105, 108}));
      EXPECT_EQ(historyRows, 1);
      EXPECT_EQ(history, "Failed");
      EXPECT_TRUE(Text("select Error_Msg from JobQueue where Pallet_Number = ? and Job_Number = ?",
                       Key(job))
                      .ends_with("Job file missing"));
    } else {
      EXPECT_EQ(status, 7);
      EXPECT_EQ(messages, (std::vector<int64_t>{105, 106, 107}));
      EXPECT_EQ(historyRows, 1);
      EXPECT_EQ(history, "Completed");
      EXPECT_EQ(Count("select count(*) from JobQueue where Pallet_Number = ? and Job_Number = ? "
                      "and TS_Started <> '' and TS_Finished <> '' and Process_Time like "
                      "'__:__:__' and Machine_Time like '__:__:__'",
                      Key(job)),
                1);
    }
  }

  // The later operations of a shared pallet ran on the pallet left in the chuck: the unit
  // asked for the pallet once, and the robot brought it once.
  const std::vector<TRobotMove> moves = RobotMoves(run.Output);
  ASSERT_FALSE(moves.empty()) << run.Output;
  for (const auto& [pallet, operations] : shared) {
    SCOPED_TRACE("pallet " + std::to_string(pallet));
    // A demo unit's Display Number is its unit number.
    const int unit = operations[0].Machine;
    for (const TQueuedJob& job : operations) EXPECT_EQ(RanOn(job), unit) << job.Name();
    EXPECT_EQ(RobotTexts(unit, "Request pallet " + std::to_string(pallet)), 1);
    int loads = 0;
    for (const TRobotMove& move : moves)
      loads += move.Item == pallet && move.To && !move.To->Storage ? 1 : 0;
    EXPECT_EQ(loads, 1) << run.Output;
  }

  // The auxiliary pallet went into chuck 2 of the unit that ran its job.
  {
    const int unit = RanOn(auxiliary[0]);
    EXPECT_EQ(RobotTexts(unit, "Request auxiliary pallet " + std::to_string(auxiliaryPallet)), 1);
    bool brought = false;
    for (const TRobotMove& move : moves)
      brought = brought || (move.Item == auxiliaryPallet && move.To == TPlace{false, unit, 2});
    EXPECT_TRUE(brought) << run.Output;
  }

  // Every pallet is in exactly one place, the one the robot last put it in; pallets the robot
  // never moved are still in storage.
  std::map<int, TPlace> lastPlace;
  for (const TRobotMove& move : moves)
    if (move.To) lastPlace[move.Item] = *move.To;
  for (int64_t pallet : Column("select Pallet_Number from PalletList", {})) {
    SCOPED_TRACE("pallet " + std::to_string(pallet));
    TQuery q(*db,
             "select Magazine, Unit_Number, Unit_Position from MagazineList where Cell_Number "
             "= ? and Item_Number = ?",
             {int64_t{kCell}, pallet});
    std::vector<TPlace> places;
    for (bool row = q.Open(); row; row = q.Next())
      places.push_back({q.Field(0).AsInteger() != 0, Int(q, 1), Int(q, 2)});
    ASSERT_EQ(places.size(), 1u);
    if (places[0].Storage) places[0].Unit = 0;  // the robot names storage by position alone
    const auto moved = lastPlace.find(static_cast<int>(pallet));
    if (moved == lastPlace.end())
      EXPECT_TRUE(places[0].Storage) << places[0];
    else
      EXPECT_EQ(places[0], moved->second);
  }

  // Both units went back to Ready, and stopped when told.
  for (int unit : kUnits)
    EXPECT_EQ(Text("select Log_Text from HistoryLog where Cell_Number = ? and Unit_Number = ? "
                   "and Log_Kind = ? order by rowid desc limit 1",
                   {int64_t{kCell}, int64_t{unit}, kHistoryStateChange}),
              ProcessStateText(StateCode(TProcessState::Ready)))
        << "unit " << unit;
  EXPECT_EQ(Count("select count(*) from SystemModules"), 0);
}

// Two hosts share one cell on the database server, as two computers of a cell do: units 1 and
// 2 run on one, 3 and 4 on the other, each host with its own robot, all of them taking jobs
// from the one queue and pallets from the one storage. No job is taken twice, and no two
// robots put pallets into one place.
TEST_F(DemoCell, PostgresOnly_TwoHostsShareTheCellAndTakeEveryJobOnce) {
  ASSERT_TRUE(server.OnServer());
  ASSERT_NO_FATAL_FAILURE(Init({"--units", "4"}));
  TCapturedRun second;
  std::thread otherHost([&] {
    second = RunCaptured({kCellHost, "run", folder, "--units", "3,4", "--limit", kRunLimitSeconds});
  });
  const TCapturedRun first =
      RunCaptured({kCellHost, "run", folder, "--units", "1,2", "--limit", kRunLimitSeconds});
  otherHost.join();
  EXPECT_EQ(first.ExitCode, 0) << first.Output;
  EXPECT_EQ(second.ExitCode, 0) << second.Output;
  const std::vector<std::pair<const TCapturedRun*, std::vector<int>>> hosts = {{&first, {1, 2}},
                                                                               {&second, {3, 4}}};
  for (const auto& [run, units] : hosts) {
    EXPECT_NE(run->Output.find("Robot attached: 2 units"), std::string::npos) << run->Output;
    for (int unit : units)
      EXPECT_NE(run->Output.find("1." + std::to_string(unit) + " \"Zorvane " +
                                 std::to_string(unit) + "\": registered, stopped"),
                std::string::npos)
          << run->Output;
  }

  for (const TQueuedJob& job : jobs) {
    SCOPED_TRACE("job " + job.Name());
    const int64_t expected = Ours(job) ? 1 : 0;
    EXPECT_EQ(Count("select count(*) from SystemMessages where Pallet = ? and Job = ? and "
                    "Message = 105",
                    Key(job)),
              expected);
    EXPECT_EQ(Count("select count(*) from JobHistory where Pallet_Number = ? and Job_Number = ?",
                    Key(job)),
              expected);
    EXPECT_EQ(Count("select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?",
                    Key(job)),
              !Ours(job)         ? 3
              : FileMissing(job) ? 8
                                 : 7);
  }
  // Every pallet is in exactly one place, and every place has one row.
  EXPECT_EQ(Count("select count(*) from PalletList P where (select count(*) from MagazineList M "
                  "where M.Item_Number = P.Pallet_Number) <> 1"),
            0);
  EXPECT_EQ(Count("select count(*) from (select Unit_Number, Unit_Position, Magazine from "
                  "MagazineList group by Unit_Number, Unit_Position, Magazine having count(*) > "
                  "1) as Doubles"),
            0);
  EXPECT_EQ(Count("select count(*) from SystemModules"), 0);
}

}  // namespace
}  // namespace zv
