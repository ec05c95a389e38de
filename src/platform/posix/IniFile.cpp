// Ini files on POSIX, read by the rules of the Windows profile reader (see IniFile.h), so that
// one "ORV.ini" means the same on both platforms.
#include "platform/IniFile.h"

#include "platform/Text.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace zv {

namespace {

// A value in matching quotes loses them; what is inside stays as written.
std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

struct TIniSource {
  explicit TIniSource(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    Parse(text);
  }

  void Parse(const std::string& text) {
    std::set<std::string> seen;  // sections met so far
    std::map<std::string, std::string>* keys = nullptr;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = Trim(text.substr(start, end - start));
      start = end + 1;
      if (line.empty()) continue;
      const std::size_t close = line.rfind(']');
      if (line.front() == '[' && close != std::string::npos) {
        const std::string name = LowerCase(Trim(line.substr(1, close - 1)));
        // Only the first section of a name is read; a later one is not looked at.
        keys = seen.insert(name).second ? &Sections[name] : nullptr;
        continue;
      }
      const std::size_t equals = line.find('=');
      if (!keys || equals == std::string::npos) continue;
      // The first line of a key counts.
      keys->emplace(LowerCase(Trim(line.substr(0, equals))), Trim(line.substr(equals + 1)));
    }
  }

  std::map<std::string, std::map<std::string, std::string>> Sections;
};

TIniFile::TIniFile(const std::string& path) : source_(std::make_unique<TIniSource>(path)) {}
TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const auto s = source_->Sections.find(LowerCase(Trim(section)));
  if (s == source_->Sections.end()) return def;
  const auto k = s->second.find(LowerCase(Trim(key)));
  return k == s->second.end() ? def : Unquoted(k->second);
}

}  // namespace zv
