#pragma once

// How the nelu-gwsim program waits to be stopped: the termination signals
// (interrupt, terminate, hang-up) are blocked in every thread and then
// awaited. One implementation file per platform.
namespace gwsim::sig {

// Call before any thread starts, so that every thread inherits the mask.
void BlockTerminationSignals();
// Returns the number of the signal that asked the program to stop.
int WaitForTerminationSignal();

}  // namespace gwsim::sig
