#pragma once

// File operations of the simulator that differ between platforms. One
// implementation file per platform.
namespace gwsim::files {

// Puts the file `from` in the place of `to`, replacing `to` when it exists,
// as one step; false with errno set when it fails.
bool PutInPlace(const char* from, const char* to);

}  // namespace gwsim::files
