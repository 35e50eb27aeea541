#include <winsock2.h>

#include "ListenSocket.h"

// On Windows SO_REUSEADDR would let another program take the port over; SO_EXCLUSIVEADDRUSE
// makes a second bind fail instead.
void ConfigureListenSocket(std::uintptr_t socket) {
  const BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&on), sizeof on);
}
