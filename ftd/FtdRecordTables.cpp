// The FTD record tables: every record's members, row by row, and the
// descriptors and catalogue made from them. The codec that works over them
// is in FtdRecords.cpp.
#include <array>
#include <cstddef>
#include <cstdint>

#include "ftd/FtdRecordPlan.h"
#include "ftd/FtdRecords.h"

namespace {

using E = MemberEncoding;
using ftd_record_plans::Record;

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

// ---- The record tables ----

constexpr std::array kOrderInsertFieldE{
    Txt(0, 20, 144),  Txt(20, 24, 141),    Txt(44, 15, 221),     Txt(59, 8, 146),
    Txt(67, 8, 58),   Txt(75, 20, 98),     ChrInt(95, 74),       ChrInt(96, 133),
    ChrInt(97, 90),   Dec(98, 12, 4, 200), Dec(110, 12, 4, 108), I32(122, 228),
    ChrInt(126, 145), ChrInt(127, 121),    Chr(128, 123),        Dt(129, 222),
    I32(137, 128),    ChrInt(141, 27),     Tm(142, 96),          Spare(148, 14),
    Txt(162, 6, 127), ChrInt(168, 62),     Txt(169, 20, 164),    I64(189, 261),
};

constexpr std::array kError{Txt(0, 10, 77), Txt(10, 100, 78), DtTm(110, 206)};

constexpr std::array kMarketStatus{Txt(0, 10, 117), ChrInt(10, 120), I32(11, 33)};

constexpr std::array kInstrument{
    Txt(0, 10, 117),      Txt(10, 20, 98),     ChrInt(30, 102),  Txt(31, 80, 99), Chr(111, 189),
    Dt(112, 198),         Dt(120, 76),         ChrInt(128, 101), Dt(129, 75),     Dt(137, 196),
    ChrInt(145, 97),      Txt(146, 3, 66),     ChrInt(149, 213), ChrInt(150, 88), I32(151, 218),
    Dec(155, 12, 4, 203), Txt(167, 4, 92),     Txt(171, 4, 114), I32(175, 125),   I32(179, 129),
    ChrInt(183, 156),     Dec(184, 12, 4, 85), I32(196, 86),     Tm(200, 87),     ChrInt(206, 84),
    I32(207, 80),
};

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

constexpr std::array kTradeInsertSingle{
    Txt(0, 20, 98),    ChrInt(20, 102),     ChrInt(21, 54),  Dt(22, 53),       Tm(30, 55),
    Spare(36, 2),      Txt(38, 20, 210),    Dt(58, 122),     Tm(66, 124),      Spare(72, 2),
    Dt(74, 56),        Dec(82, 12, 4, 154), I32(94, 226),    Txt(98, 20, 144), Txt(118, 15, 221),
    ChrInt(133, 74),   ChrInt(134, 133),    ChrInt(135, 90), Txt(136, 8, 146), Txt(144, 8, 58),
    Txt(152, 24, 141), I64(176, 262),       I64(184, 264),   I64(192, 261),
};

constexpr std::array kRspQuotMarket{
    Txt(0, 20, 144), Txt(20, 24, 141),   Txt(44, 15, 221), Txt(59, 8, 58),       Txt(67, 20, 98),
    ChrInt(87, 42),  Dec(88, 12, 4, 45), ChrInt(100, 172), Dec(101, 12, 4, 175), I32(113, 226),
    U16(117, 199),   Txt(119, 20, 161),  I64(139, 263),    I64(147, 261),
};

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

constexpr std::array kRspOptionReq{
    Txt(0, 8, 146),   Txt(8, 15, 221),  Txt(23, 8, 58), Txt(31, 20, 98),  Txt(51, 20, 144),
    Txt(71, 24, 141), DtTm(95, 140),    Spare(109, 2),  Tm(111, 229),     Spare(117, 2),
    I32(119, 157),    ChrInt(123, 187), Chr(124, 18),   ChrInt(125, 143), I64(126, 261),
};

// Field 140 is one date-time built from the date at 20 and the time at 52.
constexpr std::array kRspQrySpdApply{
    Txt(0, 20, 144),  Dt(20, 140),     Txt(28, 24, 141),  Tm(52, 140, kCompletesDate),
    Spare(58, 2),     Txt(60, 8, 146), Txt(68, 8, 58),    Txt(76, 20, 98),
    Txt(96, 20, 164), ChrInt(116, 74), ChrInt(117, 62),   ChrInt(118, 143),
    I32(119, 160),    I64(123, 261),   Txt(131, 15, 221),
};

constexpr std::array kRspQuotRsp{
    Txt(0, 20, 144), Txt(20, 24, 141),   Txt(44, 15, 221), Txt(59, 8, 58),       Txt(67, 20, 98),
    ChrInt(87, 42),  Dec(88, 12, 4, 45), ChrInt(100, 172), Dec(101, 12, 4, 175), I32(113, 226),
    U16(117, 199),   Txt(119, 20, 161),  Tm(139, 229),     Spare(145, 2),        ChrInt(147, 143),
    Tm(148, 163),    Spare(154, 2),      I64(156, 263),    I64(164, 261),
};

constexpr std::array kRspCMBInstrument{
    ChrInt(0, 62), Txt(1, 20, 98),      Txt(21, 20, 164),    Txt(41, 80, 99),
    Chr(121, 100), Dec(122, 12, 4, 32), Dec(134, 12, 4, 26), I32(146, 31),
    I32(150, 25),  I32(154, 225),       I32(158, 224),
};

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

constexpr std::array kRec0008{Txt(0, 20, 98), Chr(20, 100)};

constexpr std::array kRec3002{Txt(0, 20, 144), Txt(20, 20, 98), ChrInt(40, 74), ChrInt(41, 162),
                              I64(42, 261)};

// Field 79 is one date-time built from the date and the time members.
constexpr std::array kRec0027{
    ChrInt(0, 185),    Txt(1, 8, 146),  Txt(9, 15, 221),
    Txt(24, 40, 150),  Dt(64, 79),      Tm(72, 79, kCompletesDate),
    Spare(78, 6),      Txt(84, 3, 205), Txt(87, 20, 103),
    Txt(107, 24, 126),
};

constexpr std::array kRec0028{ChrInt(0, 185), Txt(1, 8, 146), Txt(9, 15, 221), Dt(24, 79),
                              Tm(32, 79, kCompletesDate)};

constexpr std::array kRec0029{Txt(0, 8, 146), Txt(8, 15, 221), Txt(23, 40, 130)};

constexpr std::array kRec3018{
    Txt(0, 20, 144), Dt(20, 159),     Txt(28, 24, 141), Txt(52, 8, 146),  Txt(60, 15, 221),
    Txt(75, 8, 58),  Txt(83, 20, 98), ChrInt(103, 74),  ChrInt(104, 143), I32(105, 160),
    I32(109, 67),    ChrInt(113, 68), I64(114, 261),
};

constexpr std::array kRec3044{
    Txt(0, 20, 98),      ChrInt(20, 102),     Dec(21, 12, 4, 136), Dec(33, 12, 4, 93),
    Dec(45, 12, 4, 115), Dec(57, 12, 4, 105), Dec(69, 12, 4, 32),  Dec(81, 12, 4, 26),
    I32(93, 31),         I32(97, 25),         I32(101, 226),       I32(105, 135),
    Dec(109, 12, 4, 73), Dec(121, 12, 4, 71), I32(133, 72),        I32(137, 70),
    Dec(141, 12, 4, 28), Tm(153, 219),
};

// Records written only for requests.
constexpr std::array kRec001F{Txt(0, 20, 98)};
constexpr std::array kRec0016{Txt(0, 10, 117), Txt(10, 20, 98)};
constexpr std::array kRec0015{Txt(0, 8, 146)};
constexpr std::array kRec0019{Txt(0, 10, 117)};
constexpr std::array kRec0017{Txt(0, 10, 117), Txt(10, 20, 98)};
constexpr std::array kRec0024{ChrInt(0, 185), Txt(1, 8, 146), Txt(9, 15, 221)};
constexpr std::array kRec0025{Txt(0, 8, 146), Txt(8, 15, 221), Txt(23, 40, 130), Txt(63, 40, 134)};
constexpr std::array kRec3015{Txt(0, 10, 117), ChrInt(10, 62), Txt(11, 20, 98), Txt(31, 20, 164)};

// The extension tag 0xC3 of the login response; field 7 is the link key and
// keeps all of its 16 bytes.
constexpr std::array kLoginTag{Chr(0, 10), I32(1, 11), I32(5, 12), TxtWhole(9, 16, 7)};

}  // namespace

namespace ftd_records {
const RecordDesc Deposit = Record<kDeposit, 401>(0x0003, "DepositField_TAG");
const RecordDesc Error = Record<kError, 124>(0x0005, "ErrorField_TAG");
const RecordDesc Instrument = Record<kInstrument, 211>(0x0007, "InstrumentField_TAG");
const RecordDesc Rec0008 = Record<kRec0008, 21>(0x0008, "record 0x0008");
const RecordDesc MarketStatus = Record<kMarketStatus, 15>(0x0009, "MarketStatusField_TAG");
const RecordDesc MarketMatchData =
    Record<kMarketMatchData, 262>(0x0013, "MarketMatchDataField_TAG");
const RecordDesc Rec0015 = Record<kRec0015, 8>(0x0015, "record 0x0015");
const RecordDesc Rec0016 = Record<kRec0016, 30>(0x0016, "record 0x0016");
const RecordDesc Rec0017 = Record<kRec0017, 30>(0x0017, "record 0x0017");
const RecordDesc Rec0019 = Record<kRec0019, 10>(0x0019, "record 0x0019");
const RecordDesc Rec001F = Record<kRec001F, 20>(0x001F, "record 0x001F");
const RecordDesc Rec0024 = Record<kRec0024, 24>(0x0024, "record 0x0024");
const RecordDesc Rec0025 = Record<kRec0025, 103>(0x0025, "record 0x0025");
const RecordDesc Rec0027 = Record<kRec0027, 131>(0x0027, "record 0x0027");
const RecordDesc Rec0028 = Record<kRec0028, 38>(0x0028, "record 0x0028");
const RecordDesc Rec0029 = Record<kRec0029, 63>(0x0029, "record 0x0029");
const RecordDesc TradeInsertSingle =
    Record<kTradeInsertSingle, 200>(0x002A, "TradeInsertSingleField_TAG");
const RecordDesc Rec3002 = Record<kRec3002, 50>(0x3002, "record 0x3002");
const RecordDesc RspQuotMarket = Record<kRspQuotMarket, 155>(0x3003, "RspQuotMarketField_TAG");
const RecordDesc Rec3015 = Record<kRec3015, 51>(0x3015, "record 0x3015");
const RecordDesc Rec3018 = Record<kRec3018, 122>(0x3018, "record 0x3018");
const RecordDesc RspQrySpdApply = Record<kRspQrySpdApply, 146>(0x3020, "RspQrySpdApplyField_TAG");
const RecordDesc RspQuotRsp = Record<kRspQuotRsp, 172>(0x3026, "RspQuotRspField_TAG");
const RecordDesc RspCMBInstrument =
    Record<kRspCMBInstrument, 162>(0x3037, "RspCMBInstrumentField_TAG");
const RecordDesc RspOptionReq = Record<kRspOptionReq, 134>(0x3039, "RspOptionReqField_TAG");
const RecordDesc Rec3044 = Record<kRec3044, 159>(0x3044, "record 0x3044");
const RecordDesc Rec3045 = Record<kRec3045, 98>(0x3045, "record 0x3045");
const RecordDesc OrderInsertFieldE =
    Record<kOrderInsertFieldE, 197>(0x3050, "OrderInsertFieldE_TAG");
const RecordDesc OrderStatusFieldE =
    Record<kOrderStatusFieldE, 293>(0x3051, "OrderStatusFieldE_TAG");
const RecordDesc LoginTag = Record<kLoginTag, 25>(0xC3, "login tag 0xC3");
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
