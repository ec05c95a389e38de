/*
 * CellHost32 — a cell controller for the 32-bit Windows module, written in plain C against the
 * public headers: it loads Zorvane.dll with LoadLibraryA, finds its exports by their plain
 * names, plays the cell controller (and, where a case says so, the robot module: this
 * executable exports ActionRequest), and checks what the module does. Each subcommand is one
 * test; the cell folders are made beforehand by the Linux cell host (`zorvane-cell init
 * <folder> --windows-root <Z:\folder>`). Paths are Windows paths; a Linux path (starting
 * with "/") is taken as Wine shows it, below drive Z:.
 *
 *   exports   <dll> <robot-dll> <rotary-dll> <cell-root>
 *   records   <dll> <cell-root>
 *   queue     <dll> <robot-dll> <cell-root>
 *   lifecycle <dll> <cell-root> a|b|c|d [--repeat N]
 *   machine   <dll> <cell-root>
 *   rotary    <dll> <cell-root>
 *
 * Exit codes: 0 passed, 1 failed (a "FAIL:" line per failure on stderr), 2 usage, 77 skipped
 * (the cell was not made: the Linux tool that makes it is missing).
 */
#include "Cases32.h"
#include "Check32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxRepeat = 1000 };

static int Usage(void) {
  fprintf(stderr,
          "usage: CellHost32 exports <dll> <robot-dll> <rotary-dll> <cell-root>\n"
          "       CellHost32 records <dll> <cell-root>\n"
          "       CellHost32 queue <dll> <robot-dll> <cell-root>\n"
          "       CellHost32 lifecycle <dll> <cell-root> a|b|c|d [--repeat N]\n"
          "       CellHost32 machine <dll> <cell-root>\n"
          "       CellHost32 rotary <dll> <cell-root>\n"
          "  a reload, b unload with a job running, c return from main with units running,\n"
          "  d the defibrillator on live units; --repeat runs the case N times in a row\n");
  return kExitUsage;
}

/* A Linux path as Wine shows it to Windows programs: drive Z: is the Linux root. Any other
 * argument is taken as it is. */
static const char* WindowsPath(const char* path) {
  if (path[0] != '/') return path;
  const size_t size = strlen(path) + 3;
  char* converted = malloc(size);
  if (converted == NULL) return path;
  snprintf(converted, size, "Z:%s", path);
  for (char* c = converted; *c != '\0'; ++c)
    if (*c == '/') *c = '\\';
  return converted;
}

static bool IsCase(const char* which) {
  static const char* const kCases[] = {"a", "b", "c", "d", "exit-child"};
  for (size_t i = 0; i < sizeof kCases / sizeof *kCases; ++i)
    if (strcmp(which, kCases[i]) == 0) return true;
  return false;
}

int main(int argc, char** argv) {
  /* Every line in the order it was written, when ctest gathers both streams. */
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 2) return Usage();
  for (int i = 2; i < argc; ++i) argv[i] = (char*)WindowsPath(argv[i]);
  const char* command = argv[1];
  if (strcmp(command, "exports") == 0 && argc == 6)
    return RunExports(argv[2], argv[3], argv[4], argv[5]);
  if (strcmp(command, "records") == 0 && argc == 4) return RunRecords(argv[2], argv[3]);
  if (strcmp(command, "queue") == 0 && argc == 5) return RunQueue(argv[2], argv[3], argv[4]);
  if (strcmp(command, "machine") == 0 && argc == 4) return RunMachine(argv[2], argv[3]);
  if (strcmp(command, "rotary") == 0 && argc == 4) return RunRotary(argv[2], argv[3]);
  if (strcmp(command, "lifecycle") == 0 && (argc == 5 || argc == 7) && IsCase(argv[4])) {
    int repeat = 1;
    if (argc == 7) {
      char* end = NULL;
      const long n = strtol(argv[6], &end, 10);
      if (strcmp(argv[5], "--repeat") != 0 || *end != '\0' || n < 1 || n > kMaxRepeat)
        return Usage();
      repeat = (int)n;
    }
    return RunLifecycle(argv[2], argv[3], argv[4], repeat);
  }
  return Usage();
}
