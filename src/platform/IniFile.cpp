// Values of ini files read as the module's settings read them.
#include "platform/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zv {

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  std::string v = ReadString(section, key, "");
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "no" || v == "off") return false;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (!v.empty() && end && *end == '\0') return n != 0;
  return def;
}

}  // namespace zv
