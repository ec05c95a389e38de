// Facts about the computer and the running thread.
#pragma once

#include <string>

namespace zv {

// The computer's name (at most 15 characters, as the cell's tables keep it), "Unknown"
// when it cannot be read.
std::string ComputerName();

// Names the calling thread, cut to the platform's limit (15 characters on Linux).
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

}  // namespace zv
