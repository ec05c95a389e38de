/*
 * Cell32.h — a cell folder as the cell controller knows it (made by the Linux cell host's
 * `init --windows-root`): its paths, its database key, its units and their robot signals, and
 * the base folder through which the module finds the cell's settings.
 */
#ifndef ZORVANE_TESTS_CELL32_H
#define ZORVANE_TESTS_CELL32_H

#include <stdbool.h>
#include <stdint.h>

#include <windows.h>

typedef struct sqlite3 sqlite3;

enum { kCellMaxUnits = 8 };

typedef struct TCellUnit {
  int32_t Cell;
  int32_t Unit;
  int32_t AccessSignal;
  int32_t ArmInMachineSignal;
  int32_t BadClampSignal;
} TCellUnit;

typedef struct TCell {
  char Root[MAX_PATH];         /* no trailing backslash */
  char ModuleFolder[MAX_PATH]; /* Machines\Zorvane\ */
  char DataFolder[MAX_PATH];   /* Data\ */
  char DatabaseFile[MAX_PATH]; /* Data\ORV.db */
  char Key[256];
  char Computer[MAX_COMPUTERNAME_LENGTH + 1];
  sqlite3* Db;
  int UnitCount;
  TCellUnit Units[kCellMaxUnits];
} TCell;

typedef enum { kCellOpened, kCellMissing, kCellFailed } TCellOpen;

/* Reads the cell at `root`: kCellMissing (told on stdout) when it has no settings file, the
 * Linux step that makes it having been skipped. Makes the cell the product's base folder and
 * opens the controller's connection. */
TCellOpen CellOpen(TCell* cell, const char* root);
/* Reads the units of type `unitName` and their signals from the cell's settings. */
bool CellReadUnits(TCell* cell, const char* unitName);
void CellClose(TCell* cell);

/* Units of the cell in SystemModules; -1 when the query failed. */
int64_t CellRegistered(TCell* cell);
/* Posts the stop message to every cell of the units. */
bool CellStopUnits(TCell* cell);
/* Waits up to `seconds` until SystemModules holds `count` units of the cell. */
bool CellWaitRegistered(TCell* cell, int64_t count, double seconds);

#endif /* ZORVANE_TESTS_CELL32_H */
