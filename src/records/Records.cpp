// Records.cpp — allocation, defaults and destruction of the host-shared records.
//
// One allocator (malloc/free) serves every record, list and string, because the robot module
// frees what it receives through ClassRef->Destroy, which lands back here.
#include "records/Records.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zv {

namespace {

// Zeroed storage for one record: the fields the other side owns must read zero.
template <typename TRecord>
TRecord* AllocRecord(const TClassRef& classRef) {
  // calloc zeroes every byte, so each pointer and count starts null or zero; a failed allocation
  // throws, so callers never receive a null record.
  void* memory = std::calloc(1, sizeof(TRecord));
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  auto* record = static_cast<TRecord*>(memory);
  // DestroyRecord reads this first field to find the record's Destroy, so it is set before the
  // record leaves here.
  record->ClassRef = &classRef;
  return record;
}

// Replaces an owned string field; the empty text is stored as null so it has one form.
void AssignText(char*& field, std::string_view text) {
  char* copy = nullptr;
  // Empty text leaves copy null, so the field becomes null rather than an empty allocation.
  if (!text.empty()) {
    copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
      throw std::bad_alloc();
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  // The old string is freed only after the copy succeeded: when malloc throws, the field keeps its
  // previous text.
  std::free(field);
  field = copy;
}

TList* NewList() { return AllocRecord<TList>(kListClass); }

void ListAppend(TList* list, void* entry) {
  const auto count = static_cast<size_t>(list->Count);
  // Grows by one slot per call; when realloc fails the old Items stay valid and Count is
  // unchanged. Example: Count 2 reallocates to 3 pointers, stores entry at index 2, and Count
  // becomes 3.
  void* grown = std::realloc(list->Items, (count + 1) * sizeof(void*));
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  list->Items = static_cast<void**>(grown);
  list->Items[count] = entry;
  ++list->Count;
}

// Frees the pointer array only, never the entries it points to.
void ZV_CALL DestroyList(void* self) {
  auto* list = static_cast<TList*>(self);
  std::free(list->Items);
  std::free(list);
}

void ZV_CALL DestroyUnitTask(void* self) {
  auto* task = static_cast<TUnitTask*>(self);
  std::free(task->ChuckType);
  std::free(task);
}

// The request's class Destroy goes through DestroyRequest, so the host's Destroy leaves the tasks
// alive.
void ZV_CALL DestroyUnitRequest(void* self) { DestroyRequest(static_cast<TUnitRequest*>(self)); }

void ZV_CALL DestroyDragItem(void* self) {
  auto* item = static_cast<TDragItem*>(self);
  std::free(item->ItemKind);
  std::free(item->ChuckType);
  std::free(item);
}

void ZV_CALL DestroyPluginInfo(void* self) {
  auto* info = static_cast<TPluginInfo*>(self);
  std::free(info->Name);
  std::free(info->FeatureType);
  std::free(info);
}

}  // namespace

// DestroyRecord dispatches through these class records, each pairing a name and this build's
// record size with its free function.
const TClassRef kPluginInfoClass{"TPluginInfo", sizeof(TPluginInfo), DestroyPluginInfo};
const TClassRef kUnitTaskClass{"TUnitTask", sizeof(TUnitTask), DestroyUnitTask};
const TClassRef kUnitRequestClass{"TUnitRequest", sizeof(TUnitRequest), DestroyUnitRequest};
const TClassRef kDragItemClass{"TDragItem", sizeof(TDragItem), DestroyDragItem};
const TClassRef kListClass{"TList", sizeof(TList), DestroyList};

void DestroyRecord(void* self) noexcept {
  if (self == nullptr) {
    return;
  }
  // Every record starts with its class reference.
  const TClassRef* classRef = *static_cast<const TClassRef* const*>(self);
  // Example: a task's first field points to kUnitTaskClass, so DestroyUnitTask frees ChuckType and
  // then the task.
  classRef->Destroy(self);
}

TUnitTask* NewUnitTask() {
  auto* task = AllocRecord<TUnitTask>(kUnitTaskClass);
  // calloc already zeroed the rest; only the priority has a nonzero default.
  task->Priority = ZV_PRIORITY_NORMAL;
  return task;
}

void SetTaskChuckType(TUnitTask* task, std::string_view chuckType) {
  AssignText(task->ChuckType, chuckType);
}

uint8_t PriorityFromText(const std::string& text) {
  std::string lower(text);
  // Goes through unsigned char because tolower on a negative char is undefined. Example: "HIGH"
  // becomes "high" and gives ZV_PRIORITY_HIGH; "" gives normal.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "high") {
    return ZV_PRIORITY_HIGH;
  }
  if (lower == "low") {
    return ZV_PRIORITY_LOW;
  }
  return ZV_PRIORITY_NORMAL;
}

TUnitRequest* NewUnitRequest() {
  // The list is made first; if the request's allocation throws, the list is freed so nothing
  // leaks.
  TList* tasks = NewList();
  TUnitRequest* request = nullptr;
  try {
    request = AllocRecord<TUnitRequest>(kUnitRequestClass);
  } catch (...) {
    DestroyList(tasks);
    throw;
  }
  request->Tasks = tasks;
  return request;
}

TUnitTask* AddTask(TUnitRequest* request) {
  TUnitTask* task = NewUnitTask();
  try {
    // If the append throws, the task never entered the list and is freed here; on success the list
    // holds it and the returned pointer does not own it.
    ListAppend(request->Tasks, task);
  } catch (...) {
    DestroyUnitTask(task);
    throw;
  }
  return task;
}

TUnitTask* FirstTask(const TUnitRequest* request) {
  const TList* tasks = request->Tasks;
  // A null list counts as empty.
  if (tasks == nullptr || tasks->Count == 0) {
    return nullptr;
  }
  return static_cast<TUnitTask*>(tasks->Items[0]);
}

void DestroyRequest(TUnitRequest* request) noexcept {
  if (request == nullptr) {
    return;
  }
  if (request->Tasks != nullptr) {
    DestroyList(request->Tasks);
  }
  std::free(request);
}

void DiscardRequest(TUnitRequest* request) noexcept {
  if (request == nullptr) {
    return;
  }
  if (const TList* tasks = request->Tasks; tasks != nullptr) {
    for (int32_t i = 0; i < tasks->Count; ++i) {
      // Each task is freed through its own class reference.
      DestroyRecord(tasks->Items[i]);
    }
  }
  DestroyRequest(request);
}

TDragItem* NewDragItem(bool allowed) {
  auto* item = AllocRecord<TDragItem>(kDragItemClass);
  // Stored as exactly 1 or 0.
  item->Allowed = allowed ? 1 : 0;
  return item;
}

void SetDragItemKind(TDragItem* item, std::string_view kind) { AssignText(item->ItemKind, kind); }

void SetDragChuckType(TDragItem* item, std::string_view chuckType) {
  AssignText(item->ChuckType, chuckType);
}

TPluginInfo* NewPluginInfo(intptr_t handle, const std::string& name,
                           const std::string& featureType) {
  auto* info = AllocRecord<TPluginInfo>(kPluginInfoClass);
  // If a copy throws, DestroyPluginInfo frees whichever string was already set; the other is still
  // null from calloc, and free of null does nothing.
  try {
    info->Handle = handle;
    AssignText(info->Name, name);
    AssignText(info->FeatureType, featureType);
  } catch (...) {
    DestroyPluginInfo(info);
    throw;
  }
  return info;
}

}  // namespace zv
