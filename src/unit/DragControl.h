// A control that takes part in dragging a chuck's item: the pallet label or chuck picture
// being dragged, or a drop target on a unit window or on the cell controller's map. The
// drag rules only need its tag value, the chuck panel it sits in and the window it belongs
// to, so the windows layer wires widgets to this and the rules stay free of any toolkit.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv {

class TDragControl {
public:
  // `chuckPanel`: 1 or 2 for a control in that chuck's panel, 0 elsewhere. `window`: the
  // unit window the control sits in (null for a control outside every unit window).
  TDragControl(int chuckPanel, const void* window) : chuckPanel_(chuckPanel), window_(window) {}
  virtual ~TDragControl() = default;
  TDragControl(const TDragControl&) = delete;
  TDragControl& operator=(const TDragControl&) = delete;

  // The tag carries the drag item on a source and the drop's outcome on a target (positive
  // done, negative refused). A drop target may answer from another part of the host while
  // the source waits, so the value is atomic.
  virtual intptr_t Tag() const { return tag_.load(); }
  virtual void SetTag(intptr_t value) { tag_.store(value); }

  int ChuckPanel() const { return chuckPanel_; }
  const void* Window() const { return window_; }

private:
  const int chuckPanel_;
  const void* const window_;
  std::atomic<intptr_t> tag_{0};
};

}  // namespace zv
