// Starting programs on Windows: every argument arrives as it was given, a bare name is found on
// the PATH alone, batch files are refused before anything runs, and a started program can be
// waited for and ended.
#include "platform/CommandLineCases.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv {
namespace {

namespace fs = std::filesystem;

// The program that prints what it received: "<length>:<bytes>" and a line feed per argument.
const std::string kEchoArgs = ZV_ECHO_ARGS_PATH;

std::vector<std::string> EchoedArguments(const std::string& output) {
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t colon = output.find(':', at);
    if (colon == std::string::npos) break;
    const std::size_t length = std::stoul(output.substr(at, colon - at));
    args.push_back(output.substr(colon + 1, length));
    at = colon + 1 + length + 1;  // and the line feed
  }
  return args;
}

// Sets an environment variable of this process for one test.
class TScopedVariable {
public:
  TScopedVariable(const char* name, const std::string& value) : name_(name) {
    char old[32767];
    const DWORD length = ::GetEnvironmentVariableA(name, old, sizeof old);
    had_ = length > 0 && length < sizeof old;
    if (had_) old_.assign(old, length);
    ::SetEnvironmentVariableA(name, value.c_str());
  }
  ~TScopedVariable() { ::SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// A folder of its own for each test, removed with everything in it.
class ProcessWin : public testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) /
              ("zv_process_" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    current_ = fs::current_path();
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(current_, ec);
    fs::remove_all(folder_, ec);
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // A batch file that would leave a mark if it ran.
  std::string Batch(const std::string& name) const {
    std::ofstream(Path(name)) << "@echo ran > \"" << Path("ran.txt") << "\"\r\n";
    return Path(name);
  }

  fs::path folder_;
  fs::path current_;  // put back afterwards: the build names its programs from there
};

TEST_F(ProcessWin, EveryArgumentArrivesAsGiven) {
  std::vector<std::string> argv{kEchoArgs};
  for (const test::TCommandLineCase& c : test::CommandLineCases()) argv.push_back(c.Argument);
  const TCapturedRun run = RunCaptured(argv);
  ASSERT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, static_cast<int>(argv.size()));  // the program answers its argc
  const std::vector<std::string> received = EchoedArguments(run.Output);
  ASSERT_EQ(received.size(), argv.size()) << run.Output;
  for (std::size_t i = 1; i < argv.size(); ++i) EXPECT_EQ(received[i], argv[i]) << "argument " << i;
}

TEST_F(ProcessWin, ABareNameIsSearchedOnThePathAlone) {
  fs::copy_file(kEchoArgs, Path("zvecho.exe"));
  // The current folder holds the program, the PATH does not: it is not found.
  fs::current_path(folder_);
  {
    const TScopedVariable path("PATH", "C:\\zv-no-such-folder");
    EXPECT_FALSE(RunCaptured({"zvecho", "x"}).Started);
    std::string error;
    EXPECT_EQ(TProcess::Start({"zvecho"}, &error), nullptr);
    EXPECT_NE(error.find("PATH"), std::string::npos) << error;
  }
  // On the PATH, with ".exe" added; the program sees the file that was found as its name.
  const TScopedVariable path("PATH", folder_.string());
  const TCapturedRun run = RunCaptured({"zvecho", "x"});
  ASSERT_TRUE(run.Started);
  const std::vector<std::string> received = EchoedArguments(run.Output);
  ASSERT_EQ(received.size(), 2u) << run.Output;
  EXPECT_EQ(fs::path(received[0]).filename().string(), "zvecho.exe");
  EXPECT_EQ(received[1], "x");
}

TEST_F(ProcessWin, BatchFilesAreRefusedAndNothingRuns) {
  const std::string bat = Batch("job.bat");
  const std::string cmd = Batch("job.CMD");
  const TScopedVariable path("PATH", folder_.string());
  // Windows drops trailing dots and blanks of a name: "job.bat." would open job.bat.
  for (const std::string& program : {bat, cmd, bat + ".", bat + " ", std::string("job.cmd")}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(RunCaptured({program, "& echo injected"}).Started);
    std::string error;
    EXPECT_EQ(TProcess::Start({program}, &error), nullptr);
    EXPECT_NE(error.find("batch"), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(Path("ran.txt")));
}

TEST_F(ProcessWin, AStartedProgramIsWaitedForOrEnded) {
  auto echo = TProcess::Start({kEchoArgs, "a", "b"}, nullptr, folder_.string());
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->Wait(), 3);
  EXPECT_FALSE(echo->Running());

  // The program runs in the folder it is given: a relative name there is the folder's.
  auto where = TProcess::Start({"cmd.exe", "/c", "cd>where.txt"}, nullptr, folder_.string());
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->Wait(), 0);
  std::ifstream written(Path("where.txt"));
  std::string line;
  std::getline(written, line);
  EXPECT_TRUE(EqualsNoCase(Trim(line), folder_.string())) << line;

  auto ping = TProcess::Start({"ping.exe", "-n", "60", "127.0.0.1"});
  ASSERT_NE(ping, nullptr);
  EXPECT_TRUE(ping->Running());
  ping->Kill();
  EXPECT_EQ(ping->Wait(), 1);
  EXPECT_FALSE(ping->Running());

  std::string error;
  EXPECT_EQ(TProcess::Start({Path("missing.exe")}, &error), nullptr);
  EXPECT_NE(error.find("missing.exe"), std::string::npos) << error;
}

}  // namespace
}  // namespace zv
