// Scaffolding: replaced by the full box.
#include "ui/NumberDialog.h"

namespace zv::ui {
TdlgNumber::TdlgNumber(QWidget* parent) : QDialog(parent) {}
void TdlgNumber::Prepare(int /*number*/, std::optional<QPoint> /*at*/) {}
int TdlgNumber::Number() const { return 0; }
}  // namespace zv::ui
