#pragma once

#include <mutex>

// Locks whose use clang's -Wthread-safety checks: a member marked
// GUARDED_BY(lock) is touched only with that lock held, a function marked
// REQUIRES(lock) is called only with it held, one marked EXCLUDES(lock) only
// without it. Other compilers see plain mutexes.
#if defined(__clang__)
#define NELU_TSA(x) __attribute__((x))
#else
#define NELU_TSA(x)
#endif

#define CAPABILITY(x) NELU_TSA(capability(x))
#define SCOPED_CAPABILITY NELU_TSA(scoped_lockable)
#define GUARDED_BY(x) NELU_TSA(guarded_by(x))
#define REQUIRES(...) NELU_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NELU_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) NELU_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NELU_TSA(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) NELU_TSA(lock_returned(x))

// std::mutex as a capability.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

  private:
    std::mutex m_mutex;
};

// std::recursive_mutex as a capability. The analysis has no notion of a
// lock taken twice: code that holds it calls the functions that REQUIRE it
// instead of taking it again.
class CAPABILITY("mutex") RecursiveMutex {
  public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

  private:
    std::recursive_mutex m_mutex;
};

// Holds a Mutex or RecursiveMutex for its scope.
template <class M>
class SCOPED_CAPABILITY ScopedLock {
  public:
    explicit ScopedLock(M& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~ScopedLock() RELEASE() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    M& m_mutex;
};
