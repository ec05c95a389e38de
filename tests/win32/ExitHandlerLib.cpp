// A library that registers exit handlers, to see them run when it is unloaded: last-in first-
// out, in one order with its static objects' destructors.
#include "platform/System.h"

#include <cstdint>

namespace {

void (*report)(int) = nullptr;

void Report(void* number) { report(static_cast<int>(reinterpret_cast<intptr_t>(number))); }

struct TStaticObject {
  ~TStaticObject() { report(2); }
};

}  // namespace

// Registers handler 1, makes a static object (whose destructor reports 2), then registers
// handler 3: the unload reports 3, 2, 1.
extern "C" __declspec(dllexport) void RegisterExitHandlers(void (*reportTo)(int)) {
  report = reportTo;
  zv::RunAtExitOrUnload(Report, reinterpret_cast<void*>(intptr_t{1}));
  static TStaticObject object;
  zv::RunAtExitOrUnload(Report, reinterpret_cast<void*>(intptr_t{3}));
}
