// The instance registry.
#include "host/Registry.h"
#include "ui/WindowHost.h"

#include "comm/VelquantisComm.h"
#include "db/CommonServices.h"
#include "jobs/JobQueue.h"

namespace zv {

namespace {
bool Fits16(int32_t n) { return n >= INT16_MIN && n <= INT16_MAX; }
}  // namespace

TModule::TModule() {
  ClearExtendedStatusCache();
  SetDM(&dm_);
  SetIndexer(&indexer_);
}

TModule::~TModule() {
  // Every heartbeat ends (finishing its pass and unregistering its unit) before any
  // instance is freed; then the instances go in list order, then the data module.
  for (auto& inst : instances_) inst->StopRequested = true;
  for (auto& inst : instances_) inst->StopHeartbeat();
  // The windows read the instances: they go before them.
  ui::Teardown();
  instances_.clear();
  ClearExtendedStatusCache();
  SetIndexer(nullptr);
  SetDM(nullptr);
}

TInst* TModule::FindInstance(int32_t cell, int32_t unit) const {
  try {
    for (const auto& inst : instances_)
      if (inst->Cell() == cell && inst->Unit() == unit) return inst.get();
  } catch (...) {
  }
  return nullptr;
}

TInst* TModule::CreateUnitInstance(int32_t cell, int32_t unit) {
  // A number that does not fit would be stored cut and never be found again, so every
  // call would make another instance.
  if (!Fits16(cell) || !Fits16(unit)) return nullptr;
  auto inst = std::make_unique<TInst>(
      static_cast<int16_t>(cell), static_cast<int16_t>(unit),
      [](TInst& owner) { return std::make_unique<TVelquantisComm>(owner.LinkOwner()); });
  {
    TDbLease lease = LeaseDatabase();
    inst->Load(lease.Db(), IsDemoOverride());
  }
  instances_.push_back(std::move(inst));
  return instances_.back().get();
}

}  // namespace zv
