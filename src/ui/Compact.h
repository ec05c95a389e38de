// TwinCompact: the small form of the unit's map item (130 x 95): display number, light
// tower, the two chuck pallets and four icons. It can pop up the full map item as a floating
// window or switch back to it for good.
#pragma once

#include "ui/Look.h"

#include <QPointer>
#include <QWidget>

#include <array>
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

class TwinCompact : public QWidget {
  Q_OBJECT
public:
  // Makes the compact view for `inst` in `container`, attaches it (the instance's
  // CompactWindow is this window, as a QWidget*) and shows it.
  static TwinCompact* Open(TInst& inst, QWidget* container);
  // Clears the instance's CompactWindow when it still names this window.
  ~TwinCompact() override;

  TInst& Inst() const { return inst_; }
  // Redraws what the update flags name (lights, status and communication hints, pallets,
  // job icons) without clearing them: the floating map item of the same unit calls it after
  // its own refresh.
  void RefreshFromFlags();

private:
  TwinCompact(TInst& inst, QWidget* container);

  void BuildControls();
  void BuildMenu();
  void WireDragAndDrop();
  // The chuck picture and, over its right side, the pallet number, in box `index`.
  void PlaceBoxContents(int index);
  // Whether chuck 2 is fitted (its type neither empty nor "(none)").
  bool Chuck2Used() const;
  // Whether `source` may be dropped on chuck `chuck`'s box (never from that same box).
  bool AcceptsOnChuck(int chuck, TDragControl& source);
  void DropOnChuck(int chuck, TDragLabel& target, TDragControl& source);

  // Everything from the instance, as when the window is first shown.
  void ShowAll();
  void DrawNumber();
  void DrawLights();
  void DrawPallets();
  void DrawStatusHint();
  void DrawCommunicationHint();
  // Reads the current job; while the instance is busy the job shown stays.
  void ReadJob();
  // The job's description on its chuck's pallet and the job icons.
  void ShowJobView();
  void ApplyLayout();
  QPixmap ChuckPicture(const std::string& chuckType) const;
  // The timer: the blinking light, then the rest redrawn from the instance (no flag is
  // cleared: the map item owns them).
  void Tick();

  // The menu's commands.
  void ConfigureUnit();
  void PopUpFullView();
  void SwitchToFullView();
  void FinishSwitchToFullView();
  // The floating map item of this unit, when one is open.
  QWidget* FloatingMapItem() const;

  TInst& inst_;
  TDragLabel* number_ = nullptr;
  QLabel* tower_ = nullptr;
  std::array<QFrame*, 2> boxes_{};
  std::array<TDragLabel*, 2> pictures_{};
  std::array<TDragLabel*, 2> pallets_{};
  QToolButton* statusIcon_ = nullptr;
  QToolButton* communicationIcon_ = nullptr;
  QToolButton* abortIcon_ = nullptr;
  QToolButton* restartIcon_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* switchTimer_ = nullptr;  // the wait before the full view takes over
  QPointer<QWidget> container_;    // kept for the full view while switching

  int shownLight_ = -1;  // the light code drawn last
  bool lit_ = true;      // a blinking light's phase
  TJobView shownJob_;    // the job as last read (kept while the instance is busy)
  bool switching_ = false;
};

}  // namespace zv::ui
