// The cost of the windows' timers on the main thread of a cell controller: one tick of
// 20 map items with every update flag set (each redraws everything) and with none (the
// steady state), and one tick of 20 compact views (their own timer redraws from the unit).
#include "../BenchCell.h"
#include "db/DataMod.h"
#include "jobs/JobInfo.h"
#include "ui/Compact.h"
#include "ui/MapItem.h"
#include "unit/Inst.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace zv::bench {
namespace {

constexpr int kUnits = 20;

// A cell with 20 units, each shown by a window of kind `W` in its own container.
template <class W>
class TWindowCell {
public:
  TWindowCell() : cell_(TBaseFolder::ThisCell) {
    SetDM(&dm_);
    dm_.OpenDatabases(cell_.Folder(), cell_.Folder(), 0, 0);
    for (int u = 1; u <= kUnits; ++u) {
      auto inst = std::make_unique<TInst>(int16_t{1}, static_cast<int16_t>(u));
      TProperties& p = inst->Props();
      p.DisplayNumber = static_cast<int16_t>(u);
      p.MachineName = "Wire " + std::to_string(u);
      p.Chuck1Type = "A";
      p.Chuck2Type = "B";
      inst->Configured = true;
      inst->Status->Enabled = true;
      inst->LightColour = 2;  // blinking: every tick draws
      auto container = std::make_unique<QWidget>();
      container->resize(250, 284);
      if constexpr (std::is_same_v<W, ui::TwinMapItem>)
        windows_.push_back(ui::TwinMapItem::Open(*inst, container.get(), true));
      else
        windows_.push_back(ui::TwinCompact::Open(*inst, container.get()));
      timers_.push_back(windows_.back()->template findChild<QTimer*>("timer"));
      containers_.push_back(std::move(container));
      units_.push_back(std::move(inst));
    }
  }
  ~TWindowCell() {
    containers_.clear();  // the windows go with their containers
    units_.clear();
    SetDM(nullptr);
  }

  void SetEveryFlag() {
    for (auto& inst : units_) {
      TMachineUpdates& u = inst->MUpdates();
      u.PowerChanged = u.LightChanged = u.StateChanged = u.MessageChanged = true;
      u.ChucksChanged = u.ChuckTypeChanged = u.JobChanged = u.BackgroundChanged = true;
    }
  }
  // One tick of every window's timer.
  void Tick() {
    for (QTimer* timer : timers_)
      if (timer != nullptr) QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
  }
  bool Ready() const {
    for (QTimer* timer : timers_)
      if (timer == nullptr) return false;
    return true;
  }

private:
  TBenchCell cell_;
  TDM dm_;
  std::vector<std::unique_ptr<TInst>> units_;
  std::vector<std::unique_ptr<QWidget>> containers_;
  std::vector<QWidget*> windows_;
  std::vector<QTimer*> timers_;
};

void BM_MapItemTickAllFlags(benchmark::State& state) {
  TWindowCell<ui::TwinMapItem> cell;
  if (!cell.Ready()) state.SkipWithError("a map item has no timer");
  for (auto _ : state) {
    cell.SetEveryFlag();
    cell.Tick();
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_MapItemTickAllFlags)->Unit(benchmark::kMicrosecond);

void BM_MapItemTickNoFlags(benchmark::State& state) {
  TWindowCell<ui::TwinMapItem> cell;
  if (!cell.Ready()) state.SkipWithError("a map item has no timer");
  cell.Tick();  // clears what the first show left set
  for (auto _ : state) cell.Tick();
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_MapItemTickNoFlags)->Unit(benchmark::kMicrosecond);

void BM_CompactTick(benchmark::State& state) {
  TWindowCell<ui::TwinCompact> cell;
  if (!cell.Ready()) state.SkipWithError("a compact view has no timer");
  for (auto _ : state) cell.Tick();
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_CompactTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
