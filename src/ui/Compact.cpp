// Scaffolding: replaced by the full window.
#include "ui/Compact.h"

#include "ui/UiRuntime.h"
#include "unit/Inst.h"

namespace zv::ui {

TwinCompact* TwinCompact::Open(TInst& inst, QWidget* container) {
  auto* window = new TwinCompact(inst, container);
  window->show();
  return window;
}

TwinCompact::TwinCompact(TInst& inst, QWidget* container) : QWidget(container), inst_(inst) {
  inst_.CompactWindow = static_cast<QWidget*>(this);
  TrackWindow(this);
}

TwinCompact::~TwinCompact() {
  if (inst_.CompactWindow == static_cast<QWidget*>(this)) inst_.CompactWindow = nullptr;
}

void TwinCompact::RefreshFromFlags() {}

}  // namespace zv::ui
