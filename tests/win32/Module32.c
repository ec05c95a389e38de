/* Module32.c — loading the module, binding its exports and unloading it. */
#include "Module32.h"

#include "Cell32.h"
#include "Check32.h"

#include <stdio.h>
#include <string.h>

/* Sized by kModuleExportCount, so one name too many fails to compile; the names follow the order
   of Zorvane.h. */
const char* const kModuleExports[kModuleExportCount] = {
    "GetUnitName",       "GetUnitType",    "GetUnitImage", "GetRobotLoadNumber",
    "GetMachineNumber",  "GetMachineName", "Initialize",   "CreateInstance",
    "FireDefibrillator", "SetRobotHandle", "LoadMapItem",  "UnloadMapItem",
    "PalletMoved",       "AddChuck",       "RemoveChucks", "RobotSignalChanged",
    "ReadyForRobot"};

/* Null when GetProcAddress finds no export by that name. */
void (*ExportOf(HMODULE library, const char* name))(void) {
  /* Through the generic function type: FARPROC says nothing of the real one. */
  return (void (*)(void))GetProcAddress(library, name);
}

/* Binds one export to a pointer of its declared type. */
#define BIND(module, name)                                                         \
  ((module)->name = (__typeof__((module)->name))ExportOf((module)->Handle, #name), \
   (module)->name != NULL || (Fail("the module does not export %s", #name), false))

bool ModuleLoad(TModule* module, const char* path) {
  /* Cleared first, so a failed load leaves Handle and every export pointer null for ModuleUnload. */
  memset(module, 0, sizeof *module);
  const char* name = strrchr(path, '\\');
  const char* slash = strrchr(path, '/');
  if (slash != NULL && (name == NULL || slash > name)) name = slash;
  /* Name is the part after the last '\' or '/': "C:\cell\Zorvane.dll" gives "Zorvane.dll", the
     name GetModuleHandleA looks for after unloading. */
  snprintf(module->Name, sizeof module->Name, "%s", name != NULL ? name + 1 : path);
  module->Handle = LoadLibraryA(path);
  if (module->Handle == NULL) {
    Fail("cannot load %s: error %lu", path, GetLastError());
    return false;
  }
  bool ok = true;
  /* BIND comes before `&& ok`, so every export is still bound and each missing one is reported,
     not only the first. */
  ok = BIND(module, GetUnitName) && ok;
  ok = BIND(module, GetUnitType) && ok;
  ok = BIND(module, GetUnitImage) && ok;
  ok = BIND(module, GetRobotLoadNumber) && ok;
  ok = BIND(module, GetMachineNumber) && ok;
  ok = BIND(module, GetMachineName) && ok;
  ok = BIND(module, Initialize) && ok;
  ok = BIND(module, CreateInstance) && ok;
  ok = BIND(module, FireDefibrillator) && ok;
  ok = BIND(module, SetRobotHandle) && ok;
  ok = BIND(module, LoadMapItem) && ok;
  ok = BIND(module, UnloadMapItem) && ok;
  ok = BIND(module, PalletMoved) && ok;
  ok = BIND(module, AddChuck) && ok;
  ok = BIND(module, RemoveChucks) && ok;
  ok = BIND(module, RobotSignalChanged) && ok;
  ok = BIND(module, ReadyForRobot) && ok;
  return ok;
}

double ModuleUnload(TModule* module) {
  const double start = Seconds();
  /* A module that never loaded has no handle and is not freed. */
  if (module->Handle != NULL && !FreeLibrary(module->Handle))
    Fail("FreeLibrary(%s) failed: error %lu", module->Name, GetLastError());
  const double took = Seconds() - start;
  char name[MAX_PATH];
  /* Name survives the clearing, so ModuleUnloadAndLeave can still wait for the DLL by name. */
  memcpy(name, module->Name, sizeof name);
  memset(module, 0, sizeof *module);
  memcpy(module->Name, name, sizeof name);
  return took;
}

static bool Gone(void* name) { return GetModuleHandleA((const char*)name) == NULL; }

void ModuleUnloadAndLeave(TModule* module, int seconds) {
  const double unload = ModuleUnload(module);
  double took = 0;
  /* ModuleGone is asked only after FreeLibrary has returned, by the name ModuleUnload kept. */
  Check(ModuleGone(module->Name, seconds, &took), "%s is still loaded %d s after FreeLibrary",
        module->Name, seconds);
  Note("FreeLibrary took %.3f s, the module left the process %.3f s later", unload, took);
}

bool ModuleGone(const char* name, double seconds, double* took) {
  const double start = Seconds();
  /* Looks the name up every 50 ms, pumping the event loop poll between looks. */
  const bool gone = WaitUntil(Gone, (void*)name, seconds, 50);
  *took = Seconds() - start;
  return gone;
}

void ModuleStartUnits(const TModule* module, const TCell* cell, intptr_t robot, bool access) {
  /* Initialize comes before any CreateInstance, and each unit gets its robot handle right after it
     is created. */
  module->Initialize(cell->ModuleFolder, cell->DataFolder, 0, 0);
  for (int i = 0; i < cell->UnitCount; ++i) {
    const TCellUnit* u = &cell->Units[i];
    module->CreateInstance(u->Cell, u->Unit, 0);
    module->SetRobotHandle(u->Cell, u->Unit, robot);
  }
  /* The robot opens the cell to the units: without "Access OK" no unit takes a job. */
  for (int i = 0; access && i < cell->UnitCount; ++i) {
    const TCellUnit* u = &cell->Units[i];
    TRobotSignalReply reply;
    /* The reply is zeroed before each call and is not read here. */
    memset(&reply, 0, sizeof reply);
    module->RobotSignalChanged(u->Cell, u->Unit, u->AccessSignal, 0, 1, &reply);
  }
}

const char* ModuleUnitName(const TModule* module) {
  const char* name = NULL;
  module->GetUnitName(&name);
  /* An empty string when GetUnitName leaves the pointer null, so callers can print or compare it. */
  return name != NULL ? name : "";
}
