#include "session/SessionFrames.h"

#include <cstdio>
#include <cstring>

namespace session_frames {

size_t WriteNegotiationFrame(bool des, const uint8_t userId[kNegoUserIdLen],
                             const uint8_t* cipherText, uint8_t* out) {
    const size_t cipherLen = des ? kNegoDesCipherLen : kNegoSm4CipherLen;
    const size_t tagLen = kNegoUserIdLen + cipherLen;
    out[0] = des ? 0x40 : 0x41;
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

    std::snprintf(text, sizeof text, "%-*d", static_cast<int>(kLoginVersionWidth), protoVersion);
    std::memcpy(record + kLoginVersionOffset, text, kLoginVersionWidth);
}

void WriteNulPadded(const char* text, uint8_t* slot, size_t width) {
    std::memset(slot, 0, width);
    const size_t n = strnlen(text, width);
    std::memcpy(slot, text, n);
}

void WriteFlowStartItem(uint8_t flow, int32_t firstSeqNo, uint8_t out[kFlowStartLen]) {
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
