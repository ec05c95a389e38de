/*
 * CaseQueue32.c — `queue`: the demo cell's queue run to its end by the Windows module and the
 * Windows robot stand-in, as a cell controller runs it: the units start, the robot is
 * attached with the module's exports and polled every 50 ms, the units are stopped through
 * the cell's system messages, the robot goes, then the module, which must leave the process.
 * What the queue ends as is read afterwards on Linux, from the cell database.
 */
#include "Cases32.h"

#include "Cell32.h"
#include "CellDb32.h"
#include "Check32.h"
#include "Module32.h"

#include <robot/ZorvaneRobot.h>

#include <stdio.h>
#include <string.h>

enum {
  kRegisterSeconds = 30,
  kQueueSeconds = 180,
  kSettleSeconds = 30,
  kStopSeconds = 30,
  kGoneSeconds = 30,
  kMaxChuckTypes = 8
};

/* Fast enough that the demo queue runs in about a minute. */
static const TRobotTimings kDemoRobotTimings = {400, 800, 800, 60000};

typedef struct TRobot {
  HMODULE Handle;
  TZvRobotAttachFn Attach;
  TZvRobotDetachFn Detach;
  TZvRobotPollFn Poll;
  TZvRobotSetTimingsFn SetTimings;
  TZvRobotPendingFn Pending;
} TRobot;

static TRobot robot;
static double runStart;

static void PollRobot(void) {
  if (robot.Poll != NULL) robot.Poll();
}

static void ZV_CALL RobotLine(const char* line) {
  Note("[%6.1fs] %s", Seconds() - runStart, line != NULL ? line : "");
}

static bool LoadRobot(const char* path) {
  memset(&robot, 0, sizeof robot);
  robot.Handle = LoadLibraryA(path);
  if (!Check(robot.Handle != NULL, "cannot load the robot %s: error %lu", path, GetLastError()))
    return false;
  robot.Attach = (TZvRobotAttachFn)ExportOf(robot.Handle, "ZvRobotAttach");
  robot.Detach = (TZvRobotDetachFn)ExportOf(robot.Handle, "ZvRobotDetach");
  robot.Poll = (TZvRobotPollFn)ExportOf(robot.Handle, "ZvRobotPoll");
  robot.SetTimings = (TZvRobotSetTimingsFn)ExportOf(robot.Handle, "ZvRobotSetTimings");
  robot.Pending = (TZvRobotPendingFn)ExportOf(robot.Handle, "ZvRobotPending");
  return Check(robot.Attach && robot.Detach && robot.Poll && robot.SetTimings && robot.Pending,
               "the robot %s lacks one of its host functions", path);
}

static void UnloadRobot(void) {
  SetEventLoopPoll(NULL);
  if (robot.Handle != NULL) FreeLibrary(robot.Handle);
  memset(&robot, 0, sizeof robot);
}

/* The chuck descriptions of the cell controller: one per chuck type of the cell, alive as long
 * as the module is loaded. */
static void ZV_CALL DestroyDescription(void* self) { (void)self; }
static const TClassRef kDescriptionClass = {"TChuckDescription", sizeof(TChuckDescription),
                                            DestroyDescription};
static char chuckTypes[kMaxChuckTypes][64];
static TChuckDescription chucks[kMaxChuckTypes];

static int ReadChuckTypes(TCell* cell) {
  int count = 0;
  for (; count < kMaxChuckTypes; ++count) {
    if (!DbText(cell->Db, chuckTypes[count], sizeof chuckTypes[count],
                "select distinct Chuck_Type from MagazineList where Chuck_Type <> '' order by "
                "Chuck_Type limit 1 offset ?",
                "i", (int64_t)count) ||
        chuckTypes[count][0] == '\0')
      break;
    memset(&chucks[count], 0, sizeof chucks[count]);
    chucks[count].ClassRef = &kDescriptionClass;
    chucks[count].ChuckTypeName = chuckTypes[count];
  }
  return count;
}

typedef struct TQueueWait {
  TCell* Cell;
  const char* JobType;
  double NextShown;
} TQueueWait;

/* Jobs of the module's type still queued, assigned or running; shown every 10 s. */
static bool QueueDone(void* context) {
  TQueueWait* wait = context;
  const int64_t open = DbCount(wait->Cell->Db,
                               "select count(*) from JobQueue Q join JobList J on Q.Pallet_Number "
                               "= J.Pallet_Number and Q.Job_Number = J.Job_Number where "
                               "Q.Job_Type = ? and J.Job_Status in (?, ?, ?, ?)",
                               "siiii", wait->JobType, (int64_t)kJobQueued, (int64_t)kJobAssigned,
                               (int64_t)kJobStarted, (int64_t)kJobQueuedResume);
  if (Seconds() >= wait->NextShown) {
    Note("[%6.1fs] %lld jobs open", Seconds() - runStart, (long long)open);
    wait->NextShown += 10;
  }
  return open == 0;
}

static bool RobotIdle(void* context) {
  (void)context;
  return robot.Pending() == 0;
}

static bool AttachRobot(TCell* cell, const TModule* module) {
  TRobotUnit units[kCellMaxUnits];
  for (int i = 0; i < cell->UnitCount; ++i) {
    const TCellUnit* u = &cell->Units[i];
    units[i] =
        (TRobotUnit){u->Cell, u->Unit, u->AccessSignal, u->ArmInMachineSignal, u->BadClampSignal};
  }
  TRobotHostApi api;
  memset(&api, 0, sizeof api);
  api.ReadyForRobot = module->ReadyForRobot;
  api.RobotSignalChanged = module->RobotSignalChanged;
  api.PalletMoved = module->PalletMoved;
  api.CellDatabase = cell->DatabaseFile;
  api.CellDatabaseKey = cell->Key;
  api.UnitCount = cell->UnitCount;
  api.Units = units;
  api.Log = RobotLine;
  /* Machines in demo mode do not time the arm. */
  robot.SetTimings(&kDemoRobotTimings);
  /* Attaching raises every unit's "Access OK": without it no unit takes a job. */
  return Check(robot.Attach(&api) == 1, "the robot could not be attached to the cell");
}

int RunQueue(const char* dll, const char* robotDll, const char* root) {
  TCell cell;
  const TCellOpen opened = CellOpen(&cell, root);
  if (opened != kCellOpened) return opened == kCellMissing ? kExitSkipped : kExitFailed;
  runStart = Seconds();
  TModule module;
  if (!ModuleLoad(&module, dll) || !LoadRobot(robotDll)) {
    ModuleUnload(&module);
    UnloadRobot();
    CellClose(&cell);
    return kExitFailed;
  }
  char jobType[128];
  snprintf(jobType, sizeof jobType, "%s", ModuleUnitName(&module));
  bool attached = false;
  if (CellReadUnits(&cell, jobType)) {
    const int chuckCount = ReadChuckTypes(&cell);
    ModuleStartUnits(&module, &cell, (intptr_t)robot.Handle, false);
    for (int i = 0; i < cell.UnitCount; ++i)
      for (int c = 0; c < chuckCount; ++c)
        module.AddChuck(cell.Units[i].Cell, cell.Units[i].Unit, &chucks[c]);
    SetEventLoopPoll(PollRobot);
    attached = AttachRobot(&cell, &module);
    Check(CellWaitRegistered(&cell, cell.UnitCount, kRegisterSeconds),
          "the %d units did not register within %d s", cell.UnitCount, kRegisterSeconds);
    TQueueWait queue = {&cell, jobType, Seconds()};
    if (attached) {
      Check(WaitUntil(QueueDone, &queue, kQueueSeconds, 1000), "jobs were still open after %d s",
            kQueueSeconds);
      Note("[%6.1fs] no job open", Seconds() - runStart);
      /* After the last job a unit still cleans up and the robot may still be leaving. */
      Check(WaitUntil(RobotIdle, NULL, kSettleSeconds, 100),
            "the robot still held %d requests %d s after the queue was done", (int)robot.Pending(),
            kSettleSeconds);
    }
    /* The robot keeps working while the units finish their passes: they may still call it. */
    CellStopUnits(&cell);
    Check(CellWaitRegistered(&cell, 0, kStopSeconds), "the units did not stop within %d s",
          kStopSeconds);
    Note("[%6.1fs] units stopped", Seconds() - runStart);
  }
  /* The robot frees what it still holds through the module's functions: it goes first. */
  if (attached) robot.Detach();
  UnloadRobot();
  ModuleUnloadAndLeave(&module, kGoneSeconds);
  CellClose(&cell);
  return Failures() == 0 ? kExitPassed : kExitFailed;
}
