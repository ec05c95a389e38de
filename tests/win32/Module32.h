/*
 * Module32.h — the machine module as the cell controller holds it: the DLL loaded with
 * LoadLibraryA and its seventeen exports found by their plain names with GetProcAddress,
 * typed as Zorvane.h declares them.
 */
#ifndef ZORVANE_TESTS_MODULE32_H
#define ZORVANE_TESTS_MODULE32_H

#include <zorvane/Zorvane.h>

#include <stdbool.h>

#include <windows.h>

/* The export names, in the order of Zorvane.h. */
enum { kModuleExportCount = 17 };
extern const char* const kModuleExports[kModuleExportCount];

typedef struct TModule {
  HMODULE Handle;
  char Name[MAX_PATH]; /* the DLL's file name, as GetModuleHandleA finds it */
  __typeof__(&GetUnitName) GetUnitName;
  __typeof__(&GetUnitType) GetUnitType;
  __typeof__(&GetUnitImage) GetUnitImage;
  __typeof__(&GetRobotLoadNumber) GetRobotLoadNumber;
  __typeof__(&GetMachineNumber) GetMachineNumber;
  __typeof__(&GetMachineName) GetMachineName;
  __typeof__(&Initialize) Initialize;
  __typeof__(&CreateInstance) CreateInstance;
  __typeof__(&FireDefibrillator) FireDefibrillator;
  __typeof__(&SetRobotHandle) SetRobotHandle;
  __typeof__(&LoadMapItem) LoadMapItem;
  __typeof__(&UnloadMapItem) UnloadMapItem;
  __typeof__(&PalletMoved) PalletMoved;
  __typeof__(&AddChuck) AddChuck;
  __typeof__(&RemoveChucks) RemoveChucks;
  __typeof__(&RobotSignalChanged) RobotSignalChanged;
  __typeof__(&ReadyForRobot) ReadyForRobot;
} TModule;

/* Loads the DLL at `path` and binds every export; a failure is reported. */
bool ModuleLoad(TModule* module, const char* path);
/* FreeLibrary; answers the seconds it took (reported when it fails). The exports are unbound. */
double ModuleUnload(TModule* module);
/* Waits up to `seconds` for the DLL to leave the process; answers whether it did, and the
 * seconds it took in `took`. */
bool ModuleGone(const char* name, double seconds, double* took);
/* FreeLibrary once the units have stopped; the module must then leave the process within
 * `seconds`. Both times are reported. */
void ModuleUnloadAndLeave(TModule* module, int seconds);
/* The exported function `name` of `library` as a generic function (null when missing). */
void (*ExportOf(HMODULE library, const char* name))(void);

/* Brings the cell's units up as a cell controller does at start: Initialize with the cell's
 * folders, then per unit CreateInstance and SetRobotHandle(robot); with `access`, raises each
 * unit's "Access OK" signal as the robot does. */
struct TCell;
void ModuleStartUnits(const TModule* module, const struct TCell* cell, intptr_t robot, bool access);
/* The module's unit type ("Velquantis ZORVANE"), which names its units in the cell. */
const char* ModuleUnitName(const TModule* module);

#endif /* ZORVANE_TESTS_MODULE32_H */
