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
  // A connection whose line broke (a database server restarted) is replaced here, between
  // two operations, where no transaction of it can be open.
  // A reopen that failed (the server was still down) is tried again at the next lease.
  if (!db->Connected() || (db->Lost() && !db->InTransaction())) db->Reopen();
  return TDbLease(*db, std::move(lock));
}

}  // namespace zv
