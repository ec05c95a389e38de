// Files, full paths and the base folder on POSIX.
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zv {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

bool IsFullPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string BaseFolder() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the module only reads its environment, never changes it
  const char* env = std::getenv("MARROWBY_BASE");
  if (env && *env) return env;
  return "/opt/Marrowby Software";
}

std::string HistoryViewerFileName() { return "HistoryLog"; }

std::string DefaultRemoteViewer() { return ""; }

std::string IndexerLibraryFileName() { return "RotaryTable.so"; }

}  // namespace zv
