#pragma once

// A per-thread value handed to a callback when the thread that set it ends.
// The callback receives the value itself, so it needs none of the ending
// thread's thread-local storage (which, on some platforms, is already gone
// by then, where thread-locals are emulated). Not called for threads that
// never set a value, nor for the process's last thread at exit. Built on the
// threads library's keys, which both targets have (the Windows build uses
// the toolchain's POSIX thread model).
namespace platform {

class ThreadExitSlot {
  public:
    using OnExit = void (*)(void* value);

    explicit ThreadExitSlot(OnExit onExit);
    ~ThreadExitSlot();
    ThreadExitSlot(const ThreadExitSlot&) = delete;
    ThreadExitSlot& operator=(const ThreadExitSlot&) = delete;

    // Sets the calling thread's value (not null).
    void Set(void* value);

  private:
    unsigned long m_key = 0;
    bool m_valid = false;
};

}  // namespace platform
