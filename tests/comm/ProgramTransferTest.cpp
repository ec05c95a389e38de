// A job's program files on the machine's share: what is copied where, what is refused, and
// what the clean-up deletes.
#include "comm/CommFixture.h"

#include "jobs/JobInfo.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary so the "\r\n" pairs the transfer appends are compared byte for
// byte; a file that does not exist reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a test can write into any folder under root; binary mode
// writes the text unchanged.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TTransferTest : public TCommTest {
protected:
  // The base SetUp runs first because it provides cell and inst; the share and the job folder
  // Jobs/A17 are then made, and LocalProgramPath points the unit at the share.
  void SetUp() override {
    TCommTest::SetUp();
    root = fs::path(cell.Folder()) / "transfer";
    share = root / "share";
    jobs = root / "Jobs" / "A17";
    fs::create_directories(share);
    fs::create_directories(jobs);
    inst->Props().LocalProgramPath = share.string();
  }
  // A current job whose command file is `command` with the file list `list`.
  TJobInfo& Job(const std::string& command, const std::string& list) {
    // Adds and assigns row (1, 1), then overwrites the file list, so the list given here is the
    // one the transfer reads.
    AddJob(Row(1, 1).Command(command));
    Assign(Row(1, 1));
    inst->Job->File_List = list;
    return *inst->Job;
  }

  fs::path root, share, jobs;
};

TEST_F(TTransferTest, TheCommandFileAndItsListGoToTheShare) {
  ConnectToPeer();
  WriteFile(jobs / "part.iso", "G01");
  WriteFile(jobs / "A.ISO", "A");
  WriteFile(jobs / "B.ISO", "B");
  WriteFile(jobs / "notes.txt", "N");
  // The list is traced as A.ISO, then B.ISO, then an empty name, so the copy stops and notes.txt
  // is never copied.
  Job((jobs / "part.iso").string(), "A.ISO|B.ISO||notes.txt");
  EXPECT_TRUE(vq->SendFiles().IsDone());
  // ".ISO" in any letter case gets two blank lines; the list ends at its first empty name.
  EXPECT_EQ(ReadFile(share / "part.iso"), "G01\r\n\r\n");
  EXPECT_EQ(ReadFile(share / "A.ISO"), "A\r\n\r\n");
  EXPECT_EQ(ReadFile(share / "B.ISO"), "B\r\n\r\n");
  EXPECT_FALSE(fs::exists(share / "notes.txt"));
  EXPECT_TRUE(Posted("Download part.iso to D:\\Programs\\"));

  // A command file named with Windows separators splits alike.
  EXPECT_EQ(vq->StartProgram(), true);
  // The machine is told only the command file's last name, joined to D:\Programs\.
  EXPECT_EQ(vq->LastControlMessage()[2], "<FileName>D:\\Programs\\part.iso</FileName>");

  EXPECT_TRUE(vq->CleanUp());
  EXPECT_TRUE(fs::is_empty(share));
  EXPECT_TRUE(Posted("Deleted B.ISO"));
  EXPECT_TRUE(vq->JobFiles().empty());
}

TEST_F(TTransferTest, NamesThatLeaveTheJobFolderAreRefused) {
  WriteFile(jobs / "part.iso", "G01");
  WriteFile(root / "Jobs" / "secret.txt", "S");
  WriteFile(share / "keep.txt", "K");
  // Each name reaches outside the job folder in a different way: through its parent, as an
  // absolute path, or through a subfolder and then two levels up.
  for (const std::string list : {"../secret.txt", "/etc/hostname", "sub/../../secret.txt"}) {
    SCOPED_TRACE(list);
    // Emptying both tables and dropping the job lets each round add and assign a fresh row (1, 1).
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    inst->Job.reset();
    Job((jobs / "part.iso").string(), "../keep.txt|" + list);
    EXPECT_FALSE(vq->SendFiles().IsDone());
    EXPECT_FALSE(fs::exists(share / "secret.txt"));
    EXPECT_FALSE(fs::exists(share / "hostname"));
    // The clean-up never deletes outside the share either.
    EXPECT_EQ(vq->JobFiles(), (std::vector<std::string>{"../keep.txt", list}));
    EXPECT_TRUE(vq->CleanUp());
    EXPECT_TRUE(fs::exists(root / "Jobs" / "secret.txt"));
  }
}

TEST_F(TTransferTest, AFailedCopyFailsTheTransfer) {
  WriteFile(jobs / "part.iso", "G01");
  Job((jobs / "part.iso").string(), "missing.iso");
  EXPECT_FALSE(vq->SendFiles().IsDone());
  EXPECT_EQ(ReadFile(share / "part.iso"), "G01\r\n\r\n");

  // A symbolic link in the job folder is not followed.
  fs::create_symlink(root / "Jobs" / "A17" / "part.iso", jobs / "link.iso");
  inst->Job->File_List = "link.iso";
  EXPECT_FALSE(vq->SendFiles().IsDone());
  EXPECT_FALSE(fs::exists(share / "link.iso"));

  // Without a share nothing can be sent, and the clean-up deletes nothing.
  inst->Props().LocalProgramPath.clear();
  EXPECT_FALSE(vq->SendFiles().IsDone());
  EXPECT_TRUE(vq->CleanUp());
  EXPECT_TRUE(fs::exists(share / "part.iso"));
}

TEST_F(TTransferTest, UploadBringsTheProgramBackIntoTheJobsOwnFolder) {
  WriteFile(jobs / "part.iso", "G01");
  Job((jobs / "part.iso").string(), "");
  ASSERT_TRUE(vq->SendFiles().IsDone());
  // Stands in for an edit made on the machine. With UploadPrograms set, clean-up copies the
  // share's file into an A17 folder inside the job folder and then removes it from the share.
  WriteFile(share / "part.iso", "G01 edited on the machine");
  inst->Props().UploadPrograms = true;
  EXPECT_TRUE(vq->CleanUp());
  EXPECT_EQ(ReadFile(jobs / "A17" / "part.iso"), "G01 edited on the machine");
  EXPECT_TRUE(Posted("Upload part.iso to ...\\A17\\"));
  EXPECT_FALSE(fs::exists(share / "part.iso"));
}

TEST_F(TTransferTest, TheShareIsCheckedWhenConnecting) {
  struct TCase {
    const char* name;
    fs::path path;
    int code;
  } cases[] = {
      {"missing", share / "nothing", 53},
      {"a file", jobs / "file.txt", 59},
  };
  WriteFile(jobs / "file.txt", "F");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    inst->Props().LocalProgramPath = c.path.string();
    // Cleared before each case so that the case's own alarm is what gets counted.
    inst->MStatus().LastAlarmCode = 0;
    EXPECT_FALSE(vq->MapProgramDrive());
    const std::string text =
        "Unable to connect to program directory (" + std::to_string(c.code) + ")";
    EXPECT_EQ(inst->Status->Message(0), text);
    EXPECT_EQ(AlarmRows(c.code), 1);
  }
  // With the real share restored, mapping succeeds and reports drive L.
  inst->Props().LocalProgramPath = share.string();
  EXPECT_TRUE(vq->MapProgramDrive());
  EXPECT_EQ(inst->Status->Message(0), "Program directory mapped to drive L");
}

}  // namespace
}  // namespace zv::test
