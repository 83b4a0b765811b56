/*
 * Picks the cipher class by a case-sensitive type letter; the caller owns the result.
 */
#include "crypto/SymEnc.h"

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"

std::unique_ptr<SymEnc> SymEnc::Make(char encType) {
    if (encType == 'D') return std::make_unique<SymEnc_DES>();
    if (encType == 'S') return std::make_unique<SymEnc_SM4>();
    return nullptr;
}
