#include "crypto/sms4.h"

#include <openssl/evp.h>

#include <cstring>
#include <thread>

sms4_key::~sms4_key() {
    for (Slot& slot : m_slots) EVP_CIPHER_CTX_free(slot.ctx);
}

int sms4_prepare(sms4_key* ks, const unsigned char* key, int enc) {
    ks->m_ready = false;
    for (sms4_key::Slot& slot : ks->m_slots) {
        if (slot.ctx == nullptr) slot.ctx = EVP_CIPHER_CTX_new();
        if (slot.ctx == nullptr) return -1;
        // ECB without padding: each context only runs whole blocks; the
        // chaining is done here.
        if (EVP_CipherInit_ex(slot.ctx, EVP_sm4_ecb(), nullptr, key, nullptr, enc ? 1 : 0) != 1)
            return -1;
        EVP_CIPHER_CTX_set_padding(slot.ctx, 0);
    }
    ks->m_ready = true;
    return 0;
}

int sms4_set_encrypt_key(sms4_key* ks, const unsigned char* key) {
    return sms4_prepare(ks, key, 1);
}

int sms4_set_decrypt_key(sms4_key* ks, const unsigned char* key) {
    return sms4_prepare(ks, key, 0);
}

void sms4_ecb_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                     const sms4_key* ks) {
    if (blocks == 0) return;
    if (!ks->m_ready) {
        std::memset(out, 0, blocks * 16);
        return;
    }
    // Claim a free context; with kSlots contexts and the few threads that
    // share a link's cipher, the first try practically always succeeds.
    for (;;) {
        for (const sms4_key::Slot& slot : ks->m_slots) {
            if (slot.busy.exchange(true, std::memory_order_acquire)) continue;
            // A single update call is bounded by int; link buffers are far
            // smaller, but a long buffer is simply cut into parts.
            constexpr size_t kPart = size_t{1} << 26;
            size_t done = 0;
            while (done < blocks) {
                size_t count = blocks - done < kPart ? blocks - done : kPart;
                int written = 0;
                if (EVP_CipherUpdate(slot.ctx, out + done * 16, &written, in + done * 16,
                                     static_cast<int>(count * 16)) != 1 ||
                    static_cast<size_t>(written) != count * 16) {
                    std::memset(out + done * 16, 0, count * 16);
                }
                done += count;
            }
            slot.busy.store(false, std::memory_order_release);
            return;
        }
        std::this_thread::yield();
    }
}

void sms4_encrypt(const unsigned char* in, unsigned char* out, const sms4_key* ks) {
    sms4_ecb_blocks(in, out, 1, ks);
}

namespace {

inline void Xor16(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
    for (int i = 0; i < 16; ++i) dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

}  // namespace

void CRYPTO_sm4_cbc128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                               const sms4_key* ks, unsigned char iv[16]) {
    unsigned char block[16];
    size_t pos = 0;
    for (; length - pos >= 16; pos += 16) {
        Xor16(block, in + pos, iv);
        sms4_encrypt(block, out + pos, ks);
        std::memcpy(iv, out + pos, 16);
    }
    if (pos < length) {
        // The trailing partial block is enciphered as if followed by zeros.
        size_t rest = length - pos;
        std::memcpy(block, iv, 16);
        for (size_t i = 0; i < rest; ++i)
            block[i] = static_cast<unsigned char>(block[i] ^ in[pos + i]);
        sms4_encrypt(block, out + pos, ks);
        std::memcpy(iv, out + pos, 16);
    }
}

void CRYPTO_sm4_cbc128_decrypt(const unsigned char* in, unsigned char* out, size_t length,
                               const sms4_key* ks, unsigned char iv[16]) {
    // The ciphertext is deciphered a part at a time in one pass each, kept
    // in a local copy because `out` may overwrite `in`.
    constexpr size_t kPartBlocks = 32;
    unsigned char cipher[kPartBlocks * 16];
    size_t whole = length / 16;
    size_t done = 0;
    while (done < whole) {
        size_t count = whole - done < kPartBlocks ? whole - done : kPartBlocks;
        std::memcpy(cipher, in + done * 16, count * 16);
        unsigned char* dst = out + done * 16;
        sms4_ecb_blocks(cipher, dst, count, ks);
        Xor16(dst, dst, iv);
        for (size_t b = 1; b < count; ++b) Xor16(dst + b * 16, dst + b * 16, cipher + (b - 1) * 16);
        std::memcpy(iv, cipher + (count - 1) * 16, 16);
        done += count;
    }
    if (whole * 16 < length) std::memset(out + whole * 16, 0, length - whole * 16);
}

void sms4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const sms4_key* ks, unsigned char iv[16], int enc) {
    if (enc)
        CRYPTO_sm4_cbc128_encrypt(in, out, length, ks, iv);
    else
        CRYPTO_sm4_cbc128_decrypt(in, out, length, ks, iv);
}
