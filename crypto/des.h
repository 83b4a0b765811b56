#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The DES layer under SymEnc_DES. The block operation is the standard DES
// (libcrypto's); the two-step ECB transform around it, the key preparation
// and the key-byte substitution are this library's.

// One DES key schedule: the 16 round keys of one key, 128 bytes. The layout
// is libcrypto's; nothing outside des_openssl.cpp looks inside.
struct des_schedule {
    alignas(8) uint32_t words[32];
};
static_assert(sizeof(des_schedule) == 128);

// The key-byte substitution of the DES-based cipher: byte b maps to b with
// its eight bits in reverse order. Both ends of a link use this table; it is
// its own inverse, which is what lets Decrypt undo DoEncrypt on the tail
// bytes that are only substituted.
constexpr std::array<unsigned char, 256> MakeExchangeTable() {
    std::array<unsigned char, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit)) r |= 0x80u >> bit;
        }
        table[b] = static_cast<unsigned char>(r);
    }
    return table;
}
inline constexpr std::array<unsigned char, 256> exchange = MakeExchangeTable();

constexpr bool ExchangeIsSelfInverse() {
    for (unsigned b = 0; b < 256; ++b) {
        if (exchange[exchange[b]] != b) return false;
    }
    return true;
}
static_assert(ExchangeIsSelfInverse());
static_assert(exchange[0x01] == 0x80 && exchange[0x0F] == 0xF0 && exchange[0xA5] == 0xA5);

// Flag values of the block functions.
inline constexpr int kDesEncrypt = 1;
inline constexpr int kDesDecrypt = 0;

// Key schedule of an 8-byte key; parity bits are ignored, weak keys taken.
void des_set_key(const unsigned char* key, des_schedule* ks);

// One 8-byte block; `enc` non-zero enciphers, 0 deciphers. `in` and `out`
// may be the same block.
void des_encrypt(const unsigned char* in, unsigned char* out, const des_schedule* ks, int enc);

// One block through a local copy, so `in` and `out` may overlap in any way.
void des_ecb_encrypt(const unsigned char* in, unsigned char* out, const des_schedule* ks, int enc);

// Four or two consecutive independent blocks.
void opt_des_encrypt_4(const unsigned char* in, unsigned char* out, const des_schedule* ks,
                       int enc);
void opt_des_encrypt_2(const unsigned char* in, unsigned char* out, const des_schedule* ks,
                       int enc);

// The four schedules of SymEnc_DES from the first 8 bytes of `key`:
// k1 and k4 from the substituted key, k2 and k3 from the raw key.
void opt_des_set_key(const unsigned char* key, des_schedule* k1, des_schedule* k2, des_schedule* k3,
                     des_schedule* k4);

// The buffer transforms: every whole 8-byte block goes through two DES
// decryptions (encode, under first then second) or two DES encryptions
// (decode); the length mod 8 tail bytes are only substituted. Output length
// equals input length; `in` and `out` may be the same buffer.
void opt_encode_des(const unsigned char* in, unsigned char* out, size_t length,
                    const des_schedule* first, const des_schedule* second);
void opt_decode_des(const unsigned char* in, unsigned char* out, size_t length,
                    const des_schedule* first, const des_schedule* second);

// One-shot forms: the same bytes as SymEnc_DES::SetKey(key) followed by
// DoEncrypt or Decrypt.
void encode_des(const unsigned char* key, const unsigned char* in, unsigned char* out,
                size_t length);
void decode_des(const unsigned char* key, const unsigned char* in, unsigned char* out,
                size_t length);
