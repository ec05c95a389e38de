// Path helpers and the base-folder lookup.
#include "platform/Paths.h"

#include <sys/stat.h>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv {

std::string IncludeTrailingSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == kPathSep) return folder;
  return folder + kPathSep;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return IncludeTrailingSeparator(folder) + name;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
#ifdef _WIN32
  return FileExists(path);
#else
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
#endif
}

std::string ExtractFileDir(const std::string& path) {
  const auto pos = path.find_last_of(kPathSep);
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string ExtractFileName(const std::string& path) {
  const auto pos = path.find_last_of(kPathSep);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const auto pos = name.find_last_of('.');
  return pos == std::string::npos ? std::string() : name.substr(pos);
}

bool IsFullPath(const std::string& path) {
#ifdef _WIN32
  return path.find(":\\") != std::string::npos;
#else
  return !path.empty() && path.front() == '/';
#endif
}

std::string BaseFolder() {
#ifdef _WIN32
  std::string base = "C:\\Marrowby Software";
  HKEY key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marrowby\\Paths", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char value[1024];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (::RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && size > 1)
      base.assign(value, size - 1);
    ::RegCloseKey(key);
  }
  return base;
#else
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the module only reads its environment, never changes it
  const char* env = std::getenv("MARROWBY_BASE");
  if (env && *env) return env;
  return "/opt/Marrowby Software";
#endif
}

std::string HistoryViewerFileName() {
#ifdef _WIN32
  return "HistoryLog.exe";
#else
  return "HistoryLog";
#endif
}

std::string DefaultRemoteViewer() {
#ifdef _WIN32
  return "C:\\Program Files\\RealVNC\\VNC4\\vncviewer.exe";
#else
  return "";
#endif
}

std::string IndexerLibraryFileName() {
#ifdef _WIN32
  return "RotaryTable.dll";
#else
  return "RotaryTable.so";
#endif
}

std::string IndexerLibrarySubPath() {
  return std::string("Controls") + kPathSep + "QX_RotaryTable" + kPathSep;
}

}  // namespace zv
