#pragma once

#include <cstdint>

// Options of the endpoint's listening socket, set before it is bound: a restarted program may
// bind while old connections linger, but no second program may share or take over the port, so
// that a port in use is reported rather than silently split between two listeners.
void ConfigureListenSocket(std::uintptr_t socket);
