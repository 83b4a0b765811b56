#include "session/LinkKeys.h"

#include <openssl/crypto.h>

#include "crypto/SymEnc.h"
#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"

namespace link_keys {

std::unique_ptr<SymEnc> NegotiationCipher(bool des, const unsigned char* linkKey, size_t length) {
    std::unique_ptr<SymEnc> cipher = NewCipher(des ? 'D' : 'S');
    cipher->SetKey(linkKey, length);
    return cipher;
}

void RekeyFromAcceptTag(SymEnc& cipher, const unsigned char* data, size_t length) {
    unsigned char plain[128] = {};
    if (length > sizeof plain) length = sizeof plain;
    if (cipher.WholeBlocksOnly()) length -= length % cipher.BlockSize();
    cipher.Decrypt(data, length, plain);
    cipher.SetKey(plain, kSessionKeyLen);
    OPENSSL_cleanse(plain, sizeof plain);
}

char LoginCipherKind(const MsgPackage& answer) {
    const char kind = answer.GFChar(protocol_ids::kFidCipherKind, 0);
    return kind == 1 ? 'D' : kind == 2 ? 'S' : 0;
}

std::unique_ptr<SymEnc> NewCipher(char kind) {
    return SymEnc::Make(kind == 'D' ? 'D' : 'S');
}

void RekeyFromLoginAnswer(SymEnc& cipher, const MsgPackage& answer) {
    unsigned char key[32] = {};
    answer.GFString(protocol_ids::kFidNewKey, reinterpret_cast<char*>(key), sizeof key);
    cipher.SetKey(key, kSessionKeyLen);
    OPENSSL_cleanse(key, sizeof key);
}

}  // namespace link_keys
