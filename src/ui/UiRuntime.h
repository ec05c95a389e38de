// The windows' own state between the first window and the teardown: the image store, the
// Qt services the module asks a person through, the object that carries calls queued from
// other threads, and the windows made (so that none outlives the module).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace zv::ui {

class TwinImages;

// Whether windows can be made here: a QApplication lives and this is its thread.
bool OnGuiThread();
// Makes the store and installs the Qt services at first need; false (nothing made) when
// there is no QApplication or this is not its thread.
bool StartWindows();
// The image store (null before StartWindows).
TwinImages* Images();
// Runs `call` on the QApplication's thread later, never waiting for it; false (nothing
// queued) before the windows started or after their teardown. Calls still queued at the
// teardown are dropped.
bool PostToGui(std::function<void()> call);
// Notices from the units to open windows (signals are delivered on the GUI thread).
class TUiNotices : public QObject {
  Q_OBJECT
signals:
  // A unit's first broadcast message changed.
  void BroadcastChanged(int cell, int unit);
};
// The notices object (null before StartWindows).
TUiNotices* Notices();
// Keeps `window` on the list the teardown frees; a window that is deleted leaves the list.
void TrackWindow(QWidget* window);
// Ends the windows (see WindowHost.h).
void StopWindows();

}  // namespace zv::ui
