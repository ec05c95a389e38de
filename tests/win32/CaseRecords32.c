/*
 * CaseRecords32.c — `records`: the records that cross the module's boundary, read byte by byte
 * at their 32-bit offsets (never through the header's fields, so a moved field fails): the
 * cell controller's TRobotSignalReply as RobotSignalChanged leaves it, and the TUnitRequest
 * with its TUnitTask that a unit hands to its robot (this executable).
 */
#include "Cases32.h"

#include "Cell32.h"
#include "CellDb32.h"
#include "Check32.h"
#include "Module32.h"
#include "RobotSink32.h"

#include <stdio.h>
#include <string.h>

enum {
  kReplyBytes = 64, /* the cell controller's record may be longer than the module's part */
  kFill = 0xAA,
  kNobody = 99,
  kUnusedSignal = 999,
  kRequestWaitSeconds = 60,
  kStopSeconds = 30,
  kActionBringItem = 201,
  kPriorityNormal = 2,
  kReplyActionBadClamp = 4
};

static int32_t Int32At(const uint8_t* bytes, int offset) {
  int32_t value = 0;
  memcpy(&value, bytes + offset, sizeof value);
  return value;
}

static int16_t Int16At(const uint8_t* bytes, int offset) {
  int16_t value = 0;
  memcpy(&value, bytes + offset, sizeof value);
  return value;
}

/* Bytes [from, to) of a record are zero. */
static void CheckZero(const char* record, const uint8_t* bytes, int from, int to) {
  for (int i = from; i < to; ++i)
    Check(bytes[i] == 0, "%s: byte %d is %d, not 0 (a field moved, or a reserved byte was set)",
          record, i, bytes[i]);
}

/* A reply record filled with 0xAA, passed to RobotSignalChanged; `expected` lists the bytes
 * the module must have written (offset, value), every other byte must still be 0xAA. */
typedef struct TByte {
  int Offset;
  uint8_t Value;
} TByte;

static void CheckReply(const TModule* module, const char* what, int32_t cell, int32_t unit,
                       int32_t signal, const TByte* expected, int expectedCount) {
  uint8_t reply[kReplyBytes];
  memset(reply, kFill, sizeof reply);
  module->RobotSignalChanged(cell, unit, signal, 0, 1, (TRobotSignalReply*)(void*)reply);
  for (int i = 0; i < kReplyBytes; ++i) {
    int want = kFill;
    for (int e = 0; e < expectedCount; ++e)
      if (expected[e].Offset == i) want = expected[e].Value;
    Check(reply[i] == want, "reply for %s: byte %d is 0x%02X, expected 0x%02X", what, i, reply[i],
          want);
  }
}

static void CheckReplies(const TModule* module, const TCellUnit* unit) {
  CheckReply(module, "an unknown unit", kNobody, kNobody, unit->BadClampSignal, NULL, 0);
  const TByte accepted[] = {{4, 1}};
  CheckReply(module, "a signal that is not the unit's", unit->Cell, unit->Unit, kUnusedSignal,
             accepted, 1);
  const uint32_t signal = (uint32_t)unit->BadClampSignal;
  const TByte badClamp[] = {{4, 0},
                            {5, kReplyActionBadClamp},
                            {16, (uint8_t)signal},
                            {17, (uint8_t)(signal >> 8)},
                            {18, (uint8_t)(signal >> 16)},
                            {19, (uint8_t)(signal >> 24)},
                            {20, 0}};
  CheckReply(module, "the bad pallet clamp", unit->Cell, unit->Unit, unit->BadClampSignal, badClamp,
             (int)(sizeof badClamp / sizeof *badClamp));
}

static bool RequestCame(void* context) {
  (void)context;
  return SinkRequests() > 0;
}

/* The job the unit took (its 105 message), with the chuck and chuck type its pallet needs. */
typedef struct TTakenJob {
  int64_t Pallet;
  int64_t Job;
  int64_t Chuck;
  char ChuckType[64];
} TTakenJob;

static bool ReadTakenJob(TCell* cell, const TCellUnit* unit, TTakenJob* job) {
  memset(job, 0, sizeof *job);
  const int64_t cellNumber = unit->Cell;
  const int64_t unitNumber = unit->Unit;
  const char* const taken =
      "from SystemMessages where From_Cell = ? and From_Unit = ? and Message = 105 order by "
      "Date_Int, Time_Int limit 1";
  char sql[256];
  snprintf(sql, sizeof sql, "select Pallet %s", taken);
  bool ok = DbInt(cell->Db, &job->Pallet, 0, sql, "ii", cellNumber, unitNumber);
  snprintf(sql, sizeof sql, "select Job %s", taken);
  ok = ok && DbInt(cell->Db, &job->Job, 0, sql, "ii", cellNumber, unitNumber);
  ok = ok && DbInt(cell->Db, &job->Chuck, 0,
                   "select Chuck_Number from JobQueue where Pallet_Number = ? and Job_Number = ?",
                   "ii", job->Pallet, job->Job);
  ok = ok && DbText(cell->Db, job->ChuckType, sizeof job->ChuckType,
                    "select Chuck_Type from PalletList where Pallet_Number = ?", "i", job->Pallet);
  return Check(ok && job->Pallet != 0, "unit %d.%d sent a request without taking a job",
               (int)unit->Cell, (int)unit->Unit);
}

static void CheckRequest(TCell* cell, const TCellUnit* unit) {
  if (!Check(WaitUntil(RequestCame, NULL, kRequestWaitSeconds, 100),
             "no request reached ActionRequest within %d s", kRequestWaitSeconds))
    return;
  TRequestCopy copy;
  SinkFirstRequest(&copy);
  const uint8_t* r = copy.Request;
  Check(copy.RequestInstanceSize == kRequestSize32, "TUnitRequest: instance size %u, not %d",
        copy.RequestInstanceSize, kRequestSize32);
  Check(Int32At(r, 4) == unit->Cell, "TUnitRequest: cell at byte 4 is %d, not %d",
        (int)Int32At(r, 4), (int)unit->Cell);
  Check(Int32At(r, 8) == unit->Unit, "TUnitRequest: unit at byte 8 is %d, not %d",
        (int)Int32At(r, 8), (int)unit->Unit);
  CheckZero("TUnitRequest", r, 12, 16);
  if (!Check(copy.HasTasks, "TUnitRequest: no task list at byte 16")) return;
  if (!Check(copy.TaskCount == 1, "TUnitRequest: %d tasks, not 1", (int)copy.TaskCount)) return;

  TTakenJob job;
  if (!ReadTakenJob(cell, unit, &job)) return;
  Note("unit %d.%d took job %lld-%lld and asked for pallet %lld in chuck %lld (type \"%s\")",
       (int)unit->Cell, (int)unit->Unit, (long long)job.Pallet, (long long)job.Job,
       (long long)job.Pallet, (long long)job.Chuck, job.ChuckType);
  const uint8_t* t = copy.Task;
  Check(copy.TaskInstanceSize == kTaskSize32, "TUnitTask: instance size %u, not %d",
        copy.TaskInstanceSize, kTaskSize32);
  /* Priority is the byte at 4; the byte after it is reserved, so the 16-bit value is 2. */
  Check(Int16At(t, 4) == kPriorityNormal, "TUnitTask: priority at byte 4 (16-bit) is %d, not %d",
        Int16At(t, 4), kPriorityNormal);
  Check(Int16At(t, 6) == kActionBringItem, "TUnitTask: action at byte 6 is %d, not %d",
        Int16At(t, 6), kActionBringItem);
  Check(Int16At(t, 8) == job.Pallet, "TUnitTask: pallet at byte 8 is %d, not %lld", Int16At(t, 8),
        (long long)job.Pallet);
  Check(Int16At(t, 10) == job.Chuck, "TUnitTask: chuck at byte 10 is %d, not %lld", Int16At(t, 10),
        (long long)job.Chuck);
  CheckZero("TUnitTask", t, 12, 24);
  Check(copy.HasChuckType && strcmp(copy.ChuckType, job.ChuckType) == 0 &&
            strcmp(copy.ChuckType, "A") == 0,
        "TUnitTask: chuck type at byte 24 is \"%s\", not the pallet's \"%s\" (\"A\")",
        copy.HasChuckType ? copy.ChuckType : "(null)", job.ChuckType);
  CheckZero("TUnitTask", t, 28, kTaskSize32);
}

int RunRecords(const char* dll, const char* root) {
  TCell cell;
  const TCellOpen opened = CellOpen(&cell, root);
  if (opened != kCellOpened) return opened == kCellMissing ? kExitSkipped : kExitFailed;
  TModule module;
  if (ModuleLoad(&module, dll) && CellReadUnits(&cell, ModuleUnitName(&module))) {
    /* One unit: the request that comes is its request. */
    cell.UnitCount = 1;
    const TCellUnit* unit = &cell.Units[0];
    SinkReset();
    const intptr_t robot = SinkHandle();
    if (robot != 0) {
      ModuleStartUnits(&module, &cell, robot, true);
      CheckRequest(&cell, unit);
      /* After the request: a bad clamp ends the unit's job. */
      CheckReplies(&module, unit);
    }
    CellStopUnits(&cell);
    Check(CellWaitRegistered(&cell, 0, kStopSeconds), "unit %d.%d did not stop within %d s",
          (int)unit->Cell, (int)unit->Unit, kStopSeconds);
  }
  ModuleUnload(&module);
  CellClose(&cell);
  return Failures() == 0 ? kExitPassed : kExitFailed;
}
