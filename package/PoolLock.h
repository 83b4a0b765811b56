#pragma once

#include <atomic>

// The lock of a chunk pool: held around one push or pop of the pool's free
// stack, or one batch of them. It is built at compile time (the pools are
// constant-initialised statics that must exist before any dynamic
// initialiser runs, on every platform). An uncontended taking is one
// compare-and-swap; a waiter spins briefly and then sleeps on the lock word
// (a futex on Linux, a kernel32 condition variable on Windows:
// PoolLock_posix.cpp, PoolLock_win.cpp), so that threads queueing on a pool give their
// processors to the threads that hold work.
//
// States: 0 free, 1 held, 2 held and someone may be asleep on it.
class PoolLock {
  public:
    constexpr PoolLock() = default;
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void lock() {
        int expected = 0;
        if (m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return;
        LockContended();
    }
    bool try_lock() {
        int expected = 0;
        return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }
    void unlock() {
        if (m_state.exchange(0, std::memory_order_release) == 2) WakeOne(m_state);
    }

  private:
    void LockContended() {
        // A hold is a few dozen instructions: a short spin usually sees it end.
        for (int i = 0; i < 64; ++i) {
            int expected = 0;
            if (m_state.load(std::memory_order_relaxed) == 0 &&
                m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return;
        }
        // Announce a sleeper (state 2) and sleep until the lock is seen free.
        while (m_state.exchange(2, std::memory_order_acquire) != 0) SleepWhile(m_state, 2);
    }

    // Sleeps while `word` holds `value` (may return early); wakes one
    // sleeper of `word`.
    static void SleepWhile(std::atomic<int>& word, int value);
    static void WakeOne(std::atomic<int>& word);

    std::atomic<int> m_state{0};
};
