// The unit's program directory on Windows: connecting maps "File Path" to the drive letter with
// the share's account, a failure is an alarm with the system's code, the account never reaches
// the log, and the files go to "File Path" itself.
#include "comm/CommFixture.h"

#include "jobs/JobInfo.h"
#include "platform/ProgramShare.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// Sets a variable of the C runtime's environment, where the settings read secrets, for one test.
class TScopedSecret {
public:
  TScopedSecret(const char* name, const char* value) : name_(name) { ::_putenv_s(name, value); }
  ~TScopedSecret() { ::_putenv_s(name_, ""); }
  TScopedSecret(const TScopedSecret&) = delete;
  TScopedSecret& operator=(const TScopedSecret&) = delete;

private:
  const char* name_;
};

using TProgramDriveTest = TCommTest;

TEST_F(TProgramDriveTest, AFailedMappingIsAnAlarmWithTheSystemsCodeAndNoSecret) {
  const TScopedSecret user(kProgramShareUserEnv, "zv-share-user");
  const TScopedSecret password(kProgramSharePasswordEnv, "zv-share-secret");
  inst->Props().FilePath = "\\\\zv-no-such-host\\programs\\";
  inst->Props().DriveLetter = "Q";
  // What the system answers for this share (no such server; under Wine, no network at all).
  const int code = ConnectProgramShare("Q", "\\\\zv-no-such-host\\programs", "u", "p");
  ASSERT_NE(code, 0);
  ASSERT_NE(code, kDriveAlreadyAssigned);

  EXPECT_FALSE(vq->MapProgramDrive());
  const std::string text = "Unable to connect to program directory (" + std::to_string(code) + ")";
  EXPECT_EQ(inst->Status->Message(0), text);
  EXPECT_EQ(AlarmRows(code), 1);
  for (const std::string& post : Posts()) {
    EXPECT_EQ(post.find("zv-share-secret"), std::string::npos) << post;
    EXPECT_EQ(post.find("zv-share-user"), std::string::npos) << post;
  }
}

TEST_F(TProgramDriveTest, TheFilesGoToTheFilePathItself) {
  const fs::path root = fs::path(cell.Folder()) / "transfer";
  fs::create_directories(root / "programs");
  fs::create_directories(root / "Jobs" / "A17");
  std::ofstream(root / "Jobs" / "A17" / "part.iso", std::ios::binary) << "G01";
  inst->Props().FilePath = (root / "programs").string() + "\\";
  inst->Props().LocalProgramPath = (root / "elsewhere").string();
  AddJob(Row(1, 1).Command((root / "Jobs" / "A17" / "part.iso").string()));
  Assign(Row(1, 1));
  ConnectToPeer();

  EXPECT_TRUE(vq->SendFiles());
  std::ifstream copied(root / "programs" / "part.iso", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), std::istreambuf_iterator<char>()),
            "G01\r\n\r\n");
  copied.close();
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_TRUE(vq->CleanUp());
  EXPECT_FALSE(fs::exists(root / "programs" / "part.iso"));
  EXPECT_TRUE(Posted("Deleted part.iso"));
}

}  // namespace
}  // namespace zv::test
