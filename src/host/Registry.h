// The module object: the data module, the rotary table binding and the registry of unit
// instances, from library load to unload.
#pragma once

#include "db/DataMod.h"
#include "links/IndexerBinding.h"
#include "unit/Inst.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zv {

class TModule {
public:
  TModule();
  ~TModule();

  TDM& DataModule() { return dm_; }
  // Loaded at Initialize, once both databases are open.
  TIndexerBinding& IndexerBinding() { return indexer_; }

  // The first instance whose 16-bit cell and unit numbers equal the arguments; none for
  // numbers outside the 16-bit range.
  TInst* FindInstance(int32_t cell, int32_t unit) const;
  // Creates, loads and registers an instance; none when the numbers do not fit 16 bits.
  TInst* CreateUnitInstance(int32_t cell, int32_t unit);
  const std::vector<std::unique_ptr<TInst>>& Instances() const { return instances_; }

private:
  TDM dm_;
  // Declared between the two: the library is unloaded after every instance is freed, and
  // before the data module closes the databases.
  TIndexerBinding indexer_;
  std::vector<std::unique_ptr<TInst>> instances_;
};

}  // namespace zv
