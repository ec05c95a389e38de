// A module built without windows: the cell controller gets no map item and no unit picture,
// and the units run headless.
#include "ui/WindowHost.h"

namespace zv::ui {

void* LoadMapItem(void* /*parent*/, TInst& /*inst*/) { return nullptr; }
void UnloadMapItem(TInst& /*inst*/) {}
void* GetUnitImage() { return nullptr; }
void Teardown() {}

}  // namespace zv::ui
