// Loading plug-in libraries (the robot module, the indexer library) and finding their exports.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

using TLibHandle = intptr_t;  // 0: not loaded

// Loads a library; answers 0 when it cannot be loaded, with the reason in `error`.
TLibHandle LoadDynLib(const std::string& path, std::string* error = nullptr);
void FreeDynLib(TLibHandle handle);
// The address of an export, or nullptr.
void* DynLibSymbol(TLibHandle handle, const char* name);

// A reference of the caller's own on the library that holds `address` (a function another
// module handed over), so that it stays loaded while the caller may call it, whoever else
// unloads it; 0 when no library holds it. Given back with FreeDynLib.
TLibHandle HoldLibraryOf(const void* address);

// Keeps the library that holds `address` loaded until the process ends, whoever unloads it
// later; false when no library holds it.
bool KeepLibraryLoaded(const void* address);

template <typename Fn>
Fn DynLibFunction(TLibHandle handle, const char* name) {
  return reinterpret_cast<Fn>(DynLibSymbol(handle, name));
}

}  // namespace zv
