#pragma once

#include <cstdint>

// The protocol's numbers that the library handles itself, each written
// once: field ids with a role in the session protocol, the PIDs and TIDs
// the session answers or sends on its own, the data-flow numbers and
// statuses, the tag types of the negotiation answers and the write wait.
namespace protocol_ids {

enum : unsigned short {
    kFidLinkKey = 2,
    kFidNegoField3 = 3,
    kFidNegoField4 = 4,
    kFidMoreFollows = 6,
    kFidNewKey = 7,
    kFidCipherKind = 10,
    kFidHeartbeatSeconds = 11,
    kFidRequestWindow = 12,
    kFidNegoResult = 15,
    kFidErrorCode = 77,
    kFidErrorText = 78,
    kFidProtoVersion = 155,
    kFidSeqNo = 184,
    kFidDataFlow = 185,
    kFidUserId = 221,
};

enum : int {
    kPidNegotiation = 0,
    kPidLogin = 22,
    kPidLogout = 23,
    kPidNegotiationRsp = 0x10000,
    kPidLoginRsp = 0x10016,
    kPidLogoutRsp = 0x10017,
};

enum : uint32_t {
    kTidLogin = 22,
    kTidInstrumentIndex = 12400,
    kTidCombinationIndex = 12401,
};

// Data flows 0..6 per connection; 7 means none.
inline constexpr int kFlowCount = 7;
inline constexpr uint8_t kNoFlow = 7;

// The status of a data flow.
enum : int {
    kFlowNotConnected = 0,
    kFlowLinkNotUsable = 1,  // an enciphered link not negotiated yet
    kFlowNotLoggedIn = 2,
    kFlowLoggedIn = 3,
};

// Tag types of a negotiation answer (refused or accepted, DES or SM4) and
// of the login answer's extension tag.
enum : uint8_t {
    kTagNegoRefusedDes = 0xC0,
    kTagNegoAcceptedDes = 0xC1,
    kTagLoginExtension = 0xC3,
    kTagNegoRefusedSm4 = 0xC4,
    kTagNegoAcceptedSm4 = 0xC5,
};

// Each readiness wait of a frame write, in ms.
inline constexpr int kWriteWaitMs = 2000;

}  // namespace protocol_ids
