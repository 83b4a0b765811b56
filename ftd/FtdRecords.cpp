// The generic record codec: one decoder and one encoder over the record
// tables (FtdRecordTables.cpp). Received records go through the tables'
// decoder plans (FtdRecordPlan.h) into a package's decode batch; requests
// and packages in fixed-layout form go member by member through the
// package's setters and getters.
#include "ftd/FtdRecords.h"

#include <cstring>

#include "ftd/FtdRecordPlan.h"
#include "ftd/RecordFunctions.h"
#include "package/MsgPackage.h"
#include "package/ValueCodec.h"

namespace {

using E = MemberEncoding;

// ---- Generic codec ----

void DecodeMember(const RecordMember& m, const char* p, MsgPackage* pkg) {
    switch (m.encoding) {
        case E::Text: {
            // An all-space member creates no field (SFString refuses an empty
            // text for an absent field) and empties one already present.
            unsigned n = Buf2MsgStr(p, m.width, nullptr, 0);
            pkg->SFString(m.fieldId, p, n);
            break;
        }
        case E::TextWhole:
            pkg->SFString(m.fieldId, p, m.width);
            break;
        case E::Char:
            if (m.setAs == SetAs::Char)
                pkg->SFChar(m.fieldId, p[0]);
            else
                pkg->SFInt(m.fieldId, Buf2MsgTInt(p));
            break;
        case E::UInt16:
            pkg->SFInt(m.fieldId, ReadUInt16(p));
            break;
        case E::Int32: {
            int v = ReadInt32(p);
            if ((m.flags & kAbsentIfMinusOne) != 0 && v == -1) break;
            pkg->SFInt(m.fieldId, v);
            break;
        }
        case E::Int64:
            pkg->SFInt64(m.fieldId, ReadInt64(p));
            break;
        case E::Int64Hundredths:
            pkg->SFDouble(m.fieldId, static_cast<double>(ReadInt64(p)) * 0.01, 2);
            break;
        case E::Decimal:
            Rec2PkgFloat_(pkg, m.fieldId, p, m.width, m.decimals);
            break;
        case E::Date: {
            tagDateTime dt{};
            ReadDate(p, dt);
            pkg->SFDateTime(m.fieldId, dt);
            break;
        }
        case E::Time: {
            tagDateTime dt{};
            if ((m.flags & kCompletesDate) != 0) pkg->GFDateTime(m.fieldId, &dt);
            ReadTime(p, dt);
            pkg->SFDateTime(m.fieldId, dt);
            break;
        }
        case E::DateTime: {
            tagDateTime dt{};
            ReadDate(p, dt);
            ReadTime(p + 8, dt);
            pkg->SFDateTime(m.fieldId, dt);
            break;
        }
        case E::Spare:
            break;
    }
}

void EncodeMember(const RecordMember& m, MsgPackage* pkg, char* p) {
    switch (m.encoding) {
        case E::Text:
        case E::TextWhole:
            Pkg2RecStr_(pkg, m.fieldId, p, m.width);
            break;
        case E::Char:
            p[0] = pkg->GFChar(m.fieldId, ' ');
            break;
        case E::UInt16:
            Msg2BufInt2(p, pkg->GFInt(m.fieldId, 0));
            break;
        case E::Int32:
            Msg2BufInt4(p, pkg->GFInt(m.fieldId, 0));
            break;
        case E::Int64:
            Msg2BufInt8(p, pkg->GFInt64(m.fieldId, 0));
            break;
        case E::Decimal:
            Pkg2RecFloat_(pkg, m.fieldId, p, m.width, m.decimals);
            break;
        case E::Date:
        case E::Time: {
            tagDateTime dt{};
            if (pkg->GFDateTime(m.fieldId, &dt) == 0) {
                std::memset(p, ' ', m.width);
            } else if (m.encoding == E::Date) {
                WriteDate(p, dt);
            } else {
                WriteTime(p, dt);
            }
            break;
        }
        // No request record holds these; they are written as spare.
        case E::Int64Hundredths:
        case E::DateTime:
        case E::Spare:
            std::memset(p, ' ', m.width);
            break;
    }
}

// The stores of the steps: through the batch's stores, which look at the
// id's presence each time...
struct ByStore {
    MsgPackage::DecodeBatch& out;
    void Char(uint16_t id, char c) { out.Char(id, c); }
    void Int(uint16_t id, int v) { out.Int(id, v); }
    void Int64(uint16_t id, long long v) { out.Int64(id, v); }
    void Double(uint16_t id, double x, int prec) { out.Double(id, x, prec); }
    void DateTime(uint16_t id, const DateTimeParts& dt) { out.DateTime(id, dt.Packed()); }
    void Text(uint16_t id, const char* p, unsigned len) { out.Text(id, p, len); }
    void Absent(uint16_t) {}
};

// ...or, for a whole record whose ids are none of them present yet,
// straight into their cells, made present at the end of the record. The
// tally is a member of this local, whose address never leaves the decoder.
struct ByFirstStore {
    MsgPackage::DecodeBatch& out;
    MsgPackage::DecodeBatch::RecordTally tally{};
    void Char(uint16_t id, char c) { out.FirstChar(tally, id, c); }
    void Int(uint16_t id, int v) { out.FirstInt(tally, id, v); }
    void Int64(uint16_t id, long long v) { out.FirstInt64(tally, id, v); }
    void Double(uint16_t id, double x, int prec) { out.FirstDouble(tally, id, x, prec); }
    void DateTime(uint16_t id, const DateTimeParts& dt) { out.FirstDateTime(tally, id, dt); }
    void Text(uint16_t id, const char* p, unsigned len) { out.FirstText(tally, id, p, len); }
    void Absent(uint16_t id) { out.Drop(tally, id); }
};

template <typename Stores>
[[gnu::always_inline]] inline void DecodeStepInto(const DecodeStep& step, const char* data,
                                                  Stores& to, MsgPackage::DecodeBatch& out) {
    const char* p = data + step.offset;
    const uint16_t id = step.fieldId;
    switch (step.kind) {
        case StepKind::Text:
            to.Text(id, p, Buf2MsgStr(p, step.width, nullptr, 0));
            break;
        case StepKind::TextWhole:
            to.Text(id, p, step.width);
            break;
        case StepKind::Char:
            to.Char(id, p[0]);
            break;
        case StepKind::CharCode:
            to.Int(id, Buf2MsgTInt(p));
            break;
        case StepKind::UInt16:
            to.Int(id, ReadUInt16(p));
            break;
        case StepKind::Int32:
            to.Int(id, ReadInt32(p));
            break;
        case StepKind::Int32OrAbsent: {
            const int v = ReadInt32(p);
            if (v != -1)
                to.Int(id, v);
            else
                to.Absent(id);
            break;
        }
        case StepKind::Int64:
            to.Int64(id, ReadInt64(p));
            break;
        case StepKind::Hundredths:
            to.Double(id, static_cast<double>(ReadInt64(p)) * 0.01, 2);
            break;
        case StepKind::Decimal:
            to.Double(id, Rec2PkgFloatValue(p, step.width, step.decimals), step.decimals);
            break;
        case StepKind::Date: {
            DateTimeParts dt;
            ReadDate(p, dt);
            to.DateTime(id, dt);
            break;
        }
        case StepKind::Time:
        case StepKind::TimeOfDate: {
            DateTimeParts dt;
            if (step.kind == StepKind::TimeOfDate) {
                tagDateTime date{};
                out.GetDateTime(id, &date);
                dt = DateTimeParts::Of(date);
            }
            ReadTime(p, dt);
            to.DateTime(id, dt);
            break;
        }
        case StepKind::DateTime: {
            DateTimeParts dt;
            ReadDate(p, dt);
            ReadTime(p + 8, dt);
            to.DateTime(id, dt);
            break;
        }
    }
}

// One step through the stores that look at presence: a call of its own, as
// it is the rarer road, so that the loop of first stores keeps every store
// inline.
[[gnu::noinline]] void DecodeStepByStore(const DecodeStep& step, const char* data,
                                         MsgPackage::DecodeBatch& out) {
    ByStore byStore{out};
    DecodeStepInto(step, data, byStore, out);
}

// The record's steps in one pass into a package in free form: the stores
// of one record go through one batch, which keeps the size bound once; a
// whole record whose ids are none of them present yet skips the presence
// look-up of each store and makes them present at its end.
void DecodeSteps(const DecodePlan& plan, const DecodeStep* end, const char* data,
                 MsgPackage::DecodeBatch& out) {
    if (plan.direct && end == plan.steps + plan.count &&
        out.BeginRecord(plan.ids, plan.firsts, plan.words)) {
        ByFirstStore byFirst{out};
        for (const DecodeStep* step = plan.steps; step != end; ++step) {
            if (step->again) [[unlikely]] {
                out.MarkFirstStored(step->fieldId);
                DecodeStepByStore(*step, data, out);
            } else {
                DecodeStepInto(*step, data, byFirst, out);
            }
        }
        out.EndRecord(byFirst.tally);
        return;
    }
    for (const DecodeStep* step = plan.steps; step != end; ++step)
        DecodeStepByStore(*step, data, out);
}

}  // namespace

void DecodeRecord(const RecordDesc& rec, const char* data, unsigned length, MsgPackage* pkg) {
    if (pkg->GetSpecTID() == nullptr) {
        // Members are in offset order and tile the record: a whole record
        // has every step, a short one the steps before the first member
        // that runs past its data.
        const DecodePlan& plan = *rec.plan;
        const DecodeStep* end = plan.steps + plan.count;
        if (length < rec.size)
            while (end != plan.steps && unsigned{end[-1].offset} + end[-1].width > length) --end;
        MsgPackage::DecodeBatch batch(*pkg);
        DecodeSteps(plan, end, data, batch);
        return;
    }
    // A package in fixed-layout form takes every member through its setters.
    DecodeRecordBySetters(rec, data, length, pkg);
}

void DecodeRecordBySetters(const RecordDesc& rec, const char* data, unsigned length,
                           MsgPackage* pkg) {
    for (const RecordMember& m : rec.members) {
        // Members are in offset order: the first one past the data ends it.
        if (unsigned{m.offset} + m.width > length) break;
        DecodeMember(m, data + m.offset, pkg);
    }
}

void EncodeRecord(const RecordDesc& rec, MsgPackage* pkg, char* out) {
    for (const RecordMember& m : rec.members) EncodeMember(m, pkg, out + m.offset);
}
