// The binding to the cell's rotary table (indexer) library: it loads the library, looks up
// every export by name once, and is then the only code that calls the library.
//
// It depends only on platform/ and the public headers; the module's binding
// (links/IndexerBinding.h) holds it from Initialize to the module's end.
//
// Threads: loading and unloading happen on the cell controller's thread while no unit
// exists; afterwards the resolved exports never change, so every call may come from any
// thread without a lock of ours (the library is thread-safe by contract, Indexer.h).
// No heartbeat ever looks up a symbol: that needs the loader's lock, which a host unloading
// the module holds while it waits for the heartbeats to end.
#pragma once

#include "platform/DynLib.h"

#include <zorvane/Indexer.h>

#include <cstdint>
#include <string>

namespace zv {

// The library's exports as looked up at load; each may be missing (null).
struct TIndexerExports {
  TIndexerPluginNameFn PluginName = nullptr;
  TIndexerInitializeFn Initialize = nullptr;
  TIndexerFeatureTypeFn FeatureType = nullptr;
  TIndexerCreateInstanceFn CreateInstance = nullptr;
  TIndexerSetRobotHandleFn SetRobotHandle = nullptr;
  TIndexerConnectFn Connect = nullptr;
  TIndexerDisconnectFn Disconnect = nullptr;
  TIndexerGetStatusFn GetStatus = nullptr;
  TIndexerIndexTableFn IndexTable = nullptr;
  TIndexerRobotSignalChangedFn RobotSignalChanged = nullptr;
  TIndexerShowDialogFn ShowDialog = nullptr;
};

// The feature type that marks a rotary table library.
inline constexpr const char* kIndexerFeatureType = "Control";

class TIndexerLink {
public:
  TIndexerLink() = default;
  ~TIndexerLink() { Unload(); }
  TIndexerLink(const TIndexerLink&) = delete;
  TIndexerLink& operator=(const TIndexerLink&) = delete;

  // Loads the library at `path` (an absolute path), initialises it with its own folder, the
  // cell data folder and the host value, and keeps it when it names itself and is a
  // "Control" library; answers whether it was kept. Either way Note() tells what happened.
  // Only one library is ever kept: a second Load while one is held keeps the first.
  bool Load(const std::string& path, const std::string& cellDataFolder, int32_t hostValue);
  void Unload();

  bool Loaded() const { return handle_ != 0; }
  TLibHandle Handle() const { return handle_; }
  const std::string& Path() const { return path_; }
  const std::string& Name() const { return name_; }
  const std::string& FeatureType() const { return featureType_; }
  // What the last Load did, for the log: the library loaded, or why none was.
  const std::string& Note() const { return note_; }
  const TIndexerExports& Exports() const { return exports_; }

  // --- calls into the library; each is skipped when the export is missing ---
  void CreateInstance(int32_t cell, int32_t unit) const;
  void SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule) const;
  void Connect(int32_t cell, int32_t unit) const;
  void Disconnect(int32_t cell, int32_t unit) const;
  // 0 without the export.
  uint8_t GetStatus(int32_t cell, int32_t unit) const;
  // False (nothing called) without the export.
  bool IndexTable(int32_t cell, int32_t unit, int32_t pallet, int32_t job) const;
  void RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, bool flag, bool state,
                          TRobotSignalReply* reply) const;
  void ShowDialog(int32_t cell, int32_t unit) const;

private:
  TLibHandle handle_ = 0;
  TIndexerExports exports_;
  std::string path_;
  std::string name_;
  std::string featureType_;
  std::string note_;
};

}  // namespace zv
