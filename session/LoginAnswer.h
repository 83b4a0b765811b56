#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class MsgPackage;
class SymEnc;

// What a login answer tells the link, read one way by the session and by
// the capture decoder: the answer's code and the terms of its 0xC3 tag, which
// the business mapping decodes into fields 10 (cipher kind), 11 (heartbeat
// seconds), 12 (request window) and 7 (the next key).
namespace login_answer {

// Bytes of field 7 that key the cipher.
inline constexpr size_t kKeyLen = 16;

struct Terms {
    int code = 0;                     // field 77; 0: logged in
    bool tagged = false;              // field 10 was there: the answer carried the tag
    int cipherValue = 0;              // field 10 as received
    char cipherKind = 0;              // 'D' for 1, 'S' for 2, 0 for any other value
    uint64_t heartbeatTimeoutMs = 0;  // field 11 (default 60) in ms, at least 2000
    uint16_t requestWindow = 0;       // field 12 (default 3), taken as 16 bits
    // Field 7 in a zero-filled area; read only for an answer that re-keys.
    unsigned char key[32] = {};

    Terms() = default;
    Terms(const Terms&) = delete;
    Terms& operator=(const Terms&) = delete;
    ~Terms();  // cleanses the key

    // The link takes the terms: a logged-in answer that carried the tag.
    bool Applies() const { return code == 0 && tagged; }
    // ... and goes on under the key of the answer: a cipher kind it knows.
    bool Rekeys() const { return Applies() && cipherKind != 0; }
};

// Reads the code and the tag's terms of `answer` into `terms`, then takes
// fields 10, 11, 12 and 7 out of the answer, the key's text overwritten
// first, on every answer that carried the tag, a refusal too: neither the
// caller nor the package pool keeps the key. Without field 10 the other three
// are ordinary answer fields and stay.
void Take(MsgPackage& answer, Terms& terms);

// For terms that Rekeys(): re-keys `current` when it is a cipher of the kind
// asked for and returns null; otherwise returns a new cipher of that kind,
// keyed, which the caller installs in place of `current`.
std::unique_ptr<SymEnc> Rekey(const Terms& terms, SymEnc* current);

}  // namespace login_answer
