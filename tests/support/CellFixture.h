// A throw-away cell for tests: a fresh folder under /tmp holding an encrypted "ORV.db"
// with the cell schema, or on the database server a fresh database of its own, removed
// again when the fixture goes.
#pragma once

#include "db/Database.h"

#include <memory>
#include <string>
#include <vector>

namespace zv::test {

// The first field of the first row a query returns, or -1 / "<no row>" without a row.
int64_t QueryInt(TDatabase& db, const std::string& sql, std::vector<TValue> params = {});
std::string QueryText(TDatabase& db, const std::string& sql, std::vector<TValue> params = {});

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
  std::string DbPath() const { return folder_ + "ORV.db"; }

  // A new, open connection to the cell database under the given name.
  std::unique_ptr<TDatabase> OpenDatabase(const std::string& name = "ORV") const;
  // The fixture's own open connection, used by the helpers below.
  TDatabase& Db() { return *db_; }

  void AddConfig(int cell, int unit, const std::string& section, const std::string& item,
                 const std::string& value);
  void SetOption(int number, bool value);
  // Logs `user` on at `computer` in the cell's status row (Cell 0, Unit 0).
  void SetCellUser(const std::string& computer, const std::string& user);

private:
  std::string folder_;
  TDatabaseParams params_;
  TDatabaseParams serverAdmin_;  // the server's maintenance database, on the server engine
  std::unique_ptr<TDatabase> db_;
};

}  // namespace zv::test
