#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ftd/ProtocolIds.h"

class SymEnc;

// How the keys of an enciphered link change hands, the one place both the
// session and the capture decoder follow them: the link key keys the
// negotiation cipher, an accepted negotiation answer carries the session key
// sealed under it, and a login answer with field 10 names the cipher kind
// and carries the next key in field 7 (session/LoginAnswer.h reads it).
namespace link_keys {

inline constexpr size_t kSessionKeyLen = 16;

// Negotiation answer tag types.
constexpr bool IsAcceptTag(uint8_t type) {
    return type == protocol_ids::kTagNegoAcceptedDes || type == protocol_ids::kTagNegoAcceptedSm4;
}
constexpr bool IsRefuseTag(uint8_t type) {
    return type == protocol_ids::kTagNegoRefusedDes || type == protocol_ids::kTagNegoRefusedSm4;
}

// A new cipher of the negotiation: DES for FTD type 0x40, SM4 otherwise,
// keyed with the link key text at its full length.
std::unique_ptr<SymEnc> NegotiationCipher(bool des, const unsigned char* linkKey, size_t length);

// Opens the accept tag's data with `cipher` (whole blocks only for SM4) and
// re-keys `cipher` with the first 16 bytes of the plain text, which is then
// cleansed.
void RekeyFromAcceptTag(SymEnc& cipher, const unsigned char* data, size_t length);

// A new cipher of kind 'D' or 'S'.
std::unique_ptr<SymEnc> NewCipher(char kind);

}  // namespace link_keys
