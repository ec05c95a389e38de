// Deciding whether the cell has a rotary table and loading its library once per module.
#include "links/IndexerBinding.h"

#include "db/CommonServices.h"
#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "platform/Paths.h"
#include "records/Records.h"

#include <atomic>

namespace zv {

namespace {

std::atomic<const TIndexerBinding*> currentBinding{nullptr};

}  // namespace

std::string IndexerLibraryPath(const std::string& moduleFolder) {
  // Without "Machines" the path would start at the controls folder and be resolved against
  // the current folder, which may hold anybody's library.
  const auto pos = moduleFolder.find("Machines");
  if (pos == std::string::npos || !IsFullPath(moduleFolder)) return "";
  return moduleFolder.substr(0, pos) + IndexerLibrarySubPath() + IndexerLibraryFileName();
}

TIndexerBinding::~TIndexerBinding() {
  if (library_) {
    DestroyRecord(library_);
    library_ = nullptr;
  }
  link_.Unload();
}

void TIndexerBinding::LoadForCell(const TDM& dm) {
  bool useIndexer = false;
  if (!IsDemoOverride()) {
    TDbLease lease = LeaseDatabase();
    useIndexer = GetOption(lease.Db(), kOptionRotaryTable);
  }
  if (useIndexer) Load(dm.ModuleFolder(), dm.CellDataFolder(), dm.HostValue());
}

void TIndexerBinding::Load(const std::string& moduleFolder, const std::string& cellDataFolder,
                           int32_t hostValue) {
  if (library_) return;
  const std::string path = IndexerLibraryPath(moduleFolder);
  if (path.empty()) {
    note_ = "No rotary table library: the module folder " + moduleFolder +
            " is not an absolute path below a \"Machines\" folder";
    return;
  }
  link_.Load(path, cellDataFolder, hostValue);
  note_ = link_.Note();
  if (link_.Loaded()) library_ = NewPluginInfo(link_.Handle(), link_.Name(), link_.FeatureType());
}

const TIndexerBinding& Indexer() {
  if (const TIndexerBinding* binding = currentBinding.load(std::memory_order_acquire))
    return *binding;
  static const TIndexerBinding none;
  return none;
}

void SetIndexer(const TIndexerBinding* binding) {
  currentBinding.store(binding, std::memory_order_release);
}

}  // namespace zv
