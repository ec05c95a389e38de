// The cell host with its map, offscreen: `run --gui` loads every unit's map item, runs the
// queue behind the window with the robot polled from the window's timer, and writes the map
// as it was at the end; the history viewer's window then lists the rows its table prints.
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Process.h"
#include "support/ServerDatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {
namespace {

const std::string kCellHost = ZV_BINARY_DIR "/tools/zorvane-cell";
// Long enough for the simulated machines to end their first jobs.
constexpr const char* kRunSeconds = "45";

class GuiCell : public ::testing::Test {
protected:
  // One run for the suite: it takes most of a minute.
  static void SetUpTestSuite() {
    parent = "/tmp/zvgui-XXXXXX";
    if (mkdtemp(parent.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder = parent + "/cell";
    screenshot = parent + "/map.png";
    // Made before the base folder points at the cell.
    server = std::make_unique<test::TServerDatabase>();
    setenv("MARROWBY_BASE", folder.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    init = RunCaptured(server->InitCommand(kCellHost, folder, {"--sim"}));
    if (init.ExitCode == 0)
      run = RunCaptured({kCellHost, "run", folder, "--gui", "--sim", "--seconds", kRunSeconds,
                         "--screenshot", screenshot});
  }
  static void TearDownTestSuite() {
    // Later suites start the viewer without a display to get its table.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("MARROWBY_BASE");
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(parent, ec);
  }
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kCellHost)) << "build the zorvane-cell target first";
    ASSERT_EQ(init.ExitCode, 0) << init.Output;
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
  }

  static int64_t Count(const std::string& sql) {
    TDatabase db("test", CellDatabaseSettings(folder + "/Data/ORV.db"));
    db.Open();
    TQuery q(db, sql);
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }

  static inline std::unique_ptr<test::TServerDatabase> server;
  static inline std::string parent;
  static inline std::string folder;
  static inline std::string screenshot;
  static inline TCapturedRun init;
  static inline TCapturedRun run;
};

TEST_F(GuiCell, RunsTheQueueBehindTheMapAndWritesItsPicture) {
  EXPECT_GT(Count("select count(*) from JobHistory"), 0) << run.Output;
  EXPECT_NE(run.Output.find("Screenshot " + screenshot), std::string::npos) << run.Output;
  std::ifstream png(screenshot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Both units ran and stopped as in a run without the map.
  EXPECT_NE(run.Output.find("1.1 \""), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("did not stop"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("never registered"), std::string::npos) << run.Output;
}

TEST_F(GuiCell, HistoryWindowListsTheRowsTheTableShows) {
  const std::string viewer = folder + "/ORV/HistoryLog";
  for (const char* tab : {"1", "2"}) {
    SCOPED_TRACE(std::string("tab ") + tab);
    const TCapturedRun text = RunCaptured({viewer, "-c", "1", "-u", "1", "-t", tab, "--text"});
    const TCapturedRun window =
        RunCaptured({viewer, "-c", "1", "-u", "1", "-t", tab, "--list-window"});
    ASSERT_EQ(text.ExitCode, 0) << text.Output;
    ASSERT_EQ(window.ExitCode, 0) << window.Output;
    EXPECT_GT(text.Output.size(), 200u) << text.Output;
    // Qt may say something about the platform on standard error first.
    const size_t table = window.Output.find("Cell 1, unit 1: ");
    ASSERT_NE(table, std::string::npos) << window.Output;
    EXPECT_EQ(window.Output.substr(table), text.Output);
  }
}

TEST(GuiCellOptions, ScreenshotNeedsTheMap) {
  const TCapturedRun run = RunCaptured({kCellHost, "run", "/nonexistent", "--screenshot", "x.png"});
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_NE(run.Output.find("--screenshot needs --gui"), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace zv
