/*
 * Thunk32.h — calls a function of a 32-bit module with raw stack arguments and tells how many
 * bytes of them the function took off the stack on its return: a stdcall function pops 4 per
 * 32-bit argument, a cdecl function pops none. It does not rely on any declaration of the
 * function, so it shows the convention the function was really built with.
 */
#ifndef ZORVANE_TESTS_THUNK32_H
#define ZORVANE_TESTS_THUNK32_H

#include <stdint.h>

/* Any function: the measured call is made without its type. */
typedef void (*TThunkFn)(void);

/* The most arguments a measured call may take. */
enum { kThunkMaxArgs = 8 };

/* Calls fn with args[0] .. args[nargs - 1] (each one 32-bit stack slot, args[0] nearest the
 * return address, as C pushes them) and answers how many bytes the callee popped. The stack
 * is put back as it was whatever the callee did. */
int32_t StackBytesPopped(TThunkFn fn, int32_t nargs, const uint32_t* args);

#endif /* ZORVANE_TESTS_THUNK32_H */
