// Records.h — creating and freeing the records the module shares with the cell controller and
// the robot module (see include/zorvane/Zorvane.h for their layouts).
//
// Every record is allocated with every byte zero and its class reference set, so whoever ends up
// owning it can free it with ClassRef->Destroy, which always calls back into this file. A null
// string field is the empty text; the setters keep a copy and free the one they replace.
#pragma once

#include <zorvane/Zorvane.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

// The class records behind the ClassRef fields; InstanceSize is the record's size in this build.
extern const TClassRef kPluginInfoClass;
extern const TClassRef kUnitTaskClass;
extern const TClassRef kUnitRequestClass;
extern const TClassRef kDragItemClass;
extern const TClassRef kListClass;

// Frees any record created here through its own class reference; null is ignored.
void DestroyRecord(void* self) noexcept;

// A task with the defaults: priority normal, action, item and chuck 0, empty chuck type.
TUnitTask* NewUnitTask();
void SetTaskChuckType(TUnitTask* task, std::string_view chuckType);
// "high" in any case gives high, "low" in any case low, every other text normal.
uint8_t PriorityFromText(const std::string& text);

// A request with an empty task list.
TUnitRequest* NewUnitRequest();
// Appends a new default task and returns it (the last entry of the list).
TUnitTask* AddTask(TUnitRequest* request);
// Entry 0 of the task list, or null when the list is empty.
TUnitTask* FirstTask(const TUnitRequest* request);
// Frees the task list and the request but not the tasks, as the robot module expects of the
// request's ClassRef->Destroy: it may keep the tasks after it drops the request.
void DestroyRequest(TUnitRequest* request) noexcept;
// Frees a request that was never handed over, tasks included: nobody else holds them.
void DiscardRequest(TUnitRequest* request) noexcept;
// A request that has not been handed over yet still owns its tasks.
struct TRequestDiscard {
  void operator()(TUnitRequest* request) const noexcept { DiscardRequest(request); }
};
using TOwnedRequest = std::unique_ptr<TUnitRequest, TRequestDiscard>;

TDragItem* NewDragItem(bool allowed);
void SetDragItemKind(TDragItem* item, std::string_view kind);
void SetDragChuckType(TDragItem* item, std::string_view chuckType);

// Destroy frees the two strings but leaves the library to its owner, who unloads it first.
TPluginInfo* NewPluginInfo(intptr_t handle, const std::string& name,
                           const std::string& featureType);

// The text of a record's string field (a null field is the empty text).
inline std::string_view FieldText(const char* field) {
  return field != nullptr ? std::string_view(field) : std::string_view();
}

}  // namespace zv
