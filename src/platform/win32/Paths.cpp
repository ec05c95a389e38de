// Files, full paths and the base folder on Windows.
#include "platform/Paths.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace zv {

namespace {

constexpr const char* kDefaultBaseFolder = "C:\\Marrowby Software";
constexpr const char* kBaseFolderKey = "Software\\Marrowby\\Paths";

DWORD Attributes(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

// The default (unnamed) value of a key as text; none when the key or the value is missing or
// is not text. RRF_RT_REG_SZ alone also takes a REG_EXPAND_SZ value, expanded; the stored
// text need not end with a NUL: the buffer has room for one more, and the text ends at the
// first NUL within what was read.
bool ReadDefaultValue(HKEY root, const std::string& subKey, std::string* value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    LONG rc = ::RegGetValueA(root, subKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (rc != ERROR_SUCCESS) return false;
    std::vector<char> data(static_cast<std::size_t>(size) + 1, '\0');
    DWORD got = static_cast<DWORD>(data.size());
    rc = ::RegGetValueA(root, subKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data.data(), &got);
    if (rc == ERROR_MORE_DATA) continue;  // it grew in between: ask again
    if (rc != ERROR_SUCCESS) return false;
    const std::size_t length = got < data.size() ? got : data.size();
    value->assign(data.data(), ::strnlen(data.data(), length));
    return true;
  }
  return false;
}

}  // namespace

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no right to run apart from reading: a file that is there can be started.
bool IsExecutableFile(const std::string& path) { return FileExists(path); }

bool IsFullPath(const std::string& path) { return path.find(":\\") != std::string::npos; }

std::string BaseFolderFromRegistry(void* rootKey, const std::string& subKey) {
  std::string value;
  // The key is opened for reading by RegGetValue itself, in this process's (32-bit) view.
  if (ReadDefaultValue(static_cast<HKEY>(rootKey), subKey, &value) && !value.empty()) return value;
  return kDefaultBaseFolder;
}

std::string BaseFolder() { return BaseFolderFromRegistry(HKEY_LOCAL_MACHINE, kBaseFolderKey); }

std::string HistoryViewerFileName() { return "HistoryLog.exe"; }

std::string DefaultRemoteViewer() { return "C:\\Program Files\\RealVNC\\VNC4\\vncviewer.exe"; }

std::string IndexerLibraryFileName() { return "RotaryTable.dll"; }

}  // namespace zv
