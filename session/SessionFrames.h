#pragma once

#include <cstddef>
#include <cstdint>

#include "ftd/ProtocolIds.h"

// The frames and records that the session builds itself, as byte layouts:
// the link-negotiation request, the version tag and login record of the login
// frame, the flow start item and the heartbeats. Everything here only writes
// bytes; sending and enciphering stay with the session.
namespace session_frames {

// ---- Link negotiation request ------------------------------------------------

inline constexpr size_t kNegoUserIdLen = 15;
inline constexpr size_t kNegoFieldLen = 17;                 // fields 3 and 4 each
inline constexpr size_t kNegoPlainLen = 2 * kNegoFieldLen;  // what gets enciphered
inline constexpr size_t kNegoDesCipherLen = 34;             // DES keeps the length
inline constexpr size_t kNegoSm4CipherLen = 48;             // SM4 rounds up to 16
inline constexpr size_t kNegoHeaderLen = 6;
inline constexpr size_t kNegoDesFrameLen = kNegoHeaderLen + kNegoUserIdLen + kNegoDesCipherLen;
inline constexpr size_t kNegoSm4FrameLen = kNegoHeaderLen + kNegoUserIdLen + kNegoSm4CipherLen;
static_assert(kNegoDesFrameLen == 55 && kNegoSm4FrameLen == 69);
inline constexpr size_t kNegoMaxFrameLen = kNegoSm4FrameLen;

// Link key (field 2) length limits.
inline constexpr size_t kLinkKeyMin = 8;
inline constexpr size_t kLinkKeyMax = 30;
inline constexpr size_t kLinkKeyArea = 256;

// Writes the negotiation request: FTD type 0x40 (DES) or 0x41 (SM4), one
// extension tag 0x10 / 0x12 holding the NUL-padded user id and the enciphered
// fields. `cipherText` holds 34 (DES) or 48 (SM4) bytes. Returns the frame
// length (55 or 69).
size_t WriteNegotiationFrame(bool des, const uint8_t userId[kNegoUserIdLen],
                             const uint8_t* cipherText, uint8_t* out);

// ---- Login frame -------------------------------------------------------------

inline constexpr uint8_t kLoginVersionTagType = 0x11;
inline constexpr uint8_t kLoginVersionTagLen = 5;
// The tag value: the packed library version, least significant byte first,
// then the byte 3.
void WriteLoginVersionTag(uint32_t packedVersion, uint8_t out[kLoginVersionTagLen]);

inline constexpr uint32_t kLoginRecordFieldId = 35;
inline constexpr uint16_t kLoginRecordLen = 120;
inline constexpr uint32_t kFlowStartFieldId = 4;
inline constexpr uint16_t kFlowStartLen = 6;
inline constexpr uint16_t kLoginTid = protocol_ids::kTidLogin;

// One text slot of the login record, filled from a request field.
struct LoginTextSlot {
    uint16_t offset;
    uint16_t width;
    uint16_t fieldId;
};

// The text slots in record order; field 103 (local address) is the last one
// and has its own fallback.
inline constexpr LoginTextSlot kLoginTextSlots[] = {
    {1, 8, 146}, {9, 15, 221}, {24, 40, 150}, {69, 20, 186}, {97, 3, 204}, {100, 20, 103},
};
inline constexpr uint16_t kLoginFlowOffset = 0;
inline constexpr uint16_t kLoginPlatformOffset = 64;
inline constexpr uint16_t kLoginPlatformWidth = 5;
inline constexpr uint16_t kLoginVersionOffset = 89;
inline constexpr uint16_t kLoginVersionWidth = 8;
inline constexpr uint16_t kLoginAddressFieldId = 103;

constexpr bool LoginSlotsFitRecord() {
    // Every slot lies inside the record, slots do not overlap one another or
    // the fixed members, and together they cover the record exactly.
    uint16_t end = 1;
    bool ok = true;
    for (const LoginTextSlot& s : kLoginTextSlots) {
        if (s.offset == kLoginPlatformOffset + kLoginPlatformWidth) {
            ok = ok && end == kLoginPlatformOffset;
            end = kLoginPlatformOffset + kLoginPlatformWidth;
        }
        if (s.offset == kLoginVersionOffset + kLoginVersionWidth) {
            ok = ok && end == kLoginVersionOffset;
            end = kLoginVersionOffset + kLoginVersionWidth;
        }
        ok = ok && s.offset == end;
        end = static_cast<uint16_t>(s.offset + s.width);
    }
    return ok && end == kLoginRecordLen;
}
static_assert(LoginSlotsFitRecord(), "login record slots must tile the 120-byte record");

// Writes the members of the login record that do not come from text fields:
// the flow byte, the platform text ("%c6%s" with "B17", no terminator) and the
// protocol version ("%-*d", width 8, no terminator). The text slots are left
// as they are.
void WriteLoginFixedMembers(uint8_t flow, char platformLetter, int protoVersion,
                            uint8_t record[kLoginRecordLen]);

// Writes `text` into a NUL-padded slot (the local address fallback of field
// 103), cut to the slot width.
void WriteNulPadded(const char* text, uint8_t* slot, size_t width);

// The flow start item data: 0, the flow, then the first sequence number
// wanted, big-endian.
void WriteFlowStartItem(uint8_t flow, int32_t firstSeqNo, uint8_t out[kFlowStartLen]);

// ---- Heartbeats -----------------------------------------------------------------

inline constexpr size_t kHeartbeatPlainLen = 6;
inline constexpr uint8_t kHeartbeatPlain[kHeartbeatPlainLen] = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
inline constexpr size_t kHeartbeatDesCipherLen = 6;
inline constexpr size_t kHeartbeatSm4CipherLen = 16;
inline constexpr size_t kHeartbeatMaxFrameLen = 4 + kHeartbeatSm4CipherLen;

// Writes the 4-byte header of an enciphered heartbeat (type 3, no tags, the
// ciphertext length) in front of `cipherLen` bytes already at out + 4.
// Returns the frame length.
size_t WriteEncipheredHeader(size_t cipherLen, uint8_t* out);

}  // namespace session_frames
