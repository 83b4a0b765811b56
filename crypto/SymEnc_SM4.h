#pragma once

#include "crypto/Sm4CbcDecipher.h"
#include "crypto/SymEnc.h"
#include "crypto/sms4.h"

// The byte that fills an SM4 link key shorter than 16 bytes; both ends of a
// link use the same value.
inline constexpr unsigned char kSm4KeyFiller = 0x00;

// The SM4 link cipher: CBC from the IV derived from the key, restarted at
// every call, a trailing partial block padded with zero bytes.
class SymEnc_SM4 final : public SymEnc {
  public:
    // Keyed with the all-filler key until SetKey gives the real one.
    SymEnc_SM4();
    // The prepared key and the IV are overwritten before the memory goes
    // back (the round keys live in the cipher contexts, which the library
    // of the block cipher cleanses when it frees them).
    ~SymEnc_SM4() override;

    char EncType() const override { return 'S'; }
    size_t BlockSize() const override { return 16; }
    bool WholeBlocksOnly() const override { return true; }
    // Uses up to 16 bytes of `key`; shorter keys are filled with
    // kSm4KeyFiller.
    void SetKey(const unsigned char* key, size_t length) override;
    // Writes `length` rounded up to a multiple of 16 bytes.
    void DoEncrypt(const unsigned char* input, size_t length, unsigned char* output) const override;
    // `length` should be a multiple of 16; the bytes of a trailing partial
    // block are written as zeros and their input is not read.
    void Decrypt(const unsigned char* input, size_t length, unsigned char* output) const override;

    // The prepared key and the IV derived from it (for tests and peers).
    const unsigned char* PreparedKey() const { return m_key; }
    const unsigned char* IV() const { return m_iv; }

  private:
    sms4_key m_encKey;
    Sm4CbcDecipher m_decKey;
    unsigned char m_key[16] = {};
    unsigned char m_iv[16] = {};
};
