// The operator's commands that the map item and the compact view give alike: the dialogs
// they open for their unit and the unit operations behind their icons.
#pragma once

class QWidget;

namespace zv {
class TInst;
}

namespace zv::ui {

// The configuration dialog, modal; true when it closed with OK (the caller re-applies its
// layout).
bool ShowConfiguration(TInst& inst, QWidget* parent);
// The alarm log of this unit: the log's query filtered by the unit, then the dialog, modal.
void ShowAlarmLog(TInst& inst, QWidget* parent);
// The message-action table, modal.
void ShowMessageActions(QWidget* parent);
// The live data dialog, modal.
void ShowLiveData(TInst& inst, QWidget* parent);
// Sets the pallets in the chucks, each number box opened at its chuck box (a box may be
// null or hidden: then it opens where the toolkit puts it).
void SetChucksAt(TInst& inst, const QWidget* chuck1Box, const QWidget* chuck2Box);

}  // namespace zv::ui
