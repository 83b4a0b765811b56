// The tick on POSIX: a timer on the monotonic clock whose expiries run the
// handler on a thread of the timer facility (not in a signal handler).
#include <cerrno>
#include <csignal>
#include <ctime>

#include "frame/EventLog.h"
#include "frame/TickTimer.h"

namespace {

timer_t g_timer{};
bool g_timerSet = false;

void TimerThunk(union sigval) {
    g_HandleTimer();
}

}  // namespace

void SetHeartBeatTimer() {
    sigevent sev{};
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = TimerThunk;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &sev, &timer) != 0) {
        LogEvent(0, "CreateTimer err : %d", errno);
    } else {
        itimerspec spec{};
        spec.it_value.tv_sec = 1;
        spec.it_interval.tv_sec = 1;
        if (timer_settime(timer, 0, &spec, nullptr) != 0) {
            LogEvent(0, "SetTimer err : %d", errno);
            timer_delete(timer);
        } else {
            g_timer = timer;
            g_timerSet = true;
        }
    }
    // A sequentially consistent store: every thread sees the restart.
    TimeoutCount.store(0, std::memory_order_seq_cst);
}

void CancelHeartBeatTimer() {
    if (!g_timerSet) return;
    if (timer_delete(g_timer) != 0) LogEvent(0, "timer_delete err : %d", errno);
    g_timerSet = false;
    g_timer = timer_t{};
}

bool TickTimerRunning() {
    return g_timerSet;
}
