/*
 * Gives each key slot its own libgcrypt SM4-CBC handle: Open keys it once, Run sets the IV and
 * deciphers, Close releases it. Run changes the handle's chaining state, so its caller must have
 * claimed the slot.
 */
#include <gcrypt.h>

#include <mutex>

#include "crypto/Sm4CbcDecipher.h"

// libgcrypt: checked once per process, as the library asks of every user.

namespace {

bool Available() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = gcry_check_version(GCRYPT_VERSION) != nullptr; });
    return ok;
}

}  // namespace

void* Sm4CbcDecipher::Open(const unsigned char key[16]) {
    if (!Available()) return nullptr;
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CBC, 0) != 0) return nullptr;
    if (gcry_cipher_setkey(hd, key, 16) != 0) {
        // Returning null loses the handle, so it has to be closed here.
        gcry_cipher_close(hd);
        return nullptr;
    }
    return hd;
}

void Sm4CbcDecipher::Close(void* handle) {
    if (handle != nullptr) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(handle));
}

bool Sm4CbcDecipher::Run(void* handle, const unsigned char* in, unsigned char* out,
                         std::size_t blocks, const unsigned char iv[16]) {
    auto hd = static_cast<gcry_cipher_hd_t>(handle);
    // The handle keeps its chaining value after a run; without this the next buffer would chain
    // from the previous one's last block.
    if (gcry_cipher_setiv(hd, iv, 16) != 0) return false;
    const std::size_t n = blocks * 16;
    // In place is asked for by passing no separate input.
    if (in == out) return gcry_cipher_decrypt(hd, out, n, nullptr, 0) == 0;
    return gcry_cipher_decrypt(hd, out, n, in, n) == 0;
}
