// The library's entry point on Windows. The C runtime calls it before it runs the library's
// exit handlers and destructors, so the module learns here whether it is being unloaded by
// FreeLibrary (the heartbeats have all ended: each held the library) or by the process's exit
// (they were ended wherever they were).
#include "host/Lifetime.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) zv::host::NoteProcessExit();
  return TRUE;
}
