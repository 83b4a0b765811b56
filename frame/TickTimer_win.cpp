// The tick on Windows: a timer-queue timer whose expiries run the handler on
// a thread of the system's thread pool.
#include <windows.h>

#include "frame/EventLog.h"
#include "frame/TickTimer.h"

namespace {

HANDLE g_queue = nullptr;
HANDLE g_timer = nullptr;

VOID CALLBACK TimerThunk(PVOID, BOOLEAN) {
    g_HandleTimer();
}

}  // namespace

void SetHeartBeatTimer() {
    HANDLE queue = CreateTimerQueue();
    if (queue == nullptr) {
        LogEvent(0, "CreateTimer err : %d", static_cast<int>(GetLastError()));
    } else {
        HANDLE timer = nullptr;
        if (!CreateTimerQueueTimer(&timer, queue, TimerThunk, nullptr, 1000, 1000,
                                   WT_EXECUTEDEFAULT)) {
            LogEvent(0, "SetTimer err : %d", static_cast<int>(GetLastError()));
            DeleteTimerQueueEx(queue, nullptr);
        } else {
            g_queue = queue;
            g_timer = timer;
        }
    }
    // A sequentially consistent store: every thread sees the restart.
    TimeoutCount.store(0, std::memory_order_seq_cst);
}

void CancelHeartBeatTimer() {
    if (g_timer == nullptr) return;
    // INVALID_HANDLE_VALUE waits for a running handler, so none runs after
    // the timer is gone.
    if (!DeleteTimerQueueTimer(g_queue, g_timer, INVALID_HANDLE_VALUE))
        LogEvent(0, "timer_delete err : %d", static_cast<int>(GetLastError()));
    DeleteTimerQueueEx(g_queue, INVALID_HANDLE_VALUE);
    g_timer = nullptr;
    g_queue = nullptr;
}

bool TickTimerRunning() {
    return g_timer != nullptr;
}
