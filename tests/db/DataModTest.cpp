#include "db/DataMod.h"
#include "support/ModuleFixture.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using DataModule = test::TModuleFixture;

TEST_F(DataModule, OpensBothDatabasesAndTheWindowsTables) {
  EXPECT_TRUE(dm.Opened());
  EXPECT_EQ(dm.CellDatabaseFile(), cell.Folder() + "ORV.db");
  EXPECT_TRUE(dm.QueryActions().Active);
  EXPECT_TRUE(dm.QueryAlarmLog().Active);
  EXPECT_EQ(dm.QueryActions().Text(), "select * from Actions\nwhere 1 = 1\norder by Number");
  TDbLease local = dm.LeaseLocalDatabase();
  EXPECT_TRUE(local->TableExists("Actions"));
  EXPECT_EQ(dm.IndexerLibrary(), nullptr);
}

TEST_F(DataModule, TableQueryFollowsThePrimaryKeyWithDescendingFields) {
  TDatabase& db = dm.Database();
  db.Execute("create table T (A integer, B integer, C text, primary key (A, B desc))");
  db.Execute("create table NoKey (X integer)");
  EXPECT_EQ(TableQueryLines(db, "T"),
            (std::vector<std::string>{"select * from T", "where 1 = 1", "order by A, B desc"}));
  EXPECT_EQ(TableQueryLines(db, "NoKey"), (std::vector<std::string>{"select * from NoKey"}));

  TTableQuery query;
  EXPECT_TRUE(OpenTableQuery(query, db, "T", false));
  query.SetFilter("where Cell_Number = ? and Machine_Number = ?", {int64_t{1}, int64_t{2}});
  EXPECT_EQ(query.Lines[2], "order by A, B desc");
  EXPECT_FALSE(OpenTableQuery(query, db, "Missing", false));
  EXPECT_FALSE(query.Active);
}

TEST_F(DataModule, ReadMagazineTakesPositionsOneAndTwoOnly) {
  TDatabase& db = dm.Database();
  const char* insert =
      "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
      "Item_Number, Magazine) values(?, ?, ?, 'A', ?, 0)";
  db.Execute(insert, {int64_t{1}, int64_t{2}, int64_t{1}, int64_t{11}});
  db.Execute(insert, {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{33}});
  db.Execute(insert, {int64_t{1}, int64_t{3}, int64_t{2}, int64_t{44}});
  int32_t chuck1 = -1, chuck2 = -1;
  ReadMagazine(db, 1, 2, chuck1, chuck2);
  EXPECT_EQ(chuck1, 11);
  EXPECT_EQ(chuck2, -1) << "position 3 and another unit's rows leave chuck 2 alone";
}

TEST(IndexerLibraryPath, ControlsFolderBesideTheMachinesFolder) {
  EXPECT_EQ(IndexerLibraryPath("/opt/cell/Machines/Zorvane/"),
            "/opt/cell/Controls/QX_RotaryTable/RotaryTable.so");
  EXPECT_EQ(IndexerLibraryPath("/opt/cell/modules/"), "Controls/QX_RotaryTable/RotaryTable.so");
}

TEST(DataModuleOpen, WrongKeyIsReportedNamingTheFile) {
  test::TTempCell cell;
  setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
  setenv("ZORVANE_CELL_DB_KEY", "not the key", 1);
  TDM dm;
  try {
    dm.OpenDatabases(cell.Folder(), cell.Folder(), 0, 0);
    ADD_FAILURE() << "a wrong key must not open the cell database";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(cell.DbPath()), std::string::npos) << e.what();
  }
  unsetenv("ZORVANE_CELL_DB_KEY");
  unsetenv("MARROWBY_BASE");
}

}  // namespace
}  // namespace zv
