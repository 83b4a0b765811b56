/*
 * Checks the SM4 code at three levels: the single-block function with its CBC routine,
 * Sm4CbcDecipher, and the SymEnc_SM4 cipher object. Expected bytes come either from fixed vectors
 * or from ReferenceCbc, which lets libcrypto encipher the same message with the same key and IV.
 * The tests share no state: each one sets its own keys and builds its buffers with Hex and
 * Pattern. Several run a transform with input and output in one buffer, so a change to the order
 * of reads and writes shows up here.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "CryptoTestUtil.h"
#include "crypto/Sm4CbcDecipher.h"
#include "crypto/SymEnc_SM4.h"
#include "crypto/sms4.h"

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::Pattern;

namespace {

TEST(Sms4Block, KnownAnswerBothWays) {
    // The standard's published example: key = plaintext.
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    const Bytes expected = Hex("681edf34d206965e86b3e94f536e4246");
    // One block function serves both directions: the schedule it is given decides whether it
    // enciphers or deciphers.
    sms4_key enc, dec;
    ASSERT_EQ(sms4_set_encrypt_key(&enc, key.data()), 0);
    ASSERT_EQ(sms4_set_decrypt_key(&dec, key.data()), 0);
    Bytes block = key;
    sms4_encrypt(block.data(), block.data(), &enc);
    EXPECT_EQ(block, expected);
    sms4_encrypt(block.data(), block.data(), &dec);
    EXPECT_EQ(block, key);
}

TEST(Sms4Block, KeyNotSetWritesZeros) {
    sms4_key none;
    EXPECT_FALSE(none.ready());
    Bytes block = Pattern(16, 1);
    // An unset key is no crash and no pass-through: the input bytes must not survive in the shared
    // buffer.
    sms4_encrypt(block.data(), block.data(), &none);
    EXPECT_EQ(block, Bytes(16, 0));
}

TEST(Sms4Cbc, IvEndsAsLastCiphertextBlock) {
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    sms4_key enc, dec;
    sms4_set_encrypt_key(&enc, key.data());
    sms4_set_decrypt_key(&dec, key.data());
    const Bytes plain = Pattern(48, 4);
    // The call updates the IV in place, so the way back needs a fresh buffer with the starting
    // value.
    Bytes iv(16, 0x11), out(48);
    sms4_cbc_encrypt(plain.data(), out.data(), 48, &enc, iv.data(), 1);
    // The 48 bytes are three blocks, so the last ciphertext block is bytes 32 to 47.
    EXPECT_EQ(iv, Bytes(out.begin() + 32, out.end()));
    Bytes iv2(16, 0x11), back(48);
    sms4_cbc_encrypt(out.data(), back.data(), 48, &dec, iv2.data(), 0);
    EXPECT_EQ(back, plain);
    // Deciphering also leaves the last ciphertext block in the IV, so a long message can be
    // continued over several calls in either direction.
    EXPECT_EQ(iv2, iv);
}

// SM4-CBC as libcrypto computes it, from the given IV, over the input
// padded with zero bytes to whole blocks.
Bytes ReferenceCbc(const unsigned char* key, const unsigned char* iv, const Bytes& plain) {
    Bytes padded = plain;
    // Rounds up to whole blocks: 17 bytes give (17 + 15) / 16 * 16 = 32, while 16 stay 16 and 0
    // stay 0, so no block is added to a full message.
    padded.resize((plain.size() + 15) / 16 * 16, 0);
    Bytes out(padded.size());
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key, iv), 1);
    // With padding off and whole blocks as input, the update call yields the complete ciphertext
    // and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int written = 0;
    // An empty message skips the update; written stays 0 and still matches the empty output.
    if (!padded.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &written, padded.data(),
                                    static_cast<int>(padded.size())),
                  1);
    }
    EXPECT_EQ(static_cast<size_t>(written), out.size());
    return out;
}

// The decryption back end of received frames: the standard's published CBC
// example, then libcrypto's enciphering of the link's frame sizes read back,
// apart and in place; a key never set writes zeros.
TEST(Sm4CbcDecipher, PublishedExampleAndLibcryptoOnFrameSizes) {
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    const Bytes iv = Hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = Hex("aaaaaaaabbbbbbbb ccccccccdddddddd eeeeeeeeffffffff aaaaaaaabbbbbbbb");
    const Bytes sealed = Hex("78ebb11cc40b0a48312aaeb2040244cb 4cb7016951909226979b0d15dc6a8f6d");
    Sm4CbcDecipher dec;
    EXPECT_FALSE(dec.ready());
    ASSERT_EQ(dec.SetKey(key.data()), 0);
    EXPECT_TRUE(dec.ready());
    Bytes out(32);
    // The length is counted in blocks, not bytes: 2 stands for the 32 bytes of sealed.
    dec.Decrypt(sealed.data(), out.data(), 2, iv.data());
    EXPECT_EQ(out, plain);
    EXPECT_EQ(iv, Hex("000102030405060708090a0b0c0d0e0f"));  // the caller's IV is left alone

    for (size_t blocks : {1u, 7u, 15u, 64u, 260u}) {
        SCOPED_TRACE(blocks);
        const Bytes p = Pattern(blocks * 16, static_cast<uint32_t>(blocks));
        const Bytes c = ReferenceCbc(key.data(), iv.data(), p);
        Bytes apart(c.size());
        dec.Decrypt(c.data(), apart.data(), blocks, iv.data());
        EXPECT_EQ(apart, p);
        // In place, a ciphertext block is overwritten by its plaintext although the next block
        // still needs it for chaining, so this is a case of its own.
        Bytes inPlace = c;
        dec.Decrypt(inPlace.data(), inPlace.data(), blocks, iv.data());
        EXPECT_EQ(inPlace, p);
    }

    Sm4CbcDecipher none;
    Bytes zeros = Pattern(32, 3);
    none.Decrypt(sealed.data(), zeros.data(), 2, iv.data());
    EXPECT_EQ(zeros, Bytes(32, 0));
}

TEST(SymEncSm4, KeyPreparationFillsAndCuts) {
    SymEnc_SM4 cipher;
    EXPECT_EQ(cipher.EncType(), 'S');
    // 8 bytes: followed by eight filler bytes; IV byte i = key byte i + i.
    const Bytes shortKey = Hex("F1 F2 F3 F4 F5 F6 F7 FF");
    cipher.SetKey(shortKey.data(), shortKey.size());
    EXPECT_EQ(Bytes(cipher.PreparedKey(), cipher.PreparedKey() + 16),
              Hex("F1F2F3F4F5F6F7FF 0000000000000000"));
    // Byte 1 is F2 + 1 = F3; byte 7 is FF + 7, which wraps to 06. The zero filler bytes 8 to 15
    // leave just their index, 08 to 0F.
    EXPECT_EQ(Bytes(cipher.IV(), cipher.IV() + 16), Hex("F1F3F5F7F9FBFD06 08090A0B0C0D0E0F"));

    // 30 bytes: only the first 16 count.
    const Bytes longKey = Pattern(30, 5);
    // Equal ciphertexts show that bytes 16 to 29 of the long key reach neither the prepared key
    // nor the IV.
    SymEnc_SM4 cut, exact;
    cut.SetKey(longKey.data(), 30);
    exact.SetKey(longKey.data(), 16);
    const Bytes plain = Pattern(40, 6);
    Bytes a(48), b(48);
    cut.DoEncrypt(plain.data(), 40, a.data());
    exact.DoEncrypt(plain.data(), 40, b.data());
    EXPECT_EQ(a, b);
}

TEST(SymEncSm4, MatchesLibcryptoCbcWithZeroPadding) {
    const Bytes key = Pattern(16, 11);
    SymEnc_SM4 cipher;
    cipher.SetKey(key.data(), key.size());
    struct Case {
        size_t in, out;
    };
    const Case cases[] = {{0, 0},   {1, 16},  {6, 16},    {15, 16},   {16, 16},   {17, 32},
                          {32, 32}, {34, 48}, {100, 112}, {512, 512}, {513, 528}, {4160, 4160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Bytes plain = Pattern(c.in, static_cast<uint32_t>(c.in) + 1);
        // Fatal on purpose: the buffers below are sized by c.out, so DoEncrypt could write past
        // them if the lengths differed.
        ASSERT_EQ(cipher.EncryptedLength(c.in), c.out);
        Bytes out(c.out);
        cipher.DoEncrypt(plain.data(), c.in, out.data());
        // The reference takes the cipher's own prepared key and IV, so this compares the CBC
        // chaining and the padding, not the key preparation.
        EXPECT_EQ(out, ReferenceCbc(cipher.PreparedKey(), cipher.IV(), plain));

        // The IV restarts at every call: the same message gives the same bytes.
        Bytes again(c.out);
        cipher.DoEncrypt(plain.data(), c.in, again.data());
        EXPECT_EQ(again, out);

        // Deciphering gives the message followed by the zero padding, also in place.
        Bytes back = out;
        cipher.Decrypt(back.data(), back.size(), back.data());
        Bytes padded = plain;
        padded.resize(c.out, 0);
        EXPECT_EQ(back, padded);

        Bytes inPlace = plain;
        // The buffer must grow before the call, because the output can be longer than the message:
        // 1 byte becomes 16.
        inPlace.resize(c.out);
        cipher.DoEncrypt(inPlace.data(), c.in, inPlace.data());
        EXPECT_EQ(inPlace, out);
    }
}

TEST(SymEncSm4, PartialTrailingBlockIsNotReadOnDecrypt) {
    SymEnc_SM4 cipher;
    const Bytes key = Pattern(16, 12);
    cipher.SetKey(key.data(), 16);
    const Bytes plain = Pattern(32, 13);
    Bytes sealed(32);
    cipher.DoEncrypt(plain.data(), 32, sealed.data());
    // 20 bytes exactly sized on the heap: reading the partial block's missing
    // bytes would be caught by the address sanitizer.
    auto input = std::make_unique<unsigned char[]>(20);
    std::copy(sealed.begin(), sealed.begin() + 20, input.get());
    // The 0xEE fill makes bytes that Decrypt leaves untouched visible: the 4 bytes after the whole
    // block must be written as zeros.
    Bytes out(20, 0xEE);
    cipher.Decrypt(input.get(), 20, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(4, 0));
}

TEST(SymEncSm4, WrongKeyDoesNotGiveThePlainText) {
    const Bytes k1 = Pattern(16, 20), k2 = Pattern(16, 21);
    SymEnc_SM4 a, b;
    a.SetKey(k1.data(), 16);
    b.SetKey(k2.data(), 16);
    const Bytes plain = Pattern(64, 22);
    Bytes sealed(64), back(64);
    a.DoEncrypt(plain.data(), 64, sealed.data());
    b.Decrypt(sealed.data(), 64, back.data());
    // CBC carries no check value, so a wrong key shows up as different bytes and not as an error.
    EXPECT_NE(back, plain);
}

}  // namespace
