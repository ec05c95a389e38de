// Ini files through the Windows profile reader.
#include "platform/IniFile.h"

#include <windows.h>

#include <vector>

namespace zv {

namespace {

// What the reader answers for a missing key: no line of a file can hold a line feed, and the
// reader would cut trailing blanks off a default.
constexpr const char* kMissing = "\n<missing>";
constexpr DWORD kMaxValue = DWORD{1} << 20;

// A name without a folder would be read from the Windows folder: the path is made full first.
std::string FullPath(const std::string& path) {
  const DWORD size = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  const DWORD length = ::GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

}  // namespace

struct TIniSource {
  explicit TIniSource(const std::string& path) : Path(FullPath(path)) {}
  std::string Path;
};

TIniFile::TIniFile(const std::string& path) : source_(std::make_unique<TIniSource>(path)) {}
TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  std::vector<char> buffer(256);
  for (;;) {
    const DWORD length =
        ::GetPrivateProfileStringA(section.c_str(), key.c_str(), kMissing, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), source_->Path.c_str());
    // A value that filled the buffer may have been cut: read it again with more room.
    if (length + 1 < buffer.size() || buffer.size() >= kMaxValue) {
      std::string value(buffer.data(), length);
      return value == kMissing ? def : value;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zv
