#pragma once

// Pins the calling thread to one processor. 0 = it now runs only there;
// 1 = the number is negative or not below CPU_COUNT; any other value is the
// system's error number (affinity unchanged). A receive thread that was
// pinned busy-polls its socket; one that was not waits for readiness.
int BindThreadToCPU(int cpu);
