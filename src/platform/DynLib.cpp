// Plug-in libraries through the platform's loader.
#include "platform/DynLib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zv {

namespace {
thread_local std::string lastError;
}

TLibHandle LoadDynLib(const std::string& path) {
#ifdef _WIN32
  HMODULE h = ::LoadLibraryA(path.c_str());
  if (!h) lastError = "LoadLibrary failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<TLibHandle>(h);
#else
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    lastError = e ? e : "unknown error";
  }
  return reinterpret_cast<TLibHandle>(h);
#endif
}

void FreeDynLib(TLibHandle handle) {
  if (!handle) return;
#ifdef _WIN32
  ::FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  ::dlclose(reinterpret_cast<void*>(handle));
#endif
}

void* DynLibSymbol(TLibHandle handle, const char* name) {
  if (!handle) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
  return ::dlsym(reinterpret_cast<void*>(handle), name);
#endif
}

std::string LastLibraryError() { return lastError; }

}  // namespace zv
