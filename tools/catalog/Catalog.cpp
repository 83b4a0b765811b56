#include "tools/catalog/Catalog.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "frame/Library.h"
#include "ftd/FtdRecords.h"
#include "ftd/MessageTables.h"
#include "ftd/ProtocolIds.h"
#include "package/FieldTypes.h"
#include "session/SessionFrames.h"

namespace catalog {
namespace {

namespace ids = protocol_ids;
namespace sf = session_frames;

// ---- Fields with a protocol role ----

constexpr uint16_t kFidInstrument = 98;  // see its role text below

const NamedField kNamedFields[] = {
    {ids::kFidLinkKey, "LINK_KEY",
     "login request: the link key text, 8 to 30 bytes, that keys the link negotiation (session "
     "protocol)"},
    {ids::kFidNegoField3, "NEGOTIATION_FIELD_3",
     "login request: a 17-byte text carried enciphered in the link negotiation; its meaning is "
     "agreed with the exchange (session protocol)"},
    {ids::kFidNegoField4, "NEGOTIATION_FIELD_4",
     "login request: the second 17-byte text of the link negotiation (session protocol)"},
    {ids::kFidMoreFollows, "MORE_FOLLOWS",
     "every received package: 'Y' while further packages of the same answer follow, 'N' on the "
     "last (message mapping)"},
    {ids::kFidNewKey, "CIPHER_KEY",
     "login answer, tag 0xC3: the new cipher key; read by the session, which removes it before "
     "the caller sees a successful answer (session protocol)"},
    {ids::kFidCipherKind, "CIPHER_KIND",
     "login answer, tag 0xC3: cipher kind, 1 DES, 2 SM4; removed like field 7 (session protocol)"},
    {ids::kFidHeartbeatSeconds, "HEARTBEAT_TIMEOUT",
     "login answer, tag 0xC3: heartbeat time-out in seconds; removed like field 7 (session "
     "protocol)"},
    {ids::kFidRequestWindow, "REQUEST_WINDOW",
     "login answer, tag 0xC3: outstanding-request window; removed like field 7 (session "
     "protocol)"},
    {ids::kFidErrorCode, "ERROR_CODE",
     "answers: the exchange's error code, 0 for success (error record, login and logout "
     "answers)"},
    {ids::kFidErrorText, "ERROR_TEXT", "answers: the exchange's error text (error record)"},
    {kFidInstrument, "INSTRUMENT_ID",
     "the key of the market-data query (its record holds only this field) and the field that "
     "splits instrument and market-data answers into one package per instrument (message "
     "tables)"},
    {sf::kLoginTextSlots[0].fieldId, "LOGIN_SLOT_146",
     "login request: the 8-byte text slot at offset 1 of the login record; also the key of the "
     "deposit query (session login record, message tables)"},
    {sf::kLoginTextSlots[2].fieldId, "LOGIN_SLOT_150",
     "login request: the 40-byte text slot at offset 24 of the login record; nelu-gwsim reads "
     "the password here (session login record)"},
    {sf::kLoginTextSlots[3].fieldId, "LOGIN_SLOT_186",
     "login request: the 20-byte text slot at offset 69 of the login record (session login "
     "record)"},
    {sf::kLoginTextSlots[4].fieldId, "LOGIN_SLOT_204",
     "login request: the 3-byte text slot at offset 97 of the login record (session login "
     "record)"},
    {sf::kLoginAddressFieldId, "LOGIN_SLOT_103",
     "login request: the 20-byte text slot at offset 100 of the login record; when empty the "
     "library writes the link's local IPv4 address there (session login record)"},
    {ids::kFidProtoVersion, "PROTOCOL_VERSION",
     "login request: protocol version as text or number; 11 on data flow 2 is a market-data "
     "login, 1 is refused (session protocol)"},
    {ids::kFidSeqNo, "SEQUENCE_NO",
     "requests: sequence number (1 when left out); login: first sequence number wanted on the "
     "flow; received packages: the frame's sequence number (session protocol)"},
    {ids::kFidDataFlow, "DATA_FLOW",
     "login and logout requests: the data flow 0..6; received packages: the connection's current "
     "data flow (session protocol)"},
    {ids::kFidUserId, "USER_ID",
     "login request: the user id, required; the 15-byte slot at offset 9 of the login record "
     "(session protocol)"},
};
static_assert(sf::kLoginTextSlots[1].fieldId == ids::kFidUserId);

// ---- Messages the session builds itself ----

struct SessionRequest {
    int pid;
    const char* role;
    const char* sentBy;
};
const SessionRequest kSessionRequests[] = {
    {ids::kPidNegotiation, "link negotiation", "API_Login (enciphered link, before the login)"},
    {ids::kPidLogin, "login", "API_Login"},
};

const SessionRequest* FindSessionRequest(int pid) {
    for (const SessionRequest& s : kSessionRequests)
        if (s.pid == pid) return &s;
    return nullptr;
}

const char* SentBy(int pid) {
    if (const SessionRequest* s = FindSessionRequest(pid)) return s->sentBy;
    if (pid == ids::kPidLogout) return "API_Logout";
    return "API_Send";
}

const char* DeliveredTo(unsigned tid) {
    if (static_cast<int>(tid) == ids::kPidLogin) return "the answer of API_Login";
    if (static_cast<int>(tid) == ids::kPidLogout) return "the answer of API_Logout";
    return "the receive callback";
}

// ---- Records, as the catalogue shows them ----

struct Member {
    unsigned offset = 0;
    unsigned width = 0;
    std::string encoding;  // JSON key
    std::string shown;     // "text 20", "decimal 12.4"
    int decimals = -1;
    int field = -1;  // -1: no field (spare, fixed content)
    std::string setAs;
    std::string absentWrites;
    std::string note;
};

struct Record {
    std::string key;  // "item:0x3050", "tag:0xC3"
    uint32_t id = 0;
    std::string kind;  // "item" or "extension_tag"
    std::string name;
    bool typed = false;
    unsigned size = 0;
    std::string note;
    std::vector<Member> members;
};

std::string Hex(unsigned v, int digits = 4) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string ItemKey(uint32_t id) {
    return "item:" + Hex(id);
}

const char* SetAsName(SetAs s) {
    switch (s) {
        case SetAs::String:
            return "string";
        case SetAs::Int:
            return "int";
        case SetAs::Char:
            return "char";
        case SetAs::Int64:
            return "int64";
        case SetAs::Double:
            return "double";
        case SetAs::DateTime:
            return "datetime";
        case SetAs::None:
            break;
    }
    return "";
}

Member FromTable(const RecordMember& m) {
    Member r;
    r.offset = m.offset;
    r.width = m.width;
    r.field = m.encoding == MemberEncoding::Spare ? -1 : m.fieldId;
    r.setAs = SetAsName(m.setAs);
    const std::string w = std::to_string(m.width);
    switch (m.encoding) {
        case MemberEncoding::Text:
            r.encoding = "text";
            r.shown = "text " + w;
            r.absentWrites = "spaces";
            r.note = "all spaces: no field";
            break;
        case MemberEncoding::TextWhole:
            r.encoding = "text_whole";
            r.shown = "text " + w + " whole";
            r.absentWrites = "spaces";
            r.note = "kept whole, trailing spaces included";
            break;
        case MemberEncoding::Char:
            // One byte that holds a character: a number set here goes out as
            // that byte (0 as the byte 0, not '0'), which is never meant.
            r.encoding = "char";
            r.shown = "character";
            r.absentWrites = "space";
            r.note = "one character: set '0', not 0; received as its code (48 for '0')";
            break;
        case MemberEncoding::UInt16:
            r.encoding = "uint16";
            r.shown = "uint16";
            r.absentWrites = "zero";
            break;
        case MemberEncoding::Int32:
            r.encoding = "int32";
            r.shown = "int32";
            r.absentWrites = "zero";
            break;
        case MemberEncoding::Int64:
            r.encoding = "int64";
            r.shown = "int64";
            r.absentWrites = "zero";
            break;
        case MemberEncoding::Int64Hundredths:
            r.encoding = "int64_hundredths";
            r.shown = "int64/100";
            r.decimals = m.decimals;
            r.absentWrites = "spaces";
            break;
        case MemberEncoding::Decimal:
            r.encoding = "decimal";
            r.shown = "decimal " + w + "." + std::to_string(m.decimals);
            r.decimals = m.decimals;
            r.absentWrites = "zero digits";
            break;
        case MemberEncoding::Date:
            r.encoding = "date";
            r.shown = "date";
            r.absentWrites = "spaces";
            break;
        case MemberEncoding::Time:
            r.encoding = "time";
            r.shown = "time";
            r.absentWrites = "spaces";
            break;
        case MemberEncoding::DateTime:
            r.encoding = "datetime";
            r.shown = "datetime";
            r.absentWrites = "spaces";
            break;
        case MemberEncoding::Spare:
            r.encoding = "spare";
            r.shown = "spare";
            r.absentWrites = "spaces";
            break;
    }
    if ((m.flags & kAbsentIfMinusOne) != 0) r.note = "-1: no field";
    if ((m.flags & kCompletesDate) != 0) r.note = "completes the date of the same field";
    return r;
}

Member Fixed(unsigned offset, unsigned width, const char* encoding, const char* shown, int field,
             const char* note) {
    Member m;
    m.offset = offset;
    m.width = width;
    m.encoding = encoding;
    m.shown = shown;
    m.field = field;
    m.setAs = "";
    m.absentWrites = field < 0 ? "" : "zero";
    m.note = note;
    return m;
}

// The login record and the flow start item, from the session's layout.
std::vector<Record> SessionRecords() {
    std::vector<Record> out;
    Record login;
    login.id = sf::kLoginRecordFieldId;
    login.key = ItemKey(login.id);
    login.kind = "item";
    login.name = "login record";
    login.size = sf::kLoginRecordLen;
    login.note = "built by the session; text slots are space-filled";
    login.members.push_back(Fixed(sf::kLoginFlowOffset, 1, "byte", "byte", ids::kFidDataFlow,
                                  "the data flow as one raw byte"));
    for (const sf::LoginTextSlot& s : sf::kLoginTextSlots) {
        if (s.offset == sf::kLoginPlatformOffset + sf::kLoginPlatformWidth)
            login.members.push_back(Fixed(sf::kLoginPlatformOffset, sf::kLoginPlatformWidth,
                                          "platform", "platform", -1,
                                          "platform letter, then \"6\" and \"B17\""));
        if (s.offset == sf::kLoginVersionOffset + sf::kLoginVersionWidth)
            login.members.push_back(Fixed(sf::kLoginVersionOffset, sf::kLoginVersionWidth,
                                          "version", "version", ids::kFidProtoVersion,
                                          "decimal, left-justified; 2 and 11 are written as 3"));
        Member m;
        m.offset = s.offset;
        m.width = s.width;
        m.encoding = "text";
        m.shown = "text " + std::to_string(s.width);
        m.field = s.fieldId;
        m.setAs = "string";
        m.absentWrites = "spaces";
        if (s.fieldId == sf::kLoginAddressFieldId) {
            m.absentWrites = "local address";
            m.note = "empty: the link's local IPv4 address, NUL-padded";
        }
        login.members.push_back(m);
    }
    out.push_back(login);

    Record flow;
    flow.id = sf::kFlowStartFieldId;
    flow.key = ItemKey(flow.id);
    flow.kind = "item";
    flow.name = "flow start";
    flow.size = sf::kFlowStartLen;
    flow.note = "built by the session, only for a login on a data flow other than 0";
    flow.members.push_back(Fixed(0, 1, "byte", "byte", -1, "0"));
    flow.members.push_back(Fixed(1, 1, "byte", "byte", ids::kFidDataFlow, "the data flow"));
    flow.members.push_back(Fixed(2, 4, "int32", "int32", ids::kFidSeqNo, "first sequence number"));
    out.push_back(flow);
    return out;
}

Record FromDesc(const RecordDesc& d) {
    Record r;
    const bool tag = &d == &ftd_records::LoginTag;
    r.id = d.fieldId;
    r.key = tag ? "tag:" + Hex(d.fieldId, 2) : ItemKey(d.fieldId);
    r.kind = tag ? "extension_tag" : "item";
    r.name = d.name;
    r.typed = std::string_view(d.name).ends_with("_TAG");
    r.size = d.size;
    if (tag)
        r.note =
            "extension tag of the login answer, decoded before the items; read by the session "
            "(cipher, heartbeat time-out, request window), which removes its fields before the "
            "caller sees the answer";
    for (const RecordMember& m : d.members) r.members.push_back(FromTable(m));
    return r;
}

struct Model {
    std::vector<Record> records;  // the message records in item id order, then the login tag
    const Record* Find(const RecordDesc* d) const {
        for (const Record& r : records)
            if (r.name == d->name) return &r;
        return nullptr;
    }
    const Record* FindKey(const std::string& key) const {
        for (const Record& r : records)
            if (r.key == key) return &r;
        return nullptr;
    }
};

const Model& TheModel() {
    static const Model model = [] {
        Model m;
        for (const RecordDesc* d : RecordCatalogue()) m.records.push_back(FromDesc(*d));
        for (Record& r : SessionRecords()) m.records.push_back(r);
        std::stable_sort(m.records.begin(), m.records.end(), [](const Record& a, const Record& b) {
            if (a.kind != b.kind) return a.kind == "item";
            return a.id < b.id;
        });
        return m;
    }();
    return model;
}

// ---- Names ----

std::string UpperSnake(std::string_view camel) {
    std::string out;
    for (size_t i = 0; i < camel.size(); ++i) {
        const char c = camel[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0) {
            const char prev = camel[i - 1];
            const bool prevLower = prev >= 'a' && prev <= 'z';
            const bool nextLower =
                i + 1 < camel.size() && camel[i + 1] >= 'a' && camel[i + 1] <= 'z';
            const bool prevUpper = prev >= 'A' && prev <= 'Z';
            if (prevLower || (prevUpper && nextLower)) out += '_';
        }
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return out;
}

// "OrderInsertFieldE_TAG" -> "ORDER_INSERT"; empty for a record without a
// type name.
std::string RecordStem(const RecordDesc* d) {
    std::string_view n = d->name;
    if (!n.ends_with("_TAG")) return {};
    n.remove_suffix(4);
    if (n.ends_with("FieldE"))
        n.remove_suffix(6);
    else if (n.ends_with("Field"))
        n.remove_suffix(5);
    return UpperSnake(n);
}

std::string RoleStem(const char* role) {
    std::string out;
    for (const char* p = role; *p != '\0'; ++p)
        out += *p == ' ' ? '_' : static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
    return out;
}

// The stem shared by a request and its answer.
std::string RequestStem(int pid) {
    if (const SessionRequest* s = FindSessionRequest(pid)) return RoleStem(s->role);
    const RequestRoute* r = FindRequestRoute(pid);
    if (r == nullptr) return {};
    std::string stem = RecordStem(r->record);
    if (stem.empty() && r->role != nullptr) stem = RoleStem(r->role);
    return stem;
}

std::string ResponseStem(unsigned tid) {
    std::string stem = RequestStem(static_cast<int>(tid));
    if (!stem.empty()) return stem;
    const ResponseRoute* r = FindResponseRoute(tid);
    if (r == nullptr || r->items.empty()) return {};
    return RecordStem(r->items.front().record);
}

// ---- Shared helpers of the writers ----

const char* TypeName(unsigned code) {
    static const char* const kNames[] = {"none",   "char",     "int",  "string",
                                         "double", "datetime", "int64"};
    return code < 7 ? kNames[code] : "none";
}

std::string FieldLabel(int id) {
    if (id < 0) return "";
    std::string s = std::to_string(id);
    if (const NamedField* f = FindNamedField(static_cast<unsigned>(id)))
        s += std::string(" NELU_FID_") + f->name;
    return s;
}

// The fields a package of `route` can carry when it reaches the caller: every
// decoded member's field, then the ones the session stamps on each package.
// The login tag's fields are the session's own: it takes them out of the
// answer before handing it over.
std::vector<unsigned> DeliveredFields(const ResponseRoute& route) {
    std::set<unsigned> fields;
    const bool decoded = route.tid != kTidUndecodedNotice;
    if (decoded) {
        for (const ResponseItem& item : route.items)
            for (const RecordMember& m : item.record->members)
                if (m.encoding != MemberEncoding::Spare) fields.insert(m.fieldId);
    }
    fields.insert(ids::kFidMoreFollows);
    fields.insert(ids::kFidSeqNo);
    fields.insert(ids::kFidDataFlow);
    return {fields.begin(), fields.end()};
}

// The messages one PID argument selects.
struct Selection {
    std::vector<int> requests;        // request PIDs, session ones included
    std::vector<unsigned> responses;  // TIDs
    bool all = true;
};

std::vector<int> AllRequestPids() {
    std::set<int> pids;
    for (const SessionRequest& s : kSessionRequests) pids.insert(s.pid);
    for (const RequestRoute& r : RequestRoutes()) pids.insert(r.pid);
    return {pids.begin(), pids.end()};
}

bool IsRequest(int pid) {
    return FindSessionRequest(pid) != nullptr || FindRequestRoute(pid) != nullptr;
}

std::optional<Selection> Select(std::optional<long> pid) {
    Selection s;
    if (!pid) {
        s.requests = AllRequestPids();
        for (const ResponseRoute& r : ResponseRoutes()) s.responses.push_back(r.tid);
        return s;
    }
    s.all = false;
    const long p = *pid;
    if (p >= 0 && p < kReceivedPidBase && IsRequest(static_cast<int>(p)))
        s.requests.push_back(static_cast<int>(p));
    long tid = p >= kReceivedPidBase ? p - kReceivedPidBase : p;
    if (tid >= 0 && tid < kReceivedPidBase && FindResponseRoute(static_cast<uint32_t>(tid)))
        s.responses.push_back(static_cast<unsigned>(tid));
    if (s.requests.empty() && s.responses.empty()) return std::nullopt;
    return s;
}

const Record* RequestRecord(int pid) {
    const Model& model = TheModel();
    if (pid == ids::kPidLogin) return model.FindKey(ItemKey(sf::kLoginRecordFieldId));
    if (const RequestRoute* r = FindRequestRoute(pid)) return model.Find(r->record);
    return nullptr;
}

std::string RequestRole(int pid) {
    if (const SessionRequest* s = FindSessionRequest(pid)) return s->role;
    const RequestRoute* r = FindRequestRoute(pid);
    if (r == nullptr) return {};
    if (r->role != nullptr) return r->role;
    return "request with record " + Hex(r->record->fieldId);
}

std::string ResponseRole(const ResponseRoute& r) {
    if (r.role != nullptr) return r.role;
    if (r.items.empty()) return "notice without decoded content";
    const RecordDesc* first = r.items.front().record;
    if (FindRequestRoute(static_cast<int>(r.tid)) != nullptr)
        return "response to PID " + std::to_string(r.tid);
    return std::string("notice with ") + first->name;
}

// Fields of the link negotiation request, which is a raw frame, not a record.
const unsigned kNegotiationFields[] = {ids::kFidUserId, ids::kFidNegoField3, ids::kFidNegoField4,
                                       ids::kFidLinkKey};

// ---- Text ----

void Line(std::string& out, const char* fmt, auto... args) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
}

// One table row; trailing blanks of empty columns are dropped.
void Row(std::string& out, const char* fmt, auto... args) {
    std::string row;
    Line(row, fmt, args...);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
}

void TextMembers(std::string& out, const Record& rec) {
    Row(out, "      %6s %5s  %-16s %-34s %-8s %-8s %-13s %s", "offset", "width", "encoding",
        "field", "dict", "set as", "absent writes", "note");
    for (const Member& m : rec.members) {
        const std::string field = FieldLabel(m.field);
        const char* dict = m.field < 0 ? "" : TypeName(DictionaryType(m.field));
        Row(out, "      %6u %5u  %-16s %-34s %-8s %-8s %-13s %s", m.offset, m.width,
            m.shown.c_str(), field.c_str(), dict, m.setAs.c_str(), m.absentWrites.c_str(),
            m.note.c_str());
    }
}

void TextRequest(std::string& out, int pid) {
    const std::string name = RequestName(pid);
    Line(out, "PID %d (%s) %s: %s\n", pid, Hex(pid).c_str(), name.empty() ? "-" : name.c_str(),
         RequestRole(pid).c_str());
    Line(out, "  sent by %s", SentBy(pid));
    if (FindResponseRoute(static_cast<uint32_t>(pid)) != nullptr)
        Line(out, "; answered by TID %d (PID %s)", pid, Hex(kReceivedPidBase + pid, 5).c_str());
    out += "\n";
    if (pid == ids::kPidNegotiation) {
        out += "  a raw frame (FTD type 0x40 DES / 0x41 SM4), not a record; taken from fields";
        for (unsigned f : kNegotiationFields) out += " " + std::to_string(f);
        out += " of the login request\n";
        return;
    }
    const Record* rec = RequestRecord(pid);
    const RequestRoute* route = FindRequestRoute(pid);
    Line(out, "  one item %s %s, %u bytes%s\n", Hex(rec->id).c_str(), rec->name.c_str(), rec->size,
         route != nullptr && route->fixedLayout ? "; a package in fixed-layout form is copied whole"
                                                : "");
    TextMembers(out, *rec);
    if (pid == ids::kPidLogin) {
        const Record* flow = TheModel().FindKey(ItemKey(sf::kFlowStartFieldId));
        Line(out, "  then, on a data flow other than 0, item %s %s, %u bytes\n",
             Hex(flow->id).c_str(), flow->name.c_str(), flow->size);
        TextMembers(out, *flow);
    }
}

void TextResponse(std::string& out, unsigned tid) {
    const ResponseRoute& r = *FindResponseRoute(tid);
    const std::string name = ResponseName(tid);
    Line(out, "TID %u (%s), received as PID %u (%s) %s: %s\n", tid, Hex(tid).c_str(),
         kReceivedPidBase + tid, Hex(kReceivedPidBase + tid, 5).c_str(),
         name.empty() ? "-" : name.c_str(), ResponseRole(r).c_str());
    Line(out, "  delivered to %s\n", DeliveredTo(tid));
    const Model& model = TheModel();
    if (r.tid == kTidUndecodedNotice || r.items.empty()) out += "  items are not decoded\n";
    if (r.loginTags) {
        const Record* tag = model.Find(&ftd_records::LoginTag);
        Line(out, "  %s %s, %u bytes, decoded first; the session's own, not delivered\n",
             tag->key.c_str(), tag->name.c_str(), tag->size);
        TextMembers(out, *tag);
    }
    if (r.tid != kTidUndecodedNotice) {
        for (const ResponseItem& item : r.items) {
            const Record* rec = model.Find(item.record);
            Line(out, "  item %s %s, %u bytes", Hex(rec->id).c_str(), rec->name.c_str(), rec->size);
            if (item.triggerField != kNoTrigger)
                Line(out, "; trigger field %d: a package already holding it is delivered first",
                     item.triggerField);
            out += "\n";
            TextMembers(out, *rec);
        }
    }
    out += "  fields the caller sees:";
    for (unsigned f : DeliveredFields(r)) out += " " + std::to_string(f);
    out += "\n";
}

void WriteText(std::string& out, const Selection& s) {
    if (s.all) {
        Line(out, "NeluFTDAPI %s message catalogue\n\n", kVersionText);
        out += "Requests\n\n";
    }
    for (int pid : s.requests) {
        TextRequest(out, pid);
        out += "\n";
    }
    if (s.all) out += "Responses\n\n";
    for (unsigned tid : s.responses) {
        TextResponse(out, tid);
        out += "\n";
    }
    if (s.all) {
        out += "Named fields\n\n";
        for (const NamedField& f : kNamedFields)
            Line(out, "  %3u NELU_FID_%-20s %-8s %s\n", f.id, f.name,
                 TypeName(DictionaryType(f.id)), f.role);
    }
}

// ---- JSON ----

std::string Json(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string JsonOrNull(const std::string& s) {
    return s.empty() ? "null" : Json(s);
}

std::string JsonInt(int v) {
    return v < 0 ? "null" : std::to_string(v);
}

void JsonRecord(std::string& out, const Record& r, bool last) {
    out += "    {\"key\": " + Json(r.key) + ", \"kind\": " + Json(r.kind) +
           ", \"id\": " + std::to_string(r.id) + ", \"name\": " + Json(r.name) +
           ", \"typed\": " + (r.typed ? "true" : "false") +
           ", \"size\": " + std::to_string(r.size) + ", \"note\": " + JsonOrNull(r.note) +
           ",\n     \"members\": [\n";
    for (size_t i = 0; i < r.members.size(); ++i) {
        const Member& m = r.members[i];
        const NamedField* nf = m.field < 0 ? nullptr : FindNamedField(m.field);
        out += "      {\"offset\": " + std::to_string(m.offset) +
               ", \"width\": " + std::to_string(m.width) + ", \"encoding\": " + Json(m.encoding) +
               ", \"decimals\": " + JsonInt(m.decimals) + ", \"field\": " + JsonInt(m.field) +
               ", \"field_name\": " +
               (nf ? Json(std::string("NELU_FID_") + nf->name) : std::string("null")) +
               ", \"dictionary_type\": " +
               (m.field < 0 ? std::string("null") : Json(TypeName(DictionaryType(m.field)))) +
               ", \"set_as\": " + JsonOrNull(m.setAs) +
               ", \"absent_writes\": " + JsonOrNull(m.absentWrites) +
               ", \"note\": " + JsonOrNull(m.note) + "}" + (i + 1 < r.members.size() ? "," : "") +
               "\n";
    }
    out += std::string("     ]}") + (last ? "" : ",") + "\n";
}

void JsonRequest(std::string& out, int pid, bool last) {
    const Record* rec = pid == ids::kPidNegotiation ? nullptr : RequestRecord(pid);
    const RequestRoute* route = FindRequestRoute(pid);
    std::string items = "[]";
    if (rec != nullptr) {
        items = "[" + Json(rec->key);
        if (pid == ids::kPidLogin) items += ", " + Json(ItemKey(sf::kFlowStartFieldId));
        items += "]";
    }
    std::string fields = "null";
    if (pid == ids::kPidNegotiation) {
        fields = "[";
        for (size_t i = 0; i < std::size(kNegotiationFields); ++i)
            fields += (i ? ", " : "") + std::to_string(kNegotiationFields[i]);
        fields += "]";
    }
    out += "    {\"pid\": " + std::to_string(pid) + ", \"tid\": " + std::to_string(pid) +
           ", \"name\": " + JsonOrNull(RequestName(pid)) + ", \"role\": " + Json(RequestRole(pid)) +
           ", \"sent_by\": " + Json(SentBy(pid)) +
           ", \"built_by\": " + Json(route != nullptr ? "mapping" : "session") +
           ", \"items\": " + items +
           ", \"fixed_layout\": " + (route != nullptr && route->fixedLayout ? "true" : "false") +
           ", \"raw_fields\": " + fields + ", \"answered_by_tid\": " +
           (FindResponseRoute(static_cast<uint32_t>(pid)) ? std::to_string(pid) : "null") + "}" +
           (last ? "" : ",") + "\n";
}

void JsonResponse(std::string& out, unsigned tid, bool last) {
    const ResponseRoute& r = *FindResponseRoute(tid);
    const bool decoded = tid != kTidUndecodedNotice;
    std::string items = "[";
    if (r.loginTags && decoded)
        items += "{\"record\": " + Json(TheModel().Find(&ftd_records::LoginTag)->key) +
                 ", \"trigger_field\": null, \"read_by\": \"session\"}";
    if (decoded) {
        for (const ResponseItem& item : r.items) {
            if (items.size() > 1) items += ", ";
            items += "{\"record\": " + Json(TheModel().Find(item.record)->key) +
                     ", \"trigger_field\": " +
                     (item.triggerField == kNoTrigger ? std::string("null")
                                                      : std::to_string(item.triggerField)) +
                     "}";
        }
    }
    items += "]";
    std::string fields = "[";
    for (unsigned f : DeliveredFields(r))
        fields += (fields.size() > 1 ? ", " : "") + std::to_string(f);
    fields += "]";
    out += "    {\"tid\": " + std::to_string(tid) +
           ", \"pid\": " + std::to_string(kReceivedPidBase + tid) +
           ", \"name\": " + JsonOrNull(ResponseName(tid)) + ", \"role\": " + Json(ResponseRole(r)) +
           ", \"delivered_to\": " + Json(DeliveredTo(tid)) +
           ", \"decoded\": " + (decoded && !r.items.empty() ? "true" : "false") +
           ",\n     \"items\": " + items + ",\n     \"fields\": " + fields + "}" +
           (last ? "" : ",") + "\n";
}

void WriteJson(std::string& out, const Selection& s) {
    const Model& model = TheModel();
    // The records the selected messages use, or every record.
    std::set<std::string> used;
    for (int pid : s.requests) {
        if (const Record* r = pid == ids::kPidNegotiation ? nullptr : RequestRecord(pid))
            used.insert(r->key);
        if (pid == ids::kPidLogin) used.insert(ItemKey(sf::kFlowStartFieldId));
    }
    for (unsigned tid : s.responses) {
        const ResponseRoute& r = *FindResponseRoute(tid);
        if (r.loginTags) used.insert(model.Find(&ftd_records::LoginTag)->key);
        for (const ResponseItem& item : r.items) used.insert(model.Find(item.record)->key);
    }
    out += "{\n  \"format\": \"nelu-catalog\",\n  \"format_version\": 1,\n";
    out += "  \"library_version\": " + Json(kVersionText) + ",\n";
    out += "  \"received_pid_base\": " + std::to_string(kReceivedPidBase) + ",\n";
    out += "  \"requests\": [\n";
    for (size_t i = 0; i < s.requests.size(); ++i)
        JsonRequest(out, s.requests[i], i + 1 == s.requests.size());
    out += "  ],\n  \"responses\": [\n";
    for (size_t i = 0; i < s.responses.size(); ++i)
        JsonResponse(out, s.responses[i], i + 1 == s.responses.size());
    out += "  ],\n  \"records\": [\n";
    std::vector<const Record*> recs;
    for (const Record& r : model.records)
        if (s.all || used.count(r.key) != 0) recs.push_back(&r);
    for (size_t i = 0; i < recs.size(); ++i) JsonRecord(out, *recs[i], i + 1 == recs.size());
    out += "  ],\n  \"named_fields\": [\n";
    for (size_t i = 0; i < std::size(kNamedFields); ++i) {
        const NamedField& f = kNamedFields[i];
        out += "    {\"id\": " + std::to_string(f.id) +
               ", \"name\": " + Json(std::string("NELU_FID_") + f.name) +
               ", \"dictionary_type\": " + Json(TypeName(DictionaryType(f.id))) +
               ", \"role\": " + Json(f.role) + "}" + (i + 1 < std::size(kNamedFields) ? "," : "") +
               "\n";
    }
    out += "  ],\n  \"dictionary\": [";
    for (unsigned id = 0; id < kFieldDictionarySize; ++id) {
        if (id % 20 == 0) out += "\n    ";
        out += Json(TypeName(g_FieldTypeArray[id]));
        if (id + 1 < kFieldDictionarySize) out += ", ";
    }
    out += "\n  ]\n}\n";
}

// ---- Markdown ----

std::string Anchor(const Record& r) {
    std::string a = "rec-";
    for (char c : r.key)
        if (c != ':') a += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return a;
}

std::string RecordLink(const Record& r) {
    std::string label = r.typed ? "`" + r.name + "`" : r.name;
    return "[" + Hex(r.id, r.kind == "item" ? 4 : 2) + " " + label + "](#" + Anchor(r) + ")";
}

std::string Code(const std::string& s) {
    return s.empty() ? "" : "`" + s + "`";
}

void MdMembers(std::string& out, const Record& rec) {
    out +=
        "| offset | width | encoding | field | name | dictionary type | set as | absent writes | "
        "note |\n|---:|---:|---|---:|---|---|---|---|---|\n";
    for (const Member& m : rec.members) {
        const NamedField* nf = m.field < 0 ? nullptr : FindNamedField(m.field);
        out += "| " + std::to_string(m.offset) + " | " + std::to_string(m.width) + " | " + m.shown +
               " | " + (m.field < 0 ? "" : std::to_string(m.field)) + " | " +
               (nf ? Code(std::string("NELU_FID_") + nf->name) : "") + " | " +
               (m.field < 0 ? "" : TypeName(DictionaryType(m.field))) + " | " + m.setAs + " | " +
               m.absentWrites + " | " + m.note + " |\n";
    }
}

void WriteMarkdown(std::string& out, const Selection& s) {
    const Model& model = TheModel();
    if (s.all) {
        out += "# Message catalogue\n\n";
        out +=
            "<!-- Generated by `nelu-catalog --markdown` from the library's tables; do not edit. "
            "`ninja -C build/release catalog-update` writes it again, and the test suite fails "
            "when it "
            "is stale. -->\n\n";
        Line(out,
             "NeluFTDAPI %s. Every request the library sends, every response it decodes, and the "
             "records they travel in, member by member. The constants named here are defined in "
             "`include/NeluFTDCatalog.h`; a field without a name is known only by its number, "
             "record and place. Received packages carry PID 0x10000 + TID. Every package that "
             "reaches the caller also carries fields 6 (more follows), 184 (sequence number) and "
             "185 (data flow).\n\n",
             kVersionText);
        out +=
            "Columns of the record tables: *encoding* is the wire form (text W: left-aligned, "
            "space-padded; decimal W.P: the value times 10^P as W zero-padded digits; date "
            "YYYYMMDD; time HHMMSS; datetime YYYYMMDDHHMMSS; integers big-endian); *dictionary "
            "type* is what the field dictionary lets the setters store; *set as* is the type a "
            "decoded member gets; *absent writes* is what a request record holds when the field "
            "is absent. A *character* member is one byte holding a character: set it with a "
            "character ('0': `API_SFChar`, `nelu::Package::set_char`, a one-character `str` in "
            "Python), never a number, which goes out as that byte (0 is the byte 0, not '0'); a "
            "received package holds the character's code as an int (48 for '0': "
            "`nelu::PackageView::get_char`, Python's `pkg.char(fid)` give the character).\n\n";
        out +=
            "What the gateway simulator reads in each request it answers, and which values of "
            "an order's members make it fill, queue or refuse the order, is in "
            "[tools/gwsim/README.md](../tools/gwsim/"
            "README.md#what-the-simulator-reads-in-a-request) "
            "(the simulator's own conventions; an exchange's are settled with its members).\n\n";
        out += "## Requests\n\n| PID | name | role | sent by | record |\n|---:|---|---|---|---|\n";
        for (int pid : s.requests) {
            const Record* rec = pid == ids::kPidNegotiation ? nullptr : RequestRecord(pid);
            out += "| " + std::to_string(pid) + " (" + Hex(pid) + ") | " + Code(RequestName(pid)) +
                   " | " + RequestRole(pid) + " | " + SentBy(pid) + " | " +
                   (rec ? RecordLink(*rec) : std::string("raw frame")) + " |\n";
        }
        out += "\nThe link negotiation is a raw frame taken from fields";
        for (unsigned f : kNegotiationFields) out += " " + std::to_string(f);
        out += " of the login request. A login on a data flow other than 0 also carries the ";
        out += RecordLink(*model.FindKey(ItemKey(sf::kFlowStartFieldId))) + " item. ";
        out +=
            "Requests marked fixed layout copy the record area of a package in fixed-layout "
            "form unchanged:";
        for (const RequestRoute& r : RequestRoutes())
            if (r.fixedLayout) out += " " + std::to_string(r.pid);
        out += ".\n\n## Responses\n\n";
        out +=
            "A record with a trigger field starts a package of its own: a package that "
            "already holds the trigger field is delivered first (field 6 = 'Y').\n\n";
        out +=
            "| TID | PID | name | role | delivered to | items (trigger field) |\n"
            "|---:|---:|---|---|---|---|\n";
        for (unsigned tid : s.responses) {
            const ResponseRoute& r = *FindResponseRoute(tid);
            std::string items;
            if (r.loginTags)
                items += RecordLink(*model.Find(&ftd_records::LoginTag)) + " (the session's own)";
            for (const ResponseItem& item : r.items) {
                if (!items.empty()) items += "; ";
                items += RecordLink(*model.Find(item.record));
                if (item.triggerField != kNoTrigger)
                    items += " (" + std::to_string(item.triggerField) + ")";
            }
            if (r.tid == kTidUndecodedNotice || r.items.empty()) items = "not decoded";
            out += "| " + std::to_string(tid) + " (" + Hex(tid) + ") | " +
                   Hex(kReceivedPidBase + tid, 5) + " | " + Code(ResponseName(tid)) + " | " +
                   ResponseRole(r) + " | " + DeliveredTo(tid) + " | " + items + " |\n";
        }
        out += "\n### Fields a package of each response carries\n\n| TID | fields |\n|---:|---|\n";
        for (unsigned tid : s.responses) {
            std::string f;
            for (unsigned id : DeliveredFields(*FindResponseRoute(tid)))
                f += (f.empty() ? "" : ", ") + std::to_string(id);
            out += "| " + Hex(tid) + " | " + f + " |\n";
        }
        out +=
            "\n## Named fields\n\n| field | name | dictionary type | role |\n|---:|---|---|---|\n";
        for (const NamedField& f : kNamedFields)
            out += "| " + std::to_string(f.id) + " | `NELU_FID_" + f.name + "` | " +
                   TypeName(DictionaryType(f.id)) + " | " + f.role + " |\n";
        out += "\n## Records\n\n";
        for (const Record& r : model.records) {
            out += "<a id=\"" + Anchor(r) + "\"></a>\n### " + Hex(r.id, r.kind == "item" ? 4 : 2) +
                   " " + (r.typed ? "`" + r.name + "`" : r.name) + ", " + std::to_string(r.size) +
                   " bytes\n\n";
            if (!r.note.empty()) out += r.note + ".\n\n";
            MdMembers(out, r);
            out += "\n";
        }
        return;
    }
    // One PID: each message with its records inline.
    for (int pid : s.requests) {
        out += "## PID " + std::to_string(pid) + " " + Code(RequestName(pid)) + ": " +
               RequestRole(pid) + "\n\nSent by " + SentBy(pid) + ".\n\n";
        if (const Record* rec = pid == ids::kPidNegotiation ? nullptr : RequestRecord(pid)) {
            out += "Item " + Hex(rec->id) + " " + rec->name + ", " + std::to_string(rec->size) +
                   " bytes:\n\n";
            MdMembers(out, *rec);
            out += "\n";
        }
    }
    for (unsigned tid : s.responses) {
        const ResponseRoute& r = *FindResponseRoute(tid);
        out += "## TID " + std::to_string(tid) + " (PID " + Hex(kReceivedPidBase + tid, 5) + ") " +
               Code(ResponseName(tid)) + ": " + ResponseRole(r) + "\n\n";
        if (tid == kTidUndecodedNotice) continue;
        for (const ResponseItem& item : r.items) {
            const Record* rec = model.Find(item.record);
            out += "Item " + Hex(rec->id) + " " + rec->name + ", " + std::to_string(rec->size) +
                   " bytes" +
                   (item.triggerField != kNoTrigger
                        ? ", trigger field " + std::to_string(item.triggerField)
                        : std::string()) +
                   ":\n\n";
            MdMembers(out, *rec);
            out += "\n";
        }
    }
}

// ---- The C header ----

// A C comment must not hold the characters that would end it.
std::string CommentText(std::string s) {
    for (size_t at; (at = s.find("*/")) != std::string::npos;) s.replace(at, 2, "* /");
    return s;
}

void WriteHeader(std::string& out) {
    const Model& model = TheModel();
    out +=
        "/*\n * NeluFTDCatalog.h: named constants of the message catalogue.\n *\n"
        " * Generated by `nelu-catalog --header` from the library's message and record tables;\n"
        " * do not edit (`ninja -C build/release catalog-update` writes it again; the test suite "
        "fails\n"
        " * when it is stale). docs/catalog.md lists every message and record member by\n"
        " * member. A PID or TID is named after the record its message carries where that\n"
        " * record has a type name, else after the role the message tables give it; a field\n"
        " * is named only where the protocol gives it a role, and each name says where that\n"
        " * role comes from. Every other field is known by its number (see the catalogue).\n"
        " * Plain C, usable from C and C++.\n */\n";
    out += "#ifndef NELUFTDCATALOG_H\n#define NELUFTDCATALOG_H\n\n/* clang-format off */\n\n";
    out += "/* Received packages carry PID NELU_RECEIVED_PID_BASE + TID. */\n";
    out += "#define NELU_RECEIVED_PID_BASE 0x10000\n";
    out += "#define NELU_RECEIVED_PID(tid) (NELU_RECEIVED_PID_BASE + (tid))\n\n";
    out += "/* ---- Requests: the PID of a package to send (TID = PID) */\n";
    for (int pid : AllRequestPids()) {
        const std::string name = RequestName(pid);
        if (name.empty()) continue;
        const Record* rec = pid == ids::kPidNegotiation ? nullptr : RequestRecord(pid);
        std::string what = RequestRole(pid) + "; " + SentBy(pid);
        if (rec != nullptr) what += "; item " + Hex(rec->id) + " " + rec->name;
        Line(out, "#define %-38s %s /* %s */\n", name.c_str(), Hex(pid).c_str(),
             CommentText(what).c_str());
    }
    out +=
        "\n/* ---- Responses: the TID of a received package (its PID is NELU_RECEIVED_PID(TID)) "
        "*/\n";
    for (const ResponseRoute& r : ResponseRoutes()) {
        const std::string name = ResponseName(r.tid);
        if (name.empty()) continue;
        std::string what = ResponseRole(r);
        if (!r.items.empty()) what += std::string("; first item ") + r.items.front().record->name;
        Line(out, "#define %-38s %s /* %s */\n", name.c_str(), Hex(r.tid).c_str(),
             CommentText(what).c_str());
    }
    out +=
        "\n/* ---- Fields with a protocol role (dictionary type; role; where it comes from) */\n";
    for (const NamedField& f : kNamedFields) {
        Line(out, "/* %s: %s */\n", TypeName(DictionaryType(f.id)), CommentText(f.role).c_str());
        Line(out, "#define NELU_FID_%-29s %u\n", f.name, f.id);
    }
    out +=
        "\n/*\n * The catalogue as data, for programs that print packages:\n"
        " *   NELU_CATALOG_FIELDS(X): X(field id, \"NELU_FID_name\") for every named field;\n"
        " *   NELU_CATALOG_REQUESTS(X): X(pid, record id) for every request with a record;\n"
        " *   NELU_CATALOG_RESPONSES(X): X(tid, record id, trigger field or -1) for every\n"
        " *     record a response is decoded from (0xC3: the login answer's extension tag);\n"
        " *   NELU_CATALOG_MEMBERS(X): X(record id, record name, offset, width, encoding,\n"
        " *     field id) for every member of a record that carries a field. Encoding\n"
        " *     \"character\" is one byte holding a character: set it with a character\n"
        " *     ('0' through API_SFChar or nelu::Package::set_char), not a number (0 goes\n"
        " *     out as the byte 0); a received package holds the character's code as an\n"
        " *     int (48 for '0').\n */\n";
    out += "#define NELU_CATALOG_FIELDS(X)";
    for (const NamedField& f : kNamedFields)
        Line(out, " \\\n    X(%u, \"NELU_FID_%s\")", f.id, f.name);
    out += "\n\n#define NELU_CATALOG_REQUESTS(X)";
    for (int pid : AllRequestPids())
        if (const Record* rec = pid == ids::kPidNegotiation ? nullptr : RequestRecord(pid))
            Line(out, " \\\n    X(%s, %s)", Hex(pid).c_str(), Hex(rec->id).c_str());
    out += "\n\n#define NELU_CATALOG_RESPONSES(X)";
    for (const ResponseRoute& r : ResponseRoutes()) {
        if (r.tid == kTidUndecodedNotice) continue;
        if (r.loginTags) Line(out, " \\\n    X(%s, 0xC3, -1)", Hex(r.tid).c_str());
        for (const ResponseItem& item : r.items)
            Line(out, " \\\n    X(%s, %s, %d)", Hex(r.tid).c_str(),
                 Hex(item.record->fieldId).c_str(), item.triggerField);
    }
    out += "\n\n#define NELU_CATALOG_MEMBERS(X)";
    for (const Record& r : model.records) {
        for (const Member& m : r.members) {
            if (m.field < 0) continue;
            Line(out, " \\\n    X(%s, \"%s\", %u, %u, \"%s\", %d)",
                 Hex(r.id, r.kind == "item" ? 4 : 2).c_str(), r.name.c_str(), m.offset, m.width,
                 m.shown.c_str(), m.field);
        }
    }
    out += "\n\n/* clang-format on */\n\n#endif /* NELUFTDCATALOG_H */\n";
}

}  // namespace

std::span<const NamedField> NamedFields() {
    return kNamedFields;
}

const NamedField* FindNamedField(unsigned id) {
    for (const NamedField& f : kNamedFields)
        if (f.id == id) return &f;
    return nullptr;
}

std::string RequestName(int pid) {
    std::string stem = RequestStem(pid);
    return stem.empty() ? stem : "NELU_PID_" + stem;
}

std::string ResponseName(unsigned tid) {
    if (FindResponseRoute(tid) == nullptr) return {};
    std::string stem = ResponseStem(tid);
    return stem.empty() ? stem : "NELU_TID_" + stem;
}

bool Write(std::string& out, Format format, std::optional<long> pid) {
    if (format == Format::Header) {
        WriteHeader(out);
        return true;
    }
    std::optional<Selection> s = Select(pid);
    if (!s) return false;
    switch (format) {
        case Format::Text:
            WriteText(out, *s);
            break;
        case Format::Json:
            WriteJson(out, *s);
            break;
        case Format::Markdown:
            WriteMarkdown(out, *s);
            break;
        case Format::Header:
            break;
    }
    return true;
}

}  // namespace catalog
