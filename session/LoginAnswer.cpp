/*
 * Turns a login answer into link terms, and those into a keyed cipher. Take fills a Terms and
 * strips the tag's fields from the package; Rekey then works from the Terms alone, so Take must
 * run first.
 */
#include "session/LoginAnswer.h"

#include <openssl/crypto.h>

#include "NeluFTDAPI.h"
#include "crypto/SymEnc.h"
#include "ftd/ProtocolIds.h"
#include "package/MsgPackage.h"
#include "session/LinkKeys.h"

namespace login_answer {

namespace {

using namespace protocol_ids;

// Removes a text field after overwriting its buffer, so that the key does
// not stay behind in pool memory.
void ScrubAndClear(MsgPackage& pkg, unsigned short id) {
    char zeros[256] = {};
    char probe[1];
    const int n = pkg.GFString(id, probe, sizeof probe);
    if (pkg.GetFieldType(id) == NELU_FT_STRING && n > 0 && static_cast<size_t>(n) <= sizeof zeros)
        pkg.SFString(id, zeros, static_cast<unsigned>(n));
    pkg.ClearField(id);
}

}  // namespace

Terms::~Terms() {
    OPENSSL_cleanse(key, sizeof key);
}

void Take(MsgPackage& answer, Terms& terms) {
    terms.code = answer.GFInt(kFidErrorCode, 0);
    terms.tagged = answer.GetFieldType(kFidCipherKind) != NELU_FT_NONE;
    if (!terms.tagged) return;

    const char kind = answer.GFChar(kFidCipherKind, 0);
    terms.cipherValue = static_cast<int>(kind);
    // Compared as byte values: 1 selects 'D', the character '1' gives 0.
    terms.cipherKind = kind == 1 ? 'D' : kind == 2 ? 'S' : 0;
    // Widened before multiplying: a huge time-out must not overflow.
    long long timeout = static_cast<long long>(answer.GFInt(kFidHeartbeatSeconds, 60)) * 1000;
    // The floor also keeps a negative time-out from turning huge in the unsigned cast: -5 gives
    // -5000, then 2000.
    if (timeout < 2000) timeout = 2000;
    terms.heartbeatTimeoutMs = static_cast<uint64_t>(timeout);
    terms.requestWindow = static_cast<uint16_t>(answer.GFInt(kFidRequestWindow, 3));
    // Rekeys() reads code, tagged and cipherKind, so they are set above; the key is copied before
    // its field is scrubbed.
    if (terms.Rekeys())
        answer.GFString(kFidNewKey, reinterpret_cast<char*>(terms.key), sizeof terms.key);

    ScrubAndClear(answer, kFidNewKey);
    answer.ClearField(kFidCipherKind);
    answer.ClearField(kFidHeartbeatSeconds);
    answer.ClearField(kFidRequestWindow);
}

std::unique_ptr<SymEnc> Rekey(const Terms& terms, SymEnc* current) {
    std::unique_ptr<SymEnc> fresh;
    if (current == nullptr || current->EncType() != terms.cipherKind) {
        fresh = link_keys::NewCipher(terms.cipherKind);
        // Lets the one SetKey below serve both cases, while fresh keeps ownership.
        current = fresh.get();
    }
    current->SetKey(terms.key, kKeyLen);
    return fresh;
}

}  // namespace login_answer
