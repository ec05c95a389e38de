// A throw-away cell for tests: a fresh folder under /tmp holding an encrypted "ORV.db"
// with the cell schema, or on the database server a fresh database of its own, removed
// again when the fixture goes.
#pragma once

#include "db/Database.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {

// The first field of the first row a query returns, or -1 / "<no row>" without a row.
int64_t QueryInt(TDatabase& db, const std::string& sql, std::vector<TValue> params = {});
std::string QueryText(TDatabase& db, const std::string& sql, std::vector<TValue> params = {});

// Column names with their values, for the row writers below.
using TColumns = std::vector<std::pair<std::string, TValue>>;

// Writes one row on either engine: updates the rows of `table` whose `key` columns hold the
// key's values, or inserts key and values as a new row when there is none. Columns that
// `values` does not name keep what they held.
void UpsertRow(TDatabase& db, const std::string& table, const TColumns& key,
               const TColumns& values);
// Inserts key and values as a new row of `table` unless a row with the key's values exists.
void InsertRowIfMissing(TDatabase& db, const std::string& table, const TColumns& key,
                        const TColumns& values = {});

// The columns of `table` in their order, as the cell schema declares them: the server's own
// "rowid" column, which the embedded engine keeps hidden, is left out.
std::vector<std::string> TableColumns(TDatabase& db, const std::string& table);

// The engine the database-facing suites run on: ZORVANE_DB_ENGINE=PostgreSQL picks the
// server that ZORVANE_PG_* name, anything else the encrypted file.
TDatabaseEngine TestEngine();

class TTempCell {
public:
  // The cell database key that a cell controller uses unless configured otherwise.
  static constexpr const char* kCellKey = "!!qzx47!!";

  TTempCell();
  ~TTempCell();
  TTempCell(const TTempCell&) = delete;
  TTempCell& operator=(const TTempCell&) = delete;

  const std::string& Folder() const { return folder_; }  // ends in '/'
  // The cell database file, as a cell controller names it to the programs it starts (they
  // find the engine in the cell's settings); on the server engine there is no such file.
  std::string DbPath() const { return folder_ + "ORV.db"; }

  // A new, open connection to the cell database under the given name.
  std::unique_ptr<TDatabase> OpenDatabase(const std::string& name = "ORV") const;
  // Where the cell database lives, on either engine: for connections a test makes itself.
  const TDatabaseParams& Params() const { return params_; }
  // The fixture's own open connection, used by the helpers below.
  TDatabase& Db() { return *db_; }

  void AddConfig(int cell, int unit, const std::string& section, const std::string& item,
                 const std::string& value);
  void SetOption(int number, bool value);
  // Logs `user` on at `computer` in the cell's status row (Cell 0, Unit 0).
  void SetCellUser(const std::string& computer, const std::string& user);

  // Writes that the database refuses or drops, for tests of what the module does then.
  // `operation` is "insert", "update", "delete" or "update of Column"; `when` is a condition
  // on new.Column / old.Column, written in the embedded engine's words for both engines.
  // A table has at most one such guard at a time.
  //
  // Every `operation` on a row of `table` fails with `message`.
  void FailWrites(const std::string& table, const std::string& operation,
                  const std::string& message);
  // Every `operation` on a row of `table` that meets `when` is left out without an error,
  // as when another computer changed the row first.
  void SkipWrites(const std::string& table, const std::string& operation, const std::string& when);
  // Removes the guard that FailWrites or SkipWrites put on `table`.
  void AllowWrites(const std::string& table);

private:
  // Puts a guard on `table` that runs `sqliteAction` (a raise(...)) on the embedded engine
  // and the plpgsql `serverAction` on the server, for the rows that meet `when`, if given.
  void GuardWrites(const std::string& table, const std::string& operation, const std::string& when,
                   const std::string& sqliteAction, const std::string& serverAction);

  std::string folder_;
  TDatabaseParams params_;
  TDatabaseParams serverAdmin_;  // the server's maintenance database, on the server engine
  std::unique_ptr<TDatabase> db_;
};

}  // namespace zv::test
