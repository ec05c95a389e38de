/* CellDb32.c — the cell controller's connection to the cell database and its queries. */
#include "CellDb32.h"

#include "Check32.h"

#include <sqlcipher/sqlite3.h>
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Ten seconds of waiting on a lock held by the module's own connection, instead of failing at once
   with SQLITE_BUSY. */
enum { kBusyTimeoutMs = 10000 };

/* The date of a system message's stamp counts days from 1 January of year 1 (that day is 1);
 * 1 January 1601, where a FILETIME starts, is day 584389. */
enum { kFileTimeEpochDay = 584389 };
/* 24 × 60 × 60 × 1000 milliseconds. */
static const int64_t kMsPerDay = 86400000;

sqlite3* CellDbOpen(const char* file, const char* key) {
  sqlite3* db = NULL;
  /* Without SQLITE_OPEN_CREATE a missing file fails here instead of becoming an empty database; db
     can still be NULL when allocation failed, and closing NULL does nothing. */
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
    Fail("cannot open the cell database %s: %s", file, db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close_v2(db);
    return NULL;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  /* sqlite3_key only sets the key; the read of sqlite_master is what shows whether the key opens
     the file. */
  if (sqlite3_key(db, key, (int)strlen(key)) != SQLITE_OK ||
      sqlite3_exec(db, "select count(*) from sqlite_master", NULL, NULL, NULL) != SQLITE_OK) {
    Fail("cannot open the cell database %s with the cell's key: %s", file, sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return NULL;
  }
  return db;
}

void CellDbClose(sqlite3* db) { sqlite3_close_v2(db); }

/* The statement with its values bound, or NULL (reported). */
static sqlite3_stmt* Prepare(sqlite3* db, const char* sql, const char* types, va_list args) {
  sqlite3_stmt* statement = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK) {
    Fail("cannot prepare \"%s\": %s", sql, sqlite3_errmsg(db));
    return NULL;
  }
  /* Each type letter takes one variadic argument: 'i' an int64_t, hence the callers' casts, and
     's' a string copied by SQLite. Any other letter leaves SQLITE_MISUSE and fails; parameters
     count from 1. */
  for (int i = 0; types != NULL && types[i] != '\0'; ++i) {
    int rc = SQLITE_MISUSE;
    if (types[i] == 'i') rc = sqlite3_bind_int64(statement, i + 1, va_arg(args, int64_t));
    if (types[i] == 's')
      rc = sqlite3_bind_text(statement, i + 1, va_arg(args, const char*), -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
      Fail("cannot bind value %d of \"%s\": %s", i + 1, sql, sqlite3_errmsg(db));
      sqlite3_finalize(statement);
      return NULL;
    }
  }
  return statement;
}

/* Steps the statement to its first row: SQLITE_ROW, SQLITE_DONE, or an error (reported). */
static int FirstRow(sqlite3* db, sqlite3_stmt* statement, const char* sql) {
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("\"%s\" failed: %s", sql, sqlite3_errmsg(db));
  return rc;
}

bool DbExec(sqlite3* db, const char* sql, const char* types, ...) {
  va_list args;
  va_start(args, types);
  sqlite3_stmt* statement = Prepare(db, sql, types, args);
  va_end(args);
  if (statement == NULL) return false;
  /* Rows a statement yields are stepped through, so it always runs to its end. */
  int rc = sqlite3_step(statement);
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) Fail("\"%s\" failed: %s", sql, sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE;
}

bool DbInt(sqlite3* db, int64_t* value, int64_t fallback, const char* sql, const char* types, ...) {
  va_list args;
  va_start(args, types);
  sqlite3_stmt* statement = Prepare(db, sql, types, args);
  va_end(args);
  if (statement == NULL) return false;
  const int rc = FirstRow(db, statement, sql);
  *value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : fallback;
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool DbText(sqlite3* db, char* text, size_t size, const char* sql, const char* types, ...) {
  va_list args;
  va_start(args, types);
  sqlite3_stmt* statement = Prepare(db, sql, types, args);
  va_end(args);
  if (statement == NULL) return false;
  const int rc = FirstRow(db, statement, sql);
  const unsigned char* column = rc == SQLITE_ROW ? sqlite3_column_text(statement, 0) : NULL;
  /* No row or a NULL column gives an empty string; longer text is cut to fit size. */
  snprintf(text, size, "%s", column ? (const char*)column : "");
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

int DbRows(sqlite3* db, int64_t* values, int columns, int maxRows, const char* sql,
           const char* types, ...) {
  va_list args;
  va_start(args, types);
  sqlite3_stmt* statement = Prepare(db, sql, types, args);
  va_end(args);
  if (statement == NULL) return -1;
  int rows = 0;
  int rc = FirstRow(db, statement, sql);
  /* Rows past maxRows are left unread, which still counts as success since rc stays SQLITE_ROW. */
  for (; rc == SQLITE_ROW && rows < maxRows; rc = sqlite3_step(statement), ++rows)
    for (int column = 0; column < columns; ++column)
      values[rows * columns + column] = sqlite3_column_int64(statement, column);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Fail("\"%s\" failed: %s", sql, sqlite3_errmsg(db));
    rows = -1;
  }
  sqlite3_finalize(statement);
  return rows;
}

int64_t DbCount(sqlite3* db, const char* sql, const char* types, ...) {
  va_list args;
  va_start(args, types);
  sqlite3_stmt* statement = Prepare(db, sql, types, args);
  va_end(args);
  if (statement == NULL) return -1;
  const int rc = FirstRow(db, statement, sql);
  /* -1 stands both for a failed query and for no row. */
  const int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return value;
}

/* Now, as a message stamp of local time: days and milliseconds of the day. */
static void LocalStamp(int64_t* date, int64_t* time) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME file;
  SystemTimeToFileTime(&local, &file);
  /* FILETIME counts 100-nanosecond ticks from 1601, so dividing by 10000 gives milliseconds. The
     local time is converted as though it were UTC, so the stamp shows the wall clock: ms = 2 ×
     86400000 + 5 gives day 584391, time 5. */
  const int64_t ms =
      (int64_t)((((uint64_t)file.dwHighDateTime << 32) | file.dwLowDateTime) / 10000u);
  *date = kFileTimeEpochDay + ms / kMsPerDay;
  *time = ms % kMsPerDay;
}

bool PostSystemMessage(sqlite3* db, const char* computer, int32_t cell, int32_t message) {
  /* The stamp is taken under the write lock, so that stamps and commits keep one order. */
  if (!DbExec(db, "begin immediate", "")) return false;
  int64_t date = 0;
  int64_t time = 0;
  LocalStamp(&date, &time);
  int64_t lastDate = 0;
  int64_t lastTime = 0;
  bool ok = DbInt(db, &lastDate, 0,
                  "select Date_Int from SystemMessages order by Date_Int desc, Time_Int desc "
                  "limit 1",
                  "") &&
            DbInt(db, &lastTime, 0,
                  "select Time_Int from SystemMessages order by Date_Int desc, Time_Int desc "
                  "limit 1",
                  "");
  /* A reader keeps only the stamp of the last row it read: a new row must come after it. */
  if (ok && (lastDate > date || (lastDate == date && lastTime >= time))) {
    date = lastDate;
    time = lastTime + 1;
    if (time == kMsPerDay) {
      ++date;
      time = 0;
    }
  }
  ok = ok && DbExec(db,
                    "insert into SystemMessages (Date_Int, Time_Int, From_Key, From_Computer, "
                    "From_Cell, From_Unit, [Group], Pallet, Job, Message) "
                    "values(?, ?, 0, ?, ?, 0, 0, 0, 0, ?)",
                    "iisii", date, time, computer, (int64_t)cell, (int64_t)message);
  /* A failed insert is rolled back; a failed commit or rollback also answers false. */
  if (!DbExec(db, ok ? "commit" : "rollback", "")) return false;
  return ok;
}
