/*
 * Holds two schedule pairs, one per direction: encryption runs k1 then k2, decryption k3 then k4,
 * which undoes the two steps last one first.
 */
#include "crypto/SymEnc_DES.h"

#include <openssl/crypto.h>

SymEnc_DES::~SymEnc_DES() {
    OPENSSL_cleanse(&m_k1, sizeof m_k1);
    OPENSSL_cleanse(&m_k2, sizeof m_k2);
    OPENSSL_cleanse(&m_k3, sizeof m_k3);
    OPENSSL_cleanse(&m_k4, sizeof m_k4);
}

void SymEnc_DES::SetKey(const unsigned char* key, size_t /*length*/) {
    // Stands in for a null key, because opt_des_set_key reads eight bytes without checking the
    // pointer.
    static const unsigned char kNoKey[8] = {};
    opt_des_set_key(key != nullptr ? key : kNoKey, &m_k1, &m_k2, &m_k3, &m_k4);
}

void SymEnc_DES::DoEncrypt(const unsigned char* input, size_t length, unsigned char* output) const {
    opt_encode_des(input, output, length, &m_k1, &m_k2);
}

void SymEnc_DES::Decrypt(const unsigned char* input, size_t length, unsigned char* output) const {
    opt_decode_des(input, output, length, &m_k3, &m_k4);
}
