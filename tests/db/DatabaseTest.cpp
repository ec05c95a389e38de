// The database layer against a real encrypted cell file.
#include "db/CellSchema.h"
#include "db/Database.h"
#include "db/ServerSchema.h"
#include "platform/Text.h"
#include "support/CellFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zv {
namespace {

using test::TTempCell;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// Returns the first column of the first row, or -1 when there is no row. This keeps an empty
// result apart from a count of 0.
int64_t CountRows(TDatabase& db, const std::string& sql, std::vector<TValue> params = {}) {
  TQuery q(db, sql, std::move(params));
  return q.Open() ? q.Field(0).AsInteger() : -1;
}

// Creates tables written as the cell schema script is, in the engine's own form.
void CreateTables(TDatabase& db, const std::string& script) {
  // On the server the script is first turned into the server's form by ToServerSchema. The
  // embedded engine runs it as written.
  db.Connection().Exec(db.Engine() == TDatabaseEngine::PostgreSQL ? ToServerSchema(script)
                                                                  : script);
}

TEST(DatabaseOpen, SqlcipherOnly_RefusesWrongOrMissingKeyAndMissingFileNamingTheFile) {
  TTempCell cell;
  // This row lets the final good open prove the file is still readable after the failed attempts.
  cell.Db().Execute("insert into Options values(1, 1)");  // something to read back

  struct TCase {
    const char* what;
    std::string file;
    std::string key;
    const char* reason;
  };
  const TCase cases[] = {
      {"wrong key", cell.DbPath(), "not-the-key", "wrong or missing key"},
      {"missing key", cell.DbPath(), "", "wrong or missing key"},
      {"missing file", cell.Folder() + "Nothing.db", TTempCell::kCellKey, "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument is false here, while the schema test passes true to create a new file. The
    // missing file must be reported, not created.
    TDatabase db("ORV", CellDatabaseParams(c.file, c.key, false));
    try {
      db.Open();
      FAIL() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Cannot open database \"" + c.file + "\""));
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    // A failed open leaves no connection behind.
    EXPECT_FALSE(db.Connected());
  }

  // The right key still opens the file after the refused attempts, and the earlier row is counted.
  auto good = cell.OpenDatabase();
  EXPECT_EQ(CountRows(*good, "select count(*) from Options"), 1);
}

TEST(DatabaseOpen, AReadOnlyConnectionReadsWhatOthersWriteAndWritesNothing) {
  TTempCell cell;
  cell.Db().Execute("insert into Options values(1, 1)");
  TDatabaseParams params = cell.Params();
  params.ReadOnly = true;
  TDatabase reader("Reader", params);
  reader.Open();
  EXPECT_EQ(CountRows(reader, "select count(*) from Options"), 1);
  // Writes through a read-only connection raise EDatabaseError.
  EXPECT_THROW(reader.Execute("insert into Options values(2, 1)"), EDatabaseError);
  cell.Db().Execute("insert into Options values(3, 1)");
  // The reader is already open when the writer inserts, yet its next count includes the new row.
  EXPECT_EQ(CountRows(reader, "select count(*) from Options"), 2) << "a writer's rows show";
}

TEST(DatabaseMetadata, PrimaryIndexReportsKeyFieldsInKeyOrder) {
  TTempCell cell;
  auto& db = cell.Db();
  // Lower-case names: the server keeps no other spelling for a table outside the cell schema.
  CreateTables(db,
               "CREATE TABLE IF NOT EXISTS KeyOrder (c TEXT, b TEXT, a INTEGER, "
               "PRIMARY KEY (b, a));\n"
               "CREATE UNIQUE INDEX IF NOT EXISTS IX_KeyOrder ON KeyOrder (c);\n"
               "CREATE TABLE IF NOT EXISTS NoKey (a INTEGER, b TEXT);\n"
               "CREATE INDEX IF NOT EXISTS IX_NoKey ON NoKey (a);\n"
               "CREATE TABLE IF NOT EXISTS RowIdKey (id INTEGER PRIMARY KEY, a TEXT);\n");

  auto keyOrder = db.PrimaryIndex("keyorder");  // table names are not case-sensitive
  EXPECT_EQ(keyOrder.Name, "Primary");
  EXPECT_EQ(keyOrder.Fields, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(keyOrder.DescFields.empty());

  // NoKey has only a non-unique index, which is not reported as a primary key. In the same way,
  // KeyOrder's unique index on c was not reported: its fields are b, a.
  EXPECT_FALSE(db.PrimaryIndex("NoKey").Exists());
  // A single integer primary key is reported as the key field "id".
  EXPECT_EQ(db.PrimaryIndex("RowIdKey").Fields, (std::vector<std::string>{"id"}));
  // The cell schema's names come back as the schema spells them.
  EXPECT_EQ(db.PrimaryIndex("CellStatus").Fields, (std::vector<std::string>{"Cell", "Unit"}));
  EXPECT_FALSE(db.PrimaryIndex("NoSuchTable").Exists());

  // The lower-case name finds the schema's JobQueue table.
  EXPECT_TRUE(db.TableExists("jobqueue"));
  EXPECT_FALSE(db.TableExists("NoSuchTable"));
}

TEST(DatabaseMetadata, SqlcipherOnly_PrimaryIndexReportsKeyFieldsInOrderWithDescendingOnes) {
  // The embedded engine keeps a key column's order; the server's keys have none.
  TTempCell cell;
  auto& db = cell.Db();
  // Connection().Exec runs several statements in one call, whereas Execute refuses a second
  // statement.
  db.Connection().Exec(
      "create table KeyDesc (C text unique, A integer, B text, primary key (A, B desc));"
      "create table NoKey (A integer, B text);"
      "create index IX_NoKey on NoKey (A);"
      "create table RowIdKey (Id integer primary key, A text)");

  auto keyDesc = db.PrimaryIndex("keydesc");  // table names are not case-sensitive
  EXPECT_EQ(keyDesc.Name, "Primary");
  EXPECT_EQ(keyDesc.Fields, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(keyDesc.DescFields, (std::vector<std::string>{"B"}));

  auto noKey = db.PrimaryIndex("NoKey");
  EXPECT_FALSE(noKey.Exists());
  EXPECT_TRUE(noKey.DescFields.empty());

  auto rowId = db.PrimaryIndex("RowIdKey");
  EXPECT_EQ(rowId.Name, "Primary");
  EXPECT_EQ(rowId.Fields, (std::vector<std::string>{"Id"}));

  EXPECT_EQ(db.PrimaryIndex("CellStatus").Fields, (std::vector<std::string>{"Cell", "Unit"}));
  EXPECT_FALSE(db.PrimaryIndex("NoSuchTable").Exists());

  EXPECT_TRUE(db.TableExists("jobqueue"));
  EXPECT_FALSE(db.TableExists("NoSuchTable"));
}

TEST(DatabaseTransactions, RollbackUndoesAndExecuteStatementOwnsOnlyItsOwnTransaction) {
  TTempCell cell;
  auto& db = cell.Db();
  // A second connection to the same file shows what has actually been committed.
  auto other = cell.OpenDatabase("Other");
  const std::string insert = "insert into Users (User_Name, Console) values(?, ?)";

  db.StartTransaction();
  db.Execute(insert, {std::string("gone"), int64_t{1}});
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  // After Rollback the transaction is closed and the inserted row is gone.
  EXPECT_EQ(CountRows(db, "select count(*) from Users"), 0);

  // Alone, the executor commits its statement: another connection sees it.
  EXPECT_EQ(ExecuteStatement(db, insert, {std::string("alone"), int64_t{1}}), "");
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(CountRows(*other, "select count(*) from Users"), 1);

  // Alone and failing: the error text comes back, nothing stays open.
  std::string error = ExecuteStatement(db, "insert into NoSuchTable values(1)");
  // Either engine's wording is accepted for the missing table.
  EXPECT_THAT(error, AnyOf(HasSubstr("no such table: NoSuchTable"),
                           HasSubstr("relation \"nosuchtable\" does not exist")));
  // The error text also quotes the failing statement.
  EXPECT_THAT(error, HasSubstr("insert into NoSuchTable values(1)"));
  EXPECT_FALSE(db.InTransaction());

  // Inside the caller's transaction it joins; its failure leaves the caller's work alone.
  db.StartTransaction();
  EXPECT_EQ(ExecuteStatement(db, insert, {std::string("joined"), int64_t{2}}), "");
  EXPECT_TRUE(db.InTransaction());
  // A failure inside the caller's transaction leaves that transaction open, and the joined insert
  // stays visible to it.
  EXPECT_NE(ExecuteStatement(db, "update NoSuchTable set A = 1"), "");
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(CountRows(db, "select count(*) from Users where User_Name = 'joined'"), 1);
  db.Rollback();
  // The joined row disappears with the caller's rollback, so the executor committed nothing of its
  // own.
  EXPECT_EQ(CountRows(db, "select count(*) from Users where User_Name = 'joined'"), 0);

  // Without a connection the executor reports instead of raising.
  TDatabase closed("Closed", cell.Params());
  // Closed was never opened, so the text says "not open" instead of raising.
  EXPECT_THAT(ExecuteStatement(closed, insert, {std::string("x"), int64_t{0}}),
              HasSubstr("not open"));
}

TEST(DatabaseValues, BoundValuesComeBackUnchanged) {
  TTempCell cell;
  auto& db = cell.Db();
  CreateTables(db, "CREATE TABLE IF NOT EXISTS V (I INTEGER, F NUMERIC, T TEXT, B BLOB);\n");
  struct TCase {
    const char* column;
    TValue value;
  };
  const TCase cases[] = {
      {"I", Null()},
      {"I", int64_t{-9'000'000'000'000}},
      {"F", 2.5},
      {"T", Null()},
      {"T", std::string("O'Brien said ''hi''; drop table V; --")},
      {"T", std::string()},
      {"B", Null()},
      {"B", TBlob{0, 1, 0, 255}},
      {"B", TBlob{}},
  };
  // For each case the table is emptied, one value inserted and read back, and compared as a
  // TValue, so the variant alternative must match too. An empty text or empty blob must not come
  // back as Null, and the quoted text with a semicolon is stored verbatim because it is bound, not
  // spliced into the SQL.
  for (const auto& c : cases) {
    db.Execute("delete from V");
    EXPECT_EQ(db.Execute(std::string("insert into V (") + c.column + ") values(?)", {c.value}), 1);
    TQuery q(db, std::string("select ") + c.column + " from V");
    ASSERT_TRUE(q.Open());
    // The variant index shows which alternative failed.
    EXPECT_EQ(q.Field(0).Value(), c.value) << c.column << ", variant index " << c.value.index();
  }
  EXPECT_TRUE(db.TableExists("V"));
}

TEST(DatabaseQuery, ReadsRowsByNameAndStopsAtTheEnd) {
  TTempCell cell;
  auto& db = cell.Db();
  db.Execute("insert into JobQueue (Pallet_Number, Job_Number, Job_Name) values(7, 1, 'a')");
  db.Execute("insert into JobQueue (Pallet_Number, Job_Number, Job_Name) values(7, 2, 'b')");
  db.Execute("insert into JobList (Pallet_Number, Job_Number, Job_Status) values(7, 1, 3)");
  db.Execute("insert into JobList (Pallet_Number, Job_Number, Job_Status) values(7, 2, 5)");

  TQuery q(db,
           "select * from JobQueue Q, JobList L where Q.Pallet_Number = ? and "
           "Q.Pallet_Number = L.Pallet_Number and Q.Job_Number = L.Job_Number "
           "order by Q.Job_Number",
           {int64_t{7}});
  ASSERT_TRUE(q.Open());
  // Names are looked up case-insensitively: "job_name" finds Job_Name.
  EXPECT_EQ(q.FieldByName("job_name").AsString(), "a");
  EXPECT_EQ(q.FieldByName("Job_Status").AsInteger(), 3);
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.FieldByName("Job_Number").AsInteger(), 2);
  EXPECT_FALSE(q.Next());
  EXPECT_TRUE(q.Eof());
  EXPECT_TRUE(q.FieldByName("Job_Name").IsNull());  // past the end: the reader's default holds
  EXPECT_THROW(q.FieldByName("No_Such_Field"), EDatabaseError);
  // FieldCount() is one past the last valid index, so asking for that field throws.
  EXPECT_THROW(q.Field(q.FieldCount()), EDatabaseError);

  TQuery none(db, "select * from JobQueue where Pallet_Number = ?", {int64_t{8}});
  // Open returns false when the query yields no row.
  EXPECT_FALSE(none.Open());

  TQuery update(db, "update JobList set Job_Status = ? where Pallet_Number = ?",
                {int64_t{8}, int64_t{7}});
  // ExecSQL returns the number of rows changed: both JobList rows for pallet 7.
  EXPECT_EQ(update.ExecSQL(), 2);

  // A second statement would otherwise be dropped without a word.
  EXPECT_THROW(db.Execute("delete from JobList; delete from JobQueue"), EDatabaseError);
  // Neither delete ran, so both rows are still there.
  EXPECT_EQ(CountRows(db, "select count(*) from JobList"), 2);
}

// The conversions are lenient. 2.5 rounds to 3. "0.5" and "99999999999999999999" give integer 0
// but boolean true. "True" gives integer 0 and boolean true, while "12abc", "yes" and "" give 0
// and false. Surrounding spaces and a plus sign are accepted in " 42 " and "+7". A blob reads back
// as its bytes in text, "hi".
TEST(DatabaseField, ConvertsLeniently) {
  struct TCase {
    TValue value;
    int64_t integer;
    bool boolean;
    std::string text;
  };
  const TCase cases[] = {
      {Null(), 0, false, ""},
      {int64_t{0}, 0, false, "0"},
      {int64_t{-1}, -1, true, "-1"},
      {2.0, 2, true, "2"},
      {2.5, 3, true, "2.5"},
      {std::string("True"), 0, true, "True"},
      {std::string("true"), 0, true, "true"},
      {std::string("False"), 0, false, "False"},
      {std::string("-1"), -1, true, "-1"},
      {std::string("0"), 0, false, "0"},
      {std::string(" 42 "), 42, true, " 42 "},
      {std::string("+7"), 7, true, "+7"},
      {std::string("0.5"), 0, true, "0.5"},
      {std::string("12abc"), 0, false, "12abc"},
      {std::string("yes"), 0, false, "yes"},
      {std::string(""), 0, false, ""},
      {std::string("99999999999999999999"), 0, true, "99999999999999999999"},
      {TBlob{'h', 'i'}, 0, false, "hi"},
  };
  for (const auto& c : cases) {
    // The field holds a pointer to c.value, which outlives it within the loop pass.
    TField field(&c.value);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(field.AsInteger(), c.integer);
    EXPECT_EQ(field.AsBoolean(), c.boolean);
    EXPECT_EQ(field.AsString(), c.text);
  }
  TValue text = std::string("3.25");
  // AsFloat parses a text value.
  EXPECT_DOUBLE_EQ(TField(&text).AsFloat(), 3.25);
}

TEST(DatabaseSession, AddReplacesByNameAndCloseAllDisconnects) {
  TTempCell cell;
  TSession session("Beat_1_2");
  TDatabaseParams unusable = cell.Params();
  unusable.Password = "";
  session.AddDatabase("Beat_1_2", unusable);
  // Adding under an existing name replaces the entry, so the first one, with its empty password,
  // is never opened, and FindDatabase returns the second.
  auto& second = session.AddDatabase("Beat_1_2", cell.Params());
  EXPECT_EQ(session.FindDatabase("Beat_1_2"), &second);
  EXPECT_EQ(session.FindDatabase("ORV"), nullptr);
  second.Open();
  EXPECT_TRUE(second.Connected());
  session.CloseAll();
  // CloseAll disconnects every database in the session.
  EXPECT_FALSE(second.Connected());
}

// Every unit has its own connection to the one file: a writer must wait for another
// writer's transaction to end rather than fail.
TEST(DatabaseConcurrency, SecondWriterWaitsForTheFirstTransaction) {
  TTempCell cell;
  auto holder = cell.OpenDatabase("Holder");
  auto waiter = cell.OpenDatabase("Waiter");
  const std::string insert = "insert into Users (User_Name, Console) values(?, 0)";

  // Holder's open transaction holds the write lock until the commit further down.
  holder->StartTransaction();
  holder->Execute(insert, {std::string("holder")});

  std::atomic<bool> committed{false};
  std::atomic<bool> committedBeforeWaiterReturned{false};
  std::string waiterResult = "not run";
  // The thread records whether the committed flag was set when ExecuteStatement returned. True
  // means the waiter finished only after the holder reached its commit.
  std::thread writer([&] {
    waiterResult = ExecuteStatement(*waiter, insert, {std::string("waiter")});
    committedBeforeWaiterReturned = committed.load();
  });
  // Give the writer time to run into the lock; the assertions below do not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The flag is set before Commit, so the waiter can never get the lock without seeing it.
  committed = true;
  holder->Commit();
  writer.join();

  EXPECT_EQ(waiterResult, "");
  EXPECT_TRUE(committedBeforeWaiterReturned);
  // Both inserts survive: the waiter's statement ran after the lock was released.
  EXPECT_EQ(CountRows(*holder, "select count(*) from Users"), 2);
}

// The file keeps a write-ahead journal: a reader is never held up by a writer's open
// transaction and sees the last committed state.
TEST(DatabaseConcurrency, SqlcipherOnly_TheFileIsJournaledAheadAndReadersDoNotWaitForWriters) {
  TTempCell cell;
  auto writer = cell.OpenDatabase("Writer");
  auto reader = cell.OpenDatabase("Reader");
  {
    // The scope closes this query before the later statements run.
    TQuery mode(*reader, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.Open());
    EXPECT_EQ(LowerCase(mode.Field(0).AsString()), "wal");
  }

  writer->Execute("insert into Users (User_Name) values('committed')");
  writer->StartTransaction();
  writer->Execute("insert into Users (User_Name) values('open')");
  // While the writer's transaction is open, the reader sees only the committed row and does not
  // wait.
  EXPECT_EQ(CountRows(*reader, "select count(*) from Users"), 1);
  writer->Commit();
  EXPECT_EQ(CountRows(*reader, "select count(*) from Users"), 2);
}

TEST(DatabaseConcurrency, WriterThatWaitsTooLongGetsTheErrorText) {
  TTempCell cell;
  auto holder = cell.OpenDatabase("Holder");
  TDatabaseParams params = cell.Params();
  // A 50 ms busy time-out, well below the holder's open transaction.
  params.BusyTimeoutMs = 50;
  TDatabase impatient("Impatient", params);
  impatient.Open();

  holder->StartTransaction();
  holder->Execute("insert into Users (User_Name) values('holder')");
  // ExecuteStatement reports the time-out as text instead of raising.
  std::string error = ExecuteStatement(impatient, "insert into Users (User_Name) values('x')");
  // The embedded engine's words for the lock, or the server's backend's for its lock time-out.
  EXPECT_THAT(error, AnyOf(HasSubstr("database is locked"), HasSubstr("database is busy")));
  EXPECT_FALSE(impatient.InTransaction());
  holder->Commit();
  // After the holder commits, the count is 1: the impatient insert left nothing behind.
  EXPECT_EQ(CountRows(impatient, "select count(*) from Users"), 1);
}

}  // namespace
}  // namespace zv
