// Scaffolding: replaced by the full window.
#include "ui/MapItem.h"

#include "ui/UiRuntime.h"
#include "unit/Inst.h"

namespace zv::ui {

TwinMapItem* TwinMapItem::Open(TInst& inst, QWidget* container, bool embedded) {
  auto* window = new TwinMapItem(inst, container, embedded);
  window->show();
  return window;
}

TwinMapItem::TwinMapItem(TInst& inst, QWidget* container, bool /*embedded*/)
    : QWidget(container), inst_(inst) {
  inst_.MapWindow = static_cast<QWidget*>(this);
  TrackWindow(this);
}

TwinMapItem::~TwinMapItem() {
  if (inst_.MapWindow == static_cast<QWidget*>(this)) inst_.MapWindow = nullptr;
}

void TwinMapItem::ApplyLayout() {}

}  // namespace zv::ui
