// Starting the remote-access viewer and the history viewer: what is refused before anything
// runs, and what a started program gets (its arguments and its working folder).
#include "db/CommonServices.h"
#include "links/ExternalTools.h"
#include "platform/Paths.h"
#include "unit/CycleFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// A program that writes how it was called, one line each: its path, its arguments, and the
// folder it runs in, into "record.txt" beside itself.
std::string WriteRecordingProgram(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path)
      << "#!/bin/sh\n"
         "printf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > \"$(dirname \"$0\")/record.tmp\"\n"
         "mv \"$(dirname \"$0\")/record.tmp\" \"$(dirname \"$0\")/record.txt\"\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The recorded lines, once the program has written them (it runs on its own).
std::vector<std::string> WaitForRecord(const std::string& folder) {
  const std::string file = JoinPath(folder, "record.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FileExists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ExternalTools : public TCycleTest {};

TEST_F(ExternalTools, TheRemoteViewerStartsOnlyAsAFullPathToAProgramWithAPlainAddress) {
  const std::string folder = cell.Folder() + "viewer";
  const std::string viewer = WriteRecordingProgram(folder + "/view.sh");
  const std::string plainFile = folder + "/notes.txt";
  std::ofstream(plainFile) << "not a program\n";
  struct TCase {
    std::string Viewer;
    std::string Host;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"", "10.0.0.5", "Remote access is not configured"},
      {folder + "/missing", "10.0.0.5", "Could not find " + folder + "/missing"},
      {"view.sh", "10.0.0.5", "Could not find view.sh"},
      {folder, "10.0.0.5", "Could not find " + folder},
      {plainFile, "10.0.0.5", "Could not find " + plainFile},
      {viewer, "-x", "Invalid machine address"},
      {viewer, "", "Invalid machine address"},
      {viewer, "10.0.0.5 -listen", "Invalid machine address"},
      {viewer, "10.0.0.5\n", "Invalid machine address"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(StartRemoteViewer(c.Viewer, c.Host), c.Message) << c.Viewer << " / " << c.Host;
  EXPECT_FALSE(FileExists(folder + "/record.txt")) << "nothing was started";

  EXPECT_EQ(StartRemoteViewer(viewer, "wire4.cell.local"), "");
  EXPECT_EQ(WaitForRecord(folder),
            (std::vector<std::string>{viewer, "wire4.cell.local", fs::canonical(folder).string()}));
}

TEST_F(ExternalTools, TheHistoryViewerStartsInTheProgramFolderWithCellUnitAndTab) {
  const std::string folder = GetProgramPath();
  WriteRecordingProgram(folder + HistoryViewerFileName());
  inst->ShowHistory(2);
  EXPECT_EQ(WaitForRecord(folder),
            (std::vector<std::string>{folder + HistoryViewerFileName(), "-c", "1", "-u", "2", "-t",
                                      "2", fs::canonical(folder).string()}));
}

// The names of this process's children that have ended and not been collected (zombies).
std::vector<std::string> ZombieChildren() {
  std::vector<std::string> names;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (state == "Z" && parent == self) names.push_back(stat.substr(open + 1, close - open - 1));
  }
  return names;
}

TEST_F(ExternalTools, ViewersThatEndLeaveNoZombieBehind) {
  const std::string folder = GetProgramPath();
  WriteRecordingProgram(folder + HistoryViewerFileName());
  const std::string remoteFolder = cell.Folder() + "remote";
  const std::string remote = WriteRecordingProgram(remoteFolder + "/view.sh");
  for (int i = 0; i < 3; ++i) {
    fs::remove(JoinPath(folder, "record.txt"));
    fs::remove(JoinPath(remoteFolder, "record.txt"));
    inst->ShowHistory(0);
    ASSERT_EQ(StartRemoteViewer(remote, "10.0.0.5"), "");
    ASSERT_FALSE(WaitForRecord(folder).empty());
    ASSERT_FALSE(WaitForRecord(remoteFolder).empty());
  }
  // The programs have written their record and end at once; their ends are collected.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ZombieChildren().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ZombieChildren(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zv::test
