// The DES block operation and key schedule from libcrypto. Its DES
// interface is deprecated in favour of the cipher contexts, which cannot take
// a prepared schedule and are far slower per block; this file is the only
// place that uses it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "crypto/des.h"

static_assert(sizeof(DES_key_schedule) == sizeof(des_schedule));
static_assert(alignof(DES_key_schedule) <= alignof(des_schedule));

namespace {

// The schedule storage is only ever touched by libcrypto, through its own type.
DES_key_schedule* AsOpenSsl(des_schedule* ks) {
    return reinterpret_cast<DES_key_schedule*>(ks);
}
DES_key_schedule* AsOpenSsl(const des_schedule* ks) {
    // libcrypto's block function takes a non-const schedule but only reads it.
    return reinterpret_cast<DES_key_schedule*>(const_cast<des_schedule*>(ks));
}

}  // namespace

void des_set_key(const unsigned char* key, des_schedule* ks) {
    DES_cblock block;
    std::memcpy(block, key, sizeof block);
    // Parity is not checked and weak keys are not refused.
    DES_set_key_unchecked(&block, AsOpenSsl(ks));
    OPENSSL_cleanse(block, sizeof block);
}

void des_encrypt(const unsigned char* in, unsigned char* out, const des_schedule* ks, int enc) {
    // Loads and stores the block bytes in order, so `in` may equal `out`.
    DES_LONG data[2];
    data[0] = static_cast<DES_LONG>(in[0]) | static_cast<DES_LONG>(in[1]) << 8 |
              static_cast<DES_LONG>(in[2]) << 16 | static_cast<DES_LONG>(in[3]) << 24;
    data[1] = static_cast<DES_LONG>(in[4]) | static_cast<DES_LONG>(in[5]) << 8 |
              static_cast<DES_LONG>(in[6]) << 16 | static_cast<DES_LONG>(in[7]) << 24;
    DES_encrypt1(data, AsOpenSsl(ks), enc ? DES_ENCRYPT : DES_DECRYPT);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(data[0] >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(data[1] >> (8 * i));
    }
}
