// Offsets32.cpp — the shared records' 32-bit layout, checked at compile time by a C++ compiler.
// Built only with -m32 (-fsyntax-only): the 32-bit hosts read these records by byte offset.
#if defined(__i386__)

#include <zorvane/Zorvane.h>

#include <cstddef>

// The same offset checks as the C file, written with C++'s own static_assert because this file is
// built only as C++.
#define ZV_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

ZV_AT(TPluginInfo, ClassRef, 0);
ZV_AT(TPluginInfo, Handle, 4);
ZV_AT(TPluginInfo, Name, 8);
ZV_AT(TPluginInfo, FeatureType, 12);
ZV_AT(TPluginInfo, Reserved16, 16);
ZV_AT(TPluginInfo, Flag, 36);
ZV_AT(TPluginInfo, Reserved37, 37);
// static_assert with no message needs C++17 or later.
static_assert(sizeof(TPluginInfo) == 40);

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
static_assert(sizeof(TUnitTask) == 36);
// Since C++11, sizeof may name a non-static member through its class, so the widths need no
// object. Offsets alone would still allow a 1-byte Action followed by padding.
static_assert(sizeof(TUnitTask::Action) == 2 && sizeof(TUnitTask::Item) == 2);
static_assert(sizeof(TUnitTask::Chuck) == 2 && sizeof(TUnitTask::Reserved32) == 2);

ZV_AT(TUnitRequest, ClassRef, 0);
ZV_AT(TUnitRequest, Cell, 4);
ZV_AT(TUnitRequest, Unit, 8);
ZV_AT(TUnitRequest, Reserved12, 12);
ZV_AT(TUnitRequest, Tasks, 16);
static_assert(sizeof(TUnitRequest) == 20);

ZV_AT(TDragItem, ClassRef, 0);
ZV_AT(TDragItem, Allowed, 4);
ZV_AT(TDragItem, Reserved5, 5);
ZV_AT(TDragItem, Unit, 8);
ZV_AT(TDragItem, Item, 12);
ZV_AT(TDragItem, Chuck, 16);
ZV_AT(TDragItem, ItemKind, 20);
ZV_AT(TDragItem, ChuckType, 24);
ZV_AT(TDragItem, Reserved28, 28);
static_assert(sizeof(TDragItem) == 36);

ZV_AT(TChuckDescription, ChuckTypeName, 8);
ZV_AT(TChuckDescription, Picture, 32);

// Only these four fields and their widths are checked: neither the bytes between Action at 5 and
// Signal at 16 nor the record's total size.
ZV_AT(TRobotSignalReply, Accepted, 4);
ZV_AT(TRobotSignalReply, Action, 5);
ZV_AT(TRobotSignalReply, Signal, 16);
ZV_AT(TRobotSignalReply, Flag, 20);
static_assert(sizeof(TRobotSignalReply::Accepted) == 1 && sizeof(TRobotSignalReply::Action) == 1);
static_assert(sizeof(TRobotSignalReply::Signal) == 4 && sizeof(TRobotSignalReply::Flag) == 1);

// On i386, ClassRef and Count take 4 bytes each, and the total of 12 leaves 4 bytes for Items.
ZV_AT(TList, ClassRef, 0);
ZV_AT(TList, Count, 4);
ZV_AT(TList, Items, 8);
static_assert(sizeof(TList) == 12);

#else
#error "Offsets32.cpp checks the 32-bit layout: compile it with -m32"
#endif
