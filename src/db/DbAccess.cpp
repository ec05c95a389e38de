// Per-thread choice of connection.
#include "db/DbAccess.h"

#include <atomic>

namespace zv {

namespace {
thread_local TDatabase* threadDatabase = nullptr;
std::atomic<TDatabase*> sharedDatabase{nullptr};
std::recursive_mutex sharedMutex;
}  // namespace

TThreadDatabaseScope::TThreadDatabaseScope(TDatabase& db) : previous_(threadDatabase) {
  threadDatabase = &db;
}

TThreadDatabaseScope::~TThreadDatabaseScope() { threadDatabase = previous_; }

void SetSharedDatabase(TDatabase* db) {
  std::lock_guard lock(sharedMutex);
  sharedDatabase.store(db);
}

TDatabase* ThreadDatabase() { return threadDatabase; }

TDbLease LeaseDatabase() {
  if (threadDatabase) return TDbLease(*threadDatabase, {});
  std::unique_lock lock(sharedMutex);
  TDatabase* db = sharedDatabase.load();
  if (!db) throw EDatabaseError("The cell database is not open");
  return TDbLease(*db, std::move(lock));
}

}  // namespace zv
