#include <sys/socket.h>

#include "ListenSocket.h"

// SO_REUSEADDR only: it lets a restart bind past connections in TIME_WAIT. SO_REUSEPORT, which
// the HTTP library would set too, would let a second program bind the same port and take half of
// the scrapes without an error.
void ConfigureListenSocket(std::uintptr_t socket) {
  const int on = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
