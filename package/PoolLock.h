#pragma once

#include <atomic>
#include <thread>

// The lock of a chunk pool: held only around one push or pop of the pool's
// free stack. It is built at compile time (the pools are constant-initialised
// statics that must exist before any dynamic initialiser runs, on every
// platform), and a waiter yields its processor instead of sleeping, which
// suits a hold of a few instructions.
class PoolLock {
  public:
    constexpr PoolLock() = default;
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void lock() {
        while (m_flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { m_flag.clear(std::memory_order_release); }

  private:
    std::atomic_flag m_flag{};
};
