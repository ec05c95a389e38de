// TdlgConfig: the "Properties" dialog in which an operator edits one machine's configuration
// on seven pages (ui/ConfigPages.h). Each page shows its fields of the unit's properties; OK
// hands TInst::ApplyConfiguration the pages, which write their fields into the unit's.
#pragma once

#include "ui/ConfigPages.h"
#include "unit/Configuration.h"

#include <QDialog>

#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;

namespace zv {
class TInst;
class TMachineComm;
}  // namespace zv

namespace zv::ui {

class TdlgConfig : public QDialog {
  Q_OBJECT
public:
  // Attaches the dialog to `inst` and fills its controls.
  TdlgConfig(TInst& inst, QWidget* parent);
  ~TdlgConfig() override;

  // The check-lists' heights: shown at the smaller, the focused one grows to the larger.
  static constexpr int kChuckListLow = TChucksPage::kListLow;
  static constexpr int kChuckListHigh = TChucksPage::kListHigh;

private:
  void AddPage(TConfigPage* page, const QString& caption);
  void BuildMenu();

  TProperties Attach();
  void ShowSettings(const TProperties& p);
  void ShowSimulation(bool on);
  void ShowBroadcast();
  void OnBroadcastChanged(int cell, int unit);
  void OnRunProgram();
  void OnClearBroadcast();
  void OnSimulationMode();
  void OnOk();
  TMachineComm* MachineComm() const;

  TInst& inst_;
  TConfigurationEdit edit_;

  QTabWidget* pages_ = nullptr;
  std::vector<TConfigPage*> settingsPages_;  // in tab order
  TBroadcastPage* broadcast_ = nullptr;
  TLoadingPage* loading_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* simulationLabel_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* simulationMode_ = nullptr;
};

}  // namespace zv::ui
