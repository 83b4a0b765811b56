// The tick on POSIX: a dedicated thread that wakes at whole seconds of the
// monotonic clock since it started. Deadlines advance by exactly one second
// each time, so the count never drifts, and the thread is known to every
// tool that watches threads (the sanitizers among them).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame/EventLog.h"
#include "frame/TickTimer.h"

namespace {

// Stopped and joined by its owner's destructor: also when the library is
// unloaded or the process ends without API_Stop.
struct TickThread {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    ~TickThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};

// Set by API_Init and cleared by API_Stop, which never overlap.
std::unique_ptr<TickThread> g_timer;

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
    // One tick at a time (API_Init never starts a second one): a running
    // one is stopped rather than left ticking beside the new one.
    CancelHeartBeatTimer();
    auto t = std::make_unique<TickThread>();
    try {
        t->thread = std::thread(RunTicks, t.get());
        g_timer = std::move(t);
    } catch (const std::system_error& e) {
        LogEvent(0, "CreateTimer err : %d", e.code().value());
    }
    // A sequentially consistent store: every thread sees the restart.
    TimeoutCount.store(0, std::memory_order_seq_cst);
}

void CancelHeartBeatTimer() {
    g_timer.reset();
}

bool TickTimerRunning() {
    return g_timer != nullptr;
}
