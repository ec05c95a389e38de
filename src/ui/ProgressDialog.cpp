// Scaffolding: replaced by the full dialog.
#include "ui/ProgressDialog.h"

namespace zv::ui {
TdlgProgress::TdlgProgress(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {}
TdlgProgress::~TdlgProgress() = default;
}  // namespace zv::ui
