// The cell's own tables in a database: whether the database already holds a cell, and clearing
// one so that `init --force` can make a new cell in its place. Only the tables of the cell
// schema are meant: whatever else a database on a shared server holds is left alone.
#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace zv::cellhost {

// The tables the cell schema script creates, as the script spells them.
std::vector<std::string> CellTableNames();

// The cell tables that `db` has; a database holds a cell when this is not empty.
std::vector<std::string> ExistingCellTables(TDatabase& db);

// Drops every cell table that `db` has, inside the caller's transaction when one is open.
void DropCellTables(TDatabase& db);

}  // namespace zv::cellhost
