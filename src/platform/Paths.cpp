// Path helpers every platform shares.
#include "platform/Paths.h"

namespace zv {

std::string IncludeTrailingSeparator(const std::string& folder) {
  // An empty folder stays empty rather than becoming a bare separator. Only kPathSep is checked,
  // so on Windows "C:/x/" still gets '\' appended.
  if (folder.empty() || folder.back() == kPathSep) return folder;
  return folder + kPathSep;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // With no folder, the name stands alone.
  if (folder.empty()) return name;
  return IncludeTrailingSeparator(folder) + name;
}

std::string ExtractFileDir(const std::string& path) {
  const auto pos = path.find_last_of(kPathSeparators);
  // A path with no separator has no folder: "a.txt" gives "".
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string ExtractFileName(const std::string& path) {
  const auto pos = path.find_last_of(kPathSeparators);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtractFileExt(const std::string& path) {
  // The dot is looked for in the file name only, so "a.b/c" gives "" and "x.ini" gives ".ini".
  const std::string name = ExtractFileName(path);
  const auto pos = name.find_last_of('.');
  return pos == std::string::npos ? std::string() : name.substr(pos);
}

std::string IndexerLibrarySubPath() {
  // Relative, with a trailing separator: "Controls/QX_RotaryTable/" on POSIX.
  return std::string("Controls") + kPathSep + "QX_RotaryTable" + kPathSep;
}

}  // namespace zv
