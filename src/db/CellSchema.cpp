// Applies the cell schema script that the build embeds from CellSchema.sql.
#include "db/CellSchema.h"

#include "db/CellSchemaSql.h"

namespace zv {

void ApplyCellSchema(TDatabase& db) {
  bool started = false;
  if (!db.InTransaction()) {
    db.StartTransaction();
    started = true;
  }
  try {
    db.Connection().Exec(kCellSchemaSql);
    if (started) db.Commit();
  } catch (...) {
    // A half-made schema would look like a cell with missing tables: keep none of it.
    if (started) db.Rollback();
    throw;
  }
}

TDatabaseParams CellDatabaseParams(const std::string& file, const std::string& key, bool create) {
  TDatabaseParams params;
  params.FileName = file;
  params.Password = key;
  params.CreateIfMissing = create;
  return params;
}

}  // namespace zv
