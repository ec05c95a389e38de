// Plug-in libraries through the dynamic loader.
#include "platform/DynLib.h"

#include <dlfcn.h>

namespace zv {

TLibHandle LoadDynLib(const std::string& path, std::string* error) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* e =
        ::dlerror();  // NOLINT(concurrency-mt-unsafe): the C library keeps it per thread
    *error = e ? e : "unknown error";
  }
  return reinterpret_cast<TLibHandle>(h);
}

void FreeDynLib(TLibHandle handle) {
  if (!handle) return;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): handles cross the C interface as intptr_t
  ::dlclose(reinterpret_cast<void*>(handle));
}

void* DynLibSymbol(TLibHandle handle, const char* name) {
  if (!handle) return nullptr;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): as above
  return ::dlsym(reinterpret_cast<void*>(handle), name);
}

TLibHandle HoldLibraryOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return 0;
  // Already loaded: this only counts one more reference.
  return reinterpret_cast<TLibHandle>(::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD));
}

bool KeepLibraryLoaded(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // Already loaded: this only marks it never to be unloaded (the reference is kept for good).
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace zv
