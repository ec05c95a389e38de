// Reading ini files ("ORV.ini").
#pragma once

#include <memory>
#include <string>

namespace zv {

// The platform's reader of one file.
struct TIniSource;

// Both platforms read a file as the Windows profile reader does: section and key names
// without regard to letter case; blanks around names and values dropped; a value in matching
// quotes ("..." or '...') without them, what is inside kept as it stands; the first section of
// a name and, in it, the first line of a key count; a line that starts with ';' or '#' names no
// key anyone asks for, and nothing after a value is a comment.
class TIniFile {
public:
  explicit TIniFile(const std::string& path);  // a missing file reads every default
  ~TIniFile();
  // The value as above, "" for a key that is there with nothing after '='; `def` when the
  // file, the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

private:
  std::unique_ptr<TIniSource> source_;
};

}  // namespace zv
