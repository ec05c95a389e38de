/*
 * Checks the data module, which opens the cell and local databases, builds a table's select text
 * from its primary key, reads a unit's magazine chucks, and finds and loads the rotary indexer
 * library. The DataModule cases use test::TModuleFixture, which supplies dm, cell and indexer. The
 * IndexerLoading fixture builds its own folder tree under a temporary cell and installs the built
 * test indexer there. Its Open helper keeps the required order: register the module with SetDM,
 * open the databases, then call LoadForCell. Environment variables set by a case are removed by
 * that case or by TearDown, so later cases start without them.
 */
#include "db/DataMod.h"
#include "links/IndexerBinding.h"
#include "platform/Text.h"
#include "support/ModuleFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zv {
namespace {

using DataModule = test::TModuleFixture;

TEST_F(DataModule, OpensBothDatabasesAndTheWindowsTables) {
  EXPECT_TRUE(dm.Opened());
  // The cell database is expected directly in the cell's folder, under the fixed name ORV.db.
  EXPECT_EQ(dm.CellDatabaseFile(), cell.Folder() + "ORV.db");
  EXPECT_TRUE(dm.QueryActions().Active);
  EXPECT_TRUE(dm.QueryAlarmLog().Active);
  // The text is compared whole: a select line, the always-true "where 1 = 1" line, then the key's
  // order by, joined with newlines. Any change to the line layout breaks this comparison.
  EXPECT_EQ(dm.QueryActions().Text(), "select * from [Actions]\nwhere 1 = 1\norder by [Number]");
  // The lease gives access to the local database, and the Actions table must exist there as well.
  TDbLease local = dm.LeaseLocalDatabase();
  EXPECT_TRUE(local->TableExists("Actions"));
  // The module fixture loads no indexer library, so Library() stays null.
  EXPECT_EQ(indexer.Library(), nullptr);
}

TEST_F(DataModule, SqlcipherOnly_TableQueryFollowsThePrimaryKeyWithDescendingFields) {
  // The embedded engine keeps a key column's order; the server's keys have none.
  TDatabase& db = dm.Database();
  // The key is declared as (A, B desc), so the generated ordering must carry desc on B alone.
  db.Execute("create table T (A integer, B integer, C text, primary key (A, B desc))");
  db.Execute("create table NoKey (X integer)");
  EXPECT_EQ(TableQueryLines(db, "T"), (std::vector<std::string>{"select * from [T]", "where 1 = 1",
                                                                "order by [A], [B] desc"}));
  // A table without a primary key gets a single select line, with no where placeholder and no
  // order by.
  EXPECT_EQ(TableQueryLines(db, "NoKey"), (std::vector<std::string>{"select * from [NoKey]"}));

  TTableQuery query;
  EXPECT_TRUE(OpenTableQuery(query, db, "T", false));
  // Setting a filter with two bound values must leave the ordering untouched: the third line is
  // still the key's order by afterwards.
  query.SetFilter("where Cell_Number = ? and Machine_Number = ?", {int64_t{1}, int64_t{2}});
  EXPECT_EQ(query.Lines[2], "order by [A], [B] desc");
  // This reuses the query object that opened T a moment ago. A failed open must return false and
  // leave the query inactive instead of keeping the old state.
  EXPECT_FALSE(OpenTableQuery(query, db, "Missing", false));
  EXPECT_FALSE(query.Active);
}

TEST_F(DataModule, TableQueryBracketsTablesAndKeysNamedByReservedWords) {
  TDatabase& db = dm.Database();
  // Order, Group and Key are SQL reserved words, so the table can only be created with bracketed
  // names, and the generated text must bracket them too.
  db.Execute(
      "create table [Order] ([Group] integer, [Key] integer, C text, primary key ([Group], "
      "[Key]))");
  // The rows go in out of key order. Ordering by [Group], [Key] puts (1, 2, 'a') before (2, 1,
  // 'b'), so the first row read must have C = 'a'.
  db.Execute("insert into [Order] values(2, 1, 'b'), (1, 2, 'a')");
  const std::vector<std::string> lines = TableQueryLines(db, "Order");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "select * from [Order]");
  // Lower-cased before comparing, because an engine may report the key columns in its own
  // spelling.
  EXPECT_EQ(LowerCase(lines[2]), "order by [group], [key]");

  TTableQuery query;
  ASSERT_TRUE(OpenTableQuery(query, db, "Order", false));
  TQuery rows(db, query.Text());
  ASSERT_TRUE(rows.Open());
  EXPECT_EQ(rows.FieldByName("C").AsString(), "a");
}

TEST_F(DataModule, ReadMagazineTakesPositionsOneAndTwoOnly) {
  TDatabase& db = dm.Database();
  // Each row takes cell, unit, position and item number from the bound values. Chuck_Type and
  // Magazine are fixed.
  const char* insert =
      "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
      "Item_Number, Magazine) values(?, ?, ?, 'A', ?, 0)";
  // This is the only row that matches: cell 1, unit 2, position 1, item 11. The next row is unit 2
  // at position 3, and the one after is position 2 but on unit 3.
  db.Execute(insert, {int64_t{1}, int64_t{2}, int64_t{1}, int64_t{11}});
  db.Execute(insert, {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{33}});
  db.Execute(insert, {int64_t{1}, int64_t{3}, int64_t{2}, int64_t{44}});
  // Both outputs start at -1, so an output ReadMagazine does not write can be seen afterwards.
  int32_t chuck1 = -1, chuck2 = -1;
  ReadMagazine(db, 1, 2, chuck1, chuck2);
  EXPECT_EQ(chuck1, 11);
  EXPECT_EQ(chuck2, -1) << "position 3 and another unit's rows leave chuck 2 alone";
}

TEST(IndexerLibraryPath, ControlsFolderBesideTheMachinesFolderAndNoneWithoutIt) {
  // The part of the path before "Machines" is kept. For example, "/opt/cell/Machines/Zorvane/"
  // gives "/opt/cell/" followed by Controls/QX_RotaryTable/RotaryTable.so.
  EXPECT_EQ(IndexerLibraryPath("/opt/cell/Machines/Zorvane/"),
            "/opt/cell/Controls/QX_RotaryTable/RotaryTable.so");
  // Without "Machines" (or from a relative folder) the path would be resolved against the
  // current folder: there is no library then.
  EXPECT_EQ(IndexerLibraryPath("/opt/cell/modules/"), "");
  // A relative folder gets no library even when it contains "Machines".
  EXPECT_EQ(IndexerLibraryPath("cell/Machines/Zorvane/"), "");
}

TEST(DataModuleOpen, SqlcipherOnly_WrongKeyIsReportedNamingTheFile) {
  test::TTempCell cell;
  // MARROWBY_BASE points at the temporary cell. The key variable holds a key the cell file was not
  // made with.
  setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
  setenv("ZORVANE_CELL_DB_KEY", "not the key", 1);
  TDM dm;
  try {
    // Module folder and base folder are both the cell folder. The error must name the cell file's
    // path.
    dm.OpenDatabases(cell.Folder(), cell.Folder(), 0, 0);
    ADD_FAILURE() << "a wrong key must not open the cell database";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(cell.DbPath()), std::string::npos) << e.what();
  }
  // The cleanup runs whether or not the open threw, because ADD_FAILURE does not end the test.
  unsetenv("ZORVANE_CELL_DB_KEY");
  unsetenv("MARROWBY_BASE");
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// A module folder under ".../Machines/Zorvane/" with the test indexer installed beside it.
class IndexerLoading : public ::testing::Test {
protected:
  // The module folder is placed under Machines/Zorvane/, so the library path resolves into the
  // cell's Controls/QX_RotaryTable/. The built test indexer named by ZV_TEST_INDEXER_PATH is
  // copied there under the expected file name.
  void SetUp() override {
    setenv("MARROWBY_BASE", cell.Folder().c_str(), 1);
    moduleFolder = cell.Folder() + "Machines/Zorvane/";
    const std::string controls = cell.Folder() + "Controls/QX_RotaryTable/";
    // ASSERT_EQ inside SetUp stops the case if the shell's mkdir or cp fails.
    ASSERT_EQ(system(("mkdir -p '" + moduleFolder + "' '" + controls + "' && cp '" +
                      ZV_TEST_INDEXER_PATH + "' '" + controls + "RotaryTable.so'")
                         .c_str()),
              0);
    // Option 6 is switched on here. The last case turns it off and then expects no library to
    // load.
    cell.SetOption(6, true);
  }
  void TearDown() override {
    // This undoes the SetDM(&dm) made in Open, since that dm was a local of the finished case.
    SetDM(nullptr);
    unsetenv("MARROWBY_BASE");
    // These variables steer what the test library reports as its feature type and name. Some cases
    // set them.
    unsetenv("ZV_TEST_FEATURE_TYPE");
    unsetenv("ZV_TEST_PLUGIN_NAME");
  }
  // Opens the databases and loads the binding after them, as Initialize does.
  const TPluginInfo* Open(TDM& dm, TIndexerBinding& indexer) {
    SetDM(&dm);
    // The 77 passed here is expected back on the second line of the library's indexer-init.txt.
    dm.OpenDatabases(moduleFolder, cell.Folder(), 77, 0);
    indexer.LoadForCell(dm);
    return indexer.Library();
  }
  test::TTempCell cell;
  std::string moduleFolder;
};

TEST_F(IndexerLoading, ControlPluginIsKeptAndInitialised) {
  TDM dm;
  TIndexerBinding indexer;
  const TPluginInfo* info = Open(dm, indexer);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->Name, "Test Indexer");
  EXPECT_STREQ(info->FeatureType, "Control");
  EXPECT_NE(info->Handle, 0);
  // The test library writes indexer-init.txt into the cell folder: the library's folder on the
  // first line, the number it was given on the second.
  std::ifstream init(cell.Folder() + "indexer-init.txt");
  std::string folder, host;
  std::getline(init, folder);
  std::getline(init, host);
  EXPECT_EQ(folder, cell.Folder() + "Controls/QX_RotaryTable/");
  EXPECT_EQ(host, "77");
  EXPECT_EQ(indexer.Link().Path(), cell.Folder() + "Controls/QX_RotaryTable/RotaryTable.so");
  EXPECT_EQ(indexer.Note(),
            "Rotary table library loaded: " + indexer.Link().Path() + " (Test Indexer)");
  // This library has no unit exports: each call is skipped, GetStatus answers 0.
  EXPECT_EQ(indexer.Link().Exports().Connect, nullptr);
  // With no unit exports, GetStatus returns 0 and IndexTable returns false.
  EXPECT_EQ(indexer.Link().GetStatus(1, 1), 0);
  EXPECT_FALSE(indexer.Link().IndexTable(1, 1, 1, 1));
}

TEST_F(IndexerLoading, AModuleFolderOutsideMachinesLoadsNothingFromTheCurrentFolder) {
  // The written rule would make the path "Controls/QX_RotaryTable/RotaryTable.so", which the
  // loader resolves against the current folder: here the cell folder, which holds one.
  const std::string modules = cell.Folder() + "modules/";
  ASSERT_EQ(system(("mkdir -p '" + modules + "'").c_str()), 0);
  // The current folder is switched to the cell folder, which holds
  // Controls/QX_RotaryTable/RotaryTable.so. If a relative path slipped through, it would load from
  // here.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(cell.Folder());
  moduleFolder = modules;
  TDM dm;
  TIndexerBinding indexer;
  EXPECT_EQ(Open(dm, indexer), nullptr);
  // The current folder belongs to the whole process, so it is restored straight after Open, before
  // the checks.
  std::filesystem::current_path(before);
  EXPECT_FALSE(indexer.Link().Loaded());
  // The refusal is explained in the Note instead of being silent.
  EXPECT_NE(indexer.Note().find("not an absolute path below a \"Machines\" folder"),
            std::string::npos)
      << indexer.Note();
}

// Three refusals run in turn: a feature type of "Report", an empty plugin name, and option 6 off.
// The first two get their own scope, so each dm and binding is destroyed before the next attempt.
TEST_F(IndexerLoading, OtherFeatureTypeEmptyNameOrOptionOffLoadNothing) {
  setenv("ZV_TEST_FEATURE_TYPE", "Report", 1);
  {
    TDM dm;
    TIndexerBinding indexer;
    EXPECT_EQ(Open(dm, indexer), nullptr);
    EXPECT_NE(indexer.Note().find("feature type is \"Report\""), std::string::npos);
  }
  unsetenv("ZV_TEST_FEATURE_TYPE");
  setenv("ZV_TEST_PLUGIN_NAME", "", 1);
  {
    TDM dm;
    TIndexerBinding indexer;
    EXPECT_EQ(Open(dm, indexer), nullptr);
  }
  unsetenv("ZV_TEST_PLUGIN_NAME");
  cell.SetOption(6, false);
  TDM dm;
  TIndexerBinding indexer;
  EXPECT_EQ(Open(dm, indexer), nullptr);
}

}  // namespace
}  // namespace zv
