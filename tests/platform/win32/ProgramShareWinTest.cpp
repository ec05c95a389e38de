// The machine's program directory on Windows: copies that replace the target whole and leave
// nothing behind, links refused, deletes that answer whether the file is gone, the folder check
// and the drive connection.
#include "platform/ProgramShare.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace zv {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed with everything in it.
class ProgramShareWin : public testing::Test {
protected:
  void SetUp() override {
    folder_ =
        fs::path(testing::TempDir()) /
        ("zv_share_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    Clean();
    fs::create_directories(folder_ / "jobs");
    fs::create_directories(folder_ / "share");
  }
  void TearDown() override { Clean(); }

  void Clean() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ec))
      ::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder_, ec);
  }

  std::string Job(const std::string& name) const { return (folder_ / "jobs" / name).string(); }
  std::string Share(const std::string& name) const { return (folder_ / "share" / name).string(); }

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // What the share holds: a copy leaves nothing of its own there.
  std::set<std::string> ShareEntries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "share"))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

TEST_F(ProgramShareWin, ACopyReplacesTheTargetWholeWithOrWithoutBlankLines) {
  Write(Job("part.iso"), "G01");
  Write(Share("part.iso"), "old program, longer than the new one");
  EXPECT_EQ(CopyProgramFile(Job("part.iso"), Share("part.iso"), true), "");
  EXPECT_EQ(Read(Share("part.iso")), "G01\r\n\r\n");
  EXPECT_EQ(CopyProgramFile(Job("part.iso"), Share("part.iso"), false), "");
  EXPECT_EQ(Read(Share("part.iso")), "G01");
  EXPECT_EQ(ShareEntries(), std::set<std::string>{"part.iso"});
}

TEST_F(ProgramShareWin, AReadOnlySourceGivesACopyThatCanBeReplacedAndDeleted) {
  Write(Job("part.iso"), "G01");
  ASSERT_TRUE(::SetFileAttributesA(Job("part.iso").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CopyProgramFile(Job("part.iso"), Share("part.iso"), true), "");
  EXPECT_EQ(::GetFileAttributesA(Share("part.iso").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(CopyProgramFile(Job("part.iso"), Share("part.iso"), false), "");
  EXPECT_EQ(Read(Share("part.iso")), "G01");
  EXPECT_TRUE(RemoveProgramFile(Share("part.iso")));
}

TEST_F(ProgramShareWin, WhatIsNotARegularFileIsRefusedAndNothingIsLeft) {
  Write(Share("part.iso"), "old");
  const std::string missing = CopyProgramFile(Job("missing.iso"), Share("part.iso"), false);
  EXPECT_NE(missing.find(Job("missing.iso")), std::string::npos) << missing;
  EXPECT_NE(missing.find("(2)"), std::string::npos) << missing;  // with the system's reason
  fs::create_directories(Job("folder.iso"));
  EXPECT_NE(CopyProgramFile(Job("folder.iso"), Share("part.iso"), false).find("not a regular file"),
            std::string::npos);
  EXPECT_EQ(Read(Share("part.iso")), "old");
  EXPECT_EQ(ShareEntries(), std::set<std::string>{"part.iso"});
}

TEST_F(ProgramShareWin, ALinkIsNotFollowed) {
  Write(Job("part.iso"), "G01");
  // Made unprivileged where the system allows it (developer mode); not at all under Wine.
  ::CreateSymbolicLinkA(Job("link.iso").c_str(), Job("part.iso").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesA(Job("link.iso").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "symbolic links cannot be made here";
  const std::string error = CopyProgramFile(Job("link.iso"), Share("link.iso"), false);
  EXPECT_NE(error.find("reparse point"), std::string::npos) << error;
  EXPECT_TRUE(ShareEntries().empty());
}

TEST_F(ProgramShareWin, AFailedRenameLeavesNoTemporaryFile) {
  Write(Job("part.iso"), "G01");
  fs::create_directories(Share("part.iso"));  // a folder where the file should go
  const std::string error = CopyProgramFile(Job("part.iso"), Share("part.iso"), true);
  EXPECT_NE(error.find("Cannot replace " + Share("part.iso")), std::string::npos) << error;
  EXPECT_EQ(ShareEntries(), std::set<std::string>{"part.iso"});
  EXPECT_TRUE(fs::is_directory(Share("part.iso")));

  const std::string noFolder = CopyProgramFile(Job("part.iso"), Share("gone\\part.iso"), false);
  EXPECT_FALSE(noFolder.empty());
  EXPECT_EQ(ShareEntries(), std::set<std::string>{"part.iso"});
}

TEST_F(ProgramShareWin, ARemoveAnswersWhetherTheFileIsGone) {
  Write(Share("part.iso"), "G01");
  EXPECT_TRUE(RemoveProgramFile(Share("part.iso")));
  EXPECT_FALSE(fs::exists(Share("part.iso")));
  EXPECT_TRUE(RemoveProgramFile(Share("part.iso")));  // nothing there
  fs::create_directories(Share("folder"));
  EXPECT_FALSE(RemoveProgramFile(Share("folder")));  // never a folder
  EXPECT_TRUE(fs::is_directory(Share("folder")));
}

TEST_F(ProgramShareWin, TheFolderCheckAndTheDriveConnection) {
  Write(Share("part.iso"), "G01");
  EXPECT_EQ(CheckProgramFolder((folder_ / "share").string()), kFolderUsable);
  EXPECT_EQ(CheckProgramFolder(Share("missing")), kFolderMissing);
  EXPECT_EQ(CheckProgramFolder(Share("part.iso")), kFolderFailed);
  EXPECT_EQ(CheckProgramFolder(""), kFolderFailed);

  // The files go to the program directory's own network name.
  EXPECT_EQ(ProgramFolderOf("\\\\machine\\programs\\", "D:\\mounted"), "\\\\machine\\programs\\");
  // No such server: the system's code, neither success nor "already assigned".
  const int code = ConnectProgramShare("Q", "\\\\zv-no-such-host\\programs\\", "user", "word");
  EXPECT_NE(code, 0);
  EXPECT_NE(code, kDriveAlreadyAssigned);
  DisconnectProgramShare("Q");  // nothing connected: nothing happens
}

}  // namespace
}  // namespace zv
