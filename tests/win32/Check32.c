/* Check32.c — failure lines, notes and the clock of the Windows cell host. */
#include "Check32.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

/* Counted with InterlockedIncrement, so Fail and Check may run on more than one thread at once. */
static volatile LONG failures = 0;

static void WriteLine(FILE* stream, const char* prefix, const char* format, va_list args) {
  /* A longer message is cut to 1023 characters by vsnprintf. */
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  fprintf(stream, "%s%s\n", prefix, text);
  /* Flushed at once, so each line is out before the next step, even if the process then ends
     without flushing its streams. */
  fflush(stream);
}

void Fail(const char* format, ...) {
  InterlockedIncrement(&failures);
  va_list args;
  va_start(args, format);
  WriteLine(stderr, "FAIL: ", format, args);
  va_end(args);
}

void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(stdout, "", format, args);
  va_end(args);
}

bool Check(bool condition, const char* format, ...) {
  if (condition) return true;
  InterlockedIncrement(&failures);
  va_list args;
  va_start(args, format);
  WriteLine(stderr, "FAIL: ", format, args);
  va_end(args);
  return false;
}

int Failures(void) { return (int)failures; }

double Seconds(void) {
  static LARGE_INTEGER frequency;
  /* The frequency is read on the first call only, because QueryPerformanceFrequency gives the same
     value while the system runs. */
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

enum { kPollStepMs = 50 };

static TPollFn eventLoopPoll = NULL;

void SetEventLoopPoll(TPollFn poll) { eventLoopPoll = poll; }

void Pump(int ms) {
  const double end = Seconds() + ms / 1000.0;
  do {
    if (eventLoopPoll != NULL) eventLoopPoll();
    const double left = end - Seconds();
    if (left <= 0) break;
    /* Steps of at most 50 ms, polling before each, and the last step is the time left plus 1 ms:
       120 ms runs as 50, 50 and about 21. */
    Sleep(left * 1000.0 < kPollStepMs ? (DWORD)(left * 1000.0) + 1 : kPollStepMs);
  } while (Seconds() < end);
}

bool WaitUntil(bool (*done)(void* context), void* context, double seconds, int checkMs) {
  const double end = Seconds() + seconds;
  for (;;) {
    /* Asked before the deadline is checked, so a condition that already holds answers true even
       when `seconds` is 0. */
    if (done(context)) return true;
    if (Seconds() >= end) return false;
    Pump(checkMs);
  }
}
