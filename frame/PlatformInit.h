#pragma once

// Process-wide start-up and clean-up of the platform's networking layer
// (nothing on POSIX; the socket library's start-up on Windows). Called by
// API_Init after the log is open and by API_Stop before it closes.
namespace platform {

// False (after logging the reason) when networking cannot start.
bool StartNetworking();
void StopNetworking();

}  // namespace platform
