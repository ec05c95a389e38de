/*
 * Zorvane.h — the machine module's public C interface: the seventeen entry points a cell
 * controller calls, and the records that travel between the module, the cell controller, the
 * robot module and the indexer plug-in.
 *
 * The other side reads and writes the records by position, so their layouts are binary
 * formats and nothing here may be reordered or resized:
 *
 *  - In a 32-bit build (the original hosts) every field sits at its contracted offset and every
 *    record has its contracted size; tests/abi32 proves it with a -m32 compile.
 *  - In a 64-bit build the pointer-sized fields (class references, strings, lists, handles,
 *    host objects) are 8 bytes wide and every field sits at its natural offset after them, so
 *    the offsets and sizes grow (TUnitTask is 48 bytes, not 36). A 64-bit host must be built
 *    from this same header.
 *
 * Unused ranges are reserved byte arrays named after their 32-bit offset (Reserved12 starts at
 * byte 12 of the 32-bit layout); whoever creates a record leaves them zero.
 *
 * Every record the module creates starts with a class reference: a small record of ours that
 * names the class, gives its size and carries the function that frees an instance. Whoever
 * ends up owning a record (the robot module owns the requests it receives) frees it with
 * `rec->ClassRef->Destroy(rec)`, which calls back into the module that allocated it.
 *
 * Strings inside records are `char*` owned by the record (freed by its Destroy); a null string
 * field is the empty text. String arguments are `const char*` that the module copies when it
 * keeps them. A string result is written through a `const char**`: the module stores there a
 * pointer to a NUL-terminated text it owns, which stays valid until the next call that changes
 * that text. Host objects (windows, pictures) cross as `void*`; library handles as `intptr_t`.
 */
#ifndef ZORVANE_ZORVANE_H
#define ZORVANE_ZORVANE_H

#include <stdint.h>

/* The 32-bit Windows build exports with the convention the cell controller uses for its own
 * functions (stdcall), under plain names ("Initialize", never "Initialize@12"): the names come
 * only from the module's .def, so ZV_API adds nothing there. On Linux the plain C convention is
 * used and only the exports are made visible, the rest of the library is built hidden.
 *
 * Every function that crosses a module boundary (exports, call-backs, the functions in records
 * and in the plug-ins' headers) is a ZV_CALL type declared in these headers; no module keeps a
 * pointer type of its own for another module's function. */
#if defined(_WIN32)
#define ZV_API
#define ZV_CALL __stdcall
#else
#define ZV_API __attribute__((visibility("default")))
#define ZV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- class references and lists ------------------------------------------------------------ */

/* Frees an instance; called by whoever owns the record, lands in the module that made it. */
typedef void(ZV_CALL* TDestroyFn)(void* self);

typedef struct TClassRef {
  const char* ClassName;
  uint32_t InstanceSize;
  TDestroyFn Destroy;
} TClassRef;

/* An ordered list of references. Destroying a list frees the list, never its items. */
typedef struct TList {
  const TClassRef* ClassRef;
  int32_t Count;
  void** Items;
} TList;

/* --- records created by the module --------------------------------------------------------- */

/* A plug-in library the module loaded (the indexer library). 40 bytes in a 32-bit build. */
typedef struct TPluginInfo {
  const TClassRef* ClassRef; /*  0 */
  intptr_t Handle;           /*  4: library handle, used to look up the plug-in's exports */
  char* Name;                /*  8: the plug-in's PluginName, never empty in a kept record */
  char* FeatureType;         /* 12: the plug-in's FeatureType, empty if it has none */
  uint8_t Reserved16[20];    /* 16 */
  uint8_t Flag;              /* 36: False on creation */
  uint8_t Reserved37[3];     /* 37 */
} TPluginInfo;

/* Action codes the module puts into TUnitTask.Action. */
enum {
  ZV_ACTION_BRING_ITEM = 201, /* bring an item to a chuck of this machine */
  ZV_ACTION_TAKE_ITEM = 202,  /* take the item out of a chuck of this machine */
  ZV_ACTION_MOVE_ITEM = 206   /* move an item chosen by drag-and-drop on the map item */
};

/* Task priorities (TUnitTask.Priority). */
enum { ZV_PRIORITY_LOW = 1, ZV_PRIORITY_NORMAL = 2, ZV_PRIORITY_HIGH = 3 };

/* One piece of work asked of the robot. 36 bytes in a 32-bit build. */
typedef struct TUnitTask {
  const TClassRef* ClassRef; /*  0 */
  uint8_t Priority;          /*  4: 1 low, 2 normal (the default), 3 high */
  uint8_t Reserved5;         /*  5 */
  int16_t Action;            /*  6: action code, 0 on creation */
  int16_t Item;              /*  8: pallet (item) number, 0 on creation */
  int16_t Chuck;             /* 10: chuck of this unit the action concerns, 0 on creation */
  uint8_t Reserved12[12];    /* 12 */
  char* ChuckType;           /* 24: chuck type of the item, empty on creation */
  uint8_t Reserved28[4];     /* 28 */
  int16_t Reserved32;        /* 32 */
  uint8_t Reserved34;        /* 34 */
  uint8_t Reserved35;        /* 35 */
} TUnitTask;

/* A request to the robot, made of one or more tasks. 20 bytes in a 32-bit build.
 * Destroying a request frees its task list but not the tasks: the robot module that receives
 * the request owns the tasks and frees each through its own ClassRef. */
typedef struct TUnitRequest {
  const TClassRef* ClassRef; /*  0 */
  int32_t Cell;              /*  4: cell of the requesting unit, filled just before hand-over */
  int32_t Unit;              /*  8: unit of the requesting unit, filled at the same time */
  uint8_t Reserved12[4];     /* 12 */
  TList* Tasks;              /* 16: TUnitTask* entries, in order; created empty */
} TUnitRequest;

/* What is being dragged out of a unit's map item. 36 bytes in a 32-bit build. */
typedef struct TDragItem {
  const TClassRef* ClassRef; /*  0 */
  uint8_t Allowed;           /*  4: the drag may go ahead */
  uint8_t Reserved5[3];      /*  5 */
  int32_t Unit;              /*  8: unit number */
  int32_t Item;              /* 12: item in the dragged chuck */
  int32_t Chuck;             /* 16: 2 for the chuck-2 panel, otherwise 1 */
  char* ItemKind;            /* 20: "basket", "pallet" or "tool" */
  char* ChuckType;           /* 24: the chuck's reported type, else its configured type */
  uint8_t Reserved28[8];     /* 28 */
} TDragItem;

/* --- records owned by the cell controller -------------------------------------------------- */

/* The cell controller's answer record for a robot signal change. It belongs to the cell
 * controller and may be longer than this; the module writes only Accepted, Action, Signal and
 * Flag and hands the same address on to the indexer plug-in. */
typedef struct TRobotSignalReply {
  const TClassRef* ClassRef; /*  0 */
  uint8_t Accepted;          /*  4: True on entry, False for a bad pallet clamp */
  uint8_t Action;            /*  5: 4 for a bad pallet clamp */
  uint8_t Reserved6[10];     /*  6 */
  int32_t Signal;            /* 16: the bad-pallet-clamp signal number */
  uint8_t Flag;              /* 20: False for a bad pallet clamp */
  uint8_t Reserved21[3];     /* 21 */
} TRobotSignalReply;

/* The cell controller's description of one chuck type. The module reads only the type name and
 * the picture, and never frees the description. */
typedef struct TChuckDescription {
  const TClassRef* ClassRef; /*  0 */
  uint8_t Reserved4[4];      /*  4 */
  const char* ChuckTypeName; /*  8 */
  uint8_t Reserved12[20];    /* 12 */
  void* Picture;             /* 32: the picture shown for a chuck of this type: in the Qt build a
                                QLabel* of the cell controller, whose picture the module copies
                                (never reparented, never freed); null: the module's own */
} TChuckDescription;

/* --- what the robot module exports --------------------------------------------------------- */

/* The robot module's ActionRequest: takes ownership of the request and of its tasks.
 *
 * It is called on the unit's heartbeat thread after a beat, or on the thread of the export
 * that asked the robot (a drop onto a chuck), with no lock of the module held. It should
 * queue the request and return: while it runs, that unit's beat waits. It must not wait
 * for the cell controller's main thread if that thread may be unloading the module (on Linux
 * the unload waits for the heartbeats). */
typedef void(ZV_CALL* TActionRequestFn)(TUnitRequest* request);

/* --- the module's exports ------------------------------------------------------------------ */

/* Cell and unit numbers identify one unit; an unknown pair is never an error, each call then
 * answers its neutral value (0, False, null, or leaves its outputs alone). */

/* The module as a whole: its name and kind (texts owned by the module, see above) and the
 * picture the cell controller shows for it: in the Qt build a QLabel* (212 x 180, with a hint
 * and a hand cursor) that the module owns; the host reads it and neither reparents nor
 * deletes it. Null in a host without a QApplication. */
ZV_API void ZV_CALL GetUnitName(const char** name);
ZV_API void ZV_CALL GetUnitType(const char** type);
ZV_API void* ZV_CALL GetUnitImage(void);

/* The unit's "Load Number" and "Display Number" properties, sign-extended; 0 when unknown. */
ZV_API int32_t ZV_CALL GetRobotLoadNumber(int32_t cell, int32_t unit);
ZV_API int32_t ZV_CALL GetMachineNumber(int32_t cell, int32_t unit);
/* Writes the series name first, then the unit's own machine name when the unit exists. */
ZV_API void ZV_CALL GetMachineName(int32_t cell, int32_t unit, const char** name);

/* Threads: every export may be called from any one thread of the cell controller, normally its
 * main thread; the module does its own work on one heartbeat thread per unit. An export waits
 * at most for a unit's current step (the instance lock), never for a pause: the module holds
 * that lock for no sleep and no call out of the module.
 *
 * Ending: system message 11 stops a unit's heartbeat, which ends the unit's running job as a
 * shut-down does and unregisters the unit. Stop the units this way before unloading.
 *  - Linux: unloading the library (dlclose) stops every heartbeat first, in the same way; so
 *    does an exit without unloading, from an exit handler that runs before the clean-ups of
 *    the libraries the module uses.
 *  - Windows: each heartbeat holds the library loaded while it runs. FreeLibrary with units
 *    running returns at once and they go on until message 11 stops them; the last to end
 *    unloads the library. Loading it again then finds them: Initialize stops them, waits for
 *    them and starts afresh. ExitProcess ends the heartbeats wherever they are, so the module
 *    leaves everything as it is: running jobs stay started (6) and units registered, and the
 *    cell database stays sound (its journal). */

/* Called once after loading; hostValue is handed on to the indexer plug-in. */
ZV_API void ZV_CALL Initialize(const char* moduleFolder, const char* cellDataFolder,
                               int32_t hostValue, int32_t reserved);
ZV_API void ZV_CALL CreateInstance(int32_t cell, int32_t unit, uint8_t flag);
/* Restarts the unit's heartbeat if it has died, or if its first start failed (a unit whose
 * heartbeat cannot start is marked dead like one whose heartbeat died); does nothing while it
 * is alive. */
ZV_API void ZV_CALL FireDefibrillator(int32_t cell, int32_t unit);
/* robotModule is the library handle of the robot module; its ActionRequest is looked up by
 * name here, once, on the calling thread (a heartbeat never looks up a symbol). Set it again
 * after loading another robot module. */
ZV_API void ZV_CALL SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule);

/* Windows (the Qt build): the module makes windows only in a host that has a QApplication,
 * and only on its thread; elsewhere these answer null and the units run without windows.
 *
 * LoadMapItem creates the unit's window as a child of parent (a QWidget* container) and
 * returns it (a QWidget*; null for an unknown unit). The window may replace itself by the
 * unit's other view in the same container; UnloadMapItem frees whichever is shown (and a
 * floating map item), and is harmless when called twice or after the container is gone.
 * Call it per unit before unloading the library.
 *
 * Dragging a chuck's item: every pallet label and chuck picture mirrors its tag in the Qt
 * property "zvTag". While a drag runs, the source's "zvTag" holds the TDragItem* of the item
 * (read it through QDropEvent::source(); the drag's MIME data carries nothing). A drop target
 * of the cell controller answers by setting its own "zvTag" non-zero (positive done, negative
 * refused); the module finds that target through QDrag::target() once the drag ends and waits
 * at most 10 seconds for the answer, then counts it refused and frees the item. */
ZV_API void* ZV_CALL LoadMapItem(void* parent, int32_t cell, int32_t unit);
ZV_API void ZV_CALL UnloadMapItem(int32_t cell, int32_t unit);

ZV_API void ZV_CALL PalletMoved(int32_t cell, int32_t unit, int32_t chuck, int32_t item,
                                const char* chuckType);
/* The module keeps the reference and never frees the description; the cell controller keeps
 * it alive until RemoveChucks or unload. */
ZV_API void ZV_CALL AddChuck(int32_t cell, int32_t unit, const TChuckDescription* chuck);
ZV_API void ZV_CALL RemoveChucks(int32_t cell, int32_t unit);

/* reply is the cell controller's; it is left untouched for an unknown unit. Runs on the calling
 * thread and may wait for the unit's current step (a bad pallet clamp ends the job under the
 * instance lock); forwarded signals reach the indexer plug-in on the same thread. */
ZV_API void ZV_CALL RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, uint8_t flag,
                                       uint8_t state, TRobotSignalReply* reply);
/* True when the robot may enter the machine now. */
ZV_API uint8_t ZV_CALL ReadyForRobot(int32_t cell, int32_t unit, int32_t argument);

#ifdef __cplusplus
}
#endif

#endif /* ZORVANE_ZORVANE_H */
