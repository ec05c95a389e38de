// The machine's program directory on Windows: connecting it to a drive letter, and copying and
// deleting program files there.
#include "platform/ProgramShare.h"

#include "platform/win32/SystemError.h"

#include <windows.h>
#include <winnetwk.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace zv {
namespace {

std::string ErrorText(const std::string& what, const std::string& path, DWORD error) {
  return what + " " + path + ": " + SystemErrorText(error);
}

// Deletes the temporary file of a copy unless the copy got as far as renaming it.
class TTemporaryFile {
public:
  TTemporaryFile() = default;
  ~TTemporaryFile() {
    if (!path_.empty()) ::DeleteFileA(path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  void Own(std::string path) { path_ = std::move(path); }
  void Keep() { path_.clear(); }

private:
  std::string path_;
};

// Copies `from` under a name in `folder` that no other copy uses (the copy fails rather than
// overwrite an existing file); "" with `path` set, else the reason.
std::string CopyToTemporaryFile(const std::string& from, const std::string& folder,
                                std::string* path) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "~zv%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    *path = folder + name;
    if (::CopyFileA(from.c_str(), path->c_str(), TRUE)) return std::string();
    error = ::GetLastError();
  }
  path->clear();
  return ErrorText("Cannot copy " + from + " into", folder.empty() ? "." : folder, error);
}

// CR LF CR LF at the end of the file, on the disk before the rename.
bool AppendBlankLines(const std::string& path, DWORD* error) {
  HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError();
    return false;
  }
  DWORD written = 0;
  bool done = ::WriteFile(file, "\r\n\r\n", 4, &written, nullptr) != FALSE;
  if (done && written != 4) {
    ::SetLastError(ERROR_WRITE_FAULT);
    done = false;
  }
  if (done) done = ::FlushFileBuffers(file) != FALSE;
  if (!done) *error = ::GetLastError();
  // A share may report a failed write only when the file is closed.
  if (!::CloseHandle(file) && done) {
    *error = ::GetLastError();
    done = false;
  }
  return done;
}

}  // namespace

// The program directory is reached through the network by its own name.
std::string ProgramFolderOf(const std::string& filePath, const std::string& localProgramPath) {
  return filePath;
}

int ConnectProgramShare(const std::string& driveLetter, const std::string& folder,
                        const std::string& user, const std::string& password) {
  std::string local = driveLetter + ":";
  std::string remote = folder;
  while (!remote.empty() && remote.back() == '\\') remote.pop_back();
  NETRESOURCEA resource{};
  resource.dwScope = 0;
  resource.dwType = RESOURCETYPE_DISK;
  resource.dwDisplayType = 0;
  resource.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  resource.lpLocalName = local.data();
  resource.lpRemoteName = remote.data();
  resource.lpComment = nullptr;
  resource.lpProvider = nullptr;
  // Flags 0: the connection is not remembered in the user's profile.
  return static_cast<int>(::WNetAddConnection2A(&resource, password.c_str(), user.c_str(), 0));
}

void DisconnectProgramShare(const std::string& driveLetter) {
  const std::string local = driveLetter + ":";
  (void)::WNetCancelConnection2A(local.c_str(), 0, FALSE);
}

int CheckProgramFolder(const std::string& folder) {
  if (folder.empty()) return kFolderFailed;
  const DWORD attributes = ::GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME: return kFolderMissing;
      case ERROR_ACCESS_DENIED: return kFolderDenied;
      default: return kFolderFailed;
    }
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kFolderUsable : kFolderFailed;
}

std::string CopyProgramFile(const std::string& from, const std::string& to, bool appendBlankLines) {
  const DWORD attributes = ::GetFileAttributesA(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return ErrorText("Cannot open", from, ::GetLastError());
  // A link of any kind (symbolic link, junction, mount point) is not followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return "Cannot copy " + from + ": it is a symbolic link or another reparse point";
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return "Cannot copy " + from + ": it is not a regular file";

  std::string temporaryPath;
  const std::string copied = CopyToTemporaryFile(from, SplitProgramPath(to).Folder, &temporaryPath);
  if (!copied.empty()) return copied;
  TTemporaryFile temporary;
  temporary.Own(temporaryPath);

  // The copy takes the source's attributes: a read-only one could not be replaced or deleted.
  const DWORD copiedAttributes = ::GetFileAttributesA(temporaryPath.c_str());
  if (copiedAttributes != INVALID_FILE_ATTRIBUTES &&
      (copiedAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !::SetFileAttributesA(temporaryPath.c_str(), copiedAttributes & ~FILE_ATTRIBUTE_READONLY))
    return ErrorText("Cannot write", to, ::GetLastError());
  DWORD error = 0;
  if (appendBlankLines && !AppendBlankLines(temporaryPath, &error))
    return ErrorText("Cannot write", to, error);
  if (!::MoveFileExA(temporaryPath.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return ErrorText("Cannot replace", to, ::GetLastError());
  temporary.Keep();
  return std::string();
}

bool RemoveProgramFile(const std::string& path) {
  // DeleteFile removes a symbolic link itself and never a folder; whether it worked is what
  // the folder holds afterwards.
  (void)::DeleteFileA(path.c_str());
  if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace zv
