/* Offsets32.c — the shared records' 32-bit layout, checked at compile time. Compiled with -m32
 * (-fsyntax-only) once as C and once as C++, so hosts written in either language see the same
 * offsets. */
#if defined(__i386__)

#include <zorvane/Zorvane.h>

#include <stddef.h>

#ifdef __cplusplus
/* C++ has static_assert and C11 has _Static_assert; choosing by __cplusplus lets the same
   assertions compile in both of this file's builds. */
#define ZV_STATIC_ASSERT static_assert
#else
#define ZV_STATIC_ASSERT _Static_assert
#endif

/* The width of a field, as the other side reads it. */
#define ZV_WIDTH(type, field, width) \
  ZV_STATIC_ASSERT(sizeof(((type*)0)->field) == (width), #type "." #field " width")

/* Fails the build when a field does not start at the offset the 32-bit hosts expect, and names the
   type and field in the message. */
#define ZV_AT(type, field, offset) \
  ZV_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field)

/* ClassRef takes the first 4 bytes on i386, so Handle starts at 4. The sizeof check also pins the
   bytes after Reserved37, padding included. */
ZV_AT(TPluginInfo, ClassRef, 0);
ZV_AT(TPluginInfo, Handle, 4);
ZV_AT(TPluginInfo, Name, 8);
ZV_AT(TPluginInfo, FeatureType, 12);
ZV_AT(TPluginInfo, Reserved16, 16);
ZV_AT(TPluginInfo, Flag, 36);
ZV_AT(TPluginInfo, Reserved37, 37);
ZV_STATIC_ASSERT(sizeof(TPluginInfo) == 40, "sizeof TPluginInfo");

ZV_AT(TUnitTask, ClassRef, 0);
ZV_AT(TUnitTask, Priority, 4);
ZV_AT(TUnitTask, Reserved5, 5);
ZV_AT(TUnitTask, Action, 6);
ZV_AT(TUnitTask, Item, 8);
ZV_AT(TUnitTask, Chuck, 10);
ZV_AT(TUnitTask, Reserved12, 12);
ZV_AT(TUnitTask, ChuckType, 24);
ZV_AT(TUnitTask, Reserved28, 28);
ZV_AT(TUnitTask, Reserved32, 32);
ZV_AT(TUnitTask, Reserved34, 34);
ZV_AT(TUnitTask, Reserved35, 35);
ZV_STATIC_ASSERT(sizeof(TUnitTask) == 36, "sizeof TUnitTask");

ZV_AT(TUnitRequest, ClassRef, 0);
ZV_AT(TUnitRequest, Cell, 4);
ZV_AT(TUnitRequest, Unit, 8);
ZV_AT(TUnitRequest, Reserved12, 12);
ZV_AT(TUnitRequest, Tasks, 16);
ZV_STATIC_ASSERT(sizeof(TUnitRequest) == 20, "sizeof TUnitRequest");

ZV_AT(TDragItem, ClassRef, 0);
ZV_AT(TDragItem, Allowed, 4);
ZV_AT(TDragItem, Reserved5, 5);
ZV_AT(TDragItem, Unit, 8);
ZV_AT(TDragItem, Item, 12);
ZV_AT(TDragItem, Chuck, 16);
ZV_AT(TDragItem, ItemKind, 20);
ZV_AT(TDragItem, ChuckType, 24);
ZV_AT(TDragItem, Reserved28, 28);
ZV_STATIC_ASSERT(sizeof(TDragItem) == 36, "sizeof TDragItem");

/* For these two records only the offsets of some fields are pinned, not their total sizes. */
ZV_AT(TChuckDescription, ChuckTypeName, 8);
ZV_AT(TChuckDescription, Picture, 32);

ZV_AT(TRobotSignalReply, Accepted, 4);
ZV_AT(TRobotSignalReply, Action, 5);
ZV_AT(TRobotSignalReply, Signal, 16);
ZV_AT(TRobotSignalReply, Flag, 20);

ZV_AT(TList, ClassRef, 0);
ZV_AT(TList, Count, 4);
ZV_AT(TList, Items, 8);
ZV_STATIC_ASSERT(sizeof(TList) == 12, "sizeof TList");

/* Offsets alone do not fix a width: Action at 6 and Item at 8 would also fit a 1-byte Action
   followed by a padding byte, so the widths the other side reads are checked separately. */
ZV_WIDTH(TUnitTask, Action, 2);
ZV_WIDTH(TUnitTask, Item, 2);
ZV_WIDTH(TUnitTask, Chuck, 2);
ZV_WIDTH(TUnitTask, Reserved32, 2);
ZV_WIDTH(TRobotSignalReply, Accepted, 1);
ZV_WIDTH(TRobotSignalReply, Action, 1);
ZV_WIDTH(TRobotSignalReply, Signal, 4);
ZV_WIDTH(TRobotSignalReply, Flag, 1);

#else
#error "Offsets32.c checks the 32-bit layout: compile it with -m32"
#endif
