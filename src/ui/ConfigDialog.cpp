// Scaffolding: replaced by the full dialog.
#include "ui/ConfigDialog.h"

namespace zv::ui {
TdlgConfig::TdlgConfig(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {}
TdlgConfig::~TdlgConfig() = default;
}  // namespace zv::ui
