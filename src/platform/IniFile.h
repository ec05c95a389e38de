// Reading ini files ("ORV.ini").
#pragma once

#include <memory>
#include <string>

namespace zv {

// The platform's reader of one file.
struct TIniSource;

class TIniFile {
public:
  explicit TIniFile(const std::string& path);  // a missing file reads every default
  ~TIniFile();
  // The value without blanks around it; `def` when the file, the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

private:
  std::unique_ptr<TIniSource> source_;
};

}  // namespace zv
