// The system's own words for a Windows error code, for the error texts of the platform layer.
#pragma once

#include <string>

namespace zv {

// "The system cannot find the file specified. (2)": the system's message without its line
// end, then the code; "error 1234" alone when the system has no message for it.
std::string SystemErrorText(unsigned long code);

// The text of the calling thread's last error (GetLastError).
std::string LastErrorText();

}  // namespace zv
