// The layout of a cell folder, as the cell host creates and runs it:
//   <folder>/ORV/ORV.ini            the product's settings ("Data Path", where the cell
//                                   database is, secrets)
//   <folder>/ORV/HistoryLog         the history viewer that the units start
//   <folder>/Data/ORV.db            the encrypted cell database (none when the cell's
//                                   database is on a database server)
//   <folder>/Machines/Zorvane/      the module's own folder (it keeps "Zorvane.db" there)
//   <folder>/Programs/Unit<N>/      each demo machine's program directory
//
// The module may see the folder under another name: a cell made for the Windows module on
// this computer (`init --windows-root Z:\cell`) names its paths as Windows finds them.
#pragma once

#include "db/Database.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace zv::cellhost {

class TCellFolder {
public:
  // `folder` may be relative; every path below is absolute.
  explicit TCellFolder(const std::string& folder);

  const std::string& Root() const { return root_; }  // without a trailing separator
  std::string ProgramPath() const;                   // ORV folder, trailing separator
  std::string IniFile() const;
  std::string DataPath() const;  // trailing separator
  std::string DatabaseFile() const;
  std::string ModulePath() const;                 // trailing separator
  std::string UnitProgramFolder(int unit) const;  // no trailing separator

  // Names the folder as the Windows module sees it (Z:\tmp\cell under Wine; it must pass
  // IsWindowsRoot); empty: the module runs on this computer and sees Root().
  void SetModuleRoot(const std::string& windowsRoot);
  const std::string& ModuleRoot() const { return moduleRoot_; }
  // A path at or under Root() as the module reads it from the cell's settings and database:
  // itself, or the same place below the Windows root, with backslashes.
  std::string ForModule(const std::string& path) const;

  // Makes this folder the product's base folder for the rest of the process, the loaded
  // module included: "ORV.ini" and the secrets it holds are then read from this cell, so
  // the host and the module always agree on the cell database key.
  void UseAsBaseFolder() const;

  // Where the cell's settings put its database: the file with the cell's key, or the server
  // that [Database] names (call UseAsBaseFolder first).
  TDatabaseParams DatabaseSettings(bool create = false) const;
  // The cell database, opened as DatabaseSettings says.
  std::unique_ptr<TDatabase> OpenDatabase(const std::string& name, bool create) const;

private:
  std::string root_;
  std::string moduleRoot_;
};

// A Windows folder a cell can be named by: a full path with a drive, X:\dir (it holds ":\").
bool IsWindowsRoot(const std::string& root);

// Sets `key` in `section` of an ini file, creating the file (and the section) when missing and
// keeping every other line of an existing one (an integrator's secrets stay where they are).
// An empty value removes the key: a reader takes both alike, and nothing stale is left.
void WriteIniValue(const std::string& iniFile, const std::string& section, const std::string& key,
                   const std::string& value);

// Copies the history viewer `viewer` into the program folder, where the units start it, and
// tells on `out` where it went. A cell runs without it, so a viewer that cannot be copied
// is only told on `err`.
void InstallHistoryViewer(const TCellFolder& folder, const std::string& viewer, std::ostream& out,
                          std::ostream& err);

}  // namespace zv::cellhost
