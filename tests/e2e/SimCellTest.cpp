// The demo cell against simulated machines, from end to end: `zorvane-cell init --sim` makes a
// cell whose units are out of demo mode, `zorvane-cell run --sim` runs the built module with a
// machine simulator per unit, and the road every job took is read where the cell keeps it:
// the units' state changes and posts, the job history, the machines' transcripts and the
// machines' program folders.
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "db/Database.h"
#include "platform/Process.h"
#include "support/ServerDatabase.h"
#include "unit/States.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {
namespace {

const std::string kCellHost = ZV_BINARY_DIR "/tools/zorvane-cell";
// Every machine reply reaches the unit 1.5 to 1.75 s after its last character; the queue
// needs about 45 replies per unit, a robot visit of some 5 s for each pallet move and 2 s per
// program: about 80 s. The run gives up by itself well after that.
constexpr const char* kRunLimitSeconds = "240";
constexpr int kCell = 1;
constexpr int64_t kHistoryMessage = static_cast<int64_t>(THistoryKind::Message);
constexpr int64_t kHistoryStateChange = static_cast<int64_t>(THistoryKind::StateChange);

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `road` holds `steps` in this order (other entries may come between them).
bool Follows(const std::vector<std::string>& road, const std::vector<std::string>& steps) {
  size_t next = 0;
  for (const std::string& entry : road)
    if (next < steps.size() && entry == steps[next]) ++next;
  return next == steps.size();
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class SimCell : public ::testing::Test {
protected:
  void SetUp() override {
    parent = "/tmp/zvsim-XXXXXX";
    if (mkdtemp(parent.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder = parent + "/cell";
    setenv("MARROWBY_BASE", folder.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(kCellHost)) << "build the zorvane-cell target first";
  }
  void TearDown() override {
    db.reset();
    unsetenv("MARROWBY_BASE");
    std::error_code ec;
    std::filesystem::remove_all(parent, ec);
  }

  std::vector<std::string> Texts(int unit, int64_t kind) {
    std::vector<std::string> texts;
    TQuery q(*db,
             "select coalesce(L.Large_Text, H.Log_Text) from HistoryLog H left join LargeMessage L "
             "on L.LM_ID = H.LM_ID where H.Cell_Number = ? and H.Unit_Number = ? and "
             "H.Log_Kind = ? order by H.rowid",
             {int64_t{kCell}, int64_t{unit}, kind});
    for (bool row = q.Open(); row; row = q.Next()) texts.push_back(q.Field(0).AsString());
    return texts;
  }
  int64_t Count(const std::string& sql, const std::vector<TValue>& params = {}) {
    TQuery q(*db, sql, params);
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }

  // Made before SetUp points the base folder at the cell.
  test::TServerDatabase server;
  std::string parent;
  std::string folder;
  std::unique_ptr<TDatabase> db;
};

TEST_F(SimCell, EveryJobRunsOnItsSimulatedMachine) {
  const TCapturedRun init = RunCaptured(server.InitCommand(kCellHost, folder, {"--sim"}));
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  const TCapturedRun run =
      RunCaptured({kCellHost, "run", folder, "--sim", "--limit", kRunLimitSeconds});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  db = std::make_unique<TDatabase>("test", CellDatabaseSettings(folder + "/Data/ORV.db"));
  db->Open();

  // Six jobs of ours complete; the one whose program file is missing fails at selection.
  EXPECT_EQ(Count("select count(*) from JobHistory where Status = 'Completed'"), 6);
  EXPECT_EQ(Count("select count(*) from JobList where Job_Status = 7"), 6);

  for (int unit : {1, 2}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    // Switched on at start, the unit waits for its machine's broadcast, connects, learns the
    // machine is at rest and takes its first job.
    const std::vector<std::string> posts = Texts(unit, kHistoryMessage);
    const std::vector<std::string> states = Texts(unit, kHistoryStateChange);
    EXPECT_TRUE(Follows(posts, {"Not in full remote mode", "Connecting to supervision port...",
                                "Initialized", "Requesting machine status"}))
        << Join(posts);
    EXPECT_TRUE(Follows(
        states, {"Initializing connection...", "Checking status...", "Cycling unknown job...",
                 "Ready", "Preparing...", "Prepared", "Loading...", "Loaded", "Sending files...",
                 "Files sent", "Running job...", "Clean-up", "Done"}))
        << Join(states);
    // After the last job the pallet goes back to the magazine.
    EXPECT_TRUE(Follows(states, {"Running job...", "Preparing to unload...", "Prepared to unload",
                                 "Unloading...", "Unloaded", "Ready"}))
        << Join(states);
    EXPECT_TRUE(
        Follows(posts, {"Warning: 4501 HOME", "Recv: 4501 - CYCLE START", "Recv: 4501 - JOB END"}))
        << Join(posts);

    // The machine heard two logins, a status request, the prepare program, each job's program
    // named by the machine's own path, and a start for each program.
    const std::string unitFolder = "D:\\Programs\\Unit" + std::to_string(unit) + "\\";
    const std::vector<std::string> heard =
        Lines(folder + "/Machines/machine-1." + std::to_string(unit) + ".txt");
    int logins = 0;
    for (const std::string& line : heard) logins += line.find("<LOGIN>") != std::string::npos;
    EXPECT_EQ(logins, 2) << Join(heard);
    const std::string select = "C <?xml version=\"1.0\"?><Command Name=\"SELECT\"><FileName>";
    EXPECT_TRUE(Follows(heard, {"S <?xml version=\"1.0\"?><STATUS_RQ/>",
                                select + "D:\\Macros\\PREPARE.ISO</FileName></Command>",
                                "C <?xml version=\"1.0\"?><Command Name=\"START\"/>",
                                select + unitFolder + (unit == 1 ? "P1J1.ISO" : "P5J1.ISO") +
                                    "</FileName></Command>",
                                "C <?xml version=\"1.0\"?><Command Name=\"START\"/>"}))
        << Join(heard);
    for (const std::string& line : heard) EXPECT_EQ(line.find("quillmot"), std::string::npos);

    // The job's files were copied to the machine and deleted after each job.
    EXPECT_TRUE(Follows(
        posts, {"Download P" + std::string(unit == 1 ? "1J1" : "5J1") + ".ISO to " + unitFolder,
                "Deleted P" + std::string(unit == 1 ? "1J1" : "5J1") + ".ISO"}))
        << Join(posts);
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/Programs/Unit" + std::to_string(unit)));
  }
  // The first job also sent the file its program calls.
  EXPECT_TRUE(Follows(Texts(1, kHistoryMessage),
                      {"Download P1J1SUB.ISO to D:\\Programs\\Unit1\\", "Deleted P1J1SUB.ISO"}));
}

}  // namespace
}  // namespace zv
