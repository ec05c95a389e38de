// Files and the base folder on Windows: the registry's default value read whole and without
// creating anything, and "ORV.ini" [Override] below the base folder it names.
#include "db/CommonServices.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zv {
namespace {

namespace fs = std::filesystem;

// The program path expected when the registry gives no base folder.
const std::string kDefaultProgramPath = "C:\\Marrowby Software\\ORV\\";

// A key of its own below the current user's root, deleted afterwards.
class BaseFolderRegistry : public testing::Test {
protected:
  // A subkey for each test, named after the test, under a parent key used only by these tests.
  void SetUp() override {
    subKey_ = "Software\\ZorvaneTest\\" +
              std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The subkey goes before its parent, which cannot be deleted while it still has subkeys. Errors
  // are ignored, so a test that created nothing ends without trouble.
  void TearDown() override {
    if (key_) ::RegCloseKey(key_);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, subKey_.c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\ZorvaneTest");
  }

  // The key's default value, `size` bytes of `data` as stored (no NUL added).
  void Store(DWORD type, const std::string& data) {
    // The key is created only on the first Store, so a test that stores nothing leaves it absent;
    // the no-key test relies on that.
    if (!key_) {
      ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                ERROR_SUCCESS);
    }
    // A null value name writes the key's default value, with exactly the bytes given and nothing
    // added.
    ASSERT_EQ(::RegSetValueExA(key_, nullptr, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  // Reads the test key's default value through the same function the module uses for its base
  // folder.
  std::string Read() const { return BaseFolderFromRegistry(HKEY_CURRENT_USER, subKey_); }
  // Built like the module's program path: the base folder, exactly one separator, then "ORV\".
  std::string ProgramPath() const { return IncludeTrailingSeparator(Read()) + "ORV\\"; }

  std::string subKey_;
  HKEY key_ = nullptr;
};

TEST_F(BaseFolderRegistry, NoKeyGivesTheDefaultAndCreatesNothing) {
  EXPECT_EQ(ProgramPath(), kDefaultProgramPath);
  HKEY key = nullptr;
  // Opening the key must fail with not found, showing that the read created nothing.
  EXPECT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(BaseFolderRegistry, TheValueWithOrWithoutItsBackslashGivesOneProgramPath) {
  // 14 bytes: the folder, its trailing backslash and the terminating NUL. The second value is the
  // same folder without the backslash, 13 bytes.
  Store(REG_SZ, std::string("D:\\Cell Base\\\0", 14));
  EXPECT_EQ(ProgramPath(), "D:\\Cell Base\\ORV\\");
  Store(REG_SZ, std::string("D:\\Cell Base\0", 13));
  EXPECT_EQ(ProgramPath(), "D:\\Cell Base\\ORV\\");
}

TEST_F(BaseFolderRegistry, AValueStoredWithoutItsNulIsReadWhole) {
  Store(REG_SZ, "D:\\Cell");
  EXPECT_EQ(Read(), "D:\\Cell");
  // And one that holds a NUL ends there.
  Store(REG_SZ, std::string("D:\\Cell\0junk", 12));
  EXPECT_EQ(Read(), "D:\\Cell");
}

TEST_F(BaseFolderRegistry, AnExpandableValueIsExpanded) {
  char root[MAX_PATH] = {};
  // The expected text is built from the same environment variable that the value refers to.
  ASSERT_GT(::GetEnvironmentVariableA("SystemRoot", root, sizeof root), 0u);
  Store(REG_EXPAND_SZ, std::string("%SystemRoot%\\Cell\0", 18));
  EXPECT_EQ(Read(), std::string(root) + "\\Cell");
}

TEST_F(BaseFolderRegistry, AnEmptyOrNonTextValueCountsAsNone) {
  // A value holding only a NUL is an empty string, and a REG_DWORD is not text; both give the
  // default program path.
  Store(REG_SZ, std::string("\0", 1));
  EXPECT_EQ(ProgramPath(), kDefaultProgramPath);
  Store(REG_DWORD, std::string("\1\0\0\0", 4));
  EXPECT_EQ(ProgramPath(), kDefaultProgramPath);
}

// The machine-wide key itself, set for one test and put back as it was: skipped where this
// user may not write it.
class TMachineBaseFolder {
public:
  explicit TMachineBaseFolder(const std::string& folder) {
    // Needs write access to the machine-wide key. On failure key_ stays null, the destructor does
    // nothing and Set reports false. Otherwise the new folder is stored as REG_SZ with its
    // terminating NUL.
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          &disposition_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD type = 0;
    DWORD size = 0;
    // Asks for the size first (null buffer), then reads the old value with its type so the
    // destructor can put it back byte for byte.
    if (::RegQueryValueExA(key_, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string old(size, '\0');
      ::RegQueryValueExA(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old.data()), &size);
      old_ = std::make_pair(type, old);
    }
    ::RegSetValueExA(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>(folder.size() + 1));
  }
  // Puts back the saved value and type, or deletes the value if there was none, and deletes the
  // key only when the constructor created it.
  ~TMachineBaseFolder() {
    if (!key_) return;
    if (old_) {
      ::RegSetValueExA(key_, nullptr, 0, old_->first,
                       reinterpret_cast<const BYTE*>(old_->second.data()),
                       static_cast<DWORD>(old_->second.size()));
    } else {
      ::RegDeleteValueA(key_, nullptr);
    }
    ::RegCloseKey(key_);
    if (disposition_ == REG_CREATED_NEW_KEY) ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
  }
  TMachineBaseFolder(const TMachineBaseFolder&) = delete;
  TMachineBaseFolder& operator=(const TMachineBaseFolder&) = delete;

  bool Set() const { return key_ != nullptr; }

private:
  static constexpr const char* kKey = "Software\\Marrowby\\Paths";
  HKEY key_ = nullptr;
  DWORD disposition_ = 0;
  // Empty when the key had no default value before the test.
  std::optional<std::pair<DWORD, std::string>> old_;
};

TEST(BaseFolderOverride, TheIniFileBelowTheRegistrysFolderStillOverridesTheDataPath) {
  const fs::path base = fs::path(testing::TempDir()) / "zv_base_folder";
  fs::remove_all(base);
  fs::create_directories(base / "ORV");
  // The trailing backslash is passed here; the program path still has exactly one before "ORV\".
  const TMachineBaseFolder machine(base.string() + "\\");
  if (!machine.Set()) GTEST_SKIP() << "the local machine's key cannot be written by this user";

  // Without ORV.ini the data path is the program path and demo is off.
  EXPECT_EQ(GetProgramPath(), base.string() + "\\ORV\\");
  EXPECT_EQ(GetDataPath(), GetProgramPath());
  EXPECT_FALSE(IsDemoOverride());
  std::ofstream(base / "ORV" / "ORV.ini") << "[Override]\nData Path = D:\\Cell Data\nDemo=1\n";
  // The data path from the ini file gains a trailing backslash, and Demo=1 turns the demo override
  // on. Both answers change once the file is written, with nothing reset in between.
  EXPECT_EQ(GetDataPath(), "D:\\Cell Data\\");
  EXPECT_TRUE(IsDemoOverride());
  fs::remove_all(base);
}

TEST(PathsWin, FilesFoldersAndFullPaths) {
  const fs::path folder = fs::path(testing::TempDir()) / "zv_paths_win";
  fs::create_directories(folder);
  const std::string file = (folder / "part.iso").string();
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(IsExecutableFile(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(folder.string()));
  EXPECT_FALSE(FileExists(folder.string()));
  EXPECT_FALSE(FileExists((folder / "missing.iso").string()));
  fs::remove_all(folder);

  EXPECT_TRUE(IsFullPath("C:\\Jobs\\part.iso"));
  EXPECT_FALSE(IsFullPath("part.iso"));
  // A drive with no separator after the colon is relative to that drive's current folder, so it is
  // not a full path.
  EXPECT_FALSE(IsFullPath("C:part.iso"));
  EXPECT_EQ(JoinPath("C:\\Jobs", "part.iso"), "C:\\Jobs\\part.iso");
  // Backslashes and the .dll extension, where the POSIX build gives '/' and .so.
  EXPECT_EQ(IndexerLibrarySubPath() + IndexerLibraryFileName(),
            "Controls\\QX_RotaryTable\\RotaryTable.dll");
  EXPECT_EQ(HistoryViewerFileName(), "HistoryLog.exe");
}

}  // namespace
}  // namespace zv
