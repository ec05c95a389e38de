/*
 * CaseLifecycle32.c — `lifecycle`: the module's life cycle under a cell controller written in
 * C, on Windows. Each case can run many times in a row (--repeat N) and tells its timings:
 *
 *   a  reload:   units up, stopped by the stop message, FreeLibrary, and at once LoadLibrary
 *                and Initialize again: the units run again; stopped and unloaded, the module
 *                leaves the process.
 *   b  unload:   FreeLibrary with a job running returns at once and the units beat on; the
 *                stop message then ends the running job as failed (9025) and the module
 *                leaves the process.
 *   c  exit:     a child host returns from main with the units running and a job on the
 *                machine: it exits with 0 (the Linux step afterwards finds the cell database
 *                intact).
 *   d  defib:    FireDefibrillator on live units starts nothing and writes nothing.
 *
 * The units' robot is this executable (RobotSink32), which frees every request at once; the
 * running job is set up beforehand as the cell controller can: its pallet already in the
 * unit's chuck and a job time of an hour.
 */
#include "Cases32.h"

#include "Cell32.h"
#include "CellDb32.h"
#include "Check32.h"
#include "Module32.h"
#include "RobotSink32.h"

#include <stdio.h>
#include <string.h>

#include <windows.h>
/* After windows.h, which it needs. */
#include <tlhelp32.h>

enum {
  kRegisterSeconds = 30,
  kJobStartSeconds = 60,
  kStopSeconds = 30,
  kGoneSeconds = 30,
  kUnloadLimitSeconds = 5,
  kBeatOnSeconds = 30,
  kChildSeconds = 90,
  kDefibrillatorWaitMs = 2000,
  kShutdownAlarm = 9025
};

static const char* const kLongJobSeconds = "3600";
static const char* const kShutdownText = "Job aborted at ORV shutdown";

/* What one run measured, in seconds; < 0 when not measured. */
typedef struct TRunFigures {
  double Unload; /* FreeLibrary */
  double Gone;   /* from the stop message to the module's leaving; case c: the child's run */
} TRunFigures;

/* --- the cell, prepared and read as the cell controller ------------------------------------ */

/* The first job queued for each unit's machine (a demo cell's machine numbers are its unit
 * numbers), its pallet put into the unit's chuck (as a robot or an operator would have), and
 * that pallet's jobs queued again. The first unit's job
 * takes an hour; the others keep their short times, so the units have work after an unload. */
static bool PrepareRunningJobs(TCell* cell, int64_t firstJob[2]) {
  bool ok = true;
  for (int i = 0; ok && i < cell->UnitCount; ++i) {
    const TCellUnit* u = &cell->Units[i];
    int64_t job[3] = {0, 0, 0};
    const int rows = DbRows(cell->Db, job, 3, 1,
                            "select Pallet_Number, Job_Number, Chuck_Number from JobQueue where "
                            "Cell_Number in (0, ?) and Machine_Number = ? order by Sequence",
                            "ii", (int64_t)u->Cell, (int64_t)u->Unit);
    if (rows != 1) {
      ok = Check(rows == 0, "cannot read the jobs of unit %d.%d", (int)u->Cell, (int)u->Unit);
      continue;
    }
    if (i == 0) {
      firstJob[0] = job[0];
      firstJob[1] = job[1];
    }
    ok = DbExec(cell->Db, "begin immediate", "") &&
         DbExec(cell->Db,
                "update MagazineList set Item_Number = 0 where Cell_Number = ? and Item_Number = ?",
                "ii", (int64_t)u->Cell, job[0]) &&
         DbExec(cell->Db,
                "update MagazineList set Item_Number = ? where Cell_Number = ? and Unit_Number = ? "
                "and Unit_Position = ? and Magazine = 0",
                "iiii", job[0], (int64_t)u->Cell, (int64_t)u->Unit, job[2]) &&
         DbExec(cell->Db, "update JobList set Job_Status = ? where Pallet_Number = ?", "ii",
                (int64_t)kJobQueued, job[0]) &&
         DbExec(cell->Db,
                "update JobQueue set TS_Started = '', TS_Finished = '', Error_Msg = '' where "
                "Pallet_Number = ?",
                "i", job[0]) &&
         (i != 0 || DbExec(cell->Db,
                           "update JobQueue set Est_Seconds = ? where Pallet_Number = ? and "
                           "Job_Number = ?",
                           "sii", kLongJobSeconds, job[0], job[1])) &&
         DbExec(cell->Db, "commit", "");
  }
  if (!ok) DbExec(cell->Db, "rollback", "");
  return Check(ok && firstJob[0] != 0, "cannot prepare a running job for unit %d.%d",
               (int)cell->Units[0].Cell, (int)cell->Units[0].Unit);
}

static int64_t JobStatus(TCell* cell, const int64_t job[2]) {
  return DbCount(cell->Db,
                 "select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?", "ii",
                 job[0], job[1]);
}

typedef struct TJobWait {
  TCell* Cell;
  const int64_t* Job;
} TJobWait;

static bool JobStarted(void* context) {
  const TJobWait* wait = context;
  return JobStatus(wait->Cell, wait->Job) == kJobStarted;
}

static int64_t ShutdownAlarms(TCell* cell) {
  return DbCount(cell->Db, "select count(*) from AlarmLog where Alarm_Code = ?", "i",
                 (int64_t)kShutdownAlarm);
}

/* The job ended as a shut-down ends it: failed, with the shut-down's text and a new alarm. */
static void CheckEndedByShutdown(TCell* cell, const int64_t job[2], int64_t alarmsBefore) {
  const int64_t status = JobStatus(cell, job);
  Check(status == kJobFailed, "job %lld-%lld has status %lld after the stop, not %d",
        (long long)job[0], (long long)job[1], (long long)status, kJobFailed);
  char error[512];
  DbText(cell->Db, error, sizeof error,
         "select Error_Msg from JobQueue where Pallet_Number = ? and Job_Number = ?", "ii", job[0],
         job[1]);
  Check(strstr(error, kShutdownText) != NULL, "job %lld-%lld ended with \"%s\", not \"%s\"",
        (long long)job[0], (long long)job[1], error, kShutdownText);
  Check(ShutdownAlarms(cell) > alarmsBefore, "no alarm %d was recorded for the job's end",
        kShutdownAlarm);
}

/* Something the units write as they work: their messages and history. */
typedef struct TActivity {
  TCell* Cell;
  int64_t Messages;
  int64_t History;
} TActivity;

static void ReadActivity(TActivity* activity) {
  activity->Messages =
      DbCount(activity->Cell->Db, "select count(*) from SystemMessages where From_Unit <> 0", "");
  activity->History = DbCount(activity->Cell->Db, "select count(*) from HistoryLog", "");
}

static bool ActivityChanged(void* context) {
  const TActivity* before = context;
  TActivity now = {before->Cell, 0, 0};
  ReadActivity(&now);
  return now.Messages != before->Messages || now.History != before->History;
}

/* --- the module ------------------------------------------------------------------------------ */

/* Loads the module and reads the cell's units of its type. */
static bool LoadForCell(TModule* module, const char* dll, TCell* cell) {
  return ModuleLoad(module, dll) && CellReadUnits(cell, ModuleUnitName(module));
}

/* The units up, this executable their robot, each with "Access OK"; they register. */
static bool StartUnits(TModule* module, TCell* cell) {
  const intptr_t robot = SinkHandle();
  if (robot == 0) return false;
  ModuleStartUnits(module, cell, robot, true);
  return Check(CellWaitRegistered(cell, cell->UnitCount, kRegisterSeconds),
               "the %d units did not register within %d s", cell->UnitCount, kRegisterSeconds);
}

static bool StartModule(TModule* module, const char* dll, TCell* cell) {
  return LoadForCell(module, dll, cell) && StartUnits(module, cell);
}

static bool StopUnits(TCell* cell) {
  CellStopUnits(cell);
  return Check(CellWaitRegistered(cell, 0, kStopSeconds), "the units did not stop within %d s",
               kStopSeconds);
}

/* The module leaves the process within kGoneSeconds of `since` (the stop message, or the
 * unload); Gone is the time it took from there. */
static void CheckGone(const TModule* module, double since, TRunFigures* figures) {
  double waited = 0;
  const double left = since + kGoneSeconds - Seconds();
  const bool gone = ModuleGone(module->Name, left > 0 ? left : 0, &waited);
  figures->Gone = Seconds() - since;
  Check(gone, "%s is still loaded %.1f s after its units were told to stop", module->Name,
        figures->Gone);
}

/* --- the cases ------------------------------------------------------------------------------- */

static void Reload(const char* dll, TCell* cell, TRunFigures* figures) {
  TModule module;
  double stop = Seconds();
  if (StartModule(&module, dll, cell) && StopUnits(cell)) {
    figures->Unload = ModuleUnload(&module);
    /* Loaded and initialised again at once: the first load may still be on its way out. */
    if (StartModule(&module, dll, cell)) Note("units run again after the reload");
    stop = Seconds();
    StopUnits(cell);
  }
  ModuleUnload(&module);
  CheckGone(&module, stop, figures);
}

static void UnloadWithJobRunning(const char* dll, TCell* cell, TRunFigures* figures) {
  int64_t job[2] = {0, 0};
  TModule module;
  const bool started =
      LoadForCell(&module, dll, cell) && PrepareRunningJobs(cell, job) && StartUnits(&module, cell);
  TJobWait wait = {cell, job};
  if (!started || !Check(WaitUntil(JobStarted, &wait, kJobStartSeconds, 100),
                         "job %lld-%lld did not start within %d s (status %lld)", (long long)job[0],
                         (long long)job[1], kJobStartSeconds, (long long)JobStatus(cell, job))) {
    StopUnits(cell);
    ModuleUnload(&module);
    return;
  }
  TActivity before = {cell, 0, 0};
  ReadActivity(&before);
  figures->Unload = ModuleUnload(&module);
  Check(figures->Unload < kUnloadLimitSeconds, "FreeLibrary with a job running took %.3f s",
        figures->Unload);
  Check(CellRegistered(cell) == cell->UnitCount, "the units unregistered at the unload");
  Check(WaitUntil(ActivityChanged, &before, kBeatOnSeconds, 250),
        "the units wrote nothing in the %d s after the unload: they do not beat on",
        kBeatOnSeconds);
  Note("units beat on after FreeLibrary (module %s)",
       GetModuleHandleA(module.Name) != NULL ? "still mapped" : "unmapped");
  const int64_t alarms = ShutdownAlarms(cell);
  const double stop = Seconds();
  if (StopUnits(cell)) CheckEndedByShutdown(cell, job, alarms);
  CheckGone(&module, stop, figures);
}

/* The child of case c: units up with a job running, then back from main with the module still
 * loaded. Its own connection to the cell is closed first, as a host's would be. */
static int ExitChild(const char* dll, TCell* cell) {
  int64_t job[2] = {0, 0};
  TModule module;
  TJobWait wait = {cell, job};
  if (LoadForCell(&module, dll, cell) && PrepareRunningJobs(cell, job) && StartUnits(&module, cell))
    Check(WaitUntil(JobStarted, &wait, kJobStartSeconds, 100),
          "job %lld-%lld did not start within %d s", (long long)job[0], (long long)job[1],
          kJobStartSeconds);
  Note("child: returning from main with the units running (%s)",
       Failures() == 0 ? "job running" : "not as planned");
  CellClose(cell);
  return Failures() == 0 ? kExitPassed : kExitFailed;
}

/* Case c: the child host runs, returns from main, and must end with 0, in time. */
static void ExitWithUnitsRunning(const char* dll, const char* root, TCell* cell,
                                 TRunFigures* figures) {
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  char commandLine[3 * MAX_PATH + 64];
  snprintf(commandLine, sizeof commandLine, "\"%s\" lifecycle \"%s\" \"%s\" exit-child", self, dll,
           root);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (!Check(CreateProcessA(self, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child),
             "cannot start the child host: error %lu", GetLastError()))
    return;
  CloseHandle(child.hThread);
  const double start = Seconds();
  if (WaitForSingleObject(child.hProcess, kChildSeconds * 1000) != WAIT_OBJECT_0) {
    Fail("the child host hung: still running %d s after it started", kChildSeconds);
    TerminateProcess(child.hProcess, 255);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  figures->Gone = Seconds() - start;
  Check(code == 0, "the child host exited with %lu, not 0", code);
  /* What the process's exit left of the units: told, not judged. The threads of an exiting
   * process are ended wherever they are, so the cell may show them registered and their job
   * running; the Linux step afterwards finds the database file intact. */
  int64_t job[2] = {0, 0};
  DbRows(cell->Db, job, 2, 1,
         "select Pallet_Number, Job_Number from JobQueue where Est_Seconds = ?", "s",
         kLongJobSeconds);
  Note("after the child's exit: %lld units registered, job %lld-%lld has status %lld",
       (long long)DbCount(cell->Db, "select count(*) from SystemModules", ""), (long long)job[0],
       (long long)job[1], (long long)JobStatus(cell, job));
}

/* The threads of this process named `name` (heartbeats carry their session's name). */
static int ThreadsNamed(const char* name) {
  typedef HRESULT(WINAPI * TGetThreadDescription)(HANDLE, PWSTR*);
  const TGetThreadDescription describe =
      (TGetThreadDescription)ExportOf(GetModuleHandleA("kernel32.dll"), "GetThreadDescription");
  if (describe == NULL) return -1;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == NULL) continue;
    PWSTR description = NULL;
    if (SUCCEEDED(describe(thread, &description)) && description != NULL) {
      char narrow[128];
      if (WideCharToMultiByte(CP_UTF8, 0, description, -1, narrow, sizeof narrow, NULL, NULL) > 0 &&
          strcmp(narrow, name) == 0)
        ++count;
      LocalFree(description);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return count;
}

static void DefibrillatorOnLiveUnits(const char* dll, TCell* cell, TRunFigures* figures) {
  TModule module;
  if (StartModule(&module, dll, cell)) {
    for (int i = 0; i < cell->UnitCount; ++i)
      module.FireDefibrillator(cell->Units[i].Cell, cell->Units[i].Unit);
    Pump(kDefibrillatorWaitMs);
    for (int i = 0; i < cell->UnitCount; ++i) {
      const TCellUnit* u = &cell->Units[i];
      /* A restart would run beside the first heartbeat, under the restart's name. */
      char heartbeat[32];
      char restarted[40];
      snprintf(heartbeat, sizeof heartbeat, "ORV.%d.%d", (int)u->Cell, (int)u->Unit);
      snprintf(restarted, sizeof restarted, "%s.1", heartbeat);
      const int running = ThreadsNamed(heartbeat);
      if (running < 0) {
        Note("thread names cannot be read here: the heartbeats are not counted");
      } else if (Check(running == 1, "%d threads are named %s, not 1", running, heartbeat) &&
                 Check(ThreadsNamed(restarted) == 0, "a second heartbeat %s runs", restarted)) {
        Note("unit %d.%d: one heartbeat (%s), none restarted", (int)u->Cell, (int)u->Unit,
             heartbeat);
      }
      const int64_t fired = DbCount(cell->Db,
                                    "select count(*) from HistoryLog where Cell_Number = ? and "
                                    "Unit_Number = ? and Log_Text = 'Firing defibrillator'",
                                    "ii", (int64_t)u->Cell, (int64_t)u->Unit);
      Check(fired == 0, "unit %d.%d wrote \"Firing defibrillator\" while alive", (int)u->Cell,
            (int)u->Unit);
      const int64_t light =
          DbCount(cell->Db, "select Light_Color from CellStatus where Cell = ? and Unit = ?", "ii",
                  (int64_t)u->Cell, (int64_t)u->Unit);
      Check(light >= 0, "unit %d.%d shows dead (light %lld)", (int)u->Cell, (int)u->Unit,
            (long long)light);
    }
  }
  const double stop = Seconds();
  StopUnits(cell);
  figures->Unload = ModuleUnload(&module);
  CheckGone(&module, stop, figures);
}

int RunLifecycle(const char* dll, const char* root, const char* which, int repeat) {
  TCell cell;
  const TCellOpen opened = CellOpen(&cell, root);
  if (opened != kCellOpened) return opened == kCellMissing ? kExitSkipped : kExitFailed;
  if (strcmp(which, "exit-child") == 0) return ExitChild(dll, &cell);
  SinkReset();
  /* Case c measures its child; the others the module's FreeLibrary and its leaving. */
  const char* const gone = strcmp(which, "c") == 0 ? "child ran" : "module gone after";
  TRunFigures longest = {-1, -1};
  int passed = 0;
  for (int run = 1; run <= repeat; ++run) {
    const int failuresBefore = Failures();
    TRunFigures figures = {-1, -1};
    const double start = Seconds();
    if (strcmp(which, "a") == 0) Reload(dll, &cell, &figures);
    if (strcmp(which, "b") == 0) UnloadWithJobRunning(dll, &cell, &figures);
    if (strcmp(which, "c") == 0) ExitWithUnitsRunning(dll, root, &cell, &figures);
    if (strcmp(which, "d") == 0) DefibrillatorOnLiveUnits(dll, &cell, &figures);
    const bool ok = Failures() == failuresBefore;
    passed += ok;
    if (figures.Unload > longest.Unload) longest.Unload = figures.Unload;
    if (figures.Gone > longest.Gone) longest.Gone = figures.Gone;
    char unload[48] = "";
    if (figures.Unload >= 0)
      snprintf(unload, sizeof unload, ", FreeLibrary %.3f s", figures.Unload);
    Note("case %s run %d/%d: %s in %.1f s%s, %s %.1f s", which, run, repeat,
         ok ? "passed" : "FAILED", Seconds() - start, unload, gone, figures.Gone);
  }
  char unload[48] = "";
  if (longest.Unload >= 0)
    snprintf(unload, sizeof unload, "; longest FreeLibrary %.3f s", longest.Unload);
  Note("case %s: %d of %d runs passed%s; longest %s %.1f s", which, passed, repeat, unload, gone,
       longest.Gone);
  CellClose(&cell);
  return Failures() == 0 ? kExitPassed : kExitFailed;
}
