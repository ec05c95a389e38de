/* Cell32.c — the cell folder, its key and units, and the base folder the module reads. */
#include "Cell32.h"

#include "CellDb32.h"
#include "Check32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Where the module looks for the product's base folder: the default value of this key under
 * the local machine. */
static const char* const kBaseFolderKey = "Software\\Marrowby\\Paths";
/* Windows keeps computer names to 15 characters; the units register under that name. */
enum { kComputerNameLength = 15 };

static bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/* snprintf answers the length it wanted to write, so a result of MAX_PATH or more means the path
   was cut short; the caller then reports the folder as too long. */
static bool PathIn(char* target, const char* root, const char* tail) {
  const int n = snprintf(target, MAX_PATH, "%s\\%s", root, tail);
  return n > 0 && n < MAX_PATH;
}

/* The cell's key as the module finds it: [Security] of ORV.ini, else the environment. */
static bool ReadKey(TCell* cell, const char* ini) {
  /* The empty default leaves Key empty when ORV.ini lacks the entry, which is what sends the
     search on to the environment. */
  GetPrivateProfileStringA("Security", "Cell Database Key", "", cell->Key, sizeof cell->Key, ini);
  if (cell->Key[0] != '\0') return true;
  const char* fromEnvironment = getenv("ZORVANE_CELL_DB_KEY");
  /* A value too long for Key, with its terminator, is treated as absent rather than cut, so a
     truncated key never reaches the database. */
  if (fromEnvironment != NULL && fromEnvironment[0] != '\0' &&
      strlen(fromEnvironment) < sizeof cell->Key) {
    strcpy(cell->Key, fromEnvironment);
    return true;
  }
  Fail("the cell's key is neither in [Security] of %s nor in ZORVANE_CELL_DB_KEY", ini);
  return false;
}

/* The module reads the cell's settings from the base folder's ORV folder. */
static bool UseAsBaseFolder(const char* root) {
  HKEY key = NULL;
  /* RegCreateKeyExA opens the key or creates it, and needs write access to HKEY_LOCAL_MACHINE, so
     this step fails without administrator rights. */
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBaseFolderKey, 0, NULL, 0, KEY_SET_VALUE, NULL,
                            &key, NULL);
  if (rc == ERROR_SUCCESS) {
    /* A NULL value name sets the key's default value; the size counts the terminating zero, as
       REG_SZ requires. */
    rc = RegSetValueExA(key, NULL, 0, REG_SZ, (const BYTE*)root, (DWORD)strlen(root) + 1);
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS)
    Fail("cannot make %s the base folder (HKLM\\%s): error %ld", root, kBaseFolderKey, (long)rc);
  return rc == ERROR_SUCCESS;
}

/* Zeroing first leaves Db NULL, so CellClose can be called after any early return below; a root of
   zero length, or one with no room for its terminator in Root, is refused before it is copied. */
TCellOpen CellOpen(TCell* cell, const char* root) {
  memset(cell, 0, sizeof *cell);
  const size_t length = strlen(root);
  if (length == 0 || length >= sizeof cell->Root) {
    Fail("the cell folder \"%s\" is not a usable path", root);
    return kCellFailed;
  }
  strcpy(cell->Root, root);
  /* Trailing backslashes are stripped, but never below three characters, so "D:\cells\one\\"
     becomes "D:\cells\one" while a drive root like "C:\" keeps its backslash. */
  for (size_t end = length; end > 3 && cell->Root[end - 1] == '\\'; --end) cell->Root[end - 1] = 0;

  char ini[MAX_PATH];
  if (!PathIn(ini, cell->Root, "ORV\\ORV.ini") ||
      !PathIn(cell->ModuleFolder, cell->Root, "Machines\\Zorvane\\") ||
      !PathIn(cell->DataFolder, cell->Root, "Data\\") ||
      !PathIn(cell->DatabaseFile, cell->Root, "Data\\ORV.db")) {
    Fail("the cell folder \"%s\" is too long", root);
    return kCellFailed;
  }
  /* Only a missing settings file gives kCellMissing, which the cases turn into a skipped run
     rather than a failure. */
  if (!Exists(ini)) {
    Note("no cell at %s (no ORV\\ORV.ini): the Linux step that makes it did not run", cell->Root);
    return kCellMissing;
  }
  char engine[64];
  /* An absent Engine entry counts as SQLCipher. */
  GetPrivateProfileStringA("Database", "Engine", "SQLCipher", engine, sizeof engine, ini);
  if (_stricmp(engine, "SQLCipher") != 0) {
    Fail("the cell's database is on %s: the Windows module runs on the encrypted file only",
         engine);
    return kCellFailed;
  }
  DWORD size = sizeof cell->Computer;
  if (!GetComputerNameA(cell->Computer, &size)) {
    Fail("cannot read this computer's name: error %lu", GetLastError());
    return kCellFailed;
  }
  /* Cutting the name to 15 characters makes it match the name the units register under in
     SystemModules, which CellStopUnits compares against. */
  cell->Computer[kComputerNameLength] = '\0';
  if (!ReadKey(cell, ini) || !UseAsBaseFolder(cell->Root)) return kCellFailed;
  cell->Db = CellDbOpen(cell->DatabaseFile, cell->Key);
  return cell->Db != NULL ? kCellOpened : kCellFailed;
}

bool CellReadUnits(TCell* cell, const char* unitName) {
  int64_t rows[kCellMaxUnits][2];
  const int count =
      DbRows(cell->Db, &rows[0][0], 2, kCellMaxUnits,
             "select distinct Cell_Number, Unit_Number from Config where [Section] = 'Unit' and "
             "Item = 'Machine Type' and [Value] = ? order by Cell_Number, Unit_Number",
             "s", unitName);
  /* A negative count was already reported by DbRows, so only the empty result is reported here;
     more than kCellMaxUnits units are silently cut to the first eight. */
  if (count <= 0) {
    if (count == 0) Fail("the cell at %s has no unit of type \"%s\"", cell->Root, unitName);
    return false;
  }
  /* The names line up one to one with the signals array below. */
  static const char* const kSignals[] = {"Access OK", "Arm in Machine", "Bad Pallet Clamp"};
  cell->UnitCount = count;
  for (int i = 0; i < count; ++i) {
    TCellUnit* unit = &cell->Units[i];
    unit->Cell = (int32_t)rows[i][0];
    unit->Unit = (int32_t)rows[i][1];
    int32_t* signals[] = {&unit->AccessSignal, &unit->ArmInMachineSignal, &unit->BadClampSignal};
    for (int s = 0; s < 3; ++s) {
      int64_t value = 0;
      /* With fallback 0, a unit that lacks a signal's setting gets signal 0 and still succeeds;
         only a query error stops the read. */
      if (!DbInt(cell->Db, &value, 0,
                 "select cast([Value] as integer) from Config where Cell_Number = ? and "
                 "Unit_Number = ? and Item = ?",
                 "iis", (int64_t)unit->Cell, (int64_t)unit->Unit, kSignals[s]))
        return false;
      *signals[s] = (int32_t)value;
    }
  }
  return true;
}

void CellClose(TCell* cell) {
  if (cell->Db != NULL) CellDbClose(cell->Db);
  cell->Db = NULL;
}

/* The total sums per-unit rows, so a unit registered twice counts twice; any failed query makes
   the whole answer -1. */
int64_t CellRegistered(TCell* cell) {
  int64_t total = 0;
  for (int i = 0; i < cell->UnitCount; ++i) {
    const int64_t n =
        DbCount(cell->Db, "select count(*) from SystemModules where Cell = ? and Unit = ?", "ii",
                (int64_t)cell->Units[i].Cell, (int64_t)cell->Units[i].Unit);
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

bool CellStopUnits(TCell* cell) {
  /* A stop is obeyed only from the units' own computer: the name they registered under must
   * be this computer's. */
  char registered[64];
  /* No row leaves registered empty; a mismatch is reported as a failure, yet the stop messages are
     still posted. */
  if (DbText(cell->Db, registered, sizeof registered,
             "select Computer from SystemModules where Computer <> ? limit 1", "s",
             cell->Computer) &&
      registered[0] != '\0')
    Fail("a unit registered as computer \"%s\", this computer is \"%s\"", registered,
         cell->Computer);
  bool ok = true;
  for (int i = 0; i < cell->UnitCount; ++i) {
    bool posted = false;
    /* One message per distinct cell number: units 1.1, 1.2 and 2.1 post to cells 1 and 2 only.
       Writing the post before && ok makes every post happen even after one fails. */
    for (int j = 0; j < i; ++j) posted = posted || cell->Units[j].Cell == cell->Units[i].Cell;
    if (!posted)
      ok = PostSystemMessage(cell->Db, cell->Computer, cell->Units[i].Cell, kMessageStop) && ok;
  }
  return ok;
}

typedef struct TRegisteredWait {
  TCell* Cell;
  int64_t Count;
} TRegisteredWait;

static bool RegisteredReached(void* context) {
  const TRegisteredWait* wait = context;
  return CellRegistered(wait->Cell) == wait->Count;
}

/* The count must match exactly, so passing 0 waits until every unit of the cell has left
   SystemModules. */
bool CellWaitRegistered(TCell* cell, int64_t count, double seconds) {
  TRegisteredWait wait = {cell, count};
  return WaitUntil(RegisteredReached, &wait, seconds, 100);
}
