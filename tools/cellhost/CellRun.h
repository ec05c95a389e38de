// `zorvane-cell run`: loads the module into a cell folder made by `init`, starts its units
// as a cell controller does, shows what they report for a while, then stops them through the
// cell's system messages and unloads the module.
#pragma once

#include <iosfwd>
#include <string>

namespace zv::cellhost {

struct TRunOptions {
  std::string Folder;
  std::string ModulePath;  // the libZorvane.so to load
  int Seconds = 5;         // how long the units run before they are stopped
};

// Answers the process exit code: 0 when every unit registered and stopped again.
int RunCell(const TRunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zv::cellhost
