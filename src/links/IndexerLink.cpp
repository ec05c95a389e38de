// Loading the rotary table library, looking up its exports and calling them.
#include "links/IndexerLink.h"

#include "platform/Paths.h"

#include <type_traits>

namespace zv {

// Checks run in a fixed order: an absolute path, a file that exists, a library the loader accepts,
// a PluginName export, a non-empty name, then the feature type. Each failure returns false with
// note_ saying why. Past the loader step, a failure also frees the library.
bool TIndexerLink::Load(const std::string& path, const std::string& cellDataFolder,
                        int32_t hostValue) {
  // When a library is already held, this returns true at once and leaves the held library and
  // note_ untouched, whatever `path` says.
  if (Loaded()) return true;
  // A relative path would be resolved against whatever the current folder happens to be.
  if (!IsFullPath(path)) {
    note_ = "Rotary table library not loaded: \"" + path + "\" is not an absolute path";
    return false;
  }
  if (!FileExists(path)) {
    note_ = "Rotary table library not found: " + path;
    return false;
  }
  std::string error;
  const TLibHandle lib = LoadDynLib(path, &error);
  if (!lib) {
    note_ = "Rotary table library " + path + " not loaded: " + error;
    return false;
  }
  TIndexerExports found;
  // Each field's function-pointer type is deduced from the field itself, so the names below must
  // match the fields. An export the library lacks leaves its field null.
  auto resolve = [lib](auto& fn, const char* symbol) {
    fn = DynLibFunction<std::remove_reference_t<decltype(fn)>>(lib, symbol);
  };
  resolve(found.PluginName, "PluginName");
  resolve(found.Initialize, "Initialize");
  resolve(found.FeatureType, "FeatureType");
  resolve(found.CreateInstance, "CreateInstance");
  resolve(found.SetRobotHandle, "SetRobotHandle");
  resolve(found.Connect, "Connect");
  resolve(found.Disconnect, "Disconnect");
  resolve(found.GetStatus, "GetStatus");
  resolve(found.IndexTable, "IndexTable");
  resolve(found.RobotSignalChanged, "RobotSignalChanged");
  resolve(found.ShowDialog, "ShowDialog");

  // Freeing the handle here means a rejected library never stays loaded. No member but note_ has
  // been assigned yet, so a refused Load leaves the link as it was.
  auto refuse = [&](const std::string& why) {
    FreeDynLib(lib);
    note_ = "Rotary table library " + path + " not used: " + why;
    return false;
  };
  if (!found.PluginName) return refuse("it exports no PluginName");
  // Initialize runs before PluginName and FeatureType are read. Its first argument is the
  // library's own folder with a trailing separator; on POSIX, "/opt/x/lib.so" gives "/opt/x/".
  if (found.Initialize)
    found.Initialize(IncludeTrailingSeparator(ExtractFileDir(path)).c_str(), cellDataFolder.c_str(),
                     hostValue, 0);
  const char* name = nullptr;
  found.PluginName(&name);
  if (!name || !*name) return refuse("its name is empty");
  const char* type = nullptr;
  if (found.FeatureType) found.FeatureType(&type);
  // A missing FeatureType export, or one that leaves `type` null, gives "". That never equals
  // kIndexerFeatureType, so such a library is refused.
  const std::string featureType = type ? type : "";
  if (featureType != kIndexerFeatureType)
    return refuse("its feature type is \"" + featureType + "\", not \"" + kIndexerFeatureType +
                  "\"");

  // Assigned only after every check passed, so Loaded() is true only for a library that names
  // itself and has the "Control" feature type.
  handle_ = lib;
  exports_ = found;
  path_ = path;
  name_ = name;
  featureType_ = featureType;
  note_ = "Rotary table library loaded: " + path + " (" + name_ + ")";
  return true;
}

// note_ is kept, so Note() still tells what the last Load did. Resetting exports_ makes every call
// below a no-op until the next Load.
void TIndexerLink::Unload() {
  if (!Loaded()) return;
  FreeDynLib(handle_);
  handle_ = 0;
  exports_ = TIndexerExports{};
  path_.clear();
  name_.clear();
  featureType_.clear();
}

void TIndexerLink::CreateInstance(int32_t cell, int32_t unit) const {
  if (exports_.CreateInstance) exports_.CreateInstance(cell, unit);
}

void TIndexerLink::SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule) const {
  if (exports_.SetRobotHandle) exports_.SetRobotHandle(cell, unit, robotModule);
}

void TIndexerLink::Connect(int32_t cell, int32_t unit) const {
  if (exports_.Connect) exports_.Connect(cell, unit);
}

void TIndexerLink::Disconnect(int32_t cell, int32_t unit) const {
  if (exports_.Disconnect) exports_.Disconnect(cell, unit);
}

uint8_t TIndexerLink::GetStatus(int32_t cell, int32_t unit) const {
  // A missing export reads as status 0.
  return exports_.GetStatus ? exports_.GetStatus(cell, unit) : 0;
}

bool TIndexerLink::IndexTable(int32_t cell, int32_t unit, int32_t pallet, int32_t job) const {
  // The answer tells only whether the export exists, not whether the table indexed.
  if (!exports_.IndexTable) return false;
  exports_.IndexTable(cell, unit, pallet, job);
  return true;
}

void TIndexerLink::RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, bool flag,
                                      bool state, TRobotSignalReply* reply) const {
  // The bools cross the library's C interface as 1 or 0.
  if (exports_.RobotSignalChanged)
    exports_.RobotSignalChanged(cell, unit, signal, flag ? 1 : 0, state ? 1 : 0, reply);
}

void TIndexerLink::ShowDialog(int32_t cell, int32_t unit) const {
  if (exports_.ShowDialog) exports_.ShowDialog(cell, unit);
}

}  // namespace zv
