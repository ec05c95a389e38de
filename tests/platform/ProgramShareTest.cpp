/*
 * Tests the helpers that put part-program files into a shared job folder. They split and join
 * names written with either separator and decide whether a name stays inside the job folder. They
 * also check that a folder can be used, copy a file in so that the target is replaced whole or
 * kept as it was, and remove a file. The name tests are pure string checks. Each file test works
 * in a fresh folder under the system temp directory, which the fixture deletes afterwards; a
 * file-size limit makes a write fail part-way so the copy's failure path can be seen.
 */
#include "platform/ProgramShare.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(ProgramShareNames, SplitAtEitherSeparator) {
  struct TCase {
    std::string Path, Folder, Name;
  };
  // The folder keeps its trailing separator of either kind, and mixed separators split at the last
  // one. A bare name has an empty folder, and a path ending in a separator has an empty name.
  const std::vector<TCase> cases = {
      {"C:\\Jobs\\A17\\part.iso", "C:\\Jobs\\A17\\", "part.iso"},
      {"/jobs/A17/part.iso", "/jobs/A17/", "part.iso"},
      {"C:\\Jobs/A17\\sub/part.nc", "C:\\Jobs/A17\\sub/", "part.nc"},
      {"part.iso", "", "part.iso"},
      {"/jobs/A17/", "/jobs/A17/", ""},
  };
  for (const auto& c : cases) {
    const TPathParts parts = SplitProgramPath(c.Path);
    EXPECT_EQ(parts.Folder, c.Folder) << c.Path;
    EXPECT_EQ(parts.Name, c.Name) << c.Path;
  }
}

TEST(ProgramShareNames, JobFolderNameIsTheLastFolder) {
  EXPECT_EQ(LastFolderName("C:\\Jobs\\A17\\"), "A17");
  EXPECT_EQ(LastFolderName("/jobs/A17/"), "A17");
  EXPECT_EQ(LastFolderName("/jobs/A17"), "A17");
  EXPECT_EQ(LastFolderName("A17\\"), "A17");
  // The root alone has no folder name, so the answer is empty.
  EXPECT_EQ(LastFolderName("/"), "");
}

// Dots inside a name ("a..b.iso", "..iso") and "." components are accepted. Refused are empty
// names, ".." steps with either separator, rooted and UNC paths, and drive letters with or without
// a separator after the colon.
TEST(ProgramShareNames, OnlyNamesInsideTheJobFolderAreContained) {
  const std::vector<std::string> contained = {
      "part.iso", "sub\\part.iso", "sub/part.iso", "a..b.iso", "..iso", ".hidden", "sub/./part.nc",
  };
  const std::vector<std::string> refused = {
      "",          "..",      "../part.iso", "..\\part.iso",   "a/../b",
      "a\\..\\b",  "sub/..",  "/etc/passwd", "\\part.iso",     "\\\\server\\share\\part.iso",
      "C:\\x.iso", "C:x.iso", "c:/x.iso",    "sub\\..\\..\\x",
  };
  for (const auto& name : contained) EXPECT_TRUE(IsContainedName(name)) << name;
  for (const auto& name : refused) EXPECT_FALSE(IsContainedName(name)) << name;
}

TEST(ProgramShareNames, JoinUsesTheLocalSeparator) {
  struct TCase {
    std::string Folder, Name, Path;
  };
  // Backslashes in the name become the local '/', and a folder without a trailing separator gets
  // one. A folder written with backslashes keeps them, and an empty folder gives a relative path.
  const std::vector<TCase> cases = {
      {"/jobs/A17/", "part.iso", "/jobs/A17/part.iso"},
      {"/jobs/A17", "part.iso", "/jobs/A17/part.iso"},
      {"/jobs/A17/", "sub\\deeper\\part.iso", "/jobs/A17/sub/deeper/part.iso"},
      {"C:\\Jobs\\A17\\", "part.iso", "C:\\Jobs\\A17\\part.iso"},
      {"", "sub\\part.iso", "sub/part.iso"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinLocalPath(c.Folder, c.Name), c.Path) << c.Folder;
}

// A folder of its own for each test, removed with everything in it.
class ProgramShareFiles : public testing::Test {
protected:
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder for the owner only.
  // The stored folder always ends in '/', so Path just appends names.
  ProgramShareFiles() {
    std::string pattern = (fs::temp_directory_path() / "zvshare-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern + "/";
  }
  // Every error goes into ec and is ignored, so the destructor never throws, even if a test left
  // the folder half removed.
  ~ProgramShareFiles() override {
    std::error_code ec;
    // Read-only folders made by a test must be writable again to be removed.
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ec))
      if (entry.is_directory(ec) && !entry.is_symlink(ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder_, ec);
  }

  std::string Path(const std::string& name) const { return folder_ + name; }

  // Creates any missing parents and answers the folder with a trailing '/', ready for a file name
  // to be appended.
  std::string MakeFolder(const std::string& name) const {
    fs::create_directories(Path(name));
    return Path(name) + "/";
  }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  // Reads every byte in binary mode; a missing file gives an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The names in a folder, to see that a copy left nothing of its own there.
  static std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Whether a file can be created in a folder whose permissions forbid it: true for root and
  // for processes that may override file permissions, where no check can be denied.
  static bool PermissionsDoNotDeny(const std::string& readOnlyFolder) {
    const std::string probe = readOnlyFolder + "probe";
    if (!std::ofstream(probe)) return false;
    // The probe is removed again so the folder holds only what the test put there.
    fs::remove(probe);
    return true;
  }

  std::string folder_;
};

using ProgramShareFolder = ProgramShareFiles;
using ProgramShareCopy = ProgramShareFiles;
using ProgramShareRemove = ProgramShareFiles;

// The folder is usable with or without its trailing separator. A path through a regular file
// ("file.iso/below") counts as missing, while a regular file itself or an empty path is a failure.
TEST_F(ProgramShareFolder, CodesForMissingAndUnusableFolders) {
  Write("file.iso", "x");
  EXPECT_EQ(CheckProgramFolder(MakeFolder("share")), kFolderUsable);
  EXPECT_EQ(CheckProgramFolder(Path("share")), kFolderUsable);
  EXPECT_EQ(CheckProgramFolder(Path("missing")), kFolderMissing);
  EXPECT_EQ(CheckProgramFolder(Path("file.iso/below")), kFolderMissing);
  EXPECT_EQ(CheckProgramFolder(Path("file.iso")), kFolderFailed);
  EXPECT_EQ(CheckProgramFolder(""), kFolderFailed);
}

TEST_F(ProgramShareFolder, ReadOnlyOrUnsearchableFolderIsDenied) {
  const std::string readOnly = MakeFolder("readonly");
  // Read and search rights but no write: nothing can be created in it.
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  if (PermissionsDoNotDeny(readOnly)) GTEST_SKIP() << "file permissions deny nothing to this user";
  EXPECT_EQ(CheckProgramFolder(readOnly), kFolderDenied);

  const std::string closed = MakeFolder("closed/share");
  // Without search (exec) right on the parent, the share below it cannot be reached, even though
  // its own rights allow everything.
  fs::permissions(Path("closed"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(CheckProgramFolder(closed), kFolderDenied);
}

TEST_F(ProgramShareCopy, CopiesTheWholeContentAndAppendsBlankLinesOnRequest) {
  // Larger than one read, with bytes a text copy would change.
  std::string content(200 * 1024 + 7, '\0');
  // 31 is odd, so each run of 256 bytes holds every byte value once, NUL, CR and LF among them.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 256);
  Write("part.iso", content);
  const std::string share = MakeFolder("share");

  EXPECT_EQ(CopyProgramFile(Path("part.iso"), share + "plain.iso", false), "");
  EXPECT_EQ(Read(share + "plain.iso"), content);
  EXPECT_EQ(CopyProgramFile(Path("part.iso"), share + "part.iso", true), "");
  // Two CRLF pairs follow the content when asked for.
  EXPECT_EQ(Read(share + "part.iso"), content + "\r\n\r\n");
  // Only the two targets exist afterwards: no temporary or partial file is left in the share.
  EXPECT_EQ(Entries(share), (std::set<std::string>{"plain.iso", "part.iso"}));
}

TEST_F(ProgramShareCopy, ReplacesTheTargetAndNeverWritesThroughATargetLink) {
  const std::string share = MakeFolder("share");
  Write("part.iso", "new");
  Write("share/part.iso", "an older and longer program");
  // The shorter new content leaves no tail of the longer old program behind.
  EXPECT_EQ(CopyProgramFile(Path("part.iso"), share + "part.iso", false), "");
  EXPECT_EQ(Read(share + "part.iso"), "new");

  // A link planted in the share is replaced by the file; what it pointed to stays as it was.
  Write("outside.txt", "keep");
  fs::create_symlink(Path("outside.txt"), share + "linked.iso");
  EXPECT_EQ(CopyProgramFile(Path("part.iso"), share + "linked.iso", false), "");
  // The link is replaced by a regular file holding the copy.
  EXPECT_FALSE(fs::is_symlink(share + "linked.iso"));
  EXPECT_EQ(Read(share + "linked.iso"), "new");
  EXPECT_EQ(Read(Path("outside.txt")), "keep");
}

// A source that is a link, a folder, a FIFO or missing is refused, its path appears in the error,
// and nothing appears in the share.
TEST_F(ProgramShareCopy, OnlyRegularFilesAreCopied) {
  const std::string share = MakeFolder("share");
  Write("secret.txt", "not a program");
  fs::create_symlink(Path("secret.txt"), Path("link.iso"));
  MakeFolder("folder.iso");
  ASSERT_EQ(::mkfifo(Path("fifo.iso").c_str(), 0600), 0);  // opening it must not wait

  for (const std::string name : {"link.iso", "folder.iso", "fifo.iso", "missing.iso"}) {
    const std::string error = CopyProgramFile(Path(name), share + name, false);
    EXPECT_NE(error.find(Path(name)), std::string::npos) << error;
  }
  EXPECT_TRUE(Entries(share).empty());
}

TEST_F(ProgramShareCopy, MissingTargetFolderIsReported) {
  Write("part.iso", "G90");
  const std::string error = CopyProgramFile(Path("part.iso"), Path("nofolder/part.iso"), false);
  EXPECT_NE(error.find(Path("nofolder/")), std::string::npos) << error;
  // The missing folder is named in the error and is not created.
  EXPECT_FALSE(fs::exists(Path("nofolder")));
}

TEST_F(ProgramShareCopy, FailedReplaceLeavesNoTemporaryFile) {
  const std::string share = MakeFolder("share");
  Write("part.iso", "G90");
  // The target name is taken by a folder that is not empty, so replacing it must fail.
  MakeFolder("share/part.iso/inside");  // a folder where the file should go
  const std::string error = CopyProgramFile(Path("part.iso"), share + "part.iso", true);
  EXPECT_NE(error.find(share + "part.iso"), std::string::npos) << error;
  // The folder survives untouched and no other entry appears beside it.
  EXPECT_EQ(Entries(share), std::set<std::string>{"part.iso"});
  EXPECT_TRUE(fs::is_directory(share + "part.iso/inside"));
}

// Sets a limit on the size of files this process writes, so that a write fails part-way, and
// restores the limit and the signal the kernel would otherwise send.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The old handler is kept for the destructor.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // one back.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the signal's old handler returns, so no write in between can be
  // stopped by the signal.
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
};

// The 256 KiB source cannot be written past 64 KiB under the limit. The copy must report the
// target path and leave the previous program, and nothing else, in the share.
TEST_F(ProgramShareCopy, WriteFailingPartWayKeepsTheOldTargetAndNoTemporaryFile) {
  const std::string share = MakeFolder("share");
  Write("part.iso", std::string(256 * 1024, 'X'));
  Write("share/part.iso", "the previous program");
  std::string error;
  {
    // The limit holds only inside this block, so the checks below read files freely.
    const TFileSizeLimit limit(64 * 1024);
    error = CopyProgramFile(Path("part.iso"), share + "part.iso", false);
  }
  EXPECT_NE(error.find(share + "part.iso"), std::string::npos) << error;
  EXPECT_EQ(Read(share + "part.iso"), "the previous program");
  EXPECT_EQ(Entries(share), std::set<std::string>{"part.iso"});
}

// A second removal of the same path still answers true: an absent file counts as removed.
TEST_F(ProgramShareRemove, RemovesAFileAndCountsAMissingOneAsGone) {
  Write("part.iso", "G90");
  EXPECT_TRUE(RemoveProgramFile(Path("part.iso")));
  // symlink_status is used so that even a dangling link left at the path would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("part.iso"))));
  EXPECT_TRUE(RemoveProgramFile(Path("part.iso")));
}

// The link entry goes, and the file it pointed to keeps its content.
TEST_F(ProgramShareRemove, RemovesALinkButNotWhatItPointsTo) {
  Write("target.iso", "G90");
  fs::create_symlink(Path("target.iso"), Path("link.iso"));
  EXPECT_TRUE(RemoveProgramFile(Path("link.iso")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("link.iso"))));
  EXPECT_EQ(Read(Path("target.iso")), "G90");
}

// A folder is left in place and the call answers false.
TEST_F(ProgramShareRemove, AFolderIsNotRemovedAndSaysSo) {
  MakeFolder("sub.iso");
  EXPECT_FALSE(RemoveProgramFile(Path("sub.iso")));
  EXPECT_TRUE(fs::is_directory(Path("sub.iso")));
}

}  // namespace
}  // namespace zv
