// Plug-in libraries through the Windows loader.
#include "platform/DynLib.h"

#include "platform/win32/SystemError.h"

#include <windows.h>

namespace zv {

namespace {

HMODULE Module(TLibHandle handle) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): handles cross the C interface as intptr_t
  return reinterpret_cast<HMODULE>(handle);
}

}  // namespace

TLibHandle LoadDynLib(const std::string& path, std::string* error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (!module && error) *error = path + ": " + LastErrorText();
  return reinterpret_cast<TLibHandle>(module);
}

void FreeDynLib(TLibHandle handle) {
  if (handle) ::FreeLibrary(Module(handle));
}

void* DynLibSymbol(TLibHandle handle, const char* name) {
  if (!handle) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(Module(handle), name));
}

TLibHandle HoldLibraryOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            static_cast<const char*>(address), &module))
    return 0;
  return reinterpret_cast<TLibHandle>(module);
}

bool KeepLibraryLoaded(const void* address) {
  // Pinned: the loader keeps the module until the process ends, whatever FreeLibrary says.
  HMODULE module = nullptr;
  return ::GetModuleHandleExA(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
             static_cast<const char*>(address), &module) != FALSE;
}

}  // namespace zv
