// TwinCompact: the small form of the unit's map item (130 x 95): display number, light
// tower, the two chuck pallets and four icons. It can pop up the full map item as a floating
// window or switch back to it for good.
#pragma once

#include <QWidget>

namespace zv {
class TInst;
}

namespace zv::ui {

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
  TInst& inst_;
};

}  // namespace zv::ui
