// Socket waits on POSIX.
#include "platform/SocketWait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zv {

// Waits on one descriptor for reading or writing; a signal restarts the wait with the whole
// timeout, and a timeout (poll gives 0) or a failure answers false.
bool WaitForSocket(intptr_t socket, TSocketWait what, int timeoutMs) {
  pollfd entry{};
  entry.fd = static_cast<int>(socket);
  entry.events = what == TSocketWait::Readable ? POLLIN : POLLOUT;
  int rc = 0;
  do {
    rc = ::poll(&entry, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

int PendingSocketError(intptr_t socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // Zero when the socket holds no error; if the query itself fails, its errno is answered instead.
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

}  // namespace zv
