#pragma once

// The decoder's form of a record table, made when the tables are compiled:
// FtdRecordTables.cpp makes one plan per table with Record<>, and the
// codec in FtdRecords.cpp runs them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "ftd/FtdRecords.h"
#include "package/MsgPackage.h"

// Every member kind the decoder knows, with the setter and the flags that
// matter for reading folded in, so that decoding a member is one switch.
enum class StepKind : uint8_t {
    Text,           // trailing spaces dropped; an empty text creates no field
    TextWhole,      // all of its bytes
    Char,           // a character
    CharCode,       // a character as its signed code
    UInt16,         // big-endian, unsigned
    Int32,          // big-endian, signed
    Int32OrAbsent,  // the same, no field for -1
    Int64,          // big-endian, signed
    Hundredths,     // int64 count of hundredths, as a double of precision 2
    Decimal,        // zero-padded digits, as a double of `decimals` decimals
    Date,           // YYYYMMDD starting a date-time
    Time,           // HHMMSS starting a date-time
    TimeOfDate,     // HHMMSS completing the date-time of the same field
    DateTime,       // YYYYMMDDHHMMSS
};

struct DecodeStep {
    uint16_t offset;
    uint16_t width;
    uint16_t fieldId;
    StepKind kind;
    uint8_t decimals;
    // An earlier step of the record stores the same id (a time completing
    // a date): never the id's first store.
    bool again;
};

struct DecodePlan {
    const DecodeStep* steps;
    uint16_t count;
    // Every id is below MsgPackage::kDirectIds; `ids` has their bits, one
    // for each of the `firsts` steps that are not `again`.
    bool direct;
    uint64_t ids[MsgPackage::kDirectWords];
    uint16_t firsts;
    // The words of `ids` up to the last that holds a bit.
    uint16_t words;
};

namespace ftd_record_plans {

using E = MemberEncoding;

constexpr StepKind KindOf(const RecordMember& m) {
    switch (m.encoding) {
        case E::Text:
            return StepKind::Text;
        case E::TextWhole:
            return StepKind::TextWhole;
        case E::Char:
            return m.setAs == SetAs::Char ? StepKind::Char : StepKind::CharCode;
        case E::UInt16:
            return StepKind::UInt16;
        case E::Int32:
            return (m.flags & kAbsentIfMinusOne) != 0 ? StepKind::Int32OrAbsent : StepKind::Int32;
        case E::Int64:
            return StepKind::Int64;
        case E::Int64Hundredths:
            return StepKind::Hundredths;
        case E::Decimal:
            return StepKind::Decimal;
        case E::Date:
            return StepKind::Date;
        case E::Time:
            return (m.flags & kCompletesDate) != 0 ? StepKind::TimeOfDate : StepKind::Time;
        case E::DateTime:
            return StepKind::DateTime;
        case E::Spare:
            break;
    }
    return StepKind::Text;  // not reached: spare members have no step
}

template <size_t N>
constexpr size_t CountSteps(const std::array<RecordMember, N>& members) {
    size_t n = 0;
    for (const RecordMember& m : members) n += m.encoding != E::Spare;
    return n;
}

// The decoder form of a member table.
template <const auto& Members>
constexpr auto MakeSteps() {
    std::array<DecodeStep, CountSteps(Members)> steps{};
    size_t k = 0;
    for (const RecordMember& m : Members) {
        if (m.encoding == E::Spare) continue;
        bool again = false;
        for (size_t j = 0; j < k; ++j) again = again || steps[j].fieldId == m.fieldId;
        steps[k++] = DecodeStep{m.offset, m.width, m.fieldId, KindOf(m), m.decimals, again};
    }
    return steps;
}

// The static decoder form of a member table.
template <const auto& Members>
struct PlanOf {
    static constexpr auto kSteps = MakeSteps<Members>();
    // A time completes the date-time that a date member stored before it,
    // so its id is never the record's first store of that id.
    static_assert(std::all_of(kSteps.begin(), kSteps.end(), [](const DecodeStep& step) {
        return step.kind != StepKind::TimeOfDate || step.again;
    }));
    static constexpr DecodePlan kPlan = [] {
        DecodePlan plan{kSteps.data(), static_cast<uint16_t>(kSteps.size()), true, {}, 0, 0};
        for (const DecodeStep& step : kSteps) {
            if (step.fieldId >= MsgPackage::kDirectIds) {
                plan.direct = false;
                continue;
            }
            plan.ids[step.fieldId / 64] |= uint64_t{1} << (step.fieldId % 64);
            if (step.fieldId / 64 + 1u > plan.words)
                plan.words = static_cast<uint16_t>(step.fieldId / 64 + 1u);
            if (!step.again) ++plan.firsts;
        }
        return plan;
    }();
};

// Members follow one another without gaps and end exactly at the record's
// size (spare ranges are members too).
template <size_t N>
constexpr bool Tiles(const std::array<RecordMember, N>& m, unsigned size) {
    unsigned pos = 0;
    for (const RecordMember& r : m) {
        if (r.offset != pos || r.width == 0) return false;
        pos += r.width;
    }
    return pos == size;
}

// A record descriptor of `Size` bytes with its members, which tile it, and
// their decoder form.
template <const auto& Members, uint16_t Size>
constexpr RecordDesc Record(uint32_t fieldId, const char* name) {
    static_assert(Tiles(Members, Size), "members leave a gap, overlap or miss the record's size");
    return {fieldId, name, Size, Members, &PlanOf<Members>::kPlan};
}

}  // namespace ftd_record_plans
