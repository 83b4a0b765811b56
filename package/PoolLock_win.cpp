#include <windows.h>

#include "package/PoolLock.h"

// WaitOnAddress on the lock word itself (the toolchain's atomic wait for
// this target goes through a shared table of waiters that can miss a wake).

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void PoolLock::SleepWhile(std::atomic<int>& word, int value) {
    WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void PoolLock::WakeOne(std::atomic<int>& word) {
    WakeByAddressSingle(&word);
}
