/*
 * A cell controller reduced to its life cycle, written in plain C against the public header
 * only: it loads the module with dlopen, creates units, gives them the robot's handle and
 * their "Access OK" signal, and then unloads the module or leaves it loaded, as the mode says.
 *
 *   LifecycleHost MODE MODULE CELL_FOLDER [--robot ROBOT] CELL.UNIT:ACCESS_SIGNAL...
 *
 *   unload  units, then unload the module
 *   exit    units, then return from main with the module still loaded
 *   reload  units, unload, load again, units, unload
 *   defib   units, the defibrillator on each of them, then unload
 *
 * CELL_FOLDER is both the module folder and the cell data folder. With --robot the robot
 * library is loaded first and its handle given to every unit; it is unloaded last.
 *
 * Whoever runs the host decides when it goes on: at each pause it writes the pause's name on
 * a line of its own ("units", "unloaded", "fired") and waits for a line on its input. After a
 * complete unload it writes "unloaded".
 *
 * Exit codes: 0 done, 2 bad arguments, 3 a library or an export missing, 4 the module still
 * mapped after its unload, 5 the input closed at a pause.
 */
#include <zorvane/Zorvane.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kExitUsage = 2, kExitLibrary = 3, kExitStillLoaded = 4, kExitInputClosed = 5 };
enum { kMaxUnits = 8 };

typedef void(ZV_CALL* TInitializeFn)(const char*, const char*, int32_t, int32_t);
typedef void(ZV_CALL* TCreateInstanceFn)(int32_t, int32_t, uint8_t);
typedef void(ZV_CALL* TUnitFn)(int32_t, int32_t);
typedef void(ZV_CALL* TSetRobotHandleFn)(int32_t, int32_t, intptr_t);
typedef void(ZV_CALL* TRobotSignalChangedFn)(int32_t, int32_t, int32_t, uint8_t, uint8_t,
                                             TRobotSignalReply*);

typedef struct TUnit {
  int32_t Cell;
  int32_t Unit;
  int32_t AccessSignal;
} TUnit;

typedef struct THost {
  const char* ModulePath;
  const char* CellFolder;
  void* Robot;
  int UnitCount;
  TUnit Units[kMaxUnits];
} THost;

static void Pause(const char* name) {
  char line[64];
  printf("%s\n", name);
  fflush(stdout);
  if (fgets(line, sizeof line, stdin) == NULL) exit(kExitInputClosed);
}

static void* Export(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == NULL) {
    fprintf(stderr, "the module does not export %s\n", name);
    exit(kExitLibrary);
  }
  return address;
}

/* Loads the module and brings its units up as a cell controller does at start. */
static void* LoadModule(const THost* host) {
  void* module = dlopen(host->ModulePath, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load the module: %s\n", dlerror());
    exit(kExitLibrary);
  }
  TInitializeFn initialize = (TInitializeFn)Export(module, "Initialize");
  TCreateInstanceFn createInstance = (TCreateInstanceFn)Export(module, "CreateInstance");
  TSetRobotHandleFn setRobotHandle = (TSetRobotHandleFn)Export(module, "SetRobotHandle");
  TRobotSignalChangedFn signalChanged = (TRobotSignalChangedFn)Export(module, "RobotSignalChanged");

  initialize(host->CellFolder, host->CellFolder, 0, 0);
  for (int i = 0; i < host->UnitCount; ++i) {
    const TUnit* u = &host->Units[i];
    createInstance(u->Cell, u->Unit, 0);
    if (host->Robot != NULL) setRobotHandle(u->Cell, u->Unit, (intptr_t)host->Robot);
  }
  /* The robot opens the cell to the units: without "Access OK" no unit takes a job. */
  for (int i = 0; i < host->UnitCount; ++i) {
    const TUnit* u = &host->Units[i];
    TRobotSignalReply reply;
    memset(&reply, 0, sizeof reply);
    signalChanged(u->Cell, u->Unit, u->AccessSignal, 0, 1, &reply);
  }
  return module;
}

static void UnloadModule(const THost* host, void* module) {
  if (dlclose(module) != 0) {
    fprintf(stderr, "cannot unload the module: %s\n", dlerror());
    exit(kExitLibrary);
  }
  void* still = dlopen(host->ModulePath, RTLD_NOW | RTLD_NOLOAD);
  if (still != NULL) {
    fprintf(stderr, "the module is still mapped after its unload\n");
    exit(kExitStillLoaded);
  }
}

static void FireDefibrillators(const THost* host, void* module) {
  TUnitFn fire = (TUnitFn)Export(module, "FireDefibrillator");
  for (int i = 0; i < host->UnitCount; ++i) fire(host->Units[i].Cell, host->Units[i].Unit);
}

static int Usage(void) {
  fprintf(stderr,
          "usage: LifecycleHost unload|exit|reload|defib MODULE CELL_FOLDER [--robot ROBOT] "
          "CELL.UNIT:ACCESS_SIGNAL...\n");
  return kExitUsage;
}

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const char* mode = argv[1];
  if (strcmp(mode, "unload") != 0 && strcmp(mode, "exit") != 0 && strcmp(mode, "reload") != 0 &&
      strcmp(mode, "defib") != 0)
    return Usage();
  THost host;
  memset(&host, 0, sizeof host);
  host.ModulePath = argv[2];
  host.CellFolder = argv[3];
  const char* robotPath = NULL;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--robot") == 0 && i + 1 < argc) {
      robotPath = argv[++i];
      continue;
    }
    TUnit* u = &host.Units[host.UnitCount];
    if (host.UnitCount == kMaxUnits ||
        sscanf(argv[i], "%d.%d:%d", &u->Cell, &u->Unit, &u->AccessSignal) != 3)
      return Usage();
    ++host.UnitCount;
  }
  if (robotPath != NULL) {
    host.Robot = dlopen(robotPath, RTLD_NOW | RTLD_LOCAL);
    if (host.Robot == NULL) {
      fprintf(stderr, "cannot load the robot: %s\n", dlerror());
      return kExitLibrary;
    }
  }

  void* module = LoadModule(&host);
  Pause("units");
  if (strcmp(mode, "exit") == 0) {
    /* Return with the units running: the module's own exit handling has to stop them. */
    return 0;
  }
  if (strcmp(mode, "defib") == 0) {
    FireDefibrillators(&host, module);
    Pause("fired");
  } else if (strcmp(mode, "reload") == 0) {
    UnloadModule(&host, module);
    Pause("unloaded");
    module = LoadModule(&host);
    Pause("units");
  }
  UnloadModule(&host, module);
  printf("unloaded\n");
  fflush(stdout);
  if (host.Robot != NULL) dlclose(host.Robot);
  return 0;
}
