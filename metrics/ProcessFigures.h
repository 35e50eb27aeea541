#pragma once

#include "Exposition.h"

// The running program's CPU time, memory, descriptors and start time, read afresh at each call
// from the system (/proc on Linux, the process's own handle on Windows). A figure the system does
// not give is left out; the call never fails. Safe from any thread.
TProcessFigures ReadProcessFigures();
