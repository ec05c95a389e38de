// Windows error codes as text.
#include "platform/win32/SystemError.h"

#include <windows.h>

namespace zv {

std::string SystemErrorText(unsigned long code) {
  char* message = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
  // through the pointer, hence the cast of &message; language 0 lets the system choose, and a
  // failed lookup leaves message null.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text(message ? message : "", message ? length : 0);
  if (message) ::LocalFree(message);
  // System messages end in a line break, so the code can follow on the same line.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  const std::string number = std::to_string(code);
  return text.empty() ? "error " + number : text + " (" + number + ")";
}

std::string LastErrorText() { return SystemErrorText(::GetLastError()); }

}  // namespace zv
