/*
 * CaseRotary32.c — `rotary`: the Windows module turns the cell's rotary table before a job's
 * program runs. The cell (made on Linux with the Windows rotary table stand-in in
 * Controls\QX_RotaryTable\) has one unit out of demo mode with "Rotary control" on, and a
 * machine simulator a Linux step started for it. The queue is cut down to one job (pallet 1,
 * job 1), whose pallet is put into the unit's chuck beforehand as an operator would, so no
 * robot move is needed; this executable is the units' robot and frees every request. The job
 * must complete; how the table was driven (its log, the unit's states) is read afterwards on
 * Linux.
 */
#include "Cases32.h"

#include "Cell32.h"
#include "CellDb32.h"
#include "Check32.h"
#include "Module32.h"
#include "RobotSink32.h"

#include <stdio.h>

enum {
  kRegisterSeconds = 30,
  kJobSeconds = 150,
  kStopSeconds = 30,
  kGoneSeconds = 30,
  kPallet = 1,
  kJob = 1,
  kChuck = 1
};

static double runStart;

static bool SimulatorStarted(const TCell* cell) {
  char wire[MAX_PATH];
  snprintf(wire, sizeof wire, "%s\\Machines\\machine-%d.%d.wire", cell->Root,
           (int)cell->Units[0].Cell, (int)cell->Units[0].Unit);
  if (GetFileAttributesA(wire) != INVALID_FILE_ATTRIBUTES) return true;
  Note("no machine simulator for the unit (no %s): the Linux step that starts it did not run",
       wire);
  return false;
}

/* The queue holds job 1-1 alone, its pallet in the unit's chuck. */
static bool PrepareJob(TCell* cell) {
  const TCellUnit* u = &cell->Units[0];
  const bool ok =
      DbExec(cell->Db, "begin immediate", "") &&
      DbExec(cell->Db, "delete from JobQueue where Pallet_Number <> ? or Job_Number <> ?", "ii",
             (int64_t)kPallet, (int64_t)kJob) &&
      DbExec(cell->Db, "delete from JobList where Pallet_Number <> ? or Job_Number <> ?", "ii",
             (int64_t)kPallet, (int64_t)kJob) &&
      DbExec(cell->Db, "update JobQueue set Machine_Number = ?", "i", (int64_t)u->Unit) &&
      DbExec(cell->Db,
             "update MagazineList set Item_Number = 0 where Cell_Number = ? and Item_Number = ?",
             "ii", (int64_t)u->Cell, (int64_t)kPallet) &&
      DbExec(cell->Db,
             "update MagazineList set Item_Number = ? where Cell_Number = ? and Unit_Number = ? "
             "and Unit_Position = ? and Magazine = 0",
             "iiii", (int64_t)kPallet, (int64_t)u->Cell, (int64_t)u->Unit, (int64_t)kChuck) &&
      DbExec(cell->Db, "commit", "");
  if (!ok) DbExec(cell->Db, "rollback", "");
  return Check(ok, "cannot put job %d-%d alone in the queue with its pallet in the chuck", kPallet,
               kJob);
}

static int64_t JobStatus(TCell* cell) {
  return DbCount(cell->Db,
                 "select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?", "ii",
                 (int64_t)kPallet, (int64_t)kJob);
}

typedef struct TJobWait {
  TCell* Cell;
  int64_t Status;
  double NextShown;
} TJobWait;

/* The job has ended, completed or failed; its status is shown when it changes. */
static bool JobEnded(void* context) {
  TJobWait* wait = context;
  const int64_t status = JobStatus(wait->Cell);
  if (status != wait->Status) {
    Note("[%6.1fs] job %d-%d: status %lld", Seconds() - runStart, kPallet, kJob, (long long)status);
    wait->Status = status;
  }
  return status == kJobCompleted || status == kJobFailed || status < 0;
}

int RunRotary(const char* dll, const char* root) {
  TCell cell;
  const TCellOpen opened = CellOpen(&cell, root);
  if (opened != kCellOpened) return opened == kCellMissing ? kExitSkipped : kExitFailed;
  runStart = Seconds();
  TModule module;
  if (!ModuleLoad(&module, dll)) {
    ModuleUnload(&module);
    CellClose(&cell);
    return kExitFailed;
  }
  int result = kExitPassed;
  if (CellReadUnits(&cell, ModuleUnitName(&module))) {
    if (!SimulatorStarted(&cell)) {
      result = kExitSkipped;
    } else if (Check(cell.UnitCount == 1, "the cell has %d units of the module, not 1",
                     cell.UnitCount) &&
               PrepareJob(&cell)) {
      const intptr_t robot = SinkHandle();
      ModuleStartUnits(&module, &cell, robot, true);
      Check(CellWaitRegistered(&cell, cell.UnitCount, kRegisterSeconds),
            "the unit did not register within %d s", kRegisterSeconds);
      TJobWait wait = {&cell, -1, 0};
      Check(WaitUntil(JobEnded, &wait, kJobSeconds, 500), "job %d-%d did not end within %d s",
            kPallet, kJob, kJobSeconds);
      Check(wait.Status == kJobCompleted, "job %d-%d ended with status %lld, not %d", kPallet, kJob,
            (long long)wait.Status, kJobCompleted);
      CellStopUnits(&cell);
      Check(CellWaitRegistered(&cell, 0, kStopSeconds), "the unit did not stop within %d s",
            kStopSeconds);
      Note("[%6.1fs] unit stopped", Seconds() - runStart);
    }
  }
  ModuleUnloadAndLeave(&module, kGoneSeconds);
  CellClose(&cell);
  if (Failures() != 0) return kExitFailed;
  return result;
}
