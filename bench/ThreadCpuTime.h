#pragma once

// CPU time the calling thread has used, in nanoseconds: what the feeding thread itself spends,
// apart from the time it waits for a core that other threads hold.
double ThreadCpuNanoseconds();
