// Applies the cell schema script that the build embeds from CellSchema.sql.
#include "db/CellSchema.h"

#include "db/CellSchemaSql.h"
#include "db/ServerSchema.h"

namespace zv {

namespace {

// The server's form is made from the embedded engine's script, once.
const std::string& CellSchemaFor(TDatabaseEngine engine) {
  static const std::string embedded = kCellSchemaSql;
  if (engine == TDatabaseEngine::SQLCipher) return embedded;
  static const std::string server = ToServerSchema(kCellSchemaSql);
  return server;
}

}  // namespace

void ApplyCellSchema(TDatabase& db) {
  bool started = false;
  if (!db.InTransaction()) {
    db.StartTransaction();
    started = true;
  }
  try {
    db.Connection().Exec(CellSchemaFor(db.Engine()));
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
