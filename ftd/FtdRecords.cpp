#include "ftd/FtdRecords.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ftd/RecordFunctions.h"
#include "package/MsgPackage.h"
#include "package/ValueCodec.h"

namespace {

using E = MemberEncoding;

// ---- Member shorthands: one per row kind of the record tables. ----

constexpr RecordMember Txt(uint16_t off, uint16_t w, uint16_t fid) {
    return {off, w, E::Text, 0, fid, SetAs::String, kMemberPlain};
}
constexpr RecordMember TxtWhole(uint16_t off, uint16_t w, uint16_t fid) {
    return {off, w, E::TextWhole, 0, fid, SetAs::String, kMemberPlain};
}
// A character set as its (signed) code.
constexpr RecordMember ChrInt(uint16_t off, uint16_t fid) {
    return {off, 1, E::Char, 0, fid, SetAs::Int, kMemberPlain};
}
// A character set as a character.
constexpr RecordMember Chr(uint16_t off, uint16_t fid) {
    return {off, 1, E::Char, 0, fid, SetAs::Char, kMemberPlain};
}
constexpr RecordMember U16(uint16_t off, uint16_t fid) {
    return {off, 2, E::UInt16, 0, fid, SetAs::Int, kMemberPlain};
}
constexpr RecordMember I32(uint16_t off, uint16_t fid, uint8_t flags = kMemberPlain) {
    return {off, 4, E::Int32, 0, fid, SetAs::Int, flags};
}
constexpr RecordMember I64(uint16_t off, uint16_t fid) {
    return {off, 8, E::Int64, 0, fid, SetAs::Int64, kMemberPlain};
}
constexpr RecordMember Hundredths(uint16_t off, uint16_t fid) {
    return {off, 8, E::Int64Hundredths, 2, fid, SetAs::Double, kMemberPlain};
}
constexpr RecordMember Dec(uint16_t off, uint16_t w, uint8_t decimals, uint16_t fid) {
    return {off, w, E::Decimal, decimals, fid, SetAs::Double, kMemberPlain};
}
constexpr RecordMember Dt(uint16_t off, uint16_t fid) {
    return {off, 8, E::Date, 0, fid, SetAs::DateTime, kMemberPlain};
}
constexpr RecordMember Tm(uint16_t off, uint16_t fid, uint8_t flags = kMemberPlain) {
    return {off, 6, E::Time, 0, fid, SetAs::DateTime, flags};
}
constexpr RecordMember DtTm(uint16_t off, uint16_t fid) {
    return {off, 14, E::DateTime, 0, fid, SetAs::DateTime, kMemberPlain};
}
constexpr RecordMember Spare(uint16_t off, uint16_t w) {
    return {off, w, E::Spare, 0, 0, SetAs::None, kMemberPlain};
}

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

// ---- The record tables ----

constexpr std::array kOrderInsertFieldE{
    Txt(0, 20, 144),  Txt(20, 24, 141),    Txt(44, 15, 221),     Txt(59, 8, 146),
    Txt(67, 8, 58),   Txt(75, 20, 98),     ChrInt(95, 74),       ChrInt(96, 133),
    ChrInt(97, 90),   Dec(98, 12, 4, 200), Dec(110, 12, 4, 108), I32(122, 228),
    ChrInt(126, 145), ChrInt(127, 121),    Chr(128, 123),        Dt(129, 222),
    I32(137, 128),    ChrInt(141, 27),     Tm(142, 96),          Spare(148, 14),
    Txt(162, 6, 127), ChrInt(168, 62),     Txt(169, 20, 164),    I64(189, 261),
};
static_assert(Tiles(kOrderInsertFieldE, 197));

constexpr std::array kError{Txt(0, 10, 77), Txt(10, 100, 78), DtTm(110, 206)};
static_assert(Tiles(kError, 124));

constexpr std::array kMarketStatus{Txt(0, 10, 117), ChrInt(10, 120), I32(11, 33)};
static_assert(Tiles(kMarketStatus, 15));

constexpr std::array kInstrument{
    Txt(0, 10, 117),      Txt(10, 20, 98),     ChrInt(30, 102),  Txt(31, 80, 99), Chr(111, 189),
    Dt(112, 198),         Dt(120, 76),         ChrInt(128, 101), Dt(129, 75),     Dt(137, 196),
    ChrInt(145, 97),      Txt(146, 3, 66),     ChrInt(149, 213), ChrInt(150, 88), I32(151, 218),
    Dec(155, 12, 4, 203), Txt(167, 4, 92),     Txt(171, 4, 114), I32(175, 125),   I32(179, 129),
    ChrInt(183, 156),     Dec(184, 12, 4, 85), I32(196, 86),     Tm(200, 87),     ChrInt(206, 84),
    I32(207, 80),
};
static_assert(Tiles(kInstrument, 211));

constexpr std::array kOrderStatusFieldE{
    Txt(0, 20, 144),  Txt(20, 24, 141),     Txt(44, 15, 221),     Txt(59, 8, 146),
    Txt(67, 8, 58),   Txt(75, 20, 98),      ChrInt(95, 74),       ChrInt(96, 133),
    ChrInt(97, 90),   Dec(98, 12, 4, 200),  Dec(110, 12, 4, 108), I32(122, 228),
    ChrInt(126, 145), I32(127, 227),        ChrInt(131, 121),     Chr(132, 123),
    Dt(133, 222),     I32(141, 128),        ChrInt(145, 27),      ChrInt(146, 142),
    DtTm(147, 96),    Spare(161, 6),        Tm(167, 19),          Spare(173, 2),
    Tm(175, 201),     Spare(181, 2),        Tm(183, 219),         Spare(189, 2),
    Txt(191, 15, 20), Dec(206, 12, 4, 116), Txt(218, 24, 83),     Dec(242, 12, 4, 212),
    I32(254, 216),    Txt(258, 6, 127),     ChrInt(264, 62),      Txt(265, 20, 164),
    I64(285, 261),
};
static_assert(Tiles(kOrderStatusFieldE, 293));

constexpr std::array kTradeInsertSingle{
    Txt(0, 20, 98),    ChrInt(20, 102),     ChrInt(21, 54),  Dt(22, 53),       Tm(30, 55),
    Spare(36, 2),      Txt(38, 20, 210),    Dt(58, 122),     Tm(66, 124),      Spare(72, 2),
    Dt(74, 56),        Dec(82, 12, 4, 154), I32(94, 226),    Txt(98, 20, 144), Txt(118, 15, 221),
    ChrInt(133, 74),   ChrInt(134, 133),    ChrInt(135, 90), Txt(136, 8, 146), Txt(144, 8, 58),
    Txt(152, 24, 141), I64(176, 262),       I64(184, 264),   I64(192, 261),
};
static_assert(Tiles(kTradeInsertSingle, 200));

constexpr std::array kRspQuotMarket{
    Txt(0, 20, 144), Txt(20, 24, 141),   Txt(44, 15, 221), Txt(59, 8, 58),       Txt(67, 20, 98),
    ChrInt(87, 42),  Dec(88, 12, 4, 45), ChrInt(100, 172), Dec(101, 12, 4, 175), I32(113, 226),
    U16(117, 199),   Txt(119, 20, 161),  I64(139, 263),    I64(147, 261),
};
static_assert(Tiles(kRspQuotMarket, 155));

constexpr std::array kMarketMatchData{
    Txt(0, 20, 98),       ChrInt(20, 102),      Dec(21, 12, 4, 151),  Dec(33, 12, 4, 153),
    I32(45, 152),         Dec(49, 12, 4, 136),  Dec(61, 12, 4, 32),   I32(73, 31),
    Dec(77, 12, 4, 26),   I32(89, 25),          Dec(93, 12, 4, 105),  I32(105, 104),
    I32(109, 211),        I32(113, 214),        I32(117, 135),        Dec(121, 12, 4, 93),
    Dec(133, 12, 4, 115), Dec(145, 12, 4, 61),  Dec(157, 12, 4, 188), Dec(169, 12, 4, 57),
    Dec(181, 12, 4, 28),  Dec(193, 12, 4, 106), Dec(205, 12, 4, 107), Dec(217, 12, 4, 91),
    Dec(229, 12, 4, 113), I32(241, 208),        Tm(245, 219),         Spare(251, 2),
    ChrInt(253, 118),     I32(254, 207),        I32(258, 33),
};
static_assert(Tiles(kMarketMatchData, 262));

constexpr std::array kDeposit{
    Txt(0, 8, 146),      ChrInt(8, 148),       Dt(9, 209),           Spare(17, 28),
    Dec(45, 14, 2, 38),  Dec(59, 14, 2, 179),  Dec(73, 14, 2, 168),  Spare(87, 14),
    Dec(101, 14, 2, 36), Dec(115, 14, 2, 177), Dec(129, 14, 2, 166), Dec(143, 14, 2, 48),
    Dec(157, 14, 2, 37), Dec(171, 14, 2, 178), Dec(185, 14, 2, 167), Dec(199, 14, 2, 46),
    Dec(213, 14, 2, 35), Dec(227, 14, 2, 176), Dec(241, 14, 2, 165), Dec(255, 14, 2, 51),
    Dec(269, 14, 2, 40), Dec(283, 14, 2, 181), Dec(297, 14, 2, 170), Spare(311, 42),
    Hundredths(353, 95), Hundredths(361, 49),  Hundredths(369, 47),  Hundredths(377, 21),
    Hundredths(385, 69), Hundredths(393, 30),
};
static_assert(Tiles(kDeposit, 401));

constexpr std::array kRspOptionReq{
    Txt(0, 8, 146),   Txt(8, 15, 221),  Txt(23, 8, 58), Txt(31, 20, 98),  Txt(51, 20, 144),
    Txt(71, 24, 141), DtTm(95, 140),    Spare(109, 2),  Tm(111, 229),     Spare(117, 2),
    I32(119, 157),    ChrInt(123, 187), Chr(124, 18),   ChrInt(125, 143), I64(126, 261),
};
static_assert(Tiles(kRspOptionReq, 134));

// Field 140 is one date-time built from the date at 20 and the time at 52.
constexpr std::array kRspQrySpdApply{
    Txt(0, 20, 144),  Dt(20, 140),     Txt(28, 24, 141),  Tm(52, 140, kCompletesDate),
    Spare(58, 2),     Txt(60, 8, 146), Txt(68, 8, 58),    Txt(76, 20, 98),
    Txt(96, 20, 164), ChrInt(116, 74), ChrInt(117, 62),   ChrInt(118, 143),
    I32(119, 160),    I64(123, 261),   Txt(131, 15, 221),
};
static_assert(Tiles(kRspQrySpdApply, 146));

constexpr std::array kRspQuotRsp{
    Txt(0, 20, 144), Txt(20, 24, 141),   Txt(44, 15, 221), Txt(59, 8, 58),       Txt(67, 20, 98),
    ChrInt(87, 42),  Dec(88, 12, 4, 45), ChrInt(100, 172), Dec(101, 12, 4, 175), I32(113, 226),
    U16(117, 199),   Txt(119, 20, 161),  Tm(139, 229),     Spare(145, 2),        ChrInt(147, 143),
    Tm(148, 163),    Spare(154, 2),      I64(156, 263),    I64(164, 261),
};
static_assert(Tiles(kRspQuotRsp, 172));

constexpr std::array kRspCMBInstrument{
    ChrInt(0, 62), Txt(1, 20, 98),      Txt(21, 20, 164),    Txt(41, 80, 99),
    Chr(121, 100), Dec(122, 12, 4, 32), Dec(134, 12, 4, 26), I32(146, 31),
    I32(150, 25),  I32(154, 225),       I32(158, 224),
};
static_assert(Tiles(kRspCMBInstrument, 162));

// Fields 227 and 260 are absent when the exchange sends -1.
constexpr std::array kRec3045{
    ChrInt(0, 138),
    Txt(1, 20, 144),
    Txt(21, 24, 17),
    Txt(45, 20, 98),
    ChrInt(65, 102),
    Txt(66, 15, 221),
    ChrInt(81, 145),
    I32(82, 227, kAbsentIfMinusOne),
    I32(86, 260, kAbsentIfMinusOne),
    I64(90, 261),
};
static_assert(Tiles(kRec3045, 98));

constexpr std::array kRec0008{Txt(0, 20, 98), Chr(20, 100)};
static_assert(Tiles(kRec0008, 21));

constexpr std::array kRec3002{Txt(0, 20, 144), Txt(20, 20, 98), ChrInt(40, 74), ChrInt(41, 162),
                              I64(42, 261)};
static_assert(Tiles(kRec3002, 50));

// Field 79 is one date-time built from the date and the time members.
constexpr std::array kRec0027{
    ChrInt(0, 185),    Txt(1, 8, 146),  Txt(9, 15, 221),
    Txt(24, 40, 150),  Dt(64, 79),      Tm(72, 79, kCompletesDate),
    Spare(78, 6),      Txt(84, 3, 205), Txt(87, 20, 103),
    Txt(107, 24, 126),
};
static_assert(Tiles(kRec0027, 131));

constexpr std::array kRec0028{ChrInt(0, 185), Txt(1, 8, 146), Txt(9, 15, 221), Dt(24, 79),
                              Tm(32, 79, kCompletesDate)};
static_assert(Tiles(kRec0028, 38));

constexpr std::array kRec0029{Txt(0, 8, 146), Txt(8, 15, 221), Txt(23, 40, 130)};
static_assert(Tiles(kRec0029, 63));

constexpr std::array kRec3018{
    Txt(0, 20, 144), Dt(20, 159),     Txt(28, 24, 141), Txt(52, 8, 146),  Txt(60, 15, 221),
    Txt(75, 8, 58),  Txt(83, 20, 98), ChrInt(103, 74),  ChrInt(104, 143), I32(105, 160),
    I32(109, 67),    ChrInt(113, 68), I64(114, 261),
};
static_assert(Tiles(kRec3018, 122));

constexpr std::array kRec3044{
    Txt(0, 20, 98),      ChrInt(20, 102),     Dec(21, 12, 4, 136), Dec(33, 12, 4, 93),
    Dec(45, 12, 4, 115), Dec(57, 12, 4, 105), Dec(69, 12, 4, 32),  Dec(81, 12, 4, 26),
    I32(93, 31),         I32(97, 25),         I32(101, 226),       I32(105, 135),
    Dec(109, 12, 4, 73), Dec(121, 12, 4, 71), I32(133, 72),        I32(137, 70),
    Dec(141, 12, 4, 28), Tm(153, 219),
};
static_assert(Tiles(kRec3044, 159));

// Records written only for requests.
constexpr std::array kRec001F{Txt(0, 20, 98)};
static_assert(Tiles(kRec001F, 20));
constexpr std::array kRec0016{Txt(0, 10, 117), Txt(10, 20, 98)};
static_assert(Tiles(kRec0016, 30));
constexpr std::array kRec0015{Txt(0, 8, 146)};
static_assert(Tiles(kRec0015, 8));
constexpr std::array kRec0019{Txt(0, 10, 117)};
static_assert(Tiles(kRec0019, 10));
constexpr std::array kRec0017{Txt(0, 10, 117), Txt(10, 20, 98)};
static_assert(Tiles(kRec0017, 30));
constexpr std::array kRec0024{ChrInt(0, 185), Txt(1, 8, 146), Txt(9, 15, 221)};
static_assert(Tiles(kRec0024, 24));
constexpr std::array kRec0025{Txt(0, 8, 146), Txt(8, 15, 221), Txt(23, 40, 130), Txt(63, 40, 134)};
static_assert(Tiles(kRec0025, 103));
constexpr std::array kRec3015{Txt(0, 10, 117), ChrInt(10, 62), Txt(11, 20, 98), Txt(31, 20, 164)};
static_assert(Tiles(kRec3015, 51));

// The extension tag 0xC3 of the login response; field 7 is the link key and
// keeps all of its 16 bytes.
constexpr std::array kLoginTag{Chr(0, 10), I32(1, 11), I32(5, 12), TxtWhole(9, 16, 7)};
static_assert(Tiles(kLoginTag, 25));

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

// ---- Decoder form of the tables ----

}  // namespace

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
};

namespace {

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
        DecodePlan plan{kSteps.data(), static_cast<uint16_t>(kSteps.size()), true, {}, 0};
        for (const DecodeStep& step : kSteps) {
            if (step.fieldId >= MsgPackage::kDirectIds) {
                plan.direct = false;
                continue;
            }
            plan.ids[step.fieldId / 64] |= uint64_t{1} << (step.fieldId % 64);
            if (!step.again) ++plan.firsts;
        }
        return plan;
    }();
};

// A record descriptor with its members and their decoder form.
template <const auto& Members>
constexpr RecordDesc Record(uint32_t fieldId, const char* name, uint16_t size) {
    return {fieldId, name, size, Members, &PlanOf<Members>::kPlan};
}

// The stores of the steps: through the batch's stores, which look at the
// id's presence each time...
struct ByStore {
    MsgPackage::DecodeBatch& out;
    void Char(uint16_t id, char c) { out.Char(id, c); }
    void Int(uint16_t id, int v) { out.Int(id, v); }
    void Int64(uint16_t id, long long v) { out.Int64(id, v); }
    void Double(uint16_t id, double x, int prec) { out.Double(id, x, prec); }
    void DateTime(uint16_t id, const tagDateTime& dt) { out.DateTime(id, dt); }
    void Text(uint16_t id, const char* p, unsigned len) { out.Text(id, p, len); }
    void Absent(uint16_t) {}
};

// ...or, for a whole record whose ids are none of them present yet,
// straight into their cells, made present at the end of the record.
struct ByFirstStore {
    MsgPackage::DecodeBatch& out;
    void Char(uint16_t id, char c) { out.FirstChar(id, c); }
    void Int(uint16_t id, int v) { out.FirstInt(id, v); }
    void Int64(uint16_t id, long long v) { out.FirstInt64(id, v); }
    void Double(uint16_t id, double x, int prec) { out.FirstDouble(id, x, prec); }
    void DateTime(uint16_t id, const tagDateTime& dt) { out.FirstDateTime(id, dt); }
    void Text(uint16_t id, const char* p, unsigned len) { out.FirstText(id, p, len); }
    void Absent(uint16_t id) { out.Drop(id); }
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
            tagDateTime dt{};
            ReadDate(p, dt);
            to.DateTime(id, dt);
            break;
        }
        case StepKind::Time:
        case StepKind::TimeOfDate: {
            tagDateTime dt{};
            if (step.kind == StepKind::TimeOfDate) out.GetDateTime(id, &dt);
            ReadTime(p, dt);
            to.DateTime(id, dt);
            break;
        }
        case StepKind::DateTime: {
            tagDateTime dt{};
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
    if (plan.direct && end == plan.steps + plan.count && out.BeginRecord(plan.ids, plan.firsts)) {
        ByFirstStore byFirst{out};
        for (const DecodeStep* step = plan.steps; step != end; ++step) {
            if (step->again) [[unlikely]] {
                out.MarkFirstStored(step->fieldId);
                DecodeStepByStore(*step, data, out);
            } else {
                DecodeStepInto(*step, data, byFirst, out);
            }
        }
        out.EndRecord();
        return;
    }
    for (const DecodeStep* step = plan.steps; step != end; ++step)
        DecodeStepByStore(*step, data, out);
}

}  // namespace

namespace ftd_records {
const RecordDesc Deposit = Record<kDeposit>(0x0003, "DepositField_TAG", 401);
const RecordDesc Error = Record<kError>(0x0005, "ErrorField_TAG", 124);
const RecordDesc Instrument = Record<kInstrument>(0x0007, "InstrumentField_TAG", 211);
const RecordDesc Rec0008 = Record<kRec0008>(0x0008, "record 0x0008", 21);
const RecordDesc MarketStatus = Record<kMarketStatus>(0x0009, "MarketStatusField_TAG", 15);
const RecordDesc MarketMatchData =
    Record<kMarketMatchData>(0x0013, "MarketMatchDataField_TAG", 262);
const RecordDesc Rec0015 = Record<kRec0015>(0x0015, "record 0x0015", 8);
const RecordDesc Rec0016 = Record<kRec0016>(0x0016, "record 0x0016", 30);
const RecordDesc Rec0017 = Record<kRec0017>(0x0017, "record 0x0017", 30);
const RecordDesc Rec0019 = Record<kRec0019>(0x0019, "record 0x0019", 10);
const RecordDesc Rec001F = Record<kRec001F>(0x001F, "record 0x001F", 20);
const RecordDesc Rec0024 = Record<kRec0024>(0x0024, "record 0x0024", 24);
const RecordDesc Rec0025 = Record<kRec0025>(0x0025, "record 0x0025", 103);
const RecordDesc Rec0027 = Record<kRec0027>(0x0027, "record 0x0027", 131);
const RecordDesc Rec0028 = Record<kRec0028>(0x0028, "record 0x0028", 38);
const RecordDesc Rec0029 = Record<kRec0029>(0x0029, "record 0x0029", 63);
const RecordDesc TradeInsertSingle =
    Record<kTradeInsertSingle>(0x002A, "TradeInsertSingleField_TAG", 200);
const RecordDesc Rec3002 = Record<kRec3002>(0x3002, "record 0x3002", 50);
const RecordDesc RspQuotMarket = Record<kRspQuotMarket>(0x3003, "RspQuotMarketField_TAG", 155);
const RecordDesc Rec3015 = Record<kRec3015>(0x3015, "record 0x3015", 51);
const RecordDesc Rec3018 = Record<kRec3018>(0x3018, "record 0x3018", 122);
const RecordDesc RspQrySpdApply = Record<kRspQrySpdApply>(0x3020, "RspQrySpdApplyField_TAG", 146);
const RecordDesc RspQuotRsp = Record<kRspQuotRsp>(0x3026, "RspQuotRspField_TAG", 172);
const RecordDesc RspCMBInstrument =
    Record<kRspCMBInstrument>(0x3037, "RspCMBInstrumentField_TAG", 162);
const RecordDesc RspOptionReq = Record<kRspOptionReq>(0x3039, "RspOptionReqField_TAG", 134);
const RecordDesc Rec3044 = Record<kRec3044>(0x3044, "record 0x3044", 159);
const RecordDesc Rec3045 = Record<kRec3045>(0x3045, "record 0x3045", 98);
const RecordDesc OrderInsertFieldE =
    Record<kOrderInsertFieldE>(0x3050, "OrderInsertFieldE_TAG", 197);
const RecordDesc OrderStatusFieldE =
    Record<kOrderStatusFieldE>(0x3051, "OrderStatusFieldE_TAG", 293);
const RecordDesc LoginTag = Record<kLoginTag>(0xC3, "login tag 0xC3", 25);
}  // namespace ftd_records

namespace {
using namespace ftd_records;
const RecordDesc* const kCatalogue[] = {
    &Deposit,           &Error,           &Instrument,    &Rec0008,
    &MarketStatus,      &MarketMatchData, &Rec0015,       &Rec0016,
    &Rec0017,           &Rec0019,         &Rec001F,       &Rec0024,
    &Rec0025,           &Rec0027,         &Rec0028,       &Rec0029,
    &TradeInsertSingle, &Rec3002,         &RspQuotMarket, &Rec3015,
    &Rec3018,           &RspQrySpdApply,  &RspQuotRsp,    &RspCMBInstrument,
    &RspOptionReq,      &Rec3044,         &Rec3045,       &OrderInsertFieldE,
    &OrderStatusFieldE, &LoginTag,
};
}  // namespace

std::span<const RecordDesc* const> RecordCatalogue() {
    return kCatalogue;
}

const RecordDesc* FindRecord(uint32_t fieldId) {
    for (const RecordDesc* r : kCatalogue)
        if (r->fieldId == fieldId && r != &LoginTag) return r;
    return nullptr;
}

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
