/*
 * Checks the POSIX side of the platform layer. It covers starting programs from an argument vector
 * and capturing their output, path helpers, and the base folder taken from the environment. It
 * also covers ini reading, the computer and thread names, and loading shared libraries and their
 * symbols. Each test stands alone; the base-folder test changes the environment and unsets the
 * variable again before it ends.
 */
#include "platform/DynLib.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace zv {
namespace {

TEST(Process, RunCapturedPassesEachArgumentUnchangedAndCapturesOutput) {
  // A shell would expand the variable and split the words; argv keeps them as given.
  const TCapturedRun run = RunCaptured({"echo", "$HOME; echo injected", "two  spaces"});
  ASSERT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, 0);
  // echo joins its arguments with one space and ends with a newline, so the double space inside
  // the second argument shows it was never split.
  EXPECT_EQ(run.Output, "$HOME; echo injected two  spaces\n");
}

TEST(Process, MissingProgramIsNotStarted) {
  EXPECT_FALSE(RunCaptured({"no-such-program-zv"}).Started);
  std::string error;
  EXPECT_EQ(TProcess::Start({"no-such-program-zv"}, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(Process, StartedProgramRunsUntilItExits) {
  auto p = TProcess::Start({"sh", "-c", "exit 3"});
  ASSERT_NE(p, nullptr);
  // Wait answers the program's exit status, here the 3 the shell exits with.
  EXPECT_EQ(p->Wait(), 3);
  EXPECT_FALSE(p->Running());
}

TEST(Paths, FoldersAndFullPaths) {
  EXPECT_EQ(IncludeTrailingSeparator("/a/b"), "/a/b/");
  EXPECT_EQ(IncludeTrailingSeparator("/a/b/"), "/a/b/");
  EXPECT_EQ(JoinPath("/a", "x.txt"), "/a/x.txt");
  EXPECT_EQ(ExtractFileDir("/a/b/c.ini"), "/a/b");
  EXPECT_EQ(ExtractFileExt("/a/b/c.ini"), ".ini");
  EXPECT_TRUE(IsFullPath("/jobs/part.nc"));
  EXPECT_FALSE(IsFullPath("PART.NC"));
  EXPECT_EQ(IndexerLibrarySubPath() + IndexerLibraryFileName(),
            "Controls/QX_RotaryTable/RotaryTable.so");
}

TEST(Paths, BaseFolderComesFromTheEnvironmentOrTheDefault) {
  setenv("MARROWBY_BASE", "/srv/cell", 1);
  EXPECT_EQ(BaseFolder(), "/srv/cell");
  unsetenv("MARROWBY_BASE");
  EXPECT_EQ(BaseFolder(), "/opt/Marrowby Software");
}

TEST(IniFile, ReadsValuesAndDefaults) {
  const std::string path = testing::TempDir() + "zv_test.ini";
  std::ofstream(path) << "[Override]\nData Path=/data/cell\nDemo=1\nOther=maybe\n";
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Override", "Data Path", ""), "/data/cell");
  EXPECT_TRUE(ini.ReadBool("Override", "Demo", false));
  // A value that is no boolean ("maybe") reads as the default given.
  EXPECT_TRUE(ini.ReadBool("Override", "Other", true));
  EXPECT_EQ(ini.ReadString("Override", "Missing", "def"), "def");
  std::remove(path.c_str());
  // The same path after the file is removed: every read falls back to its default.
  TIniFile missing(path);
  EXPECT_FALSE(missing.ReadBool("Override", "Demo", false));
}

TEST(System, ComputerNameFitsTheCellTablesAndThreadNamesAreCut) {
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  std::thread([] {
    // This name has 17 characters; the name read back is cut to its first 15, matching the Linux
    // limit of 16 bytes for a thread name with its terminating NUL.
    SetCurrentThreadName("ORV.12345.54321.7");
    EXPECT_EQ(CurrentThreadName(), "ORV.12345.54321");
  }).join();
}

TEST(DynLib, MissingLibraryAndSymbol) {
  std::string error;
  // A failed load answers 0 and fills the error text.
  EXPECT_EQ(LoadDynLib("/no/such/lib.so", &error), 0);
  EXPECT_FALSE(error.empty());
  const TLibHandle libc = LoadDynLib("libc.so.6");
  ASSERT_NE(libc, 0);
  EXPECT_NE(DynLibSymbol(libc, "strlen"), nullptr);
  EXPECT_EQ(DynLibSymbol(libc, "no_such_symbol_zv"), nullptr);
  FreeDynLib(libc);
}

}  // namespace
}  // namespace zv
