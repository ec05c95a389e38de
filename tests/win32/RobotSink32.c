/* RobotSink32.c — ActionRequest of the executable, and what it keeps of the requests. */
#include "RobotSink32.h"

#include "Check32.h"

#include <windows.h>

#include <string.h>

/* Guards every field below, because ActionRequest runs on the units' heartbeat threads while the
   host reads and resets. */
static SRWLOCK lock = SRWLOCK_INIT;
static bool keepFirst = false;
static int received = 0;
static bool haveFirst = false;
static TRequestCopy first;
/* The first request when keepFirst was set; the sink owns it until TakeKeptRequest or SinkReset. */
static TUnitRequest* kept = NULL;

/* A pointer field of a record, read at its 32-bit offset. */
static void* PointerAt(const void* record, int offset) {
  void* value = NULL;
  /* memcpy reads the pointer whatever the alignment of record + offset; on the 32-bit build it is
     4 bytes. */
  memcpy(&value, (const char*)record + offset, sizeof value);
  return value;
}

static const TClassRef* ClassOf(const void* record) {
  return (const TClassRef*)PointerAt(record, 0);
}

static void CopyRequest(const TUnitRequest* request, TRequestCopy* copy) {
  memset(copy, 0, sizeof *copy);
  memcpy(copy->Request, request, sizeof copy->Request);
  const TClassRef* requestClass = ClassOf(request);
  copy->RequestInstanceSize = requestClass != NULL ? requestClass->InstanceSize : 0;
  /* Offset 16 of the request holds its task list; null means no tasks at all. */
  const TList* tasks = (const TList*)PointerAt(request, 16);
  copy->HasTasks = tasks != NULL;
  if (tasks == NULL) return;
  copy->TaskCount = tasks->Count;
  /* Only the first task is copied, and TaskCount is kept even when it is 0. */
  if (tasks->Count < 1 || tasks->Items == NULL || tasks->Items[0] == NULL) return;
  const void* task = tasks->Items[0];
  memcpy(copy->Task, task, sizeof copy->Task);
  const TClassRef* taskClass = ClassOf(task);
  copy->TaskInstanceSize = taskClass != NULL ? taskClass->InstanceSize : 0;
  /* Offset 24 of a task holds its chuck type text, which is cut to 63 characters and always
     terminated. */
  const char* chuckType = (const char*)PointerAt(task, 24);
  copy->HasChuckType = chuckType != NULL;
  if (chuckType != NULL) {
    strncpy(copy->ChuckType, chuckType, sizeof copy->ChuckType - 1);
    copy->ChuckType[sizeof copy->ChuckType - 1] = '\0';
  }
}

void FreeRequest(TUnitRequest* request) {
  if (request == NULL) return;
  const TList* tasks = (const TList*)PointerAt(request, 16);
  /* Tasks are destroyed before the request, since the list is reached through it. */
  for (int32_t i = 0; tasks != NULL && tasks->Items != NULL && i < tasks->Count; ++i) {
    void* task = tasks->Items[i];
    if (task != NULL && ClassOf(task) != NULL) ClassOf(task)->Destroy(task);
  }
  if (ClassOf(request) != NULL) ClassOf(request)->Destroy(request);
}

/* Called on a unit's heartbeat thread after its beat: it copies, keeps or frees, and returns. */
__declspec(dllexport) void ZV_CALL ActionRequest(TUnitRequest* request);
void ZV_CALL ActionRequest(TUnitRequest* request) {
  if (request == NULL) return;
  bool keep = false;
  AcquireSRWLockExclusive(&lock);
  /* Every request counts, kept or freed. */
  ++received;
  if (!haveFirst) {
    CopyRequest(request, &first);
    haveFirst = true;
    /* Only the first request can be kept; every later one is freed. */
    keep = keepFirst;
    if (keep) kept = request;
  }
  ReleaseSRWLockExclusive(&lock);
  /* Freed after the lock is released, so the Destroy calls do not hold up other threads. */
  if (!keep) FreeRequest(request);
}

/* The function is what the module looks it up as. */
static const TActionRequestFn kActionRequest = ActionRequest;

intptr_t SinkHandle(void) {
  HMODULE self = GetModuleHandleA(NULL);
  void (*found)(void) = (void (*)(void))GetProcAddress(self, "ActionRequest");
  /* The plain name must resolve to this very function, so the module finds it by the name it looks
     up. */
  if (found != (void (*)(void))kActionRequest) {
    Fail("this executable does not export ActionRequest under its plain name");
    return 0;
  }
  return (intptr_t)self;
}

void SinkReset(void) {
  AcquireSRWLockExclusive(&lock);
  /* Taken under the lock and freed after it is released. */
  TUnitRequest* request = kept;
  received = 0;
  haveFirst = false;
  kept = NULL;
  ReleaseSRWLockExclusive(&lock);
  FreeRequest(request);
}

void SinkKeepFirst(bool keep) {
  AcquireSRWLockExclusive(&lock);
  keepFirst = keep;
  ReleaseSRWLockExclusive(&lock);
}

int SinkRequests(void) {
  AcquireSRWLockShared(&lock);
  const int count = received;
  ReleaseSRWLockShared(&lock);
  return count;
}

bool SinkFirstRequest(TRequestCopy* copy) {
  AcquireSRWLockShared(&lock);
  const bool have = haveFirst;
  if (have) *copy = first;
  ReleaseSRWLockShared(&lock);
  return have;
}

TUnitRequest* TakeKeptRequest(void) {
  AcquireSRWLockExclusive(&lock);
  /* Ownership of the request and its tasks passes to the caller, and a second call answers null. */
  TUnitRequest* request = kept;
  kept = NULL;
  ReleaseSRWLockExclusive(&lock);
  return request;
}
