/*
 * Check32.h — how the Windows cell host reports: one line per failed check on stderr, notes
 * and timings on stdout, and the process exit codes ctest reads.
 */
#ifndef ZORVANE_TESTS_CHECK32_H
#define ZORVANE_TESTS_CHECK32_H

#include <stdbool.h>
#include <stdint.h>

enum {
  kExitPassed = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  /* A Linux step this case needs did not run (its tool is missing): ctest counts it skipped. */
  kExitSkipped = 77
};

#if defined(__GNUC__)
#define ZV_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ZV_PRINTF(fmt, args)
#endif

/* A failed check: "FAIL: " and the text on a line of its own; counted. */
void Fail(const char* format, ...) ZV_PRINTF(1, 2);
/* What the case did or measured, on stdout. */
void Note(const char* format, ...) ZV_PRINTF(1, 2);
/* Checks `condition`; a failure is reported as Fail(format, ...). Answers the condition. */
bool Check(bool condition, const char* format, ...) ZV_PRINTF(2, 3);
int Failures(void);

/* A monotonic clock in seconds. */
double Seconds(void);

/* The host's main loop: `poll` runs every 50 ms while the host waits (the robot's work);
 * null: nothing runs. */
typedef void (*TPollFn)(void);
void SetEventLoopPoll(TPollFn poll);
/* Waits `ms`, polling. */
void Pump(int ms);
/* Asks `done` every `checkMs` while pumping, until it holds or `seconds` pass; answers it. */
bool WaitUntil(bool (*done)(void* context), void* context, double seconds, int checkMs);

#endif /* ZORVANE_TESTS_CHECK32_H */
