/*
 * CaseExports32.c — `exports`: the DLLs export exactly the names of their headers, plain
 * (never "Name@N"), and every function pops its own arguments (stdcall): the module's
 * seventeen exports, the Destroy of a record the module made, and the robot and rotary table
 * stand-ins' exports. Each call is measured by Thunk32 with neutral arguments.
 */
#include "Cases32.h"

#include "Cell32.h"
#include "Check32.h"
#include "Module32.h"
#include "RobotSink32.h"
#include "Thunk32.h"

#include <zorvane/Zorvane.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

enum { kMaxExports = 64, kNobody = 99, kRequestWaitSeconds = 60, kStopSeconds = 30 };
/* The largest argument size a decorated name could carry here. */
enum { kMaxDecoration = 48 };

static const char* const kRobotExports[] = {"ActionRequest", "ZvRobotAttach",     "ZvRobotDetach",
                                            "ZvRobotPoll",   "ZvRobotSetTimings", "ZvRobotSetFault",
                                            "ZvRobotPending"};
static const char* const kRotaryExports[] = {
    "PluginName", "Initialize",          "FeatureType", "CreateInstance", "SetRobotHandle",
    "Connect",    "Disconnect",          "GetStatus",   "IndexTable",     "RobotSignalChanged",
    "ShowDialog", "RotaryStandInControl"};

static int CompareNames(const void* a, const void* b) {
  return strcmp(*(const char* const*)a, *(const char* const*)b);
}

/* The names in the export directory of a loaded image; -1 when it has none readable.
 * `unnamed` gets the exported functions that have no name (exported by ordinal alone). */
static int ExportDirectory(HMODULE image, const char** names, int max, int* unnamed) {
  const BYTE* base = (const BYTE*)image;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return -1;
  const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
    return -1;
  const IMAGE_DATA_DIRECTORY* entry =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  *unnamed = 0;
  if (entry->VirtualAddress == 0 || entry->Size == 0) return 0;
  const IMAGE_EXPORT_DIRECTORY* directory =
      (const IMAGE_EXPORT_DIRECTORY*)(base + entry->VirtualAddress);
  const DWORD* nameRvas = (const DWORD*)(base + directory->AddressOfNames);
  const DWORD* functionRvas = (const DWORD*)(base + directory->AddressOfFunctions);
  int functions = 0;
  for (DWORD i = 0; i < directory->NumberOfFunctions; ++i) functions += functionRvas[i] != 0;
  const int count = (int)directory->NumberOfNames;
  for (int i = 0; i < count && i < max; ++i) names[i] = (const char*)(base + nameRvas[i]);
  *unnamed = functions - count;
  return count < max ? count : max;
}

/* The image exports exactly `expected`: each missing and each extra name is a failure, and
 * no name is found with a stdcall decoration. */
static void CheckExportNames(const char* library, HMODULE image, const char* const* expected,
                             int expectedCount) {
  const int failuresBefore = Failures();
  const char* found[kMaxExports];
  int unnamed = 0;
  const int foundCount = ExportDirectory(image, found, kMaxExports, &unnamed);
  if (!Check(foundCount >= 0, "%s: no readable export directory", library)) return;
  const char* wanted[kMaxExports];
  memcpy(wanted, expected, sizeof *expected * (size_t)expectedCount);
  qsort(found, (size_t)foundCount, sizeof *found, CompareNames);
  qsort(wanted, (size_t)expectedCount, sizeof *wanted, CompareNames);
  int f = 0;
  int w = 0;
  while (f < foundCount || w < expectedCount) {
    const int order = f == foundCount ? 1 : w == expectedCount ? -1 : strcmp(found[f], wanted[w]);
    if (order < 0) Fail("%s exports %s, which its header does not name", library, found[f++]);
    if (order > 0) Fail("%s does not export %s", library, wanted[w++]);
    if (order == 0) ++f, ++w;
  }
  Check(unnamed == 0, "%s exports %d functions by ordinal alone", library, unnamed);
  for (int i = 0; i < expectedCount; ++i) {
    for (int bytes = 0; bytes <= kMaxDecoration; bytes += 4) {
      char decorated[128];
      snprintf(decorated, sizeof decorated, "%s@%d", expected[i], bytes);
      Check(GetProcAddress(image, decorated) == NULL, "%s: GetProcAddress finds \"%s\"", library,
            decorated);
    }
  }
  if (Failures() == failuresBefore)
    Note("%s: %d exports, the header's names exactly, none decorated", library, foundCount);
}

/* Measured calls that popped their arguments, for the summary. */
static int stdcallCalls = 0;

/* One measured call: a stdcall function pops 4 bytes per argument. */
static void CheckPops(const char* library, const char* name, TThunkFn fn, int32_t nargs,
                      const uint32_t* args) {
  if (!Check(fn != NULL, "%s: %s is not found to call", library, name)) return;
  const int32_t popped = StackBytesPopped(fn, nargs, args);
  if (Check(popped == 4 * nargs, "%s: %s popped %d bytes of its %d arguments: stdcall pops %d",
            library, name, (int)popped, (int)nargs, (int)(4 * nargs)))
    ++stdcallCalls;
}

/* Tells how many of `calls` measured calls popped their arguments. */
static void NoteCalls(const char* what, int calls) {
  Note("%s: %d of %d calls popped 4 bytes per argument (stdcall)", what, stdcallCalls, calls);
  stdcallCalls = 0;
}

#define ARG(value) ((uint32_t)(uintptr_t)(value))

/* The chuck description belongs to this host: destroying it through its class does nothing. */
static void ZV_CALL DestroyDescription(void* self) { (void)self; }
static const TClassRef kDescriptionClass = {"TChuckDescription", sizeof(TChuckDescription),
                                            DestroyDescription};

/* A measured call: the export, its argument count and its arguments. */
typedef struct TCall {
  const char* Name;
  int32_t Count;
  uint32_t Args[kThunkMaxArgs];
} TCall;

static void MeasureCalls(const char* library, HMODULE image, const TCall* calls, size_t count) {
  for (size_t i = 0; i < count; ++i)
    CheckPops(library, calls[i].Name, ExportOf(image, calls[i].Name), calls[i].Count,
              calls[i].Args);
}

/* The module's exports, each called once through the thunk, never through a typed pointer (a
 * module built with another convention would break this host's own stack): first those that
 * describe the module or answer for a unit that does not exist; then the module is initialised
 * on the fixture cell, its first unit is created, given this executable as its robot and
 * "Access OK" (its first request is kept for Destroy), and the rest are called for a unit
 * that does not exist. */
static void CallModuleExports(const char* library, HMODULE image, TCell* cell) {
  const char* unitName = NULL;
  const char* text = NULL;
  const uint32_t nobody = kNobody;
  const TCall queries[] = {
      {"GetUnitName", 1, {ARG(&unitName)}},
      {"GetUnitType", 1, {ARG(&text)}},
      {"GetUnitImage", 0, {0}},
      {"GetRobotLoadNumber", 2, {nobody, nobody}},
      {"GetMachineNumber", 2, {nobody, nobody}},
      {"GetMachineName", 3, {nobody, nobody, ARG(&text)}},
  };
  const size_t queryCount = sizeof queries / sizeof *queries;
  MeasureCalls(library, image, queries, queryCount);
  if (!CellReadUnits(cell, unitName != NULL ? unitName : "")) return;

  TRobotSignalReply reply;
  memset(&reply, 0, sizeof reply);
  TChuckDescription chuck;
  memset(&chuck, 0, sizeof chuck);
  chuck.ClassRef = &kDescriptionClass;
  chuck.ChuckTypeName = "A";
  const TCellUnit* unit = &cell->Units[0];
  const TCall unitCalls[] = {
      {"Initialize", 4, {ARG(cell->ModuleFolder), ARG(cell->DataFolder), 0, 0}},
      {"CreateInstance", 3, {ARG(unit->Cell), ARG(unit->Unit), 0}},
      {"SetRobotHandle", 3, {ARG(unit->Cell), ARG(unit->Unit), ARG(SinkHandle())}},
      {"RobotSignalChanged",
       6,
       {ARG(unit->Cell), ARG(unit->Unit), ARG(unit->AccessSignal), 0, 1, ARG(&reply)}},
      {"FireDefibrillator", 2, {nobody, nobody}},
      {"LoadMapItem", 3, {0, nobody, nobody}},
      {"UnloadMapItem", 2, {nobody, nobody}},
      {"PalletMoved", 5, {nobody, nobody, 1, 0, ARG("A")}},
      {"AddChuck", 3, {nobody, nobody, ARG(&chuck)}},
      {"RemoveChucks", 2, {nobody, nobody}},
      {"ReadyForRobot", 3, {nobody, nobody, 0}},
  };
  const size_t unitCallCount = sizeof unitCalls / sizeof *unitCalls;
  Check(queryCount + unitCallCount == kModuleExportCount, "a module export is not called");
  MeasureCalls(library, image, unitCalls, unitCallCount);
  NoteCalls(library, (int)(queryCount + unitCallCount));
}

static bool RequestCame(void* context) {
  (void)context;
  return SinkRequests() > 0;
}

/* Destroy of the records the module made (the tasks, then the request) pops its argument. */
static void DestroyKeptRequest(const char* library) {
  if (!Check(WaitUntil(RequestCame, NULL, kRequestWaitSeconds, 100),
             "no request reached ActionRequest within %d s: no record of the module to destroy",
             kRequestWaitSeconds))
    return;
  TUnitRequest* request = TakeKeptRequest();
  if (!Check(request != NULL, "the first request was not kept")) return;
  /* The request frees its task list, never the tasks: they go first, counted before. */
  const TList* tasks = request->Tasks;
  const int taskCount = tasks != NULL ? (int)tasks->Count : 0;
  for (int i = 0; i < taskCount; ++i) {
    void* task = tasks->Items[i];
    const TClassRef* taskClass = ((const TUnitTask*)task)->ClassRef;
    const uint32_t args[1] = {ARG(task)};
    CheckPops(library, "TUnitTask Destroy", (TThunkFn)taskClass->Destroy, 1, args);
  }
  const uint32_t args[1] = {ARG(request)};
  CheckPops(library, "TUnitRequest Destroy", (TThunkFn)request->ClassRef->Destroy, 1, args);
  NoteCalls("Destroy of a request the module made and of its tasks", taskCount + 1);
}

static void CallRobotExports(const char* library, HMODULE image) {
  const uint32_t none[1] = {0};
  struct {
    const char* Name;
    int32_t Count;
  } calls[] = {{"ActionRequest", 1}, {"ZvRobotAttach", 1},     {"ZvRobotDetach", 0},
               {"ZvRobotPoll", 0},   {"ZvRobotSetTimings", 1}, {"ZvRobotSetFault", 1},
               {"ZvRobotPending", 0}};
  /* Null records and fault 0: the robot takes nothing and binds to nothing. */
  for (size_t i = 0; i < sizeof calls / sizeof *calls; ++i)
    CheckPops(library, calls[i].Name, ExportOf(image, calls[i].Name), calls[i].Count, none);
  NoteCalls(library, (int)(sizeof calls / sizeof *calls));
}

static void CallRotaryExports(const char* library, HMODULE image, const TCell* cell) {
  const char* text = NULL;
  const uint32_t nobody = kNobody;
  const TCall calls[] = {
      {"PluginName", 1, {ARG(&text)}},
      {"FeatureType", 1, {ARG(&text)}},
      {"Initialize", 4, {ARG(cell->DataFolder), ARG(cell->DataFolder), 0, 0}},
      {"CreateInstance", 2, {nobody, nobody}},
      {"SetRobotHandle", 3, {nobody, nobody, 0}},
      {"Connect", 2, {nobody, nobody}},
      {"Disconnect", 2, {nobody, nobody}},
      {"GetStatus", 2, {nobody, nobody}},
      {"IndexTable", 4, {nobody, nobody, 0, 0}},
      {"RobotSignalChanged", 6, {nobody, nobody, 0, 0, 0, 0}},
      {"ShowDialog", 2, {nobody, nobody}},
      {"RotaryStandInControl", 4, {nobody, nobody, ARG(""), ARG("")}},
  };
  MeasureCalls(library, image, calls, sizeof calls / sizeof *calls);
  NoteCalls(library, (int)(sizeof calls / sizeof *calls));
}

/* A DLL loaded for its checks; null (reported) when it cannot be loaded. */
static HMODULE LoadStandIn(const char* path) {
  HMODULE image = LoadLibraryA(path);
  Check(image != NULL, "cannot load %s: error %lu", path, GetLastError());
  return image;
}

int RunExports(const char* dll, const char* robotDll, const char* rotaryDll, const char* root) {
  TCell cell;
  const TCellOpen opened = CellOpen(&cell, root);
  if (opened != kCellOpened) return opened == kCellMissing ? kExitSkipped : kExitFailed;
  HMODULE module = LoadStandIn(dll);
  if (module != NULL) {
    CheckExportNames(dll, module, kModuleExports, kModuleExportCount);
    SinkReset();
    SinkKeepFirst(true);
    CallModuleExports(dll, module, &cell);
    if (cell.UnitCount > 0) {
      DestroyKeptRequest(dll);
      /* Only the first unit was created. */
      cell.UnitCount = 1;
      CellStopUnits(&cell);
      Check(CellWaitRegistered(&cell, 0, kStopSeconds), "unit %d.%d did not stop within %d s",
            (int)cell.Units[0].Cell, (int)cell.Units[0].Unit, kStopSeconds);
    }
    FreeLibrary(module);
  }
  HMODULE robot = LoadStandIn(robotDll);
  if (robot != NULL) {
    CheckExportNames(robotDll, robot, kRobotExports,
                     (int)(sizeof kRobotExports / sizeof *kRobotExports));
    CallRobotExports(robotDll, robot);
    FreeLibrary(robot);
  }
  HMODULE rotary = LoadStandIn(rotaryDll);
  if (rotary != NULL) {
    CheckExportNames(rotaryDll, rotary, kRotaryExports,
                     (int)(sizeof kRotaryExports / sizeof *kRotaryExports));
    CallRotaryExports(rotaryDll, rotary, &cell);
    FreeLibrary(rotary);
  }
  CellClose(&cell);
  return Failures() == 0 ? kExitPassed : kExitFailed;
}
