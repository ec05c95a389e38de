// Waiting on a socket with a time-out, which the socket library's blocking calls lack.
#pragma once

#include <cstdint>

namespace zv {

enum class TSocketWait : uint8_t { Readable, Writable };

// Waits until the socket can be read (data, end of stream or an error) or written, or the
// time-out passes; answers false on the time-out.
bool WaitForSocket(intptr_t socket, TSocketWait what, int timeoutMs);

// The error a non-blocking connect ended with (0: connected).
int PendingSocketError(intptr_t socket);

}  // namespace zv
