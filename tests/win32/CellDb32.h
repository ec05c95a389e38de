/*
 * CellDb32.h — the cell controller's part of the cell database, in C: its own connection to the
 * encrypted file, small queries with bound values, and the system messages it posts.
 *
 * A query's values are given by a type string, one letter per "?" in order: 'i' an int64_t,
 * 's' a const char*. Every function reports its own failure (Fail) and answers false then.
 */
#ifndef ZORVANE_TESTS_CELLDB32_H
#define ZORVANE_TESTS_CELLDB32_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct sqlite3 sqlite3;

/* System messages the cell controller posts (the units obey 11: stop). */
enum { kMessageStop = 11 };

/* Job statuses of JobList. */
enum {
  kJobQueued = 3,
  kJobAssigned = 5,
  kJobStarted = 6,
  kJobCompleted = 7,
  kJobFailed = 8,
  kJobQueuedResume = 10
};

/* Opens the file with `key`, waiting up to 10 s for a lock the units hold. */
sqlite3* CellDbOpen(const char* file, const char* key);
void CellDbClose(sqlite3* db);

bool DbExec(sqlite3* db, const char* sql, const char* types, ...);
/* The first column of the first row; `fallback` when there is no row. */
bool DbInt(sqlite3* db, int64_t* value, int64_t fallback, const char* sql, const char* types, ...);
bool DbText(sqlite3* db, char* text, size_t size, const char* sql, const char* types, ...);
/* The first `columns` columns of up to `maxRows` rows, row after row, into `values`; answers
 * the rows read, or -1 when the query failed. */
int DbRows(sqlite3* db, int64_t* values, int columns, int maxRows, const char* sql,
           const char* types, ...);
/* The query's value, or -1 when it failed (reported). */
int64_t DbCount(sqlite3* db, const char* sql, const char* types, ...);

/* Posts `message` to every unit of `cell` at `computer`, as the cell controller does: from
 * key 0 and unit 0, stamped later than every message already posted. */
bool PostSystemMessage(sqlite3* db, const char* computer, int32_t cell, int32_t message);

#endif /* ZORVANE_TESTS_CELLDB32_H */
