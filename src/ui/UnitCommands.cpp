/*
 * Opens the unit's dialogs modally on the stack, each destroyed when its exec returns. It also
 * turns the chuck boxes into screen points for SetChucks.
 */
#include "ui/UnitCommands.h"

#include "ui/ActionsDialog.h"
#include "ui/ConfigDialog.h"
#include "ui/LogDialog.h"
#include "ui/ProgressDialog.h"
#include "unit/Inst.h"

#include <QWidget>

#include <optional>

namespace zv::ui {

namespace {
std::optional<TScreenPoint> ScreenPointOf(const QWidget* box) {
  if (box == nullptr || !box->isVisible()) return std::nullopt;
  // mapToGlobal of (0, 0) gives the box's top-left on screen, which Prepare then shifts 6 left and
  // 12 up.
  const QPoint at = box->mapToGlobal(QPoint(0, 0));
  return TScreenPoint{at.x(), at.y()};
}
}  // namespace

bool ShowConfiguration(TInst& inst, QWidget* parent) {
  TdlgConfig dialog(inst, parent);
  return dialog.exec() == QDialog::Accepted;
}

void ShowAlarmLog(TInst& inst, QWidget* parent) {
  inst.FilterAlarmLog();
  TdlgLog dialog(inst, parent);
  dialog.exec();
}

void ShowMessageActions(QWidget* parent) {
  TdlgActions dialog(parent);
  dialog.exec();
}

void ShowLiveData(TInst& inst, QWidget* parent) {
  TdlgProgress dialog(inst, parent);
  dialog.exec();
}

void SetChucksAt(TInst& inst, const QWidget* chuck1Box, const QWidget* chuck2Box) {
  inst.SetChucks(ScreenPointOf(chuck1Box), ScreenPointOf(chuck2Box));
}

}  // namespace zv::ui
