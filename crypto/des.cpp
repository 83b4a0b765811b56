/*
 * Builds a two-key ECB transform out of single DES blocks. opt_des_set_key derives the schedules,
 * TwoStepEcb runs whole blocks through two of them and substitutes the tail, and the encode and
 * decode entries differ only in the DES direction they pass. The one-shot forms do the key setup
 * themselves and wipe the schedules afterwards.
 */
#include "crypto/des.h"

#include <openssl/crypto.h>

#include <cstring>

void des_ecb_encrypt(const unsigned char* in, unsigned char* out, const des_schedule* ks, int enc) {
    unsigned char block[8];
    std::memcpy(block, in, sizeof block);
    des_encrypt(block, block, ks, enc);
    std::memcpy(out, block, sizeof block);
}

void opt_des_encrypt_4(const unsigned char* in, unsigned char* out, const des_schedule* ks,
                       int enc) {
    for (int i = 0; i < 4; ++i) des_encrypt(in + 8 * i, out + 8 * i, ks, enc);
}

void opt_des_encrypt_2(const unsigned char* in, unsigned char* out, const des_schedule* ks,
                       int enc) {
    des_encrypt(in, out, ks, enc);
    des_encrypt(in + 8, out + 8, ks, enc);
}

void opt_des_set_key(const unsigned char* key, des_schedule* k1, des_schedule* k2, des_schedule* k3,
                     des_schedule* k4) {
    unsigned char substituted[8];
    for (int i = 0; i < 8; ++i) substituted[i] = exchange[key[i]];
    // Encoding applies the substituted key first and the raw key second, so decoding needs them
    // the other way round; copying k2 to k3 and k1 to k4 gives that order without two more key
    // setups.
    des_set_key(substituted, k1);
    des_set_key(key, k2);
    *k3 = *k2;
    *k4 = *k1;
    // The substitution can be reversed, so this copy reveals the key as fully as the raw bytes do.
    OPENSSL_cleanse(substituted, sizeof substituted);
}

namespace {

// Runs every whole block through `first` then `second` with the same flag,
// four or two blocks at a time where the length allows, and substitutes the
// tail. Blocks are independent, so the grouping never changes the result.
void TwoStepEcb(const unsigned char* in, unsigned char* out, size_t length,
                const des_schedule* first, const des_schedule* second, int enc) {
    // For 61 bytes the steps take 32, 16 and 8 bytes and leave a tail of 5. Since pos never passes
    // length, the subtraction cannot wrap.
    size_t pos = 0;
    for (; length - pos >= 32; pos += 32) {
        opt_des_encrypt_4(in + pos, out + pos, first, enc);
        // The second step reads the first step's result from out, so these two calls cannot be
        // swapped.
        opt_des_encrypt_4(out + pos, out + pos, second, enc);
    }
    if (length - pos >= 16) {
        opt_des_encrypt_2(in + pos, out + pos, first, enc);
        opt_des_encrypt_2(out + pos, out + pos, second, enc);
        pos += 16;
    }
    if (length - pos >= 8) {
        des_encrypt(in + pos, out + pos, first, enc);
        des_encrypt(out + pos, out + pos, second, enc);
        pos += 8;
    }
    // Both directions share this loop because the table is its own inverse.
    for (; pos < length; ++pos) out[pos] = exchange[in[pos]];
}

void CleanseSchedules(des_schedule& a, des_schedule& b, des_schedule& c, des_schedule& d) {
    for (des_schedule* ks : {&a, &b, &c, &d}) OPENSSL_cleanse(ks, sizeof *ks);
}

}  // namespace

void opt_encode_des(const unsigned char* in, unsigned char* out, size_t length,
                    const des_schedule* first, const des_schedule* second) {
    // Encoding runs DES in its decrypting direction, and decoding in the encrypting one; both ends
    // must keep this pairing.
    TwoStepEcb(in, out, length, first, second, kDesDecrypt);
}

void opt_decode_des(const unsigned char* in, unsigned char* out, size_t length,
                    const des_schedule* first, const des_schedule* second) {
    TwoStepEcb(in, out, length, first, second, kDesEncrypt);
}

void encode_des(const unsigned char* key, const unsigned char* in, unsigned char* out,
                size_t length) {
    des_schedule k1, k2, k3, k4;
    opt_des_set_key(key, &k1, &k2, &k3, &k4);
    opt_encode_des(in, out, length, &k1, &k2);
    CleanseSchedules(k1, k2, k3, k4);
}

void decode_des(const unsigned char* key, const unsigned char* in, unsigned char* out,
                size_t length) {
    des_schedule k1, k2, k3, k4;
    opt_des_set_key(key, &k1, &k2, &k3, &k4);
    opt_decode_des(in, out, length, &k3, &k4);
    CleanseSchedules(k1, k2, k3, k4);
}
