// The history viewer after a short run of a simulated demo cell: `zorvane-cell init` puts it
// into the cell's program folder, the units write their history while they run jobs against
// the machine simulators, and the viewer, started as a map item starts it, shows those rows.
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Process.h"
#include "support/ServerDatabase.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {
namespace {

const std::string kCellHost = ZV_BINARY_DIR "/tools/zorvane-cell";
// Long enough for a unit to log in, run the prepare program and start its first job: the
// simulated machine's messages are the long texts of the history.
constexpr const char* kRunSeconds = "40";
constexpr size_t kLongText = 150;

// The texts of the table's rows, cut at the column titled "Text".
std::vector<std::string> TextColumn(const std::string& output) {
  const std::vector<std::string> lines = test::SplitLines(output);
  std::vector<std::string> texts;
  if (lines.size() < 2) return texts;
  const size_t column = lines[1].find("Text");
  for (size_t i = 2; i < lines.size(); ++i)
    texts.push_back(lines[i].size() > column ? lines[i].substr(column) : "");
  return texts;
}

class HistoryLogAfterRun : public ::testing::Test {
protected:
  void SetUp() override {
    parent = "/tmp/zvhistory-XXXXXX";
    if (mkdtemp(parent.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder = parent + "/cell";
    viewer = folder + "/ORV/HistoryLog";
    // So that the test reads the cell database with the cell's key.
    setenv("MARROWBY_BASE", folder.c_str(), 1);
    // Without a display the viewer prints its table, the view this suite reads.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
    ASSERT_TRUE(std::filesystem::exists(kCellHost)) << "build the zorvane-cell target first";
  }
  void TearDown() override {
    unsetenv("MARROWBY_BASE");
    std::error_code ec;
    std::filesystem::remove_all(parent, ec);
  }

  TCapturedRun View(const std::vector<std::string>& args) {
    std::vector<std::string> argv{viewer};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCaptured(argv);
  }

  std::set<std::string> LargeTexts() {
    TDatabase db("test", CellDatabaseSettings(folder + "/Data/ORV.db"));
    db.Open();
    std::set<std::string> texts;
    TQuery q(db, "select Large_Text from LargeMessage");
    for (bool row = q.Open(); row; row = q.Next()) texts.insert(q.Field(0).AsString());
    return texts;
  }

  // Made before SetUp points the base folder at the cell.
  test::TServerDatabase server;
  std::string parent;
  std::string folder;
  std::string viewer;
};

TEST_F(HistoryLogAfterRun, ShowsTheRowsOfASimulatedRun) {
  const TCapturedRun init = RunCaptured(server.InitCommand(kCellHost, folder, {"--sim"}));
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  ASSERT_TRUE(std::filesystem::exists(viewer)) << init.Output;
  const TCapturedRun run =
      RunCaptured({kCellHost, "run", folder, "--sim", "--seconds", kRunSeconds});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  const TCapturedRun messages = View({"-c", "1", "-u", "1", "-t", "1", "--text"});
  ASSERT_EQ(messages.ExitCode, 0) << messages.Output;
  const std::vector<std::string> texts = TextColumn(messages.Output);
  const std::set<std::string> shown(texts.begin(), texts.end());
  EXPECT_TRUE(shown.count("Job assigned")) << messages.Output;
  EXPECT_TRUE(shown.count("Initialization complete")) << messages.Output;
  EXPECT_EQ(messages.Output.find("[LARGE MESSAGE]"), std::string::npos) << messages.Output;
  // A machine's message, received whole, is longer than a history row holds: the viewer
  // shows the long text kept for it.
  const std::set<std::string> large = LargeTexts();
  bool resolved = false;
  for (const std::string& text : texts)
    resolved = resolved || (text.size() > kLongText && large.count(text) > 0);
  EXPECT_TRUE(resolved) << messages.Output;

  const TCapturedRun status = View({"-c", "1", "-u", "1", "-t", "2"});
  ASSERT_EQ(status.ExitCode, 0) << status.Output;
  const std::vector<std::string> statusTexts = TextColumn(status.Output);
  const std::set<std::string> statusShown(statusTexts.begin(), statusTexts.end());
  EXPECT_TRUE(statusShown.count("Ready")) << status.Output;
  EXPECT_TRUE(statusShown.count("Request pallet 1")) << status.Output;
  EXPECT_FALSE(statusShown.count("Job assigned")) << status.Output;
  for (const std::string& line : test::SplitLines(status.Output))
    EXPECT_EQ(line.find(" Message "), std::string::npos) << line;

  // A key (or a server password) that does not open the cell database, and a call without a
  // unit. The message names the database, never the secret.
  const std::string where = CellDatabaseSettings(folder + "/Data/ORV.db").Describe();
  {
    std::ofstream ini(folder + "/ORV/ORV.ini", std::ios::app);
    ini << "\n[Security]\nCell Database Key=not-this-cell's-key\n"
        << "Database Password=not-this-server's-password\n";
  }
  const TCapturedRun wrongKey = View({"-c", "1", "-u", "1", "-t", "1"});
  EXPECT_EQ(wrongKey.ExitCode, 1) << wrongKey.Output;
  EXPECT_NE(wrongKey.Output.find(where), std::string::npos) << wrongKey.Output;
  EXPECT_EQ(wrongKey.Output.find("not-this-cell's-key"), std::string::npos) << wrongKey.Output;
  EXPECT_EQ(wrongKey.Output.find("not-this-server's-password"), std::string::npos)
      << wrongKey.Output;
  const TCapturedRun noUnit = View({"-c", "1", "-t", "1"});
  EXPECT_EQ(noUnit.ExitCode, 2) << noUnit.Output;
}

}  // namespace
}  // namespace zv
