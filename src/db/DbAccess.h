// Which database connection an operation uses is decided by the calling thread: a unit's
// heartbeat thread uses its own connection; every other thread (the cell controller's main
// thread, a window, a timer) uses the shared "ORV" connection, held under one module mutex
// for the whole operation so that its transaction is never mixed with another thread's.
#pragma once

#include "db/Database.h"

#include <mutex>

namespace zv {

class TDbLease {
public:
  TDbLease(TDatabase& db, std::unique_lock<std::recursive_mutex> lock)
      : db_(&db), lock_(std::move(lock)) {}
  TDatabase& Db() const { return *db_; }
  TDatabase* operator->() const { return db_; }

private:
  TDatabase* db_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// Marks the calling thread as one that owns a connection of its own (a heartbeat) for as
// long as the scope lives.
class TThreadDatabaseScope {
public:
  explicit TThreadDatabaseScope(TDatabase& db);
  ~TThreadDatabaseScope();
  TThreadDatabaseScope(const TThreadDatabaseScope&) = delete;
  TThreadDatabaseScope& operator=(const TThreadDatabaseScope&) = delete;

private:
  TDatabase* previous_;
};

// The shared connection used by threads without one of their own (nullptr to clear).
void SetSharedDatabase(TDatabase* db);
// The calling thread's own connection, or nullptr.
TDatabase* ThreadDatabase();
// The connection the calling thread must use now; raises EDatabaseError when there is none.
// The shared connection is opened again here when its line to the server broke.
TDbLease LeaseDatabase();

}  // namespace zv
