// The tick on POSIX: a dedicated thread that wakes at whole seconds of the
// monotonic clock since it started. Deadlines advance by exactly one second
// each time, so the count never drifts, and the thread is known to every
// tool that watches threads (the sanitizers among them).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame/EventLog.h"
#include "frame/TickTimer.h"

namespace {

struct TickThread {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

TickThread* g_timer = nullptr;

void RunTicks(TickThread* t) {
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(t->mutex);
    while (!t->stop) {
        if (t->wake.wait_until(lock, next, [t] { return t->stop; })) break;
        g_HandleTimer();
        next += std::chrono::seconds(1);
    }
}

}  // namespace

void SetHeartBeatTimer() {
    auto* t = new TickThread;
    try {
        t->thread = std::thread(RunTicks, t);
        g_timer = t;
    } catch (const std::system_error& e) {
        LogEvent(0, "CreateTimer err : %d", e.code().value());
        delete t;
    }
    // A sequentially consistent store: every thread sees the restart.
    TimeoutCount.store(0, std::memory_order_seq_cst);
}

void CancelHeartBeatTimer() {
    if (g_timer == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_timer->mutex);
        g_timer->stop = true;
    }
    g_timer->wake.notify_all();
    if (g_timer->thread.joinable()) g_timer->thread.join();
    delete g_timer;
    g_timer = nullptr;
}

bool TickTimerRunning() {
    return g_timer != nullptr;
}
