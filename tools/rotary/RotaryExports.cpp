// The rotary table stand-in's entry points, as Indexer.h lays them down, plus
// RotaryStandInControl for tests and integrators. One stand-in serves every unit of the
// process. Built once with every export (RotaryTable.so) and once without "IndexTable"
// (RotaryTableNoIndex.so, ZV_ROTARY_WITHOUT_INDEX), to show a library that cannot turn.
#include "RotaryTable.h"

#include "RotaryControl.h"

#include <zorvane/Indexer.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace {

zv::rotary::TRotaryStandIn& Table() {
  static zv::rotary::TRotaryStandIn table;
  return table;
}

// Nothing may be thrown into the module: a failed call does nothing and answers `fallback`.
template <typename Fn>
void Guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}
template <typename T, typename Fn>
T Guarded(Fn&& fn, T fallback) noexcept {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

extern "C" {

ZV_API void ZV_CALL PluginName(const char** name) {
  if (name) *name = "Rotary Table Stand-in";
}

ZV_API void ZV_CALL FeatureType(const char** type) {
  if (type) *type = "Control";
}

ZV_API void ZV_CALL Initialize(const char* libraryFolder, const char* cellDataFolder,
                               int32_t hostValue, int32_t /*reserved*/) {
  Guarded([&] { Table().Initialize(Text(libraryFolder), Text(cellDataFolder), hostValue); });
}

ZV_API void ZV_CALL CreateInstance(int32_t cell, int32_t unit) {
  Guarded([&] { Table().CreateInstance(cell, unit); });
}

ZV_API void ZV_CALL SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule) {
  Guarded([&] { Table().SetRobotHandle(cell, unit, robotModule); });
}

ZV_API void ZV_CALL Connect(int32_t cell, int32_t unit) {
  Guarded([&] { Table().Connect(cell, unit); });
}

ZV_API void ZV_CALL Disconnect(int32_t cell, int32_t unit) {
  Guarded([&] { Table().Disconnect(cell, unit); });
}

ZV_API uint8_t ZV_CALL GetStatus(int32_t cell, int32_t unit) {
  return Guarded([&] { return Table().GetStatus(cell, unit); }, uint8_t{ZV_INDEXER_OFFLINE});
}

#ifndef ZV_ROTARY_WITHOUT_INDEX
ZV_API void ZV_CALL IndexTable(int32_t cell, int32_t unit, int32_t pallet, int32_t job) {
  Guarded([&] { Table().IndexTable(cell, unit, pallet, job); });
}
#endif

ZV_API void ZV_CALL RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, uint8_t flag,
                                       uint8_t state, struct TRobotSignalReply* /*reply*/) {
  // The reply stays the cell controller's: the table has nothing to add to it.
  Guarded([&] { Table().RobotSignalChanged(cell, unit, signal, flag, state); });
}

ZV_API void ZV_CALL ShowDialog(int32_t cell, int32_t unit) {
  Guarded([&] { Table().ShowDialog(cell, unit); });
}

// Sets what a test or an integrator wants of the table: "Fault", "Clear" (of one unit's
// table), "ConnectSeconds", "TurnSeconds" (of all). Answers 1 when the key and value were
// taken, else 0.
ZV_API int32_t ZV_CALL RotaryStandInControl(int32_t cell, int32_t unit, const char* key,
                                            const char* value) {
  return Guarded([&] { return Table().Control(cell, unit, Text(key), Text(value)) ? 1 : 0; },
                 int32_t{0});
}

}  // extern "C"

// Each entry point has the type the module looks it up as.
static_assert(std::is_same_v<decltype(&PluginName), TIndexerPluginNameFn>);
static_assert(std::is_same_v<decltype(&FeatureType), TIndexerFeatureTypeFn>);
static_assert(std::is_same_v<decltype(&Initialize), TIndexerInitializeFn>);
static_assert(std::is_same_v<decltype(&CreateInstance), TIndexerCreateInstanceFn>);
static_assert(std::is_same_v<decltype(&SetRobotHandle), TIndexerSetRobotHandleFn>);
static_assert(std::is_same_v<decltype(&Connect), TIndexerConnectFn>);
static_assert(std::is_same_v<decltype(&Disconnect), TIndexerDisconnectFn>);
static_assert(std::is_same_v<decltype(&GetStatus), TIndexerGetStatusFn>);
#ifndef ZV_ROTARY_WITHOUT_INDEX
static_assert(std::is_same_v<decltype(&IndexTable), TIndexerIndexTableFn>);
#endif
static_assert(std::is_same_v<decltype(&RobotSignalChanged), TIndexerRobotSignalChangedFn>);
static_assert(std::is_same_v<decltype(&ShowDialog), TIndexerShowDialogFn>);
static_assert(std::is_same_v<decltype(&RotaryStandInControl), TRotaryStandInControlFn>);
