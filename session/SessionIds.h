#pragma once

// Field ids and package ids with a role in the session protocol.
namespace session_ids {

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

}  // namespace session_ids
