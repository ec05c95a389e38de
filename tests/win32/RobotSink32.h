/*
 * RobotSink32.h — the host itself as the units' robot module: the executable exports
 * ActionRequest under its plain name, and its handle goes to SetRobotHandle. It records the
 * first request it receives byte by byte, by the offsets of the 32-bit layout, and either
 * frees every request at once (a robot that is done) or keeps the first one for the host.
 */
#ifndef ZORVANE_TESTS_ROBOTSINK32_H
#define ZORVANE_TESTS_ROBOTSINK32_H

#include <zorvane/Zorvane.h>

#include <stdbool.h>
#include <stdint.h>

/* The 32-bit sizes of the records. */
enum { kRequestSize32 = 20, kTaskSize32 = 36 };

/* The first request as it arrived: its bytes, its class's instance size, its task list's
 * count, and its first task's bytes, size and chuck type text. */
typedef struct TRequestCopy {
  uint8_t Request[kRequestSize32];
  uint32_t RequestInstanceSize;
  bool HasTasks;
  int32_t TaskCount;
  uint8_t Task[kTaskSize32];
  uint32_t TaskInstanceSize;
  bool HasChuckType;
  char ChuckType[64];
} TRequestCopy;

/* The handle to give SetRobotHandle: this executable's, once GetProcAddress finds its
 * ActionRequest by the plain name (0 and reported otherwise). */
intptr_t SinkHandle(void);
/* Forgets every request received (a new run). */
void SinkReset(void);
/* Keep the first request for TakeKeptRequest instead of freeing it. */
void SinkKeepFirst(bool keep);
/* Requests received so far. */
int SinkRequests(void);
/* The copy of the first request; false while none came. */
bool SinkFirstRequest(TRequestCopy* copy);
/* The kept request (the caller owns it and its tasks), or null. */
TUnitRequest* TakeKeptRequest(void);
/* Frees a request and its tasks through their classes, as their owner does. */
void FreeRequest(TUnitRequest* request);

#endif /* ZORVANE_TESTS_ROBOTSINK32_H */
