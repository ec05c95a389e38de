// The cell's tables, read from the schema script that creates them.
#include "CellTables.h"

#include "db/CellSchemaSql.h"

#include <sstream>

namespace zv::cellhost {

namespace {

constexpr std::string_view kCreateTable = "CREATE TABLE IF NOT EXISTS ";

}  // namespace

std::vector<std::string> CellTableNames() {
  std::vector<std::string> names;
  std::istringstream script(kCellSchemaSql);
  for (std::string line; std::getline(script, line);) {
    if (!line.starts_with(kCreateTable)) continue;
    const std::string rest = line.substr(kCreateTable.size());
    const size_t end = rest.find_first_of(" (");
    names.push_back(rest.substr(0, end));
  }
  return names;
}

std::vector<std::string> ExistingCellTables(TDatabase& db) {
  std::vector<std::string> existing;
  for (const std::string& table : CellTableNames())
    if (db.TableExists(table)) existing.push_back(table);
  return existing;
}

void DropCellTables(TDatabase& db) {
  // The names are the schema script's own, never outside input.
  for (const std::string& table : ExistingCellTables(db))
    db.Connection().Exec("drop table " + table);
}

}  // namespace zv::cellhost
