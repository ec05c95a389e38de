// Computer name and thread names.
#include "platform/System.h"

#include <pthread.h>
#include <unistd.h>

namespace zv {

std::string ComputerName() {
  char buf[256] = {};
  // The zeroed buffer and the byte held back keep the name NUL-terminated even when gethostname
  // cuts it.
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "Unknown";
  std::string name(buf);
  if (name.size() > 15) name.resize(15);
  return name;
}

// The name is cut first because Linux refuses a thread name longer than 15 characters rather than
// shortening it.
void SetCurrentThreadName(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() {
  char buf[32] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace zv
