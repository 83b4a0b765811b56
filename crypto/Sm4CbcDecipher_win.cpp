#include <openssl/evp.h>

#include "crypto/Sm4CbcDecipher.h"

// libcrypto's EVP SM4-CBC, one call per frame.

void* Sm4CbcDecipher::Open(const unsigned char key[16]) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    if (EVP_DecryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, key, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return ctx;
}

void Sm4CbcDecipher::Close(void* handle) {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(handle));
}

bool Sm4CbcDecipher::Run(void* handle, const unsigned char* in, unsigned char* out,
                         std::size_t blocks, const unsigned char iv[16]) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(handle);
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv) != 1) return false;
    // A single update call is bounded by int; link buffers are far smaller,
    // but a long buffer is simply cut into parts (the chain carries on).
    constexpr std::size_t kPart = std::size_t{1} << 26;
    std::size_t done = 0;
    while (done < blocks) {
        const std::size_t count = blocks - done < kPart ? blocks - done : kPart;
        int written = 0;
        if (EVP_DecryptUpdate(ctx, out + done * 16, &written, in + done * 16,
                              static_cast<int>(count * 16)) != 1 ||
            static_cast<std::size_t>(written) != count * 16)
            return false;
        done += count;
    }
    return true;
}
