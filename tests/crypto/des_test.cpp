#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/des.h"

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::Pattern;

namespace {

struct DesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published DES known answers (FIPS 46 worked example and the classic
// "Now is t" vector); they fix the byte order of the block operation.
const DesVector kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
};

TEST(DesBlock, KnownAnswersBothWaysAndInPlace) {
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.key);
        des_schedule ks;
        des_set_key(Hex(v.key).data(), &ks);
        Bytes block = Hex(v.plain);
        Bytes out(8);
        des_encrypt(block.data(), out.data(), &ks, kDesEncrypt);
        EXPECT_EQ(out, Hex(v.cipher));
        des_encrypt(out.data(), out.data(), &ks, kDesDecrypt);
        EXPECT_EQ(out, Hex(v.plain));
        des_ecb_encrypt(block.data(), block.data(), &ks, kDesEncrypt);
        EXPECT_EQ(block, Hex(v.cipher));
    }
}

TEST(DesBlock, GroupedBlocksMatchSingleBlocks) {
    des_schedule ks;
    des_set_key(Hex("133457799BBCDFF1").data(), &ks);
    const Bytes in = Pattern(32, 7);
    for (int enc : {kDesEncrypt, kDesDecrypt}) {
        Bytes single(32), four(32), two(32);
        for (int i = 0; i < 4; ++i) des_encrypt(&in[8 * i], &single[8 * i], &ks, enc);
        opt_des_encrypt_4(in.data(), four.data(), &ks, enc);
        opt_des_encrypt_2(in.data(), two.data(), &ks, enc);
        opt_des_encrypt_2(in.data() + 16, two.data() + 16, &ks, enc);
        EXPECT_EQ(four, single);
        EXPECT_EQ(two, single);
    }
}

TEST(DesExchange, ReversesTheBitsOfEveryByte) {
    // Written out by hand: bit 0 <-> bit 7, bit 1 <-> bit 6, ...
    const std::pair<unsigned, unsigned> samples[] = {
        {0x00, 0x00}, {0x01, 0x80}, {0x02, 0x40}, {0x04, 0x20}, {0x12, 0x48},
        {0x3C, 0x3C}, {0x0F, 0xF0}, {0xA0, 0x05}, {0xFE, 0x7F}, {0xFF, 0xFF}};
    for (auto [b, r] : samples) EXPECT_EQ(exchange[b], r) << b;
    bool seen[256] = {};
    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(exchange[exchange[b]], b);
        seen[exchange[b]] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

// The cipher computed independently: two standard DES decryptions per block
// (under the substituted key, then under the raw key) and the substitution
// of the tail.
Bytes ReferenceEncrypt(const Bytes& key, const Bytes& in) {
    unsigned char substituted[8];
    for (int i = 0; i < 8; ++i) substituted[i] = exchange[key[i]];
    des_schedule raw, sub;
    des_set_key(key.data(), &raw);
    des_set_key(substituted, &sub);
    Bytes out(in.size());
    size_t pos = 0;
    for (; pos + 8 <= in.size(); pos += 8) {
        unsigned char mid[8];
        des_encrypt(&in[pos], mid, &sub, kDesDecrypt);
        des_encrypt(mid, &out[pos], &raw, kDesDecrypt);
    }
    for (; pos < in.size(); ++pos) out[pos] = exchange[in[pos]];
    return out;
}

TEST(SymEncDes, MatchesStandardDesAtEveryGroupingLength) {
    const Bytes key = Hex("0123456789ABCDEF");
    SymEnc_DES cipher;
    // A longer key: only its first 8 bytes count.
    Bytes longKey = key;
    longKey.resize(30, 0x5A);
    cipher.SetKey(longKey.data(), longKey.size());
    EXPECT_EQ(cipher.EncType(), 'D');
    for (size_t length :
         {0, 1, 6, 7, 8, 9, 15, 16, 24, 31, 32, 33, 34, 40, 48, 56, 64, 100, 4160}) {
        SCOPED_TRACE(length);
        const Bytes plain = Pattern(length, static_cast<uint32_t>(length));
        const Bytes expected = ReferenceEncrypt(key, plain);
        EXPECT_EQ(cipher.EncryptedLength(length), length);
        Bytes out(length);
        cipher.DoEncrypt(plain.data(), length, out.data());
        EXPECT_EQ(out, expected);
        Bytes back(length);
        cipher.Decrypt(out.data(), length, back.data());
        EXPECT_EQ(back, plain);
        // In place, and the one-shot forms give the same bytes.
        Bytes inPlace = plain;
        cipher.DoEncrypt(inPlace.data(), length, inPlace.data());
        EXPECT_EQ(inPlace, expected);
        Bytes oneShot(length);
        encode_des(key.data(), plain.data(), oneShot.data(), length);
        EXPECT_EQ(oneShot, expected);
        decode_des(key.data(), expected.data(), oneShot.data(), length);
        EXPECT_EQ(oneShot, plain);
    }
}

TEST(SymEncDes, ShortAndRepeatedInputs) {
    SymEnc_DES cipher;
    const Bytes key = Hex("133457799BBCDFF1");
    cipher.SetKey(key.data(), key.size());

    // A heartbeat is shorter than a block: only substituted (bytes by hand).
    const Bytes heartbeat = Hex("00 02 00 00 04 00");
    Bytes out(6);
    cipher.DoEncrypt(heartbeat.data(), 6, out.data());
    EXPECT_EQ(out, Hex("00 40 00 00 20 00"));

    // 34 bytes: four enciphered blocks and two substituted bytes.
    Bytes link = Pattern(34, 3);
    link[32] = 0x01;
    link[33] = 0x12;
    Bytes sealed(34);
    cipher.DoEncrypt(link.data(), 34, sealed.data());
    EXPECT_EQ(sealed[32], 0x80);
    EXPECT_EQ(sealed[33], 0x48);
    EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + 32), Bytes(link.begin(), link.begin() + 32));

    // No chaining: equal blocks stay equal.
    Bytes same(64);
    for (size_t i = 0; i < same.size(); ++i) same[i] = static_cast<unsigned char>(i % 8);
    Bytes repeated(64);
    cipher.DoEncrypt(same.data(), 64, repeated.data());
    for (int b = 1; b < 8; ++b)
        EXPECT_TRUE(std::equal(repeated.begin(), repeated.begin() + 8, repeated.begin() + 8 * b));
}

TEST(SymEncDes, ReKeyingReplacesTheKey) {
    const Bytes first = Hex("0123456789ABCDEF"), second = Hex("FEDCBA9876543210");
    const Bytes plain = Pattern(24, 9);
    SymEnc_DES cipher;
    cipher.SetKey(first.data(), 8);
    cipher.SetKey(second.data(), 8);
    Bytes out(24);
    cipher.DoEncrypt(plain.data(), 24, out.data());
    EXPECT_EQ(out, ReferenceEncrypt(second, plain));
}

}  // namespace
