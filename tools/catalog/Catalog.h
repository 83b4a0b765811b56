#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The message catalogue: every request the library can send and every
// response it can decode, with the records they travel in, member by member.
// Everything here is read from the library's own tables (the FTD record and
// message tables, the session's login layout and protocol field ids, the
// field dictionary); this file only names and prints.
namespace catalog {

// A field whose role the protocol gives it, with the name the public
// catalogue header defines for it.
struct NamedField {
    uint16_t id;
    const char* name;  // without the NELU_FID_ prefix
    const char* role;  // what it is and where that role comes from
};
std::span<const NamedField> NamedFields();
// The named field of `id`, or null.
const NamedField* FindNamedField(unsigned id);

// The constant name of a request PID ("NELU_PID_ORDER_INSERT") or of a
// response TID ("NELU_TID_ORDER_INSERT"); empty when the message has no name.
std::string RequestName(int pid);
std::string ResponseName(unsigned tid);

enum class Format { Text, Json, Markdown, Header };

// The whole catalogue in one of the formats. With `pid`, only the messages of
// that package id (text, JSON and Markdown): a request PID gives the request
// and its answer; a received PID (0x10000 + TID) gives that response. Returns
// false when `pid` names no message (nothing is written then).
bool Write(std::string& out, Format format, std::optional<long> pid = std::nullopt);

}  // namespace catalog
