#pragma once

#include <atomic>
#include <cstddef>

// SM4-CBC decryption of whole blocks under one key, for received frames.
// CBC decryption is parallel by nature, so it comes from the fastest
// implementation each build has: libgcrypt's bulk SM4 on Linux (vector code
// for several blocks at a time), libcrypto's EVP SM4-CBC on Windows. One
// implementation file per platform; both give the bytes of the SM4 standard.
//
// A library handle is not safe for two threads at once, so a key holds a few
// of them and a call claims a free one: one key may decipher on several
// threads at the same time without a lock. Setting the key must not overlap
// its use.
class Sm4CbcDecipher {
  public:
    static constexpr int kSlots = 4;

    Sm4CbcDecipher() = default;
    ~Sm4CbcDecipher();
    Sm4CbcDecipher(const Sm4CbcDecipher&) = delete;
    Sm4CbcDecipher& operator=(const Sm4CbcDecipher&) = delete;

    // 0, or -1 when the library refuses (the key is then not ready).
    int SetKey(const unsigned char key[16]);
    bool ready() const { return m_ready; }

    // Deciphers `blocks` 16-byte blocks chained from `iv` (left unchanged).
    // `in` and `out` may be the same buffer, not otherwise overlapping. A key
    // that is not ready writes zeros.
    void Decrypt(const unsigned char* in, unsigned char* out, std::size_t blocks,
                 const unsigned char iv[16]) const;

  private:
    struct Slot {
        void* handle = nullptr;
        mutable std::atomic<bool> busy{false};
    };
    // The claimed slot's handle runs `blocks` from `iv`; false on a library
    // failure (the caller writes zeros).
    static bool Run(void* handle, const unsigned char* in, unsigned char* out, std::size_t blocks,
                    const unsigned char iv[16]);
    static void* Open(const unsigned char key[16]);
    static void Close(void* handle);

    Slot m_slots[kSlots];
    bool m_ready = false;
};
