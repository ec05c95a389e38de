// Reading ini files ("ORV.ini").
#pragma once

#include <memory>
#include <string>

class INIReader;

namespace zv {

class TIniFile {
public:
  explicit TIniFile(const std::string& path);  // a missing file reads every default
  ~TIniFile();
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

private:
  std::unique_ptr<INIReader> reader_;
};

}  // namespace zv
