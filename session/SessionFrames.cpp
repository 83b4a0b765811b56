/*
 * Lays out the byte images of the negotiation request, the login version tag and fixed record
 * members, the flow start item and the enciphered heartbeat header. The writers keep no state and
 * check no buffer size, so the caller must provide room for the whole result. Ciphertext is made
 * beforehand: the negotiation writer copies it in, while the heartbeat header expects it in place
 * already. A compile-time check ties the login slot table to the list of fields that packages
 * cleanse.
 */
#include "session/SessionFrames.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "ftd/ProtocolIds.h"
#include "package/SecretFields.h"

namespace session_frames {

namespace {

// The packages cleanse the key material of the link, and what the login
// frame may carry as a password: every text slot but the user id, in the
// requests whose fields fill it.
constexpr bool PackagesCleanseTheLoginSlots() {
    size_t n = 0;
    for (const LoginTextSlot& slot : kLoginTextSlots) {
        if (slot.fieldId == protocol_ids::kFidUserId) continue;
        // Both lists are walked in step, so their order must match too; the bound is tested before
        // the index is used.
        if (n >= std::size(secret_fields::kLoginTextIds) ||
            secret_fields::kLoginTextIds[n] != slot.fieldId)
            return false;
        ++n;
    }
    constexpr uint16_t keys[] = {protocol_ids::kFidLinkKey, protocol_ids::kFidNegoField3,
                                 protocol_ids::kFidNegoField4, protocol_ids::kFidNewKey};
    for (uint16_t id : keys)
        if (!secret_fields::IsSecret(protocol_ids::kPidLoginRsp, id)) return false;
    // Equal sizes catch surplus list entries, which the loops above would not notice.
    return n == std::size(secret_fields::kLoginTextIds) &&
           std::size(secret_fields::kIds) == std::size(keys) &&
           secret_fields::IsLoginRequest(protocol_ids::kPidLogin) &&
           secret_fields::IsLoginRequest(protocol_ids::kPidNegotiation) &&
           !secret_fields::IsSecret(protocol_ids::kPidLogin, protocol_ids::kFidUserId);
}
static_assert(PackagesCleanseTheLoginSlots(),
              "secret_fields::kLoginTextIds must list the login text slots but the user id");

}  // namespace

size_t WriteNegotiationFrame(bool des, const uint8_t userId[kNegoUserIdLen],
                             const uint8_t* cipherText, uint8_t* out) {
    const size_t cipherLen = des ? kNegoDesCipherLen : kNegoSm4CipherLen;
    const size_t tagLen = kNegoUserIdLen + cipherLen;
    out[0] = des ? 0x40 : 0x41;
    // With DES the value is 15 + 34 = 49 bytes, so this byte is 51 and the frame 55; with SM4 they
    // are 63, 65 and 69.
    out[1] = static_cast<uint8_t>(2 + tagLen);  // the one tag: type, length, value
    out[2] = 0;
    out[3] = 0;
    out[4] = des ? 0x10 : 0x12;
    out[5] = static_cast<uint8_t>(tagLen);
    std::memcpy(out + kNegoHeaderLen, userId, kNegoUserIdLen);
    std::memcpy(out + kNegoHeaderLen + kNegoUserIdLen, cipherText, cipherLen);
    return kNegoHeaderLen + tagLen;
}

void WriteLoginVersionTag(uint32_t packedVersion, uint8_t out[kLoginVersionTagLen]) {
    // 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(packedVersion >> (8 * i));
    out[4] = 3;
}

void WriteLoginFixedMembers(uint8_t flow, char platformLetter, int protoVersion,
                            uint8_t record[kLoginRecordLen]) {
    record[kLoginFlowOffset] = flow;

    // snprintf writes a terminator the record must not get, so format into a
    // scratch area and copy only the slot width.
    char text[32];
    std::snprintf(text, sizeof text, "%c6%s", platformLetter, "B17");
    std::memcpy(record + kLoginPlatformOffset, text, kLoginPlatformWidth);

    // Padding to at least eight characters keeps leftovers of the platform text out of the copy: 3
    // becomes "3" and seven spaces.
    std::snprintf(text, sizeof text, "%-*d", static_cast<int>(kLoginVersionWidth), protoVersion);
    std::memcpy(record + kLoginVersionOffset, text, kLoginVersionWidth);
}

void WriteNulPadded(const char* text, uint8_t* slot, size_t width) {
    std::memset(slot, 0, width);
    // A text that fills the slot gets no terminator.
    const size_t n = strnlen(text, width);
    std::memcpy(slot, text, n);
}

void WriteFlowStartItem(uint8_t flow, int32_t firstSeqNo, uint8_t out[kFlowStartLen]) {
    // Unsigned shifts give defined bytes for negative numbers too; 258 ends in 01 02.
    const uint32_t seq = static_cast<uint32_t>(firstSeqNo);
    out[0] = 0;
    out[1] = flow;
    out[2] = static_cast<uint8_t>(seq >> 24);
    out[3] = static_cast<uint8_t>(seq >> 16);
    out[4] = static_cast<uint8_t>(seq >> 8);
    out[5] = static_cast<uint8_t>(seq);
}

size_t WriteEncipheredHeader(size_t cipherLen, uint8_t* out) {
    out[0] = 3;
    out[1] = 0;
    out[2] = static_cast<uint8_t>(cipherLen >> 8);
    out[3] = static_cast<uint8_t>(cipherLen);
    return 4 + cipherLen;
}

}  // namespace session_frames
