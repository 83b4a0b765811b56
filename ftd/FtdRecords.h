#pragma once

#include <cstdint>
#include <span>

class MsgPackage;

// The FTD field records: the fixed-layout bodies of FTDC field items. Each
// record is described once, as a table of members, and one generic decoder
// and one generic encoder work over those tables. Offsets count from the
// first data byte of the item; integers are big-endian; texts and numbers in
// text form are ASCII, padded as the encoding says.

// How a member is held on the wire.
enum class MemberEncoding : uint8_t {
    Text,             // left-aligned, space-padded; trailing spaces dropped on reading
    TextWhole,        // taken whole on reading, trailing spaces included
    Char,             // one character
    UInt16,           // unsigned 16-bit integer
    Int32,            // signed 32-bit integer
    Int64,            // signed 64-bit integer
    Int64Hundredths,  // signed 64-bit count of hundredths, read as a double
    Decimal,          // value * 10^decimals as zero-padded decimal text
    Date,             // YYYYMMDD
    Time,             // HHMMSS
    DateTime,         // YYYYMMDDHHMMSS
    Spare,            // skipped on reading, spaces on writing
};

// Which package setter a decoded member goes through.
enum class SetAs : uint8_t { None, String, Int, Char, Int64, Double, DateTime };

// Rules beyond the encoding, for the few members that need them.
enum MemberFlags : uint8_t {
    kMemberPlain = 0,
    // The field is left absent when the int32 is -1 (FF FF FF FF).
    kAbsentIfMinusOne = 1,
    // The time completes the date-time that an earlier date member of the
    // same record set into the same field, instead of starting a new one.
    kCompletesDate = 2,
};

struct RecordMember {
    uint16_t offset;
    uint16_t width;
    MemberEncoding encoding;
    uint8_t decimals;  // Decimal and Int64Hundredths
    uint16_t fieldId;  // 0 for spare members
    SetAs setAs;
    uint8_t flags;
};

// The decoder's form of a record (ftd/FtdRecordPlan.h): its members' places,
// fields and stores, chosen once from each member's encoding, setter and
// flags, and the set of fields a whole record stores.
struct DecodePlan;

struct RecordDesc {
    uint32_t fieldId;  // the item's field id (the tag type for the login tag)
    const char* name;
    uint16_t size;  // bytes written, and bytes read at most
    std::span<const RecordMember> members;
    // Made from `members` when the tables are compiled.
    const DecodePlan* plan;
};

// The descriptors, by the item field id they travel under.
namespace ftd_records {
extern const RecordDesc Deposit;            // 0x0003 DepositField_TAG
extern const RecordDesc Error;              // 0x0005 ErrorField_TAG
extern const RecordDesc Instrument;         // 0x0007 InstrumentField_TAG
extern const RecordDesc Rec0008;            // 0x0008
extern const RecordDesc MarketStatus;       // 0x0009 MarketStatusField_TAG
extern const RecordDesc MarketMatchData;    // 0x0013 MarketMatchDataField_TAG
extern const RecordDesc Rec0015;            // 0x0015
extern const RecordDesc Rec0016;            // 0x0016
extern const RecordDesc Rec0017;            // 0x0017
extern const RecordDesc Rec0019;            // 0x0019
extern const RecordDesc Rec001F;            // 0x001F
extern const RecordDesc Rec0024;            // 0x0024
extern const RecordDesc Rec0025;            // 0x0025
extern const RecordDesc Rec0027;            // 0x0027
extern const RecordDesc Rec0028;            // 0x0028
extern const RecordDesc Rec0029;            // 0x0029
extern const RecordDesc TradeInsertSingle;  // 0x002A TradeInsertSingleField_TAG
extern const RecordDesc Rec3002;            // 0x3002
extern const RecordDesc RspQuotMarket;      // 0x3003 RspQuotMarketField_TAG
extern const RecordDesc Rec3015;            // 0x3015
extern const RecordDesc Rec3018;            // 0x3018
extern const RecordDesc RspQrySpdApply;     // 0x3020 RspQrySpdApplyField_TAG
extern const RecordDesc RspQuotRsp;         // 0x3026 RspQuotRspField_TAG
extern const RecordDesc RspCMBInstrument;   // 0x3037 RspCMBInstrumentField_TAG
extern const RecordDesc RspOptionReq;       // 0x3039 RspOptionReqField_TAG
extern const RecordDesc Rec3044;            // 0x3044
extern const RecordDesc Rec3045;            // 0x3045
extern const RecordDesc OrderInsertFieldE;  // 0x3050 OrderInsertFieldE_TAG
extern const RecordDesc OrderStatusFieldE;  // 0x3051 OrderStatusFieldE_TAG
extern const RecordDesc LoginTag;           // extension tag 0xC3 of the login response
}  // namespace ftd_records

// Every record of the catalogue (the login tag included), for lookups and
// table checks.
std::span<const RecordDesc* const> RecordCatalogue();
// The record that travels under item field id `fieldId`, or null.
const RecordDesc* FindRecord(uint32_t fieldId);

// Sets the record's fields into `pkg`, in table order. Only members that lie
// wholly inside the `length` bytes at `data` are read; bytes after the
// record are ignored. Never fails: text that is not a number reads as 0.
void DecodeRecord(const RecordDesc& rec, const char* data, unsigned length, MsgPackage* pkg);
// DecodeRecord member by member through the package's setters, the road it
// takes for a package in fixed-layout form; in free form it leaves what
// DecodeRecord leaves.
void DecodeRecordBySetters(const RecordDesc& rec, const char* data, unsigned length,
                           MsgPackage* pkg);

// Writes the record's `rec.size` bytes at `out` from the fields of `pkg`,
// member by member. A text longer than its member is cut and logged.
void EncodeRecord(const RecordDesc& rec, MsgPackage* pkg, char* out);
