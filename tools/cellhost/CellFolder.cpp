// Paths of a cell folder and the settings the host writes into its "ORV.ini".
#include "CellFolder.h"

#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace zv::cellhost {

namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Ini names compare without regard to case, as the module's reader does.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The section a "[Name]" line opens, or "" for any other line.
std::string SectionOf(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return {};
  return Trim(t.substr(1, t.size() - 2));
}

bool IsKeyLine(const std::string& line, const std::string& key) {
  const auto eq = line.find('=');
  return eq != std::string::npos && SameName(Trim(line.substr(0, eq)), key);
}

}  // namespace

TCellFolder::TCellFolder(const std::string& folder) {
  std::string root = std::filesystem::absolute(folder).lexically_normal().string();
  while (root.size() > 1 && root.back() == kPathSep) root.pop_back();
  root_ = root;
}

std::string TCellFolder::ProgramPath() const {
  return IncludeTrailingSeparator(JoinPath(root_, "ORV"));
}
std::string TCellFolder::IniFile() const { return ProgramPath() + "ORV.ini"; }
std::string TCellFolder::DataPath() const {
  return IncludeTrailingSeparator(JoinPath(root_, "Data"));
}
std::string TCellFolder::DatabaseFile() const { return DataPath() + "ORV.db"; }
std::string TCellFolder::ModulePath() const {
  return IncludeTrailingSeparator(JoinPath(JoinPath(root_, "Machines"), "Zorvane"));
}
std::string TCellFolder::UnitProgramFolder(int unit) const {
  return JoinPath(JoinPath(root_, "Programs"), "Unit" + std::to_string(unit));
}

void TCellFolder::SetModuleRoot(const std::string& windowsRoot) {
  std::string root = windowsRoot;
  // "X:\" keeps its separator: without it the drive's current folder would be meant.
  while (root.size() > 3 && root.back() == '\\') root.pop_back();
  moduleRoot_ = root;
}

std::string TCellFolder::ForModule(const std::string& path) const {
  if (moduleRoot_.empty()) return path;
  const std::filesystem::path relative = std::filesystem::path(path).lexically_relative(root_);
  if (relative.empty() || *relative.begin() == "..")
    throw std::logic_error(path + " is not inside the cell folder " + root_);
  std::string tail = relative == "." ? std::string() : relative.generic_string();
  std::replace(tail.begin(), tail.end(), '/', '\\');
  if (tail.empty()) return moduleRoot_;
  return moduleRoot_.back() == '\\' ? moduleRoot_ + tail : moduleRoot_ + '\\' + tail;
}

void TCellFolder::UseAsBaseFolder() const {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before the module and its threads start
  setenv("MARROWBY_BASE", root_.c_str(), 1);
}

TDatabaseParams TCellFolder::DatabaseSettings(bool create) const {
  return CellDatabaseSettings(DatabaseFile(), create);
}

std::unique_ptr<TDatabase> TCellFolder::OpenDatabase(const std::string& name, bool create) const {
  auto db = std::make_unique<TDatabase>(name, DatabaseSettings(create));
  db->Open();
  return db;
}

bool IsWindowsRoot(const std::string& root) { return root.find(":\\") != std::string::npos; }

void WriteIniValue(const std::string& iniFile, const std::string& section, const std::string& key,
                   const std::string& value) {
  std::vector<std::string> lines;
  {
    std::ifstream in(iniFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  const std::string setting = key + "=" + value;
  // The section's lines: from its header to the next header.
  const auto header = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return SameName(SectionOf(line), section);
  });
  if (header == lines.end()) {
    if (value.empty()) return;
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(setting);
  } else {
    const auto first = header + 1;
    auto last = std::find_if(first, lines.end(),
                             [](const std::string& line) { return !SectionOf(line).empty(); });
    // The key's line is replaced where it stands; a new key goes after the section's last
    // setting.
    auto at =
        std::find_if(first, last, [&](const std::string& line) { return IsKeyLine(line, key); });
    if (at != last) {
      at = lines.erase(at);
      --last;
    } else {
      at = last;
      while (at != first && Trim(*(at - 1)).empty()) --at;
    }
    if (!value.empty()) lines.insert(at, setting);
  }

  std::ofstream out(iniFile, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  out.close();
  if (!out) throw std::runtime_error("cannot write " + iniFile);
}

void InstallHistoryViewer(const TCellFolder& folder, const std::string& viewer, std::ostream& out,
                          std::ostream& err) {
  // It keeps its own name, the one the module starts it by.
  const std::string target = folder.ProgramPath() + ExtractFileName(viewer);
  std::error_code ec;
  // Removed first: a viewer still open from an earlier run cannot be written over.
  std::filesystem::remove(target, ec);
  std::filesystem::copy_file(viewer, target, ec);
  if (ec) {
    err << "zorvane-cell: the history viewer " << viewer << " could not be copied to " << target
        << ": " << ec.message() << "\n";
    return;
  }
  out << "  history viewer:  " << target << "\n";
}

}  // namespace zv::cellhost
