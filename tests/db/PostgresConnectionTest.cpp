// The database server backend against a real server (the one ZORVANE_PG_* name): values as
// they travel, transactions and the cell's write lock, the session's time-outs, the catalog
// and the open errors. These run on the server alone (PostgresOnly_...).
#include "db/CellSchema.h"
#include "db/Database.h"
#include "platform/Text.h"
#include "support/CellFixture.h"
#include "support/CutProxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace zv {
namespace {

using test::QueryInt;
using test::QueryText;
using test::TTempCell;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PostgresValues, PostgresOnly_ValuesTravelUnchangedEitherWay) {
  TTempCell cell;
  TDatabase& db = cell.Db();
  ASSERT_EQ(db.Engine(), TDatabaseEngine::PostgreSQL);

  // A backslash and a quote into a bytea column and a text column, as text and as bytes.
  const std::string tricky = "C:\\Jobs\\'x'\\\\0 \"end\"";
  const TBlob binary = {0, 1, '\\', 0xFF, '\'', 0};
  db.Execute("insert into CellStatus (Cell, Unit, Status_Data) values(1, 1, ?)", {tricky});
  db.Execute("insert into CellStatus (Cell, Unit, Status_Data) values(1, 2, ?)", {binary});
  db.Execute("insert into Users (User_Name, Console) values(?, ?)", {tricky, int64_t{3}});
  EXPECT_EQ(QueryText(db, "select Status_Data from CellStatus where Unit = 1"), tricky);
  TQuery blob(db, "select Status_Data from CellStatus where Unit = 2");
  ASSERT_TRUE(blob.Open());
  EXPECT_EQ(blob.Field(0).AsBlob(), binary);
  EXPECT_EQ(QueryText(db, "select User_Name from Users where Console = 3"), tricky);

  // An integer meets a text column as text; a text number meets an integer column.
  db.Execute("insert into Users (User_Name, Console) values(?, ?)", {int64_t{42}, "7"});
  EXPECT_EQ(QueryText(db, "select User_Name from Users where Console = ?", {int64_t{7}}), "42");

  // Read types: whole numbers, truth values, averages and sums, NULL.
  TQuery q(db,
           "select count(*), exists(select 1 from Users), avg(Console), sum(Console), "
           "(select length(Status_Data) from CellStatus where Unit = 1), cast(null as text) "
           "from Users");
  ASSERT_TRUE(q.Open());
  EXPECT_EQ(q.Field(0).Value(), TValue{int64_t{2}});
  EXPECT_EQ(q.Field(1).Value(), TValue{int64_t{1}});
  EXPECT_EQ(q.Field(2).Value(), TValue{5.0});
  EXPECT_EQ(q.Field(3).AsInteger(), 10);
  EXPECT_EQ(q.Field(4).Value(), TValue{int64_t{static_cast<int64_t>(tricky.size())}});
  EXPECT_TRUE(q.Field(5).IsNull());
}

// The server takes UTF-8 only. A text that is not is read as Windows-1252 (its five
// undefined bytes keep their own code); UTF-8 and bytes for a bytea column go as they are.
TEST(PostgresValues, PostgresOnly_TextThatIsNotUtf8IsReadAsWindows1252) {
  TTempCell cell;
  TDatabase& db = cell.Db();
  const struct {
    std::string Sent;
    std::string Stored;
  } cases[] = {
      {"\xDC"
       "berlast",
       "\xC3\x9C"
       "berlast"},
      {"\xC3\x9C"
       "bung",
       "\xC3\x9C"
       "bung"},
      {"\x80 \x81\x8D\x8F\x90\x9D \x9F\xFF",
       "\xE2\x82\xAC \xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D \xC5\xB8\xC3\xBF"},
      // Overlong, surrogate and cut-off forms are no UTF-8 either.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"ok \xE2\x82", "ok \xC3\xA2\xE2\x80\x9A"},
  };
  int64_t console = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sent);
    db.Execute("insert into Users (User_Name, Console) values(?, ?)", {c.Sent, ++console});
    EXPECT_EQ(QueryText(db, "select User_Name from Users where Console = ?", {console}), c.Stored);
  }
  const TBlob bytes = {0xDC, 0x81};
  db.Execute("insert into CellStatus (Cell, Unit, Status_Data) values(1, 1, ?)", {bytes});
  TQuery blob(db, "select Status_Data from CellStatus where Unit = 1");
  ASSERT_TRUE(blob.Open());
  EXPECT_EQ(blob.Field(0).AsBlob(), bytes);
}

TEST(PostgresValues, PostgresOnly_NamesReadInTheScriptsSpellingAndUntypedParametersFail) {
  TTempCell cell;
  TQuery q(cell.Db(), "select Job_Status, [Order], count(*) as Jobs from JobList group by 1, 2");
  q.Open();
  EXPECT_EQ(q.FieldName(0), "Job_Status");
  EXPECT_EQ(q.FieldName(1), "Order");
  EXPECT_EQ(q.FieldName(2), "jobs");  // not a schema name: the server's spelling

  // A parameter whose type nothing in the statement tells is refused when it is prepared.
  TQuery untyped(cell.Db(), "select count(*) from Users where ? is null", {int64_t{1}});
  EXPECT_THROW(untyped.Open(), EDatabaseError);
}

TEST(PostgresValues, PostgresOnly_LastInsertIdIsZeroBeforeAnyInsertThenTheNewKey) {
  TTempCell cell;
  auto db = cell.OpenDatabase();
  EXPECT_EQ(db->LastInsertId(), 0);
  db->Execute("insert into LargeMessage (Large_Text) values('a')");
  db->Execute("insert into LargeMessage (Large_Text) values('b')");
  EXPECT_EQ(db->LastInsertId(), QueryInt(*db, "select max(LM_ID) from LargeMessage"));
  EXPECT_EQ(db->Execute("update LargeMessage set Large_Text = 'c'"), 2);
}

TEST(PostgresTransactions, PostgresOnly_CommitAfterAFailedStatementRaisesAndKeepsNothing) {
  TTempCell cell;
  auto db = cell.OpenDatabase();
  db->StartTransaction();
  db->Execute("insert into Options values(1, 1)");
  EXPECT_THROW(db->Execute("insert into Options values(1, 1)"), EDatabaseError);  // the key
  EXPECT_TRUE(db->InTransaction());
  try {
    db->Commit();
    FAIL() << "committed";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("rolled back"));
  }
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(QueryInt(*db, "select count(*) from Options"), 0);
}

TEST(PostgresTransactions, PostgresOnly_WritersTakeTurnsAndABusyLockNamesItself) {
  TTempCell cell;
  auto first = cell.OpenDatabase("First");
  first->StartTransaction();
  first->Execute("insert into Options values(1, 1)");

  // A second writer waits for the first one's commit ...
  auto second = std::async(std::launch::async, [&] {
    auto db = cell.OpenDatabase("Second");
    db->StartTransaction();
    const int64_t seen = QueryInt(*db, "select count(*) from Options");
    db->Commit();
    return seen;
  });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  first->Commit();
  EXPECT_EQ(second.get(), 1);

  // ... and gives up after its busy time-out, saying so.
  first->StartTransaction();
  TDatabaseParams impatient = cell.OpenDatabase()->Params();
  impatient.BusyTimeoutMs = 200;
  TDatabase third("Third", impatient);
  third.Open();
  try {
    third.StartTransaction();
    FAIL() << "took the lock";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("database is busy"));
  }
  EXPECT_FALSE(third.InTransaction());
  first->Rollback();
}

// The line breaks at COMMIT: the backend asks the server on a new connection what became of
// the transaction, for as long as its busy time-out; without an answer the outcome is unknown
// and the transaction is named.
TEST(PostgresTransactions, PostgresOnly_ACommitWhoseAnswerIsLostIsSettledByAskingTheServer) {
  using TCut = test::TCutProxy::TCut;
  TTempCell cell;
  TDatabaseParams params = cell.Db().Params();
  test::TCutProxy proxy(params.Server.Host, params.Server.Port);
  params.Server.Port = proxy.Port();
  params.BusyTimeoutMs = 3000;
  struct TCase {
    const char* what;
    TCut cut;
    bool unreachable;  // the server cannot be reached for the busy time-out
    const char* outcome;
    bool kept;
  };
  const TCase cases[] = {
      {"cut after COMMIT went out", TCut::AfterCommit, false, "", true},
      {"cut before COMMIT went out", TCut::BeforeCommit, false, "rolled back", false},
      {"cut after COMMIT, server unreachable", TCut::AfterCommit, true, "is unknown", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDatabase db("Cut", params);
    db.Open();
    db.StartTransaction();
    db.Execute("insert into Users (User_Name) values(?)", {std::string(c.what)});
    proxy.CutAt(c.cut);
    proxy.RefuseConnections(c.unreachable);
    std::string error;
    std::string xid;
    try {
      db.Commit();
    } catch (const EOutcomeUnknown& e) {
      error = e.what();
      xid = e.Xid;
    } catch (const EDatabaseError& e) {
      error = e.what();
    }
    proxy.RefuseConnections(false);
    EXPECT_TRUE(proxy.Cut());
    if (*c.outcome == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_THAT(error, HasSubstr(c.outcome));
    }
    EXPECT_EQ(xid.empty(), !c.unreachable) << error;
    if (!xid.empty()) {
      EXPECT_THAT(error, HasSubstr(xid));
      EXPECT_EQ(QueryText(cell.Db(), "select pg_xact_status(cast(? as xid8))", {xid}), "committed");
    }
    EXPECT_EQ(QueryInt(cell.Db(), "select count(*) from Users where User_Name = ?",
                       {std::string(c.what)}),
              c.kept ? 1 : 0);
  }
}

TEST(PostgresSession, PostgresOnly_TheSessionCarriesTheLineAndLockTimeouts) {
  TTempCell cell;
  auto db = cell.OpenDatabase();
  EXPECT_EQ(QueryText(*db, "select current_setting('lock_timeout')"), "10s");
  EXPECT_EQ(QueryText(*db, "select current_setting('statement_timeout')"), "30s");
  EXPECT_EQ(QueryText(*db, "select current_setting('idle_in_transaction_session_timeout')"),
            "1min");
  EXPECT_EQ(QueryText(*db, "select current_setting('tcp_keepalives_idle')"), "10");
  EXPECT_EQ(QueryText(*db, "select current_setting('tcp_keepalives_interval')"), "5");
  EXPECT_EQ(QueryText(*db, "select current_setting('tcp_keepalives_count')"), "3");
}

TEST(PostgresSession, PostgresOnly_APlanIsMadeAgainWhenAPeerAltersItsTable) {
  TTempCell cell;
  auto db = cell.OpenDatabase();
  db->Execute("insert into Users (User_Name) values('ann')");
  EXPECT_EQ(QueryText(*db, "select * from Users"), "ann");
  cell.Db().Connection().Exec("alter table users add column badge text");
  TQuery again(*db, "select * from Users");
  ASSERT_TRUE(again.Open());
  EXPECT_EQ(again.FieldCount(), 4);  // User_Name, Console, rowid and the new column
}

TEST(PostgresOpen, PostgresOnly_AWrongLoginOrTlsNamesServerAndUserButNeverThePassword) {
  TTempCell cell;
  const TDatabaseParams good = cell.OpenDatabase()->Params();
  struct TCase {
    const char* what;
    std::string password;
    std::string tls;
    const char* reason;
  };
  const TCase cases[] = {
      {"wrong password", "not-the-password-4711", "prefer", "password authentication failed"},
      {"TLS required", good.Password, "require", "SSL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDatabaseParams params = good;
    params.Password = c.password;
    params.Server.TlsMode = c.tls;
    TDatabase db("ORV", params);
    try {
      db.Open();
      FAIL() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Cannot open database \"" + good.Server.Address() + "\""));
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
      EXPECT_THAT(e.what(), Not(HasSubstr(c.password)));
      EXPECT_THAT(e.what(), Not(HasSubstr(good.Password)));
    }
  }
}

// Table → column names (rowid aside) and primary key, as the catalog tells them.
std::map<std::string, std::pair<std::set<std::string>, std::vector<std::string>>> Catalog(
    TDatabase& db, const std::string& listSql) {
  std::map<std::string, std::pair<std::set<std::string>, std::vector<std::string>>> catalog;
  TQuery tables(db, listSql);
  for (bool row = tables.Open(); row; row = tables.Next()) {
    const std::string table = LowerCase(tables.Field(0).AsString());
    auto& entry = catalog[table];
    TQuery columns(db, "select * from " + table + " where 1 = 0");
    columns.Open();
    for (int i = 0; i < columns.FieldCount(); ++i) {
      const std::string name = LowerCase(columns.FieldName(i));
      if (name != "rowid") entry.first.insert(name);
    }
    for (const auto& field : db.PrimaryIndex(table).Fields)
      entry.second.push_back(LowerCase(field));
  }
  return catalog;
}

TEST(PostgresSchema, PostgresOnly_BothEnginesHoldTheSameTablesColumnsAndKeys) {
  TTempCell server;
  const std::string file = server.Folder() + "Embedded.db";
  TDatabase embedded("Embedded", CellDatabaseParams(file, TTempCell::kCellKey, true));
  embedded.Open();
  ApplyCellSchema(embedded);

  const auto onServer =
      Catalog(server.Db(),
              "select c.relname from pg_catalog.pg_class c where c.relkind = 'r' and "
              "c.relnamespace = cast(current_schema() as regnamespace) order by 1");
  const auto onFile = Catalog(
      embedded, "select name from sqlite_master where type = 'table' and name not like 'sqlite%'");
  EXPECT_EQ(onServer, onFile);
  EXPECT_GE(onServer.size(), 20u);
}

}  // namespace
}  // namespace zv
