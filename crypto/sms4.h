#pragma once

#include <atomic>
#include <cstddef>

// The SM4 layer under SymEnc_SM4. The block operation and its key schedule
// are libcrypto's (reached through its cipher contexts, the lowest SM4
// interface it exports); the chaining mode and the padding are this
// library's.

struct evp_cipher_ctx_st;

// A prepared SM4 key for one direction: the round keys live inside
// libcrypto cipher contexts, computed once by sms4_set_encrypt_key or
// sms4_set_decrypt_key. A context is not safe for two threads at once, so
// the key holds a few of them and a block operation claims a free one; the
// transforms of one key may therefore run on several threads at the same
// time without a lock. Setting the key must not overlap its use.
class sms4_key {
  public:
    sms4_key() = default;
    ~sms4_key();
    sms4_key(const sms4_key&) = delete;
    sms4_key& operator=(const sms4_key&) = delete;

    // False until a key was set successfully (and after a failed setting).
    bool ready() const { return m_ready; }

    static constexpr int kSlots = 4;

  private:
    friend int sms4_prepare(sms4_key* ks, const unsigned char* key, int enc);
    friend void sms4_ecb_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                                const sms4_key* ks);

    struct Slot {
        evp_cipher_ctx_st* ctx = nullptr;
        mutable std::atomic<bool> busy{false};
    };
    Slot m_slots[kSlots];
    bool m_ready = false;
};

// Round keys for enciphering or deciphering under a 16-byte key. 0 on
// success, -1 when libcrypto refuses (the key is then not ready).
int sms4_set_encrypt_key(sms4_key* ks, const unsigned char* key);
int sms4_set_decrypt_key(sms4_key* ks, const unsigned char* key);

// One 16-byte block under `ks`: enciphers with an encryption key, deciphers
// with a decryption key. `in` and `out` may be the same block. A key that is
// not ready writes zeros.
void sms4_encrypt(const unsigned char* in, unsigned char* out, const sms4_key* ks);

// `blocks` consecutive independent 16-byte blocks in one pass.
void sms4_ecb_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                     const sms4_key* ks);

// Cipher block chaining over a buffer; `iv` ends as the last ciphertext
// block. Encryption extends a trailing partial block with zero bytes and
// writes the length rounded up to 16. Decryption takes whole blocks only:
// the bytes of a trailing partial block are written as zeros and its input
// is not read. `in` and `out` may be the same buffer.
void CRYPTO_sm4_cbc128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                               const sms4_key* ks, unsigned char iv[16]);
void CRYPTO_sm4_cbc128_decrypt(const unsigned char* in, unsigned char* out, size_t length,
                               const sms4_key* ks, unsigned char iv[16]);

// Encryption when `enc` is non-zero, else decryption (`ks` must match).
void sms4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const sms4_key* ks, unsigned char iv[16], int enc);
