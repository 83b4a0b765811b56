#include "tools/catalog/CatalogModel.h"

#include <algorithm>
#include <set>

#include "ftd/ProtocolIds.h"
#include "package/FieldTypes.h"
#include "session/SessionFrames.h"

namespace catalog {

namespace ids = protocol_ids;
namespace sf = session_frames;

namespace {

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
     "login answer, tag 0xC3: the new cipher key; read by the session, which removes it from "
     "every answer that carries the tag, a refusal too, before the caller sees it (session "
     "protocol)"},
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

}  // namespace

namespace detail {

namespace {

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

}  // namespace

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

std::string Hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string ItemKey(uint32_t id) {
    return "item:" + Hex(id);
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

// ---- Shared helpers of the writers ----

const char* TypeName(unsigned code) {
    static const char* const kNames[] = {"none",   "char",     "int",  "string",
                                         "double", "datetime", "int64"};
    return code < 7 ? kNames[code] : "none";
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

std::vector<int> AllRequestPids() {
    std::set<int> pids;
    for (const SessionRequest& s : kSessionRequests) pids.insert(s.pid);
    for (const RequestRoute& r : RequestRoutes()) pids.insert(r.pid);
    return {pids.begin(), pids.end()};
}

namespace {

bool IsRequest(int pid) {
    return FindSessionRequest(pid) != nullptr || FindRequestRoute(pid) != nullptr;
}

}  // namespace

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

const unsigned kNegotiationFields[4] = {ids::kFidUserId, ids::kFidNegoField3, ids::kFidNegoField4,
                                        ids::kFidLinkKey};

}  // namespace detail

using namespace detail;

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

}  // namespace catalog
