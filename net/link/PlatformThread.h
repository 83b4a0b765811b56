#pragma once

// Processor affinity of the calling thread. One implementation file per
// platform.
namespace platform {

// Restricts the calling thread to processor `cpu` (already range-checked by
// the caller): 0 on success, else the system's error number, in which case
// the thread's affinity is unchanged.
int PinCurrentThread(int cpu);

}  // namespace platform
