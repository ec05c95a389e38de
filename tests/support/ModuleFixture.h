// A data module opened on a throw-away cell, and the rotary table binding loaded after it, as
// Initialize does, with the program folder pointed at the cell's folder so that no real
// "ORV.ini" is read.
#pragma once

#include "db/DataMod.h"
#include "links/IndexerBinding.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zv::test {

class TModuleFixture : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
    SetDM(&dm);
    dm.OpenDatabases(ModuleFolder(), cell.Folder(), 0, 0);
    SetIndexer(&indexer);
    indexer.LoadForCell(dm);
  }
  void TearDown() override {
    SetIndexer(nullptr);
    SetDM(nullptr);
    unsetenv("MARROWBY_BASE");
  }

  // The module's own folder as Initialize gets it (a suite may put it below "Machines").
  virtual std::string ModuleFolder() { return cell.Folder(); }

  TTempCell cell;
  TDM dm;
  TIndexerBinding indexer;  // unloaded before the data module closes
};

}  // namespace zv::test
