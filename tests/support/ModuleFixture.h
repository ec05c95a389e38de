// A data module opened on a throw-away cell, as Initialize would open it, with the program
// folder pointed at the cell's folder so that no real "ORV.ini" is read.
#pragma once

#include "db/DataMod.h"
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
  }
  void TearDown() override {
    SetDM(nullptr);
    unsetenv("MARROWBY_BASE");
  }

  // The module's own folder as Initialize gets it (a suite may put it below "Machines").
  virtual std::string ModuleFolder() { return cell.Folder(); }

  TTempCell cell;
  TDM dm;
};

}  // namespace zv::test
