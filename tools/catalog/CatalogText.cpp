// The catalogue as plain text (nelu-catalog without a format option).
#include "tools/catalog/CatalogModel.h"

#include <string>

#include "frame/Library.h"
#include "ftd/ProtocolIds.h"
#include "package/FieldTypes.h"
#include "session/SessionFrames.h"

namespace catalog::detail {

namespace ids = protocol_ids;
namespace sf = session_frames;

namespace {

std::string FieldLabel(int id) {
    if (id < 0) return "";
    std::string s = std::to_string(id);
    if (const NamedField* f = FindNamedField(static_cast<unsigned>(id)))
        s += std::string(" NELU_FID_") + f->name;
    return s;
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

}  // namespace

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
        for (const NamedField& f : NamedFields())
            Line(out, "  %3u NELU_FID_%-20s %-8s %s\n", f.id, f.name,
                 TypeName(DictionaryType(f.id)), f.role);
    }
}

}  // namespace catalog::detail
