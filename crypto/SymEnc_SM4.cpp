#include "crypto/SymEnc_SM4.h"

#include <openssl/crypto.h>

#include <cstring>

#include "frame/EventLog.h"

SymEnc_SM4::SymEnc_SM4() {
    SetKey(nullptr, 0);
}

SymEnc_SM4::~SymEnc_SM4() {
    OPENSSL_cleanse(m_key, sizeof m_key);
    OPENSSL_cleanse(m_iv, sizeof m_iv);
}

void SymEnc_SM4::SetKey(const unsigned char* key, size_t length) {
    std::memset(m_key, kSm4KeyFiller, sizeof m_key);
    if (key != nullptr) std::memcpy(m_key, key, length < sizeof m_key ? length : sizeof m_key);
    for (unsigned i = 0; i < sizeof m_iv; ++i) m_iv[i] = static_cast<unsigned char>(m_key[i] + i);
    if (sms4_set_encrypt_key(&m_encKey, m_key) != 0 || m_decKey.SetKey(m_key) != 0)
        LogEvent(0, "SM4 key setup failed");
}

void SymEnc_SM4::DoEncrypt(const unsigned char* input, size_t length, unsigned char* output) const {
    // Every call chains from a fresh copy of the IV.
    unsigned char iv[16];
    std::memcpy(iv, m_iv, sizeof iv);
    CRYPTO_sm4_cbc128_encrypt(input, output, length, &m_encKey, iv);
}

void SymEnc_SM4::Decrypt(const unsigned char* input, size_t length, unsigned char* output) const {
    // Every call chains from the IV; the bytes of a trailing partial block
    // are not read and come out as zeros.
    const size_t whole = length / 16;
    m_decKey.Decrypt(input, output, whole, m_iv);
    if (whole * 16 < length) std::memset(output + whole * 16, 0, length - whole * 16);
}
