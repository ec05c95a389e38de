/* RotaryStandInControl: the rotary table stand-in's own export, beside the indexer library's
 * entry points, for tests and integrators to set the table's timings and faults by key. */
#ifndef ZORVANE_ROTARY_CONTROL_H
#define ZORVANE_ROTARY_CONTROL_H

#include <zorvane/Indexer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answers 1 when the key and value were taken, 0 when either is unknown or invalid. */
typedef int32_t(ZV_CALL* TRotaryStandInControlFn)(int32_t cell, int32_t unit, const char* key,
                                                  const char* value);

#ifdef __cplusplus
}
#endif

#endif /* ZORVANE_ROTARY_CONTROL_H */
