// The broadcast row in the cell database.
#include "BroadcastSink.h"

#include "db/CellSchema.h"
#include "db/CommonServices.h"

namespace zv::sim {

TDatabaseBroadcastSink::TDatabaseBroadcastSink(std::unique_ptr<TDatabase> db)
    : db_(std::move(db)) {}

std::unique_ptr<TDatabaseBroadcastSink> TDatabaseBroadcastSink::OpenCell(const std::string& file) {
  auto db = std::make_unique<TDatabase>("MachineSim", CellDatabaseSettings(file));
  db->Open();
  return std::make_unique<TDatabaseBroadcastSink>(std::move(db));
}

void TDatabaseBroadcastSink::Write(const TBroadcastRow& row) {
  // The engine has no upsert: update the row, and insert it when there was none, in one
  // transaction so that a reader never sees the machine without its row.
  db_->StartTransaction();
  try {
    const int changed =
        db_->Execute("update VelquantisBroadcast set Received = ?, Message = ? where Machine = ?",
                     {row.Received, row.Message, row.Machine});
    if (changed == 0) {
      db_->Execute("insert into VelquantisBroadcast (Machine, Received, Message) values(?, ?, ?)",
                   {row.Machine, row.Received, row.Message});
    }
    db_->Commit();
  } catch (...) {
    if (db_->InTransaction()) db_->Rollback();
    throw;
  }
}

}  // namespace zv::sim
