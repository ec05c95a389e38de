// The cell database's schema: created by the cell host and by test fixtures, never by the
// module itself (a cell database belongs to the cell controller).
#pragma once

#include "db/Database.h"

#include <string>

namespace zv {

// Creates every table and index of the cell schema that is missing, in one transaction
// (or inside the caller's, when one is open). Safe to run on an existing cell database.
void ApplyCellSchema(TDatabase& db);

// The parameters for a cell database file; the key is the caller's setting.
TDatabaseParams CellDatabaseParams(const std::string& file, const std::string& key, bool create);

}  // namespace zv
