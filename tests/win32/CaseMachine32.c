/*
 * CaseMachine32.c — `machine`: the Windows module on real machine lines. The cell's two units
 * are out of demo mode, each with a machine simulator of its own that a Linux step started on
 * 127.0.0.11 and 127.0.0.12 (it wrote the machines' broadcast rows before this host started
 * and leaves the cell database alone from then on). Unit 1 connects and logs in on both ports
 * and asks for the machine's status; unit 2 maps its program drive, which Wine cannot do, so
 * it logs in, raises the mapping's alarm and goes no further. The units are left running a few
 * seconds longer, so that unit 1 answers its machine's keep-alive queries, then stopped. The
 * bytes each machine received and the alarms are read afterwards on Linux.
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
  kConnectSeconds = 60,
  kStopSeconds = 30,
  kGoneSeconds = 30,
  /* The simulators ask for a keep-alive every 3 s: unit 1 answers at least one in this time. */
  kTalkMs = 8000,
  kLoggedInUnit = 1,
  kMappingUnit = 2
};

static double runStart;

/* Whether the simulator of every unit was started for this cell: its wire record is there. */
static bool SimulatorsStarted(const TCell* cell) {
  for (int i = 0; i < cell->UnitCount; ++i) {
    char wire[MAX_PATH];
    snprintf(wire, sizeof wire, "%s\\Machines\\machine-%d.%d.wire", cell->Root,
             (int)cell->Units[i].Cell, (int)cell->Units[i].Unit);
    if (GetFileAttributesA(wire) == INVALID_FILE_ATTRIBUTES) {
      Note(
          "no machine simulator for unit %d.%d (no %s): the Linux step that starts it did not "
          "run",
          (int)cell->Units[i].Cell, (int)cell->Units[i].Unit, wire);
      return false;
    }
  }
  return true;
}

static int64_t Posted(TCell* cell, int unit, const char* text) {
  return DbCount(cell->Db,
                 "select count(*) from HistoryLog where Cell_Number = 1 and Unit_Number = ? and "
                 "Log_Kind = 1 and Log_Text = ?",
                 "is", (int64_t)unit, text);
}

static int64_t Alarms(TCell* cell, int unit) {
  return DbCount(cell->Db,
                 "select count(*) from AlarmLog where Cell_Number = 1 and Machine_Number = ?", "i",
                 (int64_t)unit);
}

/* Unit 1 has asked its machine for the status, unit 2 has raised an alarm. */
static bool BothConnected(void* context) {
  TCell* cell = context;
  return Posted(cell, kLoggedInUnit, "Requesting machine status") > 0 &&
         Alarms(cell, kMappingUnit) > 0;
}

int RunMachine(const char* dll, const char* root) {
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
    if (!SimulatorsStarted(&cell)) {
      result = kExitSkipped;
    } else if (Check(cell.UnitCount == 2, "the cell has %d units of the module, not 2",
                     cell.UnitCount)) {
      const intptr_t robot = SinkHandle();
      /* No "Access OK": the units take no job, they only connect. */
      ModuleStartUnits(&module, &cell, robot, false);
      Check(CellWaitRegistered(&cell, cell.UnitCount, kRegisterSeconds),
            "the %d units did not register within %d s", cell.UnitCount, kRegisterSeconds);
      const bool connected = WaitUntil(BothConnected, &cell, kConnectSeconds, 250);
      Check(connected,
            "within %d s: unit 1 posted \"Requesting machine status\" %lld times, unit 2 raised "
            "%lld alarms",
            kConnectSeconds, (long long)Posted(&cell, kLoggedInUnit, "Requesting machine status"),
            (long long)Alarms(&cell, kMappingUnit));
      if (connected) {
        Note(
            "[%6.1fs] unit 1 connected and asked for the status, unit 2's mapping raised its "
            "alarm",
            Seconds() - runStart);
        Pump(kTalkMs);
      }
      CellStopUnits(&cell);
      Check(CellWaitRegistered(&cell, 0, kStopSeconds), "the units did not stop within %d s",
            kStopSeconds);
      Note("[%6.1fs] units stopped", Seconds() - runStart);
    }
  }
  ModuleUnloadAndLeave(&module, kGoneSeconds);
  CellClose(&cell);
  if (Failures() != 0) return kExitFailed;
  return result;
}
