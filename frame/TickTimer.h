#pragma once

#include <atomic>
#include <cstdint>

// Whole seconds since the tick timer was last started. All connection timing
// compares differences of it (times 1000) with limits in milliseconds. Read
// with a plain atomic load; only the timer handler (and tests that move time
// on) add to it.
extern std::atomic<int64_t> TimeoutCount;

// Start / delete the periodic one-second timer (API_Init / API_Stop only).
// Starting always resets TimeoutCount to 0, whether or not the timer could be
// created.
void SetHeartBeatTimer();
void CancelHeartBeatTimer();

// The timer's handler: one atomic increment, nothing else.
void g_HandleTimer();

// True while a tick timer is set.
bool TickTimerRunning();
