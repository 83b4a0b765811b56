/*
 * Wraps one POSIX thread key; when its creation failed, setting a value and destruction do
 * nothing.
 */
#include <pthread.h>

#include "package/ThreadExitSlot.h"

namespace platform {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long));

ThreadExitSlot::ThreadExitSlot(OnExit onExit) {
    pthread_key_t key;
    m_valid = pthread_key_create(&key, onExit) == 0;
    m_key = key;
}

ThreadExitSlot::~ThreadExitSlot() {
    // Deleting a key runs no callbacks, even for values still set.
    if (m_valid) pthread_key_delete(static_cast<pthread_key_t>(m_key));
}

void ThreadExitSlot::Set(void* value) {
    if (m_valid) pthread_setspecific(static_cast<pthread_key_t>(m_key), value);
}

}  // namespace platform
