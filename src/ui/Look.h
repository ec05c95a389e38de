// What the unit's windows draw alike: colours given as the cell's colour numbers, the light
// tower's pictures by light code, and guarded reads of the instance for the windows.
#pragma once

#include "ui/Images.h"

#include <QColor>
#include <QDialog>
#include <QPushButton>

#include <cstdint>
#include <optional>
#include <string>

namespace zv {
class TInst;
}

namespace zv::ui {

// A colour number as the cell stores it (0x00BBGGRR: 16645629 is near-white).
QColor ColourOf(uint32_t colourNumber);
// Paints `widget`'s background with `colour`.
void PaintBackground(QWidget& widget, const QColor& colour);

// A dialog's "OK" button (object name "ok"), closing it with accept; `takesEnter`: it is the
// default button (false where Enter belongs to an editor).
QPushButton* NewOkButton(QDialog& dialog, bool takesEnter);

// The light tower by light code: 1/2 green, 3/4 yellow, 5/6 red (2, 4, 6 blink); anything
// else all off. A blinking code shows its colour while `lit`, the off picture otherwise.
TPicture LightPicture(int lightCode, bool lit);
bool LightBlinks(int lightCode);

// The current job as the windows show it. The instance lock is only tried: while a beat
// holds it the answer is empty (the caller leaves its flag set and tries again next tick).
struct TJobView {
  std::string Description;  // "Pallet: %d - Job: %d - Part: %s"
  int Chuck = 1;            // the job's chuck: 1, else 2
  int64_t EstSeconds = 0;
  int64_t ElapsedSeconds = 0;  // since the job started (0 before)
};
// nullopt: the lock was busy; a view with an empty description: no current job.
std::optional<TJobView> TryReadJob(TInst& inst);

// The live data gauge: elapsed over the estimate, times 100, clamped to 0..100; 0 without an
// estimate.
int ProgressPercent(int64_t elapsedSeconds, int64_t estSeconds);

}  // namespace zv::ui
