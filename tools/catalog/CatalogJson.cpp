// The catalogue as JSON (nelu-catalog --json; docs/catalog-json.md gives its shape).
#include "tools/catalog/CatalogModel.h"

#include <set>
#include <string>

#include "frame/Library.h"
#include "ftd/ProtocolIds.h"
#include "package/FieldTypes.h"
#include "session/SessionFrames.h"

namespace catalog::detail {

namespace ids = protocol_ids;
namespace sf = session_frames;

namespace {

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

}  // namespace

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
    for (size_t i = 0; i < NamedFields().size(); ++i) {
        const NamedField& f = NamedFields()[i];
        out += "    {\"id\": " + std::to_string(f.id) +
               ", \"name\": " + Json(std::string("NELU_FID_") + f.name) +
               ", \"dictionary_type\": " + Json(TypeName(DictionaryType(f.id))) +
               ", \"role\": " + Json(f.role) + "}" + (i + 1 < NamedFields().size() ? "," : "") +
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

}  // namespace catalog::detail
