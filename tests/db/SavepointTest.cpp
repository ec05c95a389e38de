// A failing statement inside a caller's transaction undoes its own writes and leaves the
// transaction usable, on the embedded file and on a database server alike.
#include "db/Database.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zv {
namespace {

using test::QueryInt;
using test::TTempCell;

TEST(Savepoint, AFailedStatementInACallersTransactionLeavesTheRestCommitted) {
  TTempCell cell;
  auto db = cell.OpenDatabase();
  db->StartTransaction();
  db->Execute("insert into Users (User_Name) values('kept')");
  // ExecuteStatement gives back an empty string when the statement runs and a non-empty one when
  // it fails, as these checks read it; the repeated key fails without ending the caller's
  // transaction.
  EXPECT_EQ(ExecuteStatement(*db, "insert into Options values(1, 1)"), "");
  EXPECT_NE(ExecuteStatement(*db, "insert into Options values(1, 2)"), "");  // the key again
  // The first insert of key 2 succeeds and the second fails, so RunUnderSavepoint must rethrow and
  // undo both, which leaves Options with the single row of key 1.
  EXPECT_THROW(RunUnderSavepoint(*db,
                                 [&] {
                                   db->Execute("insert into Options values(2, 1)");
                                   db->Execute("insert into Options values(2, 1)");
                                 }),
               EDatabaseError);
  EXPECT_TRUE(db->InTransaction());
  db->Execute("insert into Users (User_Name) values('after')");
  db->Commit();

  // Both 'kept' and 'after' were committed, from before and after the failures.
  EXPECT_EQ(QueryInt(cell.Db(), "select count(*) from Users"), 2);
  EXPECT_EQ(QueryInt(cell.Db(), "select count(*) from Options"), 1);
  EXPECT_EQ(QueryInt(cell.Db(), "select Option_Value from Options where Option_Number = 1"), 1);
}

TEST(Savepoint, WithoutATransactionTheWorkRunsAsItStands) {
  TTempCell cell;
  auto db = cell.OpenDatabase();
  // With no open transaction the work runs directly and stays written, and an exception that is
  // not EDatabaseError passes through unchanged without opening one.
  RunUnderSavepoint(*db, [&] { db->Execute("insert into Options values(1, 1)"); });
  EXPECT_THROW(RunUnderSavepoint(*db, [] { throw std::runtime_error("not the database"); }),
               std::runtime_error);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(QueryInt(cell.Db(), "select count(*) from Options"), 1);
}

}  // namespace
}  // namespace zv
