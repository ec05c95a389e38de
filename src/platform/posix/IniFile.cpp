// Ini files through inih.
#include "platform/IniFile.h"

#include <INIReader.h>

namespace zv {

struct TIniSource {
  explicit TIniSource(const std::string& path) : Reader(path) {}
  INIReader Reader;
};

TIniFile::TIniFile(const std::string& path) : source_(std::make_unique<TIniSource>(path)) {}
TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  if (source_->Reader.ParseError() < 0) return def;
  return source_->Reader.Get(section, key, def);
}

}  // namespace zv
