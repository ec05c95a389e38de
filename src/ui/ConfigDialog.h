// TdlgConfig: the "Properties" dialog in which an operator edits one machine's configuration
// on seven pages. It edits a copy of the unit's properties; OK hands the copy to
// TInst::ApplyConfiguration.
#pragma once

#include "unit/Configuration.h"

#include <QDialog>

#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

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
  static constexpr int kChuckListLow = 21;
  static constexpr int kChuckListHigh = 81;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // One chuck's controls on the "Chucks" page.
  struct TChuckControls {
    QComboBox* Type = nullptr;
    QListWidget* Dynamic = nullptr;  // the chuck types of a dynamic chuck
    QLineEdit* Desc = nullptr;
    QLineEdit* Image = nullptr;
    QCheckBox* OtherEmpty = nullptr;  // "Chuck n must be empty to load or unload"
    int Height = kChuckListLow;       // the check-list's height as animated
  };

  void BuildMachinePage();
  void BuildChucksPage();
  void BuildControlPage();
  void BuildBroadcastPage();
  void BuildLoadingPage();
  void BuildOptionsPage();
  void BuildPmdcPage();
  void BuildMenu();

  void Attach();
  void ShowSettings();
  void ShowChuck(TChuckControls& chuck, const std::string& type);
  std::string ChuckTypeOf(const TChuckControls& chuck, const std::string& stored) const;
  void TakeSettings(TProperties& p) const;

  void ChuckTypeChanged(TChuckControls& chuck);
  void PlaceChuckList(TChuckControls& chuck);
  void AnimateChuckLists();
  void UpdatePing();
  void UpdateMdcEnabling();
  void ShowSimulation(bool on);
  void ShowBroadcast();
  void OnBroadcastChanged(int cell, int unit);
  void OnPing();
  void OnRunProgram();
  void OnClearBroadcast();
  void OnSimulationMode();
  void OnOk();
  TMachineComm* MachineComm() const;

  TInst& inst_;
  TConfigurationEdit edit_;

  QTabWidget* pages_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* simulationLabel_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* simulationMode_ = nullptr;
  QTimer* chuckTimer_ = nullptr;

  // "Machine"
  QComboBox* model_ = nullptr;
  QLineEdit* loadNumber_ = nullptr;
  QLineEdit* unitNumber_ = nullptr;
  QLineEdit* machineGroup_ = nullptr;
  QLineEdit* machineName_ = nullptr;
  QLineEdit* displayNumber_ = nullptr;
  // "Chucks"
  std::array<TChuckControls, 2> chucks_;
  // "Control"
  QLineEdit* host_ = nullptr;
  QPushButton* ping_ = nullptr;
  QLineEdit* filePath_ = nullptr;
  QComboBox* driveLetter_ = nullptr;
  QLineEdit* remoteAccess_ = nullptr;
  QSpinBox* sendPause_ = nullptr;
  QLineEdit* workgroup_ = nullptr;
  QCheckBox* mapNetworkDrive_ = nullptr;
  // "Broadcast"
  QLineEdit* maxProtocol_ = nullptr;
  QSpinBox* useProtocol_ = nullptr;
  QPlainTextEdit* broadcast_ = nullptr;
  // "Loading"
  QLineEdit* prepare_ = nullptr;
  QLineEdit* macroPath_ = nullptr;
  QSpinBox* accessOk_ = nullptr;
  QSpinBox* armInMachine_ = nullptr;
  QSpinBox* badPalletClamp_ = nullptr;
  // "Options"
  QCheckBox* unloadLastPallet_ = nullptr;
  QCheckBox* uploadPrograms_ = nullptr;
  QCheckBox* rotaryControl_ = nullptr;
  QCheckBox* assumeError_ = nullptr;
  QCheckBox* prepareAndWait_ = nullptr;
  QCheckBox* stressTest_ = nullptr;
  QLineEdit* customImage_ = nullptr;
  // "PMDC"
  QCheckBox* mdcLink_ = nullptr;
  QLineEdit* mdcHost_ = nullptr;
  QLineEdit* mdcPort_ = nullptr;
  std::array<QCheckBox*, 10> mdcSwitches_{};
  std::array<QLineEdit*, 18> mdcCodes_{};
  std::array<QComboBox*, 5> mdcParams_{};
};

}  // namespace zv::ui
