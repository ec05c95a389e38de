// TwinMapItem: the unit's window on the cell map (240 x 260, 284 with a job): the machine's
// picture and number, the light tower, the pallets in its chucks, the status and
// communication lines, the current job, and the operator's commands. It keeps no state of
// its own beyond its controls: it reads the instance and learns what changed from the
// instance's update flags, which its 250 ms timer reads and clears.
#pragma once

#include <QWidget>

#include <string>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace zv {
class TInst;
class TDragControl;
}  // namespace zv

namespace zv::ui {

class TDragLabel;

class TwinMapItem : public QWidget {
  Q_OBJECT
public:
  // Makes the window for `inst`, attaches it (the instance's MapWindow is this window, as a
  // QWidget*) and shows it. Embedded: a borderless child filling `container`; else a
  // floating tool window that stays on top (`container` then only its owner, may be null).
  static TwinMapItem* Open(TInst& inst, QWidget* container, bool embedded);
  // Clears the instance's MapWindow when it still names this window.
  ~TwinMapItem() override;

  TInst& Inst() const { return inst_; }
  // The number, title, chuck pictures and machine picture from the unit's settings (after
  // the window is shown and after the configuration dialog's OK; the compact view calls it
  // for its floating map item).
  void ApplyLayout();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TwinMapItem(TInst& inst, QWidget* container, bool embedded);

  void BuildTitleBar();
  void BuildPictureArea();
  void BuildSideColumn();
  void BuildChuckBox(int chuck, int top);
  void BuildTextArea();
  void BuildMenus();
  // Adds the properties items (shared by both menus) to `menu`; `prefix` names them.
  void AddPropertyItems(QMenu* menu, const QString& prefix);
  QAction* AddItem(QMenu* menu, const QString& caption, const QString& name, int level);

  // Every area, as when the window is shown.
  void RefreshAll();
  void Tick();
  void AdvanceBlink();
  void RefreshPower();
  void RefreshLights();
  void RefreshStatus();
  void RefreshCommunication();
  void RefreshPallets();
  void RefreshChuckPictures();
  // False when the job could not be read yet (the instance was busy).
  bool RefreshJobLine();
  void RefreshBackground();
  void ShowChuckPicture(int chuck, const std::string& type);
  void FitMachinePicture(const QPixmap& picture);

  // Shows or hides each item by the user's access level; a hidden default passes on.
  void OpenMenu(QMenu* menu);

  // Commands.
  void PowerToggled(bool on);
  void PowerFromMenu();
  void ShowAlarms();
  void PropertiesButton();
  void Properties();
  void RotaryTable();
  void LiveData();
  void SetChucks();
  void NumberClicked();
  void SwitchToCompactView();
  void FinishCompactView();

  // Drag and drop.
  void WireDragSource(TDragLabel* label);
  void WireChuckTarget(TDragLabel* label, int chuck);
  std::string DropType(int chuck) const;

  TInst& inst_;
  QWidget* container_;
  const bool embedded_;
  QTimer* timer_ = nullptr;
  int ticks_ = 0;
  bool lit_ = true;
  int lightCode_ = 0;

  QWidget* panel_ = nullptr;
  QLabel* caption_ = nullptr;
  QToolButton* power_ = nullptr;
  QToolButton* alarms_ = nullptr;
  QToolButton* properties_ = nullptr;
  QLabel* picture_ = nullptr;
  TDragLabel* number_ = nullptr;
  QLabel* tower_ = nullptr;
  QLabel* heartbeat_ = nullptr;
  QLabel* pole_ = nullptr;
  QLabel* notConfigured_ = nullptr;
  QLabel* stressTest_ = nullptr;
  QFrame* chuckBox_[2] = {nullptr, nullptr};
  TDragLabel* chuckPicture_[2] = {nullptr, nullptr};
  TDragLabel* pallet_[2] = {nullptr, nullptr};
  QWidget* textArea_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QLabel* subStatus_ = nullptr;
  QLabel* commIcon_ = nullptr;
  QLabel* commLine_ = nullptr;
  QLabel* commSub_ = nullptr;
  QLabel* abortIcon_ = nullptr;
  QLabel* jobLine_ = nullptr;
  QLabel* restartIcon_ = nullptr;

  QMenu* propertiesMenu_ = nullptr;
  QMenu* numberMenu_ = nullptr;
  QAction* powerItem_ = nullptr;
  QAction* alarmsItem_ = nullptr;
};

}  // namespace zv::ui
