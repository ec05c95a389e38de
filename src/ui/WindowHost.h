// The windows as the exports see them. This header includes no Qt: the exports and the
// module's shut-down reach the windows only through these functions. A module built without
// windows answers them with no window (src/host/NoWindows.cpp).
//
// Every function runs on the thread of the host's QApplication. Without a QApplication (a
// host that is not a Qt program, a test without windows) there are no windows: the window
// functions answer null and the module stays headless.
#pragma once

namespace zv {

class TInst;

namespace ui {

// The unit's window on the cell map, made a child of `parent` (a QWidget* of the host): the
// map item, or the compact view when the unit is set to it. Null without a QApplication.
void* LoadMapItem(void* parent, TInst& inst);
// Frees the unit's windows (map item, compact view, a floating map item). Harmless when
// they are already gone, for instance with the container the host deleted.
void UnloadMapItem(TInst& inst);
// The unit picture the cell controller shows in its lists (the store's "240" label); the
// module owns it. Null without a QApplication.
void* GetUnitImage();
// Ends the windows before the units go: called once the heartbeats have stopped. On the
// QApplication's thread it frees every window left, the image store and the pictures, and
// puts the headless services back; elsewhere (or without a QApplication) it leaves them.
void Teardown();

}  // namespace ui
}  // namespace zv
