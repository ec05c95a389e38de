// TwinMapItem: the unit's window on the cell map (240 x 260, 284 with a job): the machine's
// picture and number, the light tower, the pallets in its chucks, the status and
// communication lines, the current job, and the operator's commands. It keeps no state of
// its own beyond its controls: it reads the instance and learns what changed from the
// instance's update flags, which its 250 ms timer reads and clears.
#pragma once

#include <QWidget>

namespace zv {
class TInst;
}

namespace zv::ui {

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

private:
  TwinMapItem(TInst& inst, QWidget* container, bool embedded);
  TInst& inst_;
};

}  // namespace zv::ui
