/*
 * Cases32.h — the cases of the Windows cell host, one per subcommand. Each answers the
 * process exit code (Check32.h): passed, failed (a line per failure on stderr), usage or
 * skipped.
 */
#ifndef ZORVANE_TESTS_CASES32_H
#define ZORVANE_TESTS_CASES32_H

/* exports <dll> <robot-dll> <rotary-dll> <cell-root> */
int RunExports(const char* dll, const char* robotDll, const char* rotaryDll, const char* root);
/* records <dll> <cell-root> */
int RunRecords(const char* dll, const char* root);
/* queue <dll> <robot-dll> <cell-root> */
int RunQueue(const char* dll, const char* robotDll, const char* root);
/* lifecycle <dll> <cell-root> <case> [--repeat N] */
int RunLifecycle(const char* dll, const char* root, const char* which, int repeat);
/* machine <dll> <cell-root> */
int RunMachine(const char* dll, const char* root);
/* rotary <dll> <cell-root> */
int RunRotary(const char* dll, const char* root);

#endif /* ZORVANE_TESTS_CASES32_H */
