/*
 * Indexer.h — the contract between the machine module and a cell's rotary table (indexer)
 * library, "Controls/QX_RotaryTable/RotaryTable.so" beside the cell's "Machines" folder.
 *
 * The module loads the library once, when the cell controller initialises the module, and
 * only when the cell's option 6 is on; it then looks up each export below by name, once, and
 * calls nothing else. Every export is optional: a missing one is skipped (GetStatus then
 * answers 0), except that a library without PluginName, with an empty name or whose
 * FeatureType is not "Control" is not used at all. The library stays loaded until the module
 * is unloaded.
 *
 * Units are named by cell and unit number (32-bit). Several units' heartbeat threads call the
 * library at the same time, each for its own unit, so every export must be thread-safe; a
 * call made on a heartbeat holds up that unit's beat, and calls made under the module's
 * instance lock (marked below) hold up every unit, so none may block for long. The library
 * must never call back into the module from inside a call.
 *
 * Strings: arguments are `const char*` that the library copies if it keeps them; a text result
 * is written through a `const char**` into which the library stores a pointer to a
 * NUL-terminated text it owns and keeps valid until it is unloaded.
 *
 * Exports use ZV_CALL, the module's own convention (Zorvane.h): the plain C convention on
 * Linux, stdcall in the 32-bit Windows build; a library's exports are ZV_API. This header does not
 * include Zorvane.h: a library's exports share names with the module's own entry points
 * (Initialize, CreateInstance, SetRobotHandle, RobotSignalChanged) but not their arguments, so a
 * library could not see both declarations. It repeats ZV_CALL and names TRobotSignalReply (the
 * record Zorvane.h lays out) without its fields; include Zorvane.h to read them.
 */
#ifndef ZORVANE_INDEXER_H
#define ZORVANE_INDEXER_H

#include <stdint.h>

/* As in Zorvane.h: stdcall on Windows, plain names there from the library's .def. */
#ifndef ZV_CALL
#if defined(_WIN32)
#define ZV_API
#define ZV_CALL __stdcall
#else
#define ZV_API __attribute__((visibility("default")))
#define ZV_CALL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct TRobotSignalReply;

/* Status codes GetStatus answers, with the texts the module shows for them. */
enum {
  ZV_INDEXER_OFFLINE = 0,        /* "Offline" */
  ZV_INDEXER_ONLINE = 1,         /* "On Line (ready to start communication)" */
  ZV_INDEXER_INITIALIZING = 2,   /* "Initializing..."; the module repeats Connect each beat */
  ZV_INDEXER_BUSY = 3,           /* "Busy" */
  ZV_INDEXER_READY = 5,          /* "Ready": a unit takes work only with its table ready */
  ZV_INDEXER_CONTROL_ERROR = 6,  /* "Control error": alarm 9010, the unit stops */
  ZV_INDEXER_DISCONNECTED = 7,   /* "Disconnected..." */
  ZV_INDEXER_CHECKING = 11,      /* "Checking status..." */
  ZV_INDEXER_WAITING_CLEAR = 12, /* "Waiting for error to be cleared..." */
  ZV_INDEXER_ERROR = 15,         /* an indexer error: the unit stops */
  ZV_INDEXER_INDEXING = 20,      /* "Indexing table..." */
  ZV_INDEXER_INDEXED = 21        /* "Table indexed": the job starts */
};

/* The library's name; a library that leaves it null or empty is not used.
 * Called once, on the cell controller's thread, while the module initialises. */
typedef void(ZV_CALL* TIndexerPluginNameFn)(const char** name);

/* The library's folder and the cell data folder (each with a trailing separator), the value
 * the cell controller gave the module's own Initialize, and 0.
 * Called once, before PluginName, on the cell controller's thread. */
typedef void(ZV_CALL* TIndexerInitializeFn)(const char* libraryFolder, const char* cellDataFolder,
                                            int32_t hostValue, int32_t reserved);

/* The library's kind; the module keeps only a library answering "Control".
 * Called once, after PluginName, on the cell controller's thread. */
typedef void(ZV_CALL* TIndexerFeatureTypeFn)(const char** type);

/* A unit whose "Rotary control" setting is on starts to use the table.
 * Called on that unit's heartbeat at its first beat (and after a heartbeat restart), under the
 * instance lock. */
typedef void(ZV_CALL* TIndexerCreateInstanceFn)(int32_t cell, int32_t unit);

/* The robot module's library handle, as the cell controller gave it to the unit (0: none).
 * Called right after CreateInstance, on the same thread. */
typedef void(ZV_CALL* TIndexerSetRobotHandleFn)(int32_t cell, int32_t unit, intptr_t robotModule);

/* Connect to the table. Called on the unit's heartbeat once the machine is connected and
 * logged in (under the instance lock), and again at every beat, without the lock, while the
 * table reports 2: a repeated call must not restart a connection under way. */
typedef void(ZV_CALL* TIndexerConnectFn)(int32_t cell, int32_t unit);

/* The unit was switched off (or its last job ended after it was): let the table go.
 * Called on the unit's heartbeat, without the instance lock; never when only the line to the
 * machine was lost. */
typedef void(ZV_CALL* TIndexerDisconnectFn)(int32_t cell, int32_t unit);

/* The table's status, one of the codes above.
 * Called on the unit's heartbeat: every beat, without the lock, while the table reports a code
 * below 3 or 6; and every beat, under the instance lock, while the unit waits for the table to
 * turn (the job starts on 21; the library may go back to 5 once it answered 21). */
typedef uint8_t(ZV_CALL* TIndexerGetStatusFn)(int32_t cell, int32_t unit);

/* Turn the table for the job about to start: its pallet and job numbers. The answer comes
 * through GetStatus (20 while turning, 21 when done, 6 on a fault).
 * Called on the unit's heartbeat under the instance lock. A library without this export makes
 * each such job fail with alarm 9011 "IndexTable not exported". */
typedef void(ZV_CALL* TIndexerIndexTableFn)(int32_t cell, int32_t unit, int32_t pallet,
                                            int32_t job);

/* A robot signal of the unit that is not one of the module's own signals, with the cell
 * controller's reply record (may be null; the module may have filled it already).
 * Called on the cell controller's thread (the one that called the module's
 * RobotSignalChanged), without the instance lock. */
typedef void(ZV_CALL* TIndexerRobotSignalChangedFn)(int32_t cell, int32_t unit, int32_t signal,
                                                    uint8_t flag, uint8_t state,
                                                    struct TRobotSignalReply* reply);

/* The person asked for the table's own window of the unit.
 * Called on the cell controller's (window) thread; the library may show a window there. */
typedef void(ZV_CALL* TIndexerShowDialogFn)(int32_t cell, int32_t unit);

#ifdef __cplusplus
}
#endif

#endif /* ZORVANE_INDEXER_H */
