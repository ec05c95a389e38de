// The program folder check, and copying and deleting on the share, on POSIX.
#include "platform/ProgramShare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zv {
namespace {

std::string ErrorText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::generic_category().message(error);
}

// Closes the descriptor it owns when it goes out of scope.
class TFileHandle {
public:
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return fd_; }
  // Closes now; answers 0 or, with errno set, -1 (a share may report a failed write here).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

private:
  int fd_;
};

// Deletes the temporary file of a copy unless the copy got as far as renaming it.
class TTemporaryFile {
public:
  explicit TTemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TTemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  void Keep() { path_.clear(); }

private:
  std::string path_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A name in the target's folder that no other copy uses: created exclusively, never followed.
int CreateTemporaryFile(const std::string& folder, std::string* path) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "~zv%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    *path = folder + name;
    const int fd =
        ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
}  // namespace

// The system mounts the share: files go to the local path, and connecting checks that it can
// be used. There is no drive to map or to unmap.
std::string ProgramFolderOf(const std::string& filePath, const std::string& localProgramPath) {
  return localProgramPath;
}

int ConnectProgramShare(const std::string& driveLetter, const std::string& folder,
                        const std::string& user, const std::string& password) {
  return CheckProgramFolder(folder);
}

void DisconnectProgramShare(const std::string& driveLetter) {}

int CheckProgramFolder(const std::string& folder) {
  if (folder.empty()) return kFolderFailed;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kFolderMissing;
    return errno == EACCES ? kFolderDenied : kFolderFailed;
  }
  if (!S_ISDIR(st.st_mode)) return kFolderFailed;
  // Files are created, renamed and deleted there: the folder must be writable and searchable.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return errno == EACCES || errno == EROFS || errno == EPERM ? kFolderDenied : kFolderFailed;
  return kFolderUsable;
}

std::string CopyProgramFile(const std::string& from, const std::string& to, bool appendBlankLines) {
  // Non-blocking so that a FIFO in the job folder is refused instead of waited on.
  TFileHandle source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.Get() < 0) {
    if (errno == ELOOP) return "Cannot copy " + from + ": it is a symbolic link";
    return ErrorText("Cannot open", from, errno);
  }
  struct stat st {};
  if (::fstat(source.Get(), &st) != 0) return ErrorText("Cannot read", from, errno);
  if (!S_ISREG(st.st_mode)) return "Cannot copy " + from + ": it is not a regular file";

  const std::string folder = SplitProgramPath(to).Folder;
  std::string temporaryPath;
  TFileHandle target(CreateTemporaryFile(folder, &temporaryPath));
  if (target.Get() < 0)
    return ErrorText("Cannot create a file in", folder.empty() ? std::string(".") : folder, errno);
  TTemporaryFile temporary(temporaryPath);

  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrorText("Cannot read", from, errno);
    if (got == 0) break;
    if (!WriteAll(target.Get(), buffer.data(), static_cast<std::size_t>(got)))
      return ErrorText("Cannot write", to, errno);
  }
  if (appendBlankLines && !WriteAll(target.Get(), "\r\n\r\n", 4))
    return ErrorText("Cannot write", to, errno);
  if (::fsync(target.Get()) != 0 && errno != EINVAL) return ErrorText("Cannot write", to, errno);
  if (target.Close() != 0) return ErrorText("Cannot write", to, errno);
  if (::rename(temporaryPath.c_str(), to.c_str()) != 0)
    return ErrorText("Cannot replace", to, errno);
  temporary.Keep();
  return std::string();
}

bool RemoveProgramFile(const std::string& path) {
  // unlink never follows a symlink and never removes a folder; whether it worked is what the
  // folder holds afterwards.
  (void)::unlink(path.c_str());
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace zv
