#include "ui/WindowHost.h"

#include "ui/Compact.h"
#include "ui/Images.h"
#include "ui/MapItem.h"
#include "ui/UiRuntime.h"
#include "unit/Inst.h"

namespace zv::ui {

void* LoadMapItem(void* parent, TInst& inst) {
  if (!StartWindows()) return nullptr;
  // A unit has one window on the map: loading it again replaces the one it had.
  UnloadMapItem(inst);
  auto* container = static_cast<QWidget*>(parent);
  QWidget* window = nullptr;
  if (inst.Props().CompactView)
    window = TwinCompact::Open(inst, container);
  else
    window = TwinMapItem::Open(inst, container, true);
  return window;
}

void UnloadMapItem(TInst& inst) {
  if (!OnGuiThread()) return;
  // Each window's destructor clears the instance's reference to it.
  delete static_cast<QWidget*>(inst.MapWindow);
  delete static_cast<QWidget*>(inst.CompactWindow);
}

void* GetUnitImage() {
  if (!StartWindows()) return nullptr;
  return Images()->UnitImage();
}

void Teardown() { StopWindows(); }

}  // namespace zv::ui
