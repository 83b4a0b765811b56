/*
 * Keeps the tick count; relaxed order suffices because the increment publishes no other data.
 */
#include "frame/TickTimer.h"

std::atomic<int64_t> TimeoutCount{0};

void g_HandleTimer() {
    TimeoutCount.fetch_add(1, std::memory_order_relaxed);
}
