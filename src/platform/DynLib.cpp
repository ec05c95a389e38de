// Plug-in libraries through the platform's loader.
#include "platform/DynLib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zv {

TLibHandle LoadDynLib(const std::string& path, std::string* error) {
#ifdef _WIN32
  HMODULE h = ::LoadLibraryA(path.c_str());
  if (!h && error) *error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<TLibHandle>(h);
#else
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* e =
        ::dlerror();  // NOLINT(concurrency-mt-unsafe): the C library keeps it per thread
    *error = e ? e : "unknown error";
  }
  return reinterpret_cast<TLibHandle>(h);
#endif
}

void FreeDynLib(TLibHandle handle) {
  if (!handle) return;
#ifdef _WIN32
  ::FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  // NOLINTNEXTLINE(performance-no-int-to-ptr): handles cross the C interface as intptr_t
  ::dlclose(reinterpret_cast<void*>(handle));
#endif
}

void* DynLibSymbol(TLibHandle handle, const char* name) {
  if (!handle) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
  // NOLINTNEXTLINE(performance-no-int-to-ptr): as above
  return ::dlsym(reinterpret_cast<void*>(handle), name);
#endif
}

bool KeepLibraryLoaded(const void* address) {
#ifdef _WIN32
  HMODULE pinned = nullptr;
  return ::GetModuleHandleExA(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
             static_cast<LPCSTR>(address), &pinned) != 0;
#else
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // Already loaded: this only marks it never to be unloaded (the reference is kept for good).
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

}  // namespace zv
