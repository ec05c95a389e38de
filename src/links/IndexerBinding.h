// The module's one rotary table binding: the indexer library loaded for the cell, the record
// that tells the robot library about it, and what loading did.
//
// The module object in host/ owns it: it loads it at Initialize, right after both databases
// open, and frees it after every unit instance, so the library is unloaded last. The units,
// the machine link and the windows reach it through Indexer().
#pragma once

#include "links/IndexerLink.h"

#include <zorvane/Zorvane.h>

#include <cstdint>
#include <string>

namespace zv {

class TDM;

// The indexer library's path: the module folder's part before its first "Machines", then
// the controls folder of the rotary table; "" (no library) when the module folder is not an
// absolute path under a "Machines" folder.
std::string IndexerLibraryPath(const std::string& moduleFolder);

class TIndexerBinding {
public:
  TIndexerBinding() = default;
  ~TIndexerBinding();
  TIndexerBinding(const TIndexerBinding&) = delete;
  TIndexerBinding& operator=(const TIndexerBinding&) = delete;

  // When the cell uses a rotary table (its option is set and the demo override is off),
  // loads the indexer library for the opened data module's folders and host value.
  void LoadForCell(const TDM& dm);

  // The binding to the library: every call into it goes through this (none loaded: Loaded()
  // is false).
  const TIndexerLink& Link() const { return link_; }
  // The library's record for the robot library; none when no library was kept.
  const TPluginInfo* Library() const { return library_; }
  // What loading the library did, for the log: the path loaded, or why none was ("" when the
  // cell uses no rotary table). Nothing can be logged while the module loads: the units
  // write it once they register with the library.
  const std::string& Note() const { return note_; }

private:
  void Load(const std::string& moduleFolder, const std::string& cellDataFolder, int32_t hostValue);

  TPluginInfo* library_ = nullptr;
  TIndexerLink link_;
  std::string note_;
};

// The module's binding; without one (no module, or a test that sets none) an empty binding
// that has no library.
const TIndexerBinding& Indexer();
void SetIndexer(const TIndexerBinding* binding);

}  // namespace zv
