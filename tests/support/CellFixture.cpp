/*
 * Builds a throw-away cell database on either engine, writes rows into it, and makes chosen writes
 * fail or vanish. TestEngine reads the environment, and the constructor builds on that choice. On
 * the file engine it creates the file in a fresh folder. On the server it creates a database of
 * its own through the maintenance database and points ZORVANE_PG_DATABASE at it. Either way it
 * then opens the fixture's connection and applies the schema. The row helpers build bracketed SQL
 * with "?" marks and bind values in mark order. GuardWrites installs one named trigger per table,
 * which AllowWrites drops by the same name.
 */
#include "support/CellFixture.h"

#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Text.h"
#include "support/TestEnv.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zv::test {

namespace {

// A database name no other fixture of this run picks.
std::string FreshDatabaseName() {
  // The process id keeps concurrent test processes apart, and two random draws keep fixtures
  // within one process apart.
  std::random_device random;
  std::ostringstream name;
  // std::hex is set after the pid, so the pid is written in decimal and only the random draws in
  // hex.
  name << "zvtest_" << getpid() << "_" << std::hex << random() << random();
  return name.str();
}

// The one trigger (and on the server its function) that guards a table's writes.
std::string GuardName(const std::string& table) { return "zv_guard_" + LowerCase(table); }

// "[Name] = ?" for each column, joined by `separator`; the values go to `params` in order.
std::string ColumnsEqual(const TColumns& columns, const std::string& separator,
                         std::vector<TValue>& params) {
  std::string text;
  for (const auto& [name, value] : columns) {
    // For {A,1},{B,2} with separator " and " this gives "[A] = ? and [B] = ?" and appends 1 then 2
    // after whatever `params` already holds.
    text += (text.empty() ? "[" : separator + "[") + name + "] = ?";
    params.push_back(value);
  }
  return text;
}

}  // namespace

TDatabaseEngine TestEngine() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before a test starts its threads
  const char* engine = std::getenv("ZORVANE_DB_ENGINE");
  // An unset variable or any other value picks the encrypted file; the comparison ignores case, so
  // "postgresql" also picks the server.
  return engine != nullptr && EqualsNoCase(engine, "PostgreSQL") ? TDatabaseEngine::PostgreSQL
                                                                 : TDatabaseEngine::SQLCipher;
}

TTempCell::TTempCell() {
  folder_ = test::MakeTempFolder("zvcell-");
  if (TestEngine() == TDatabaseEngine::PostgreSQL) {
    // The server named by the environment; a database of its own for this cell, which the
    // module and the tools started by the test find through the same environment.
    serverAdmin_ = CellDatabaseSettings(DbPath());
    if (serverAdmin_.Engine != TDatabaseEngine::PostgreSQL)
      throw std::runtime_error("ZORVANE_DB_ENGINE=PostgreSQL, yet the settings name no server");
    // The cell's connection uses the admin settings with only the database name changed.
    params_ = serverAdmin_;
    params_.Server.Name = FreshDatabaseName();
    TDatabase admin("Admin", serverAdmin_);
    admin.Open();
    // Copying template0 gives an empty database, whatever the server's default template holds.
    admin.Connection().Exec("create database " + params_.Server.Name + " template template0");
    test::SetEnv("ZORVANE_PG_DATABASE", params_.Server.Name);
  } else {
    // The last argument lets the first open create the file; CreateIfMissing is cleared after the
    // schema goes in, so later connections only open the file.
    params_ = CellDatabaseParams(DbPath(), kCellKey, true);
  }
  db_ = std::make_unique<TDatabase>("ORV", params_);
  db_->Open();
  ApplyCellSchema(*db_);
  params_.CreateIfMissing = false;
}

TTempCell::~TTempCell() {
  // The fixture's own connection goes first, before its database is dropped or its folder removed.
  db_.reset();
  if (params_.Engine == TDatabaseEngine::PostgreSQL) {
    try {
      TDatabase admin("Admin", serverAdmin_);
      admin.Open();
      // "with (force)" ends sessions still connected, such as ones OpenDatabase handed out, so the
      // drop is not refused.
      admin.Connection().Exec("drop database if exists " + params_.Server.Name + " with (force)");
    } catch (const std::exception&) {
      // A server that is gone takes its databases with it.
    }
    // Points the variable at the maintenance database's name.
    test::SetEnv("ZORVANE_PG_DATABASE", serverAdmin_.Server.Name);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ec);
}

std::unique_ptr<TDatabase> TTempCell::OpenDatabase(const std::string& name) const {
  auto db = std::make_unique<TDatabase>(name, params_);
  db->Open();
  return db;
}

void TTempCell::AddConfig(int cell, int unit, const std::string& section, const std::string& item,
                          const std::string& value) {
  // Five values fill the Config columns in the table's order, with no column names given.
  db_->Execute("insert into Config values(?, ?, ?, ?, ?)",
               {int64_t{cell}, int64_t{unit}, section, item, value});
}

void TTempCell::SetOption(int number, bool value) {
  // The option is stored as 1 or 0 in the row keyed by its number.
  UpsertRow(*db_, "Options", {{"Option_Number", int64_t{number}}},
            {{"Option_Value", int64_t{value ? 1 : 0}}});
}

void TTempCell::SetCellUser(const std::string& computer, const std::string& user) {
  // Twenty computer names, then twenty user names, each a length byte and 50 characters.
  TBlob block(2 * 20 * 51, 0);
  // For computer "PC1": block[0] = 3 and bytes 1 to 3 hold the name; user "op" gives block[1020] =
  // 2 and bytes 1021 to 1022.
  block[0] = static_cast<uint8_t>(computer.size());
  std::copy(computer.begin(), computer.end(), block.begin() + 1);
  block[20 * 51] = static_cast<uint8_t>(user.size());
  std::copy(user.begin(), user.end(), block.begin() + 20 * 51 + 1);
  UpsertRow(*db_, "CellStatus", {{"Cell", int64_t{0}}, {"Unit", int64_t{0}}},
            {{"Status_Data", block}});
}

void TTempCell::FailWrites(const std::string& table, const std::string& operation,
                           const std::string& message) {
  // Single quotes are doubled for the SQL literal, so "it's" becomes 'it''s', and the same literal
  // serves both engines.
  const std::string literal = "'" + ReplaceAll(message, "'", "''") + "'";
  GuardWrites(table, operation, "", "raise(abort, " + literal + ")",
              "raise exception using message = " + literal + ";");
}

// raise(ignore) leaves the current row out and lets the statement go on without an error.
void TTempCell::SkipWrites(const std::string& table, const std::string& operation,
                           const std::string& when) {
  // A before-row trigger that gives no row back leaves the row out on the server.
  GuardWrites(table, operation, when, "raise(ignore)", "return null;");
}

void TTempCell::GuardWrites(const std::string& table, const std::string& operation,
                            const std::string& when, const std::string& sqliteAction,
                            const std::string& serverAction) {
  // Trigger and function share one name, so AllowWrites finds both from the table alone.
  const std::string guard = GuardName(table);
  const std::string trigger =
      "create trigger " + guard + " before " + operation + " on " + table + " for each row ";
  // The text goes to each engine as it stands: the statement rewriter refuses raise(...).
  if (params_.Engine == TDatabaseEngine::PostgreSQL) {
    // The function is created first because the trigger refers to it.
    db_->Connection().Exec("create function " + guard +
                           "() returns trigger language plpgsql as $$ begin " + serverAction +
                           " end $$");
    // The server needs the condition in parentheses; the embedded engine takes it bare.
    db_->Connection().Exec(trigger + (when.empty() ? "" : "when (" + when + ") ") +
                           "execute function " + guard + "()");
  } else {
    db_->Connection().Exec(trigger + (when.empty() ? "" : "when " + when + " ") + "begin select " +
                           sqliteAction + "; end");
  }
}

void TTempCell::AllowWrites(const std::string& table) {
  const std::string guard = GuardName(table);
  if (params_.Engine == TDatabaseEngine::PostgreSQL) {
    // The trigger is dropped before the function it depends on.
    db_->Connection().Exec("drop trigger if exists " + guard + " on " + table);
    db_->Connection().Exec("drop function if exists " + guard + "()");
  } else {
    db_->Connection().Exec("drop trigger if exists " + guard);
  }
}

void UpsertRow(TDatabase& db, const std::string& table, const TColumns& key,
               const TColumns& values) {
  // With no values there is nothing to update, so only a missing key row is inserted.
  if (values.empty()) {
    InsertRowIfMissing(db, table, key);
    return;
  }
  std::vector<TValue> params;
  // The set values are bound before the key values, matching the order of the marks in "set ...
  // where ...".
  const std::string sets = ColumnsEqual(values, ", ", params);
  const std::string where = ColumnsEqual(key, " and ", params);
  // If no row matched, a new row is inserted, still guarded against an existing key.
  if (db.Execute("update [" + table + "] set " + sets + " where " + where, params) > 0) return;
  InsertRowIfMissing(db, table, key, values);
}

void InsertRowIfMissing(TDatabase& db, const std::string& table, const TColumns& key,
                        const TColumns& values) {
  std::vector<TValue> keyValues;
  const std::string where = ColumnsEqual(key, " and ", keyValues);
  // The count check keeps a second call with the same key from adding a duplicate row.
  if (QueryInt(db, "select count(*) from [" + table + "] where " + where, keyValues) > 0) return;
  std::string names;
  std::string marks;
  std::vector<TValue> params;
  // Key columns come before value columns: key {Cell, Unit} with values {Status_Data} gives
  // "[Cell], [Unit], [Status_Data]" and "?, ?, ?".
  for (const TColumns* columns : {&key, &values}) {
    for (const auto& [name, value] : *columns) {
      names += (names.empty() ? "[" : ", [") + name + "]";
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(value);
    }
  }
  db.Execute("insert into [" + table + "] (" + names + ") values(" + marks + ")", params);
}

std::vector<std::string> TableColumns(TDatabase& db, const std::string& table) {
  // "where 1 = 0" returns no rows, only the field descriptions that give the column names.
  TQuery q(db, "select * from [" + table + "] where 1 = 0");
  q.Open();
  std::vector<std::string> names;
  for (int i = 0; i < q.FieldCount(); ++i) {
    const std::string name = q.FieldName(i);
    if (db.Engine() == TDatabaseEngine::PostgreSQL && EqualsNoCase(name, "rowid")) continue;
    names.push_back(name);
  }
  return names;
}

int64_t QueryInt(TDatabase& db, const std::string& sql, std::vector<TValue> params) {
  TQuery q(db, sql, std::move(params));
  // A query with no row gives -1, which callers must tell apart from a real count.
  return q.Open() ? q.Field(0).AsInteger() : -1;
}

std::string QueryText(TDatabase& db, const std::string& sql, std::vector<TValue> params) {
  TQuery q(db, sql, std::move(params));
  return q.Open() ? q.Field(0).AsString() : "<no row>";
}

}  // namespace zv::test
