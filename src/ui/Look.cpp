/*
 * Shared drawing helpers for the unit's windows. It unpacks colour numbers, paints backgrounds,
 * makes dialog OK buttons, picks light-tower pictures by light code and takes a non-blocking
 * snapshot of the current job, from which a progress percentage is computed.
 */
#include "ui/Look.h"

#include "jobs/JobInfo.h"
#include "platform/Clock.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zv::ui {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

QColor ColourOf(uint32_t colourNumber) {
  // The low byte is red, the next green and the third blue; the top byte is ignored, so 0x0000FF
  // gives pure red.
  return {static_cast<int>(colourNumber & 0xFF), static_cast<int>((colourNumber >> 8) & 0xFF),
          static_cast<int>((colourNumber >> 16) & 0xFF)};
}

void PaintBackground(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, colour);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

QPushButton* NewOkButton(QDialog& dialog, bool takesEnter) {
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setObjectName(QStringLiteral("ok"));
  if (takesEnter)
    ok->setDefault(true);
  else
    ok->setAutoDefault(false);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  return ok;
}

bool LightBlinks(int lightCode) { return lightCode == 2 || lightCode == 4 || lightCode == 6; }

TPicture LightPicture(int lightCode, bool lit) {
  // A blinking code in its off phase shows no light, whatever its colour.
  if (LightBlinks(lightCode) && !lit) return TPicture::LightsOff;
  switch (lightCode) {
    case 1:
    case 2: return TPicture::GreenOn;
    case 3:
    case 4: return TPicture::YellowOn;
    case 5:
    case 6: return TPicture::RedOn;
    default: return TPicture::LightsOff;
  }
}

std::optional<TJobView> TryReadJob(TInst& inst) {
  std::unique_lock lock(InstanceLock(), std::try_to_lock);
  // A busy lock gives no answer instead of a wait, so a window's timer never stalls on a beat.
  if (!lock.owns_lock()) return std::nullopt;
  TJobView view;
  if (!inst.Job) return view;
  view.Description = inst.Job->Describe();
  view.Chuck = inst.Job->Chuck_Number == 1 ? 1 : 2;
  view.EstSeconds = inst.Job->Est_Seconds;
  // Start and Now() count days, as the factor shows: a difference of 0.5 gives 43200 seconds, and
  // a clock reading before the start gives 0.
  if (inst.JobTimes.Start > 0)
    view.ElapsedSeconds =
        std::max<int64_t>(0, std::llround((Now() - inst.JobTimes.Start) * kSecondsPerDay));
  return view;
}

int ProgressPercent(int64_t elapsedSeconds, int64_t estSeconds) {
  if (estSeconds <= 0) return 0;
  // Integer division truncates: 59 of 60 seconds gives 98, and 90 of 60 gives 150, clamped to 100.
  return static_cast<int>(std::clamp<int64_t>(elapsedSeconds * 100 / estSeconds, 0, 100));
}

}  // namespace zv::ui
