// The cell schema script: applies on a new and on an existing file, and has the shapes
// that the module's positional inserts and queue queries rely on.
#include "db/CellSchema.h"
#include "db/Database.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::TTempCell;

// Returns the first column as an integer, or -1 when Open returns false, so a failed lookup stands
// apart from a count of 0.
int64_t Scalar(TDatabase& db, const std::string& sql, std::vector<TValue> params = {}) {
  TQuery q(db, sql, std::move(params));
  return q.Open() ? q.Field(0).AsInteger() : -1;
}

size_t ColumnCount(TDatabase& db, const std::string& table) {
  return test::TableColumns(db, table).size();
}

// The fixture has already applied the script, so this second apply checks a file that already has
// the tables, and it must not leave a transaction open.
TEST(CellSchema, AppliesTwiceAndHoldsTheCellTables) {
  TTempCell cell;  // applied once by the fixture
  auto db = cell.OpenDatabase();
  ApplyCellSchema(*db);
  EXPECT_FALSE(db->InTransaction());

  for (const char* table : {"Config",       "Options",       "CellStatus",
                            "Users",        "SystemModules", "SystemMessages",
                            "JobQueue",     "JobList",       "JobLinks",
                            "JobSchedule",  "JobHistory",    "PalletList",
                            "MagazineList", "BasketList",    "Groups",
                            "GroupPallets", "StressTest",    "AlarmLog",
                            "HistoryLog",   "LargeMessage",  "VelquantisBroadcast"}) {
    EXPECT_TRUE(db->TableExists(table)) << table;
  }
  // Tables that only some cells have: the module tests for them, so they stay out.
  for (const char* table : {"AlarmNotifications", "JobDispatch", "Indexing", "Demo"})
    EXPECT_FALSE(db->TableExists(table)) << table;

  // Applying inside the caller's transaction joins it.
  db->StartTransaction();
  ApplyCellSchema(*db);
  // The script neither commits nor ends the caller's transaction, so the rollback below is still
  // possible.
  EXPECT_TRUE(db->InTransaction());
  db->Rollback();
}

TEST(CellSchema, PositionalInsertsFitAndGeneratedKeysCount) {
  TTempCell cell;
  auto& db = cell.Db();
  // These counts fix the number of placeholders in the positional inserts below. A column added to
  // either table would make those inserts fail.
  EXPECT_EQ(ColumnCount(db, "SystemMessages"), 10u);
  EXPECT_EQ(ColumnCount(db, "HistoryLog"), 8u);
  EXPECT_EQ(ColumnCount(db, "Config"), 5u);

  db.Execute("insert into SystemMessages values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {int64_t{739000}, int64_t{5}, int64_t{1}, std::string("PC1"), int64_t{1}, int64_t{2},
              int64_t{0}, int64_t{7}, int64_t{1}, int64_t{105}});
  db.Execute("insert into HistoryLog values(?, ?, ?, ?, ?, ?, ?, ?)",
             {std::string("4/3/2024"), std::string("7:05:09"), int64_t{12}, int64_t{1}, int64_t{2},
              int64_t{1}, std::string("Ready"), int64_t{0}});
  cell.AddConfig(1, 2, "Unit", "Load Number", "3");
  // The row added by the fixture helper is found by its four key columns, and its Value reads back
  // as the integer 3.
  EXPECT_EQ(Scalar(db,
                   "select [Value] from Config where Cell_Number = ? and Unit_Number = ? "
                   "and [Section] = ? and Item = ?",
                   {int64_t{1}, int64_t{2}, std::string("Unit"), std::string("Load Number")}),
            3);

  // On a fresh table keys start at 1, so unit 1 gets key 1 and unit 2 gets key 2.
  for (int unit = 1; unit <= 2; ++unit) {
    db.Execute("insert into SystemModules (Computer, Cell, Unit) values(?, ?, ?)",
               {std::string("PC1"), int64_t{1}, int64_t{unit}});
    EXPECT_EQ(db.LastInsertId(), unit);
  }
  // A deleted key is not handed out again: units tell their messages apart by it.
  db.Execute("delete from SystemModules where [Key] = 2");
  db.Execute("insert into SystemModules (Computer, Cell, Unit) values('PC1', 1, 3)");
  // Key 2 was the highest in use and has been deleted, yet the next row still gets 3.
  EXPECT_EQ(db.LastInsertId(), 3);

  // Setting the same option twice leaves a single row holding the last value, 0.
  cell.SetOption(103, true);
  cell.SetOption(103, false);
  EXPECT_EQ(Scalar(db, "select count(*) from Options where Option_Number = 103"), 1);
  EXPECT_EQ(Scalar(db, "select Option_Value from Options where Option_Number = 103"), 0);
}

TEST(CellSchema, QueueRowsWithoutTargetsMatchAnyUnit) {
  TTempCell cell;
  auto& db = cell.Db();
  // The queue row names no cell, group, machine or error. The query's 0 and '' alternatives can
  // only match it through the columns' defaults, and so it counts for cell 1, group "G1", machine
  // 4.
  db.Execute(
      "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Job_Type) "
      "values(1, 7, 1, 'EDM')");
  db.Execute(
      "insert into JobList (Pallet_Number, Job_Number, Job_Status, [Order]) "
      "values(7, 1, 3, '10')");
  EXPECT_EQ(Scalar(db,
                   "select count(*) from JobQueue Q where (Q.Cell_Number in (0, ?)) and "
                   "((Q.Machine_Group = '') or (Q.Machine_Group = ?)) and "
                   "(Q.Machine_Number in (0, ?)) and Q.Error_Msg = ''",
                   {int64_t{1}, std::string("G1"), int64_t{4}}),
            1);
}

}  // namespace
}  // namespace zv
