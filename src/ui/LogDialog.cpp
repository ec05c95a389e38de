// Scaffolding: replaced by the full dialog.
#include "ui/LogDialog.h"

namespace zv::ui {
TdlgLog::TdlgLog(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {}
TdlgLog::~TdlgLog() = default;
}  // namespace zv::ui
