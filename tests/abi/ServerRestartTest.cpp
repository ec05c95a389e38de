// A cell database server that restarts under running units: each heartbeat ends when its
// line breaks, the unit shows dead, and the defibrillator brings it back on a new connection.
// The test restarts a server of its own: restarting the shared one would fail the tests
// running beside it.
#include "db/CellSchema.h"
#include "platform/Process.h"
#include "support/CellFixture.h"
#include "support/ModuleLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace zv {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A server kept by scripts/with-postgres in a folder of the test's own; its settings replace
// the shared server's in the environment for as long as it lives.
class TOwnServer {
public:
  TOwnServer() {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("zv-own-pg-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
    const TCapturedRun started = Script("start");
    if (started.ExitCode != 0) throw std::runtime_error("server start failed: " + started.Output);
    std::istringstream lines(started.Output);
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (line.rfind("ZORVANE_PG_", 0) != 0 || equals == std::string::npos) continue;
      const std::string name = line.substr(0, equals);
      // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the module starts its threads
      if (const char* old = std::getenv(name.c_str())) saved_.emplace_back(name, old);
      setenv(name.c_str(), line.substr(equals + 1).c_str(), 1);
    }
  }
  ~TOwnServer() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    Script("stop");
  }
  void Restart() {
    const TCapturedRun restarted = Script("restart");
    if (restarted.ExitCode != 0)
      throw std::runtime_error("server restart failed: " + restarted.Output);
  }

private:
  TCapturedRun Script(const std::string& verb) {
    return RunCaptured(
        {std::string(ZV_SOURCE_DIR) + "/scripts/with-postgres", verb, folder_.string()});
  }
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

class ServerRestart : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
    db = cell.OpenDatabase("test");
  }
  void TearDown() override { unsetenv("MARROWBY_BASE"); }

  // The test's own reads reconnect after each restart, as any client of the server must.
  int64_t Count(const std::string& sql, const std::vector<TValue>& params = {}) {
    try {
      if (db->Lost()) db->Reopen();
      TQuery q(*db, sql, params);
      return q.Open() ? q.Field(0).AsInteger() : -1;
    } catch (const EDatabaseError&) {
      return -2;
    }
  }
  int64_t Light(int unit) {
    return Count("select Light_Color from CellStatus where Cell = 1 and Unit = ?", {int64_t{unit}});
  }
  std::string LogFile() {
    std::ifstream in(cell.Folder() + "torv.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int64_t Fired(int unit) {
    return Count(
        "select count(*) from HistoryLog where Log_Text = 'Firing defibrillator' and "
        "Cell_Number = 1 and Unit_Number = ?",
        {int64_t{unit}});
  }
  int64_t Connections() {
    return Count("select count(*) from pg_stat_activity where datname = current_database()");
  }

  TOwnServer server;  // first: the cell is made on it
  test::TTempCell cell;
  std::unique_ptr<TDatabase> db;
  std::unique_ptr<test::TModuleLibrary> lib;
};

TEST_F(ServerRestart, PostgresOnly_HeartbeatsDieWithTheLineAndTheDefibrillatorBringsThemBack) {
  lib = std::make_unique<test::TModuleLibrary>();
  lib->Initialize(cell.Folder().c_str(), cell.Folder().c_str(), 0, 0);
  lib->CreateInstance(1, 1, 0);
  lib->CreateInstance(1, 2, 0);
  ASSERT_TRUE(WaitFor([&] { return Light(1) == 0 && Light(2) == 0; }, 10s));
  // Counted after the first restart, which also ends the fixture's own connection.
  int64_t connections = 0;

  constexpr int kRestarts = 20;
  for (int round = 1; round <= kRestarts; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round));
    server.Restart();
    // The cell controller fires the defibrillator at its own pace; a live unit ignores it,
    // a dead one says so in its history (at least once: a restart tried while the server is
    // still coming up fails and is tried again).
    ASSERT_TRUE(WaitFor(
        [&] {
          lib->FireDefibrillator(1, 1);
          lib->FireDefibrillator(1, 2);
          return Fired(1) >= round && Fired(2) >= round && Light(1) == 0 && Light(2) == 0;
        },
        30s))
        << "unit 1 fired " << Fired(1) << ", unit 2 " << Fired(2) << "\n"
        << LogFile();
    if (round == 1) {
      connections = Connections();
      EXPECT_EQ(connections, 4) << "two heartbeats, the module's shared one, the test's";
    }
  }
  EXPECT_TRUE(WaitFor([&] { return Connections() == connections; }, 10s))
      << "no connection left behind: " << Connections() << " now, " << connections << " before";
  lib->Unload();
}

}  // namespace
}  // namespace zv
