// Names of program files, shared by every platform.
#include "platform/ProgramShare.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

namespace zv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

TPathParts SplitProgramPath(const std::string& path) {
  const auto pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return {std::string(), path};
  return {path.substr(0, pos + 1), path.substr(pos + 1)};
}

std::string LastFolderName(const std::string& folder) {
  std::string trimmed = folder;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  return SplitProgramPath(trimmed).Name;
}

bool IsContainedName(const std::string& name) {
  if (name.empty() || IsSeparator(name.front())) return false;
  // "C:\x" names a drive's root, "C:x" the current folder of that drive: both leave the folder.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string JoinLocalPath(const std::string& folder, const std::string& name) {
  std::string local = name;
  // A name from a Windows command file keeps its folders on POSIX.
  if constexpr (kPathSep == '/') std::replace(local.begin(), local.end(), '\\', '/');
  if (!folder.empty() && IsSeparator(folder.back())) return folder + local;
  return JoinPath(folder, local);
}

}  // namespace zv
