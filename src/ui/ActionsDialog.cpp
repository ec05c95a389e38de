// Scaffolding: replaced by the full dialogs.
#include "ui/ActionsDialog.h"

namespace zv::ui {
TdlgActions::TdlgActions(QWidget* parent) : QDialog(parent) {}
TdlgActions::~TdlgActions() = default;
TdlgActionHelp::TdlgActionHelp(QWidget* parent) : QDialog(parent) {}
}  // namespace zv::ui
