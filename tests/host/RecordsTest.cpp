// RecordsTest.cpp — the host-shared records: their 64-bit layout, creation defaults, string
// ownership and who frees what.
#include "records/Records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace zv {
namespace {

#if INTPTR_MAX == INT64_MAX
// 64-bit hosts share the header, so the natural layout is a contract there too: a field moved by
// an edit that keeps the 32-bit offsets must still fail somewhere.
static_assert(offsetof(TPluginInfo, Handle) == 8 && offsetof(TPluginInfo, Name) == 16);
// These offsets assume the class reference fills the first 8 bytes, which ZeroExcept also skips.
static_assert(offsetof(TPluginInfo, FeatureType) == 24 && offsetof(TPluginInfo, Flag) == 52);
static_assert(sizeof(TPluginInfo) == 56);
static_assert(offsetof(TUnitTask, Priority) == 8 && offsetof(TUnitTask, Action) == 10);
static_assert(offsetof(TUnitTask, Item) == 12 && offsetof(TUnitTask, Chuck) == 14);
static_assert(offsetof(TUnitTask, ChuckType) == 32 && offsetof(TUnitTask, Reserved32) == 44);
static_assert(sizeof(TUnitTask) == 48);
// Tasks is the last field, a pointer at 24 that ends the 32-byte record.
static_assert(offsetof(TUnitRequest, Cell) == 8 && offsetof(TUnitRequest, Unit) == 12);
static_assert(offsetof(TUnitRequest, Tasks) == 24 && sizeof(TUnitRequest) == 32);
static_assert(offsetof(TDragItem, Allowed) == 8 && offsetof(TDragItem, Unit) == 12);
static_assert(offsetof(TDragItem, Item) == 16 && offsetof(TDragItem, Chuck) == 20);
static_assert(offsetof(TDragItem, ItemKind) == 24 && offsetof(TDragItem, ChuckType) == 32);
static_assert(sizeof(TDragItem) == 48);
static_assert(offsetof(TChuckDescription, ChuckTypeName) == 16);
static_assert(offsetof(TChuckDescription, Picture) == 48);
// Action at 9 means Accepted takes a single byte.
static_assert(offsetof(TRobotSignalReply, Accepted) == 8);
static_assert(offsetof(TRobotSignalReply, Action) == 9);
static_assert(offsetof(TRobotSignalReply, Signal) == 20);
static_assert(offsetof(TRobotSignalReply, Flag) == 24);
static_assert(offsetof(TList, Count) == 8 && offsetof(TList, Items) == 16);
#endif

// A half-open byte range [Offset, Offset + Size) that ZeroExcept allows to be nonzero.
struct TByteRange {
  std::size_t Offset;
  std::size_t Size;
};

// True when every byte of the record past its class reference is zero, except the given fields:
// the other side's reserved fields must read zero in whatever the module creates.
template <typename TRecord>
bool ZeroExcept(const TRecord* record, std::initializer_list<TByteRange> setFields) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  // Starts past the class reference, which is never zero; padding bytes are checked too, so a
  // creator must zero the whole record. For example, a new TUnitTask may have only byte 8
  // (Priority) set among bytes 8 to 47.
  for (std::size_t i = sizeof(void*); i < sizeof(TRecord); ++i) {
    bool inSetField = false;
    for (const TByteRange& field : setFields) {
      // An empty list allows no byte at all to be nonzero.
      inSetField = inSetField || (i >= field.Offset && i < field.Offset + field.Size);
    }
    if (!inSetField && bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

// Each class reference must carry its record's name, exact size and a Destroy function.
TEST(RecordsTest, ClassRefsNameTheirRecordAndSize) {
  struct TCase {
    const TClassRef* ClassRef;
    const char* Name;
    std::size_t Size;
  };
  const TCase cases[] = {
      {&kPluginInfoClass, "TPluginInfo", sizeof(TPluginInfo)},
      {&kUnitTaskClass, "TUnitTask", sizeof(TUnitTask)},
      {&kUnitRequestClass, "TUnitRequest", sizeof(TUnitRequest)},
      {&kDragItemClass, "TDragItem", sizeof(TDragItem)},
      {&kListClass, "TList", sizeof(TList)},
  };
  for (const TCase& c : cases) {
    EXPECT_STREQ(c.ClassRef->ClassName, c.Name);
    EXPECT_EQ(c.ClassRef->InstanceSize, c.Size) << c.Name;
    EXPECT_NE(c.ClassRef->Destroy, nullptr) << c.Name;
  }
}

TEST(RecordsTest, NewTaskHasDefaultsAndNothingElse) {
  TUnitTask* task = NewUnitTask();
  EXPECT_EQ(task->ClassRef, &kUnitTaskClass);
  EXPECT_EQ(task->Priority, ZV_PRIORITY_NORMAL);
  EXPECT_EQ(task->Action, 0);
  EXPECT_EQ(task->Item, 0);
  EXPECT_EQ(task->Chuck, 0);
  EXPECT_EQ(FieldText(task->ChuckType), "");
  // Only Priority may be set, so ChuckType is a null pointer, which FieldText reads as "".
  EXPECT_TRUE(ZeroExcept(task, {{offsetof(TUnitTask, Priority), 1}}));
  DestroyRecord(task);
}

// Only exact case-insensitive "high" (3) and "low" (1) differ from 2; empty, padded, prefixed,
// numeric and unknown texts all give 2.
TEST(RecordsTest, PriorityFromText) {
  struct TCase {
    const char* Text;
    uint8_t Priority;
  };
  const TCase cases[] = {
      {"high", 3},  {"HIGH", 3},  {"High", 3},   {"hIgH", 3}, {"low", 1},
      {"LoW", 1},   {"LOW", 1},   {"normal", 2}, {"", 2},     {"highest", 2},
      {" high", 2}, {"high ", 2}, {"lo", 2},     {"3", 2},    {"medium", 2},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PriorityFromText(c.Text), c.Priority) << '"' << c.Text << '"';
  }
}

// Setting copies the text, so changing the source afterwards does not show; an empty text stores
// null rather than an empty copy.
TEST(RecordsTest, TaskChuckTypeIsOwnedCopy) {
  TUnitTask* task = NewUnitTask();
  std::string source = "HSK-63";
  SetTaskChuckType(task, source);
  source[0] = 'X';
  EXPECT_EQ(FieldText(task->ChuckType), "HSK-63");
  SetTaskChuckType(task, "ER-32");
  EXPECT_EQ(FieldText(task->ChuckType), "ER-32");
  SetTaskChuckType(task, "");
  EXPECT_EQ(task->ChuckType, nullptr);
  DestroyRecord(task);
}

// Counts the tasks freed through their class reference, so the tests can tell which side of
// the boundary freed them.
class RequestTest : public ::testing::Test {
protected:
  // Counts, then hands over to the real Destroy so the task is still freed.
  static void ZV_CALL CountingDestroy(void* self) {
    ++destroyedTasks;
    kUnitTaskClass.Destroy(self);
  }

  TUnitTask* AddCountedTask(TUnitRequest* request) {
    TUnitTask* task = AddTask(request);
    // Swapping the class reference routes every destroy of this task through CountingDestroy;
    // DestroyRecord goes through it as well, as the count of 2 below shows.
    task->ClassRef = &countingClass;
    return task;
  }

  // The counter is static, so it is reset before each test.
  void SetUp() override { destroyedTasks = 0; }

  static inline int destroyedTasks = 0;
  // Same name and size as kUnitTaskClass; only Destroy differs.
  static inline const TClassRef countingClass{"TUnitTask", sizeof(TUnitTask), CountingDestroy};
};

TEST_F(RequestTest, NewRequestHasEmptyTaskList) {
  TUnitRequest* request = NewUnitRequest();
  EXPECT_EQ(request->ClassRef, &kUnitRequestClass);
  ASSERT_NE(request->Tasks, nullptr);
  EXPECT_EQ(request->Tasks->ClassRef, &kListClass);
  EXPECT_EQ(request->Tasks->Count, 0);
  EXPECT_EQ(FirstTask(request), nullptr);
  // The task list is allocated at creation, so the Tasks pointer is the only nonzero field.
  EXPECT_TRUE(ZeroExcept(request, {{offsetof(TUnitRequest, Tasks), sizeof(TList*)}}));
  DestroyRecord(request);
}

// AddTask appends, so entries keep the order of the calls, and each task gets the same defaults as
// NewUnitTask.
TEST_F(RequestTest, AddTaskAppendsAndFirstTaskIsEntryZero) {
  TUnitRequest* request = NewUnitRequest();
  TUnitTask* first = AddTask(request);
  TUnitTask* second = AddTask(request);
  TUnitTask* third = AddTask(request);
  ASSERT_EQ(request->Tasks->Count, 3);
  EXPECT_EQ(request->Tasks->Items[0], first);
  EXPECT_EQ(request->Tasks->Items[1], second);
  EXPECT_EQ(request->Tasks->Items[2], third);
  EXPECT_EQ(FirstTask(request), first);
  EXPECT_NE(first, second);
  EXPECT_EQ(third->Priority, ZV_PRIORITY_NORMAL);
  EXPECT_EQ(third->ClassRef, &kUnitTaskClass);
  DiscardRequest(request);
}

// Destroying a request through its class reference frees the request alone; the tasks and their
// chuck texts stay usable until each is freed on its own.
TEST_F(RequestTest, DestroyingRequestLeavesItsTasksAlive) {
  TUnitRequest* request = NewUnitRequest();
  TUnitTask* load = AddCountedTask(request);
  load->Action = ZV_ACTION_BRING_ITEM;
  SetTaskChuckType(load, "Pallet 50");
  TUnitTask* unload = AddCountedTask(request);
  unload->Action = ZV_ACTION_TAKE_ITEM;

  // The robot module drops the request through its class reference and keeps the tasks.
  request->ClassRef->Destroy(request);
  EXPECT_EQ(destroyedTasks, 0);
  EXPECT_EQ(load->Action, ZV_ACTION_BRING_ITEM);
  EXPECT_EQ(FieldText(load->ChuckType), "Pallet 50");
  EXPECT_EQ(unload->Action, ZV_ACTION_TAKE_ITEM);

  load->ClassRef->Destroy(load);
  DestroyRecord(unload);
  EXPECT_EQ(destroyedTasks, 2);
}

// DiscardRequest frees every task it holds, unlike the request's own Destroy.
TEST_F(RequestTest, DiscardingUnsentRequestFreesItsTasks) {
  TUnitRequest* request = NewUnitRequest();
  AddCountedTask(request);
  AddCountedTask(request);
  DiscardRequest(request);
  EXPECT_EQ(destroyedTasks, 2);
}

// NewDragItem sets only Allowed, as 1 or 0; a second SetDragItemKind replaces the first text.
TEST(RecordsTest, DragItemStrings) {
  for (bool allowed : {true, false}) {
    TDragItem* item = NewDragItem(allowed);
    EXPECT_EQ(item->ClassRef, &kDragItemClass);
    EXPECT_EQ(item->Allowed, allowed ? 1 : 0);
    EXPECT_EQ(FieldText(item->ItemKind), "");
    EXPECT_EQ(FieldText(item->ChuckType), "");
    EXPECT_TRUE(ZeroExcept(item, {{offsetof(TDragItem, Allowed), 1}}));

    SetDragItemKind(item, "pallet");
    SetDragChuckType(item, "Macro");
    SetDragItemKind(item, "tool");
    EXPECT_EQ(FieldText(item->ItemKind), "tool");
    EXPECT_EQ(FieldText(item->ChuckType), "Macro");
    // The two fields are separate copies.
    EXPECT_NE(static_cast<const void*>(item->ItemKind), static_cast<const void*>(item->ChuckType));
    DestroyRecord(item);
  }
}

TEST(RecordsTest, PluginInfoKeepsHandleAndTexts) {
  // An empty feature type reads back as "", and Flag and Reserved16 start at zero.
  TPluginInfo* info = NewPluginInfo(0x1234, "Rotary Table", "");
  EXPECT_EQ(info->ClassRef, &kPluginInfoClass);
  EXPECT_EQ(info->Handle, 0x1234);
  EXPECT_EQ(FieldText(info->Name), "Rotary Table");
  EXPECT_EQ(FieldText(info->FeatureType), "");
  EXPECT_EQ(info->Flag, 0);
  for (uint8_t b : info->Reserved16) {
    EXPECT_EQ(b, 0);
  }
  DestroyRecord(info);

  info = NewPluginInfo(7, "Indexer", "Control");
  EXPECT_EQ(FieldText(info->FeatureType), "Control");
  DestroyRecord(info);
}

}  // namespace
}  // namespace zv
