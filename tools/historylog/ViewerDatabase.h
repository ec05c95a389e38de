// Where the history viewer finds the cell database and its key. The viewer lives in the cell
// controller's program folder (the "ORV" folder, beside "ORV.ini"); it reads "Data Path" and
// the key from there exactly as the module reads them from its program folder.
#pragma once

#include "db/Database.h"

#include <memory>
#include <string>

namespace zv::historylog {

// Makes the folder `viewerFile` lies in the program folder when that folder is an "ORV"
// folder; a viewer run from elsewhere (a build tree) keeps the base folder the module would
// use. Call before anything reads a setting.
void UseProgramFolderOf(const std::string& viewerFile);

// The path of the running program.
std::string RunningProgram();

// "ORV.db" in the data path, opened with the cell's key for reading only. Raises
// EDatabaseError naming the file when it is missing or the key does not open it.
std::unique_ptr<TDatabase> OpenCellDatabaseForReading();

}  // namespace zv::historylog
