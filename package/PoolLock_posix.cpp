#include "package/PoolLock.h"

// The standard library's atomic wait is a futex wait on Linux.

void PoolLock::SleepWhile(std::atomic<int>& word, int value) {
    word.wait(value, std::memory_order_relaxed);
}

void PoolLock::WakeOne(std::atomic<int>& word) {
    word.notify_one();
}
