// The cell database as the history viewer opens it.
#include "ViewerDatabase.h"

#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace zv::historylog {

namespace {
constexpr const char* kProgramFolderName = "ORV";
}

std::string RunningProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

void UseProgramFolderOf(const std::string& viewerFile) {
  const std::filesystem::path folder = std::filesystem::path(viewerFile).parent_path();
  if (folder.filename() != kProgramFolderName) return;
  // The module's program folder is the base folder's "ORV": name the base folder so that
  // the settings are read from the folder the viewer lives in.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before anything else runs
  setenv("MARROWBY_BASE", folder.parent_path().c_str(), 1);
}

std::unique_ptr<TDatabase> OpenCellDatabaseForReading() {
  // The viewer only looks: nothing of its own may change the cell's database.
  TDatabaseParams params = CellDatabaseSettings(GetDataPath() + "ORV.db");
  params.ReadOnly = true;
  auto db = std::make_unique<TDatabase>("HistoryLog", params);
  db->Open();
  return db;
}

}  // namespace zv::historylog
