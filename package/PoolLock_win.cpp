#include <windows.h>

#include "package/PoolLock.h"

// A slim reader/writer lock and a condition variable of kernel32, shared by
// every pool lock: only contended takings get here. The toolchain's atomic
// wait for this target goes through a shared table of waiters that can miss
// a wake, and WaitOnAddress would make the DLL import an API set beyond the
// system's DLLs. A waiter looks at the word under the SRW lock and sleeps
// releasing it; a waker has changed the word before it takes the SRW lock,
// so no wake is lost. All sleepers are woken, as they may wait on different
// pools' words.

namespace {

SRWLOCK s_guard = SRWLOCK_INIT;
CONDITION_VARIABLE s_sleepers = CONDITION_VARIABLE_INIT;

}  // namespace

void PoolLock::SleepWhile(std::atomic<int>& word, int value) {
    AcquireSRWLockExclusive(&s_guard);
    while (word.load(std::memory_order_relaxed) == value)
        SleepConditionVariableSRW(&s_sleepers, &s_guard, INFINITE, 0);
    ReleaseSRWLockExclusive(&s_guard);
}

void PoolLock::WakeOne(std::atomic<int>& /*word*/) {
    AcquireSRWLockExclusive(&s_guard);
    ReleaseSRWLockExclusive(&s_guard);
    WakeAllConditionVariable(&s_sleepers);
}
