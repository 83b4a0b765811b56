/*
 * Creates the link's ciphers and moves one from the link key to the session key.
 */
#include "session/LinkKeys.h"

#include <openssl/crypto.h>

#include "crypto/SymEnc.h"

namespace link_keys {

std::unique_ptr<SymEnc> NegotiationCipher(bool des, const unsigned char* linkKey, size_t length) {
    std::unique_ptr<SymEnc> cipher = NewCipher(des ? 'D' : 'S');
    cipher->SetKey(linkKey, length);
    return cipher;
}

void RekeyFromAcceptTag(SymEnc& cipher, const unsigned char* data, size_t length) {
    unsigned char plain[128] = {};
    if (length > sizeof plain) length = sizeof plain;
    // Drops a trailing partial block: with 16-byte blocks, 40 bytes become 32.
    if (cipher.WholeBlocksOnly()) length -= length % cipher.BlockSize();
    cipher.Decrypt(data, length, plain);
    cipher.SetKey(plain, kSessionKeyLen);
    // Unlike a plain memset, this is not optimized away before the buffer dies.
    OPENSSL_cleanse(plain, sizeof plain);
}

std::unique_ptr<SymEnc> NewCipher(char kind) {
    return SymEnc::Make(kind == 'D' ? 'D' : 'S');
}

}  // namespace link_keys
