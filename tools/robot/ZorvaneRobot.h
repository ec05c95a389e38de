/*
 * ZorvaneRobot.h — the robot stand-in: a robot module that a cell host loads beside the machine
 * module and hands to it with SetRobotHandle. It carries out the requests the units send it
 * (201 bring an item to a chuck, 202 take it out, 206 move an item chosen by drag and drop) the
 * way a robot does: it asks the unit whether it may enter, raises "Arm in Machine", moves the
 * pallet, reports it with PalletMoved, keeps the cell database's MagazineList in step, and
 * leaves again. The robots of several hosts may share one cell's storage: a storage place is
 * chosen inside the transaction that moves the pallet there. A unit that prepares a chuck for
 * unloading without asking (it waits for the robot after a job, or gives up a pallet another unit
 * needs) is served as a cell's robot serves it: when the unit answers ReadyForRobot, one occupied
 * chuck is emptied into storage.
 *
 * Threads: ActionRequest may be called from any thread (the units call it from their heartbeat
 * threads); it only queues. Every other function, and every call the stand-in makes into the
 * machine module, happens on the thread that calls ZvRobotPoll: the host's main thread.
 *
 * Ownership: the stand-in owns every request it is given, with its tasks, and frees each task and
 * then the request through their own ClassRef->Destroy once the request is done, dropped, or
 * detached. Those functions live in the machine module: call ZvRobotDetach before unloading it.
 */
#ifndef ZORVANE_ROBOT_H
#define ZORVANE_ROBOT_H

#include <zorvane/Zorvane.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One unit the robot serves, with its robot signal numbers (the unit's "Access OK",
 * "Arm in Machine" and "Bad Pallet Clamp" settings). */
typedef struct TRobotUnit {
  int32_t Cell;
  int32_t Unit;
  int32_t AccessSignal;
  int32_t ArmInMachineSignal;
  int32_t BadClampSignal;
} TRobotUnit;

/* A line of the robot's log, handed to the host. */
typedef void(ZV_CALL* TRobotLogFn)(const char* line);

/* What the host gives the robot: the machine module's exports it calls, the cell database
 * whose MagazineList it keeps, and the units. The texts and the unit array are copied. */
typedef struct TRobotHostApi {
  uint8_t(ZV_CALL* ReadyForRobot)(int32_t cell, int32_t unit, int32_t argument);
  void(ZV_CALL* RobotSignalChanged)(int32_t cell, int32_t unit, int32_t signal, uint8_t flag,
                                    uint8_t state, TRobotSignalReply* reply);
  void(ZV_CALL* PalletMoved)(int32_t cell, int32_t unit, int32_t chuck, int32_t item,
                             const char* chuckType);
  const char* CellDatabase;    /* path of the cell's "ORV.db"; the cell's settings ("ORV.ini"
                                  [Database]) may put the cell on a database server instead */
  const char* CellDatabaseKey; /* the file's key; never logged */
  int32_t UnitCount;
  const TRobotUnit* Units;
  /* Optional: receives one line for each thing the robot does (null: silent). */
  TRobotLogFn Log;
} TRobotHostApi;

/* How long the robot takes. Defaults: travel 500 ms, in the machine 1500 ms before the item is
 * moved and 2000 ms after it (so the arm is in for 3.5 s), give up after 120 s. */
typedef struct TRobotTimings {
  int32_t TravelMs; /* from taking on a visit to entering the machine */
  int32_t EnterMs;  /* from "Arm in Machine" on to the item being moved */
  int32_t LeaveMs;  /* from the item being moved to "Arm in Machine" off */
  int32_t GiveUpMs; /* a request that cannot go on for this long is dropped */
} TRobotTimings;

/* Faults for the next suitable visit; each happens once. */
enum {
  ZV_ROBOT_FAULT_NONE = 0,
  ZV_ROBOT_FAULT_BAD_CLAMP = 1,  /* the next load raises "Bad Pallet Clamp" */
  ZV_ROBOT_FAULT_LEAVE_EARLY = 2 /* the next visit drops "Arm in Machine" within 1 s */
};

/* The robot module's request entry point (what the machine module looks up by name): the
 * header's TActionRequestFn. */
ZV_API void ZV_CALL ActionRequest(TUnitRequest* request);

/* The host's side, each a function type for hosts that look the exports up by name. */

/* Binds the robot to the host and raises each unit's "Access OK" signal. Answers 1, or 0 when
 * the cell database cannot be opened or an export is missing (the robot then stays unbound). */
typedef int32_t(ZV_CALL* TZvRobotAttachFn)(const TRobotHostApi* api);
/* Frees every request still queued or in work and unbinds the robot. */
typedef void(ZV_CALL* TZvRobotDetachFn)(void);
/* Advances the robot's work; call it every 50 to 100 ms from the host's main thread. */
typedef void(ZV_CALL* TZvRobotPollFn)(void);
typedef void(ZV_CALL* TZvRobotSetTimingsFn)(const TRobotTimings* timings);
typedef void(ZV_CALL* TZvRobotSetFaultFn)(int32_t fault);
/* Requests queued or in work. */
typedef int32_t(ZV_CALL* TZvRobotPendingFn)(void);

ZV_API int32_t ZV_CALL ZvRobotAttach(const TRobotHostApi* api);
ZV_API void ZV_CALL ZvRobotDetach(void);
ZV_API void ZV_CALL ZvRobotPoll(void);
ZV_API void ZV_CALL ZvRobotSetTimings(const TRobotTimings* timings);
ZV_API void ZV_CALL ZvRobotSetFault(int32_t fault);
ZV_API int32_t ZV_CALL ZvRobotPending(void);

#ifdef __cplusplus
}
#endif

#endif /* ZORVANE_ROBOT_H */
