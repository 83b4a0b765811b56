#include "crypto/Sm4CbcDecipher.h"

#include <cstring>
#include <thread>

// The platform-independent part: the handle slots. The platform files give
// Open, Close and Run.

Sm4CbcDecipher::~Sm4CbcDecipher() {
    for (Slot& slot : m_slots) Close(slot.handle);
}

int Sm4CbcDecipher::SetKey(const unsigned char key[16]) {
    m_ready = false;
    for (Slot& slot : m_slots) {
        Close(slot.handle);
        slot.handle = Open(key);
        if (slot.handle == nullptr) return -1;
    }
    m_ready = true;
    return 0;
}

void Sm4CbcDecipher::Decrypt(const unsigned char* in, unsigned char* out, std::size_t blocks,
                             const unsigned char iv[16]) const {
    if (blocks == 0) return;
    if (!m_ready) {
        std::memset(out, 0, blocks * 16);
        return;
    }
    // With kSlots handles and the few threads that share a link's cipher,
    // the first try practically always succeeds.
    for (;;) {
        for (const Slot& slot : m_slots) {
            if (slot.busy.exchange(true, std::memory_order_acquire)) continue;
            if (!Run(slot.handle, in, out, blocks, iv)) std::memset(out, 0, blocks * 16);
            slot.busy.store(false, std::memory_order_release);
            return;
        }
        std::this_thread::yield();
    }
}
