// Socket waits on Windows. select, not WSAPoll: WSAPoll does not report a connect that
// failed, whereas select names it among the exceptions.
#include "platform/SocketWait.h"

#include <winsock2.h>

namespace zv {

bool WaitForSocket(intptr_t socket, TSocketWait what, int timeoutMs) {
  const auto handle = static_cast<SOCKET>(socket);
  const bool readable = what == TSocketWait::Readable;
  fd_set wanted;
  fd_set failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(handle, &wanted);
  // A connect that failed is not writable but an exception: it ends the wait as well, so that
  // the caller reads the error. (A broken connection is readable by itself.)
  if (!readable) FD_SET(handle, &failed);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored on Windows; a negative time-out waits without limit.
  const int rc = ::select(0, readable ? &wanted : nullptr, readable ? nullptr : &wanted,
                          readable ? nullptr : &failed, timeoutMs < 0 ? nullptr : &timeout);
  return rc > 0;
}

int PendingSocketError(intptr_t socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&error), &length) != 0)
    return ::WSAGetLastError();
  return error;
}

}  // namespace zv
