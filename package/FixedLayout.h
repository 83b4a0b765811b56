#pragma once

#include <cstddef>
#include <cstdint>

#include "NeluFTDAPI.h"
#include "package/FieldTypes.h"

// The fixed-layout form: three request PIDs keep their fields directly in
// the wire form of their FTD field record. The layout table `stids` says,
// for each of them, which field lives in which slot of the record and which
// pair of slot codecs converts it.

// A value on its way into or out of a slot, in the slot's own kind: the
// integer of char, int and int64 slots, the double of fixed-point slots,
// the text of text slots (not NUL-terminated; `textLen` bytes) and the
// date-time of date and time slots, of which a slot codec sets only the
// members its slot holds.
struct SlotValue {
    long long i = 0;
    double d = 0.0;
    const char* text = nullptr;
    unsigned textLen = 0;
    tagDateTime dt{};
};

// The two codecs of a slot: to-slot writes `v` into the `width` bytes at
// `slot`; from-slot reads them into `v`. A text slot's reader points
// `v.text` into the slot itself, trailing spaces dropped.
using SlotWriter = void (*)(char* slot, unsigned width, const SlotValue& v);
using SlotReader = void (*)(const char* slot, unsigned width, SlotValue& v);

void SlotWriteChar(char* slot, unsigned width, const SlotValue& v);  // the byte, unchanged
void SlotReadChar(const char* slot, unsigned width, SlotValue& v);
void SlotWriteText(char* slot, unsigned width, const SlotValue& v);  // Msg2BufStr
void SlotReadText(const char* slot, unsigned width, SlotValue& v);   // Buf2MsgStr
void SlotWriteTInt(char* slot, unsigned width, const SlotValue& v);  // Msg2BufTInt
void SlotReadTInt(const char* slot, unsigned width, SlotValue& v);   // Buf2MsgTInt
void SlotWriteInt2(char* slot, unsigned width, const SlotValue& v);  // Msg2BufInt2
void SlotReadUInt2(const char* slot, unsigned width, SlotValue& v);  // ReadUInt16
void SlotWriteInt4(char* slot, unsigned width, const SlotValue& v);  // Msg2BufInt4
void SlotReadInt4(const char* slot, unsigned width, SlotValue& v);   // ReadInt32
void SlotWriteInt8(char* slot, unsigned width, const SlotValue& v);  // Msg2BufInt8
void SlotReadInt8(const char* slot, unsigned width, SlotValue& v);   // ReadInt64
void SlotWriteF4(char* slot, unsigned width, const SlotValue& v);    // Msg2BufF4
void SlotReadF4(const char* slot, unsigned width, SlotValue& v);     // Buf2MsgF4
void SlotWriteDate(char* slot, unsigned width, const SlotValue& v);  // WriteDate
void SlotReadDate(const char* slot, unsigned width, SlotValue& v);   // ReadDate
void SlotWriteTime(char* slot, unsigned width, const SlotValue& v);  // WriteTime
void SlotReadTime(const char* slot, unsigned width, SlotValue& v);   // ReadTime

// One slot of a layout. Entries past a layout's last member are all zero
// (field id 0, length 0) and touch nothing.
struct LayoutSlot {
    uint16_t fieldId;  // the field held by the slot
    uint16_t offset;   // first byte of the slot in the record
    uint32_t zero;
    uint64_t length;  // width of the slot in bytes
    uint32_t type;    // field type code of the slot
    uint32_t fill;    // an empty slot holds this byte (low byte used)
    SlotWriter toSlot;
    SlotReader fromSlot;
};

static_assert(offsetof(LayoutSlot, offset) == 2);
static_assert(offsetof(LayoutSlot, length) == 8);
static_assert(offsetof(LayoutSlot, type) == 16);
static_assert(offsetof(LayoutSlot, fill) == 20);
static_assert(offsetof(LayoutSlot, toSlot) == 24);
static_assert(sizeof(LayoutSlot) == 40);

// One layout: the PID it serves and its members in table order.
struct FixedLayout {
    static constexpr unsigned kMaxMembers = 32;
    int16_t key;
    uint8_t zero[6];
    LayoutSlot members[kMaxMembers];
};

static_assert(offsetof(FixedLayout, members) == 8);
static_assert(sizeof(FixedLayout) == 8 + 32 * sizeof(LayoutSlot));

namespace fixed_layout_rows {

// Member rows by codec pair; the fill goes with the codec.
constexpr LayoutSlot Text(uint16_t id, uint16_t off, uint64_t len) {
    return {id, off, 0, len, FT_STRING, ' ', SlotWriteText, SlotReadText};
}
constexpr LayoutSlot Char(uint16_t id, uint16_t off) {
    return {id, off, 0, 1, FT_CHAR, ' ', SlotWriteChar, SlotReadChar};
}
constexpr LayoutSlot Int1(uint16_t id, uint16_t off) {
    return {id, off, 0, 1, FT_INT, ' ', SlotWriteTInt, SlotReadTInt};
}
constexpr LayoutSlot Int2(uint16_t id, uint16_t off) {
    return {id, off, 0, 2, FT_INT, 0, SlotWriteInt2, SlotReadUInt2};
}
constexpr LayoutSlot Int4(uint16_t id, uint16_t off) {
    return {id, off, 0, 4, FT_INT, 0, SlotWriteInt4, SlotReadInt4};
}
constexpr LayoutSlot Int8(uint16_t id, uint16_t off) {
    return {id, off, 0, 8, FT_INT64, 0, SlotWriteInt8, SlotReadInt8};
}
constexpr LayoutSlot Fixed4(uint16_t id, uint16_t off, uint64_t len) {
    return {id, off, 0, len, FT_DOUBLE, '0', SlotWriteF4, SlotReadF4};
}
constexpr LayoutSlot Date(uint16_t id, uint16_t off) {
    return {id, off, 0, 8, FT_DATETIME, ' ', SlotWriteDate, SlotReadDate};
}
// A time slot may be wider than the six characters its codec writes; the
// rest keeps the fill.
constexpr LayoutSlot Time(uint16_t id, uint16_t off, uint64_t len) {
    return {id, off, 0, len, FT_DATETIME, ' ', SlotWriteTime, SlotReadTime};
}

}  // namespace fixed_layout_rows

// The layout table: PID 3 (a record of 197 bytes), PID 0x3003 (155 bytes)
// and PID 4 (98 bytes).
inline constexpr unsigned kFixedLayoutCount = 3;
inline constexpr FixedLayout stids[kFixedLayoutCount] = {
    {3, {}, {fixed_layout_rows::Text(144, 0, 20),    fixed_layout_rows::Text(141, 20, 24),
             fixed_layout_rows::Text(221, 44, 15),   fixed_layout_rows::Text(146, 59, 8),
             fixed_layout_rows::Text(58, 67, 8),     fixed_layout_rows::Text(98, 75, 20),
             fixed_layout_rows::Text(127, 162, 6),   fixed_layout_rows::Text(164, 169, 20),
             fixed_layout_rows::Char(123, 128),      fixed_layout_rows::Int1(74, 95),
             fixed_layout_rows::Int1(133, 96),       fixed_layout_rows::Int1(90, 97),
             fixed_layout_rows::Int4(228, 122),      fixed_layout_rows::Int1(145, 126),
             fixed_layout_rows::Int1(121, 127),      fixed_layout_rows::Int4(128, 137),
             fixed_layout_rows::Int1(27, 141),       fixed_layout_rows::Int1(62, 168),
             fixed_layout_rows::Fixed4(200, 98, 12), fixed_layout_rows::Fixed4(108, 110, 12),
             fixed_layout_rows::Date(222, 129),      fixed_layout_rows::Time(96, 142, 20),
             fixed_layout_rows::Int8(261, 189)}},
    {0x3003,
     {},
     {fixed_layout_rows::Text(144, 0, 20), fixed_layout_rows::Text(141, 20, 24),
      fixed_layout_rows::Text(221, 44, 15), fixed_layout_rows::Text(58, 59, 8),
      fixed_layout_rows::Text(98, 67, 20), fixed_layout_rows::Text(161, 119, 20),
      fixed_layout_rows::Int1(42, 87), fixed_layout_rows::Int1(172, 100),
      fixed_layout_rows::Int4(226, 113), fixed_layout_rows::Int2(199, 117),
      fixed_layout_rows::Int8(263, 139), fixed_layout_rows::Int8(261, 147),
      fixed_layout_rows::Fixed4(45, 88, 12), fixed_layout_rows::Fixed4(175, 101, 12)}},
    {4,
     {},
     {fixed_layout_rows::Text(144, 1, 20), fixed_layout_rows::Text(17, 21, 24),
      fixed_layout_rows::Text(98, 45, 20), fixed_layout_rows::Text(221, 66, 15),
      fixed_layout_rows::Int1(138, 0), fixed_layout_rows::Int1(102, 65),
      fixed_layout_rows::Int1(145, 81), fixed_layout_rows::Int8(261, 90),
      fixed_layout_rows::Int4(227, 82), fixed_layout_rows::Int4(260, 86)}},
};

// Number of members of a layout (entries before the first of length 0).
constexpr unsigned MemberCount(const FixedLayout& layout) {
    unsigned n = 0;
    while (n < FixedLayout::kMaxMembers && layout.members[n].length != 0) ++n;
    return n;
}

// Size of a layout's record: the end of its last slot.
constexpr unsigned RecordLength(const FixedLayout& layout) {
    unsigned end = 0;
    for (unsigned j = 0; j < MemberCount(layout); ++j) {
        const LayoutSlot& m = layout.members[j];
        unsigned e = m.offset + static_cast<unsigned>(m.length);
        if (e > end) end = e;
    }
    return end;
}

// Tables derived from `stids` once, at compile time: per layout and field
// id below kLayoutIdLimit the member index or -1, the member count and record
// length, and the empty record (every
// slot holding its fill), which a package copies instead of filling slot by
// slot.
inline constexpr unsigned kLayoutIdLimit = 600;
inline constexpr unsigned kLayoutRecordArea = 512;
struct LayoutTables {
    unsigned memberCount[kFixedLayoutCount];
    unsigned recordLength[kFixedLayoutCount];
    int8_t index[kFixedLayoutCount][kLayoutIdLimit];
    char emptyRecord[kFixedLayoutCount][kLayoutRecordArea];
};

constexpr LayoutTables BuildLayoutTables() {
    LayoutTables t{};
    for (unsigned l = 0; l < kFixedLayoutCount; ++l) {
        t.memberCount[l] = MemberCount(stids[l]);
        t.recordLength[l] = RecordLength(stids[l]);
        for (unsigned id = 0; id < kLayoutIdLimit; ++id) t.index[l][id] = -1;
        for (unsigned j = 0; j < t.memberCount[l]; ++j) {
            const LayoutSlot& m = stids[l].members[j];
            if (m.fieldId >= 1 && m.fieldId < kLayoutIdLimit)
                t.index[l][m.fieldId] = static_cast<int8_t>(j);
            for (uint64_t b = 0; b < m.length; ++b)
                t.emptyRecord[l][m.offset + b] = static_cast<char>(m.fill & 0xFF);
        }
    }
    return t;
}

inline constexpr LayoutTables kLayoutTables = BuildLayoutTables();

// Position of a layout in `stids`.
inline unsigned LayoutNumber(const FixedLayout& layout) {
    return static_cast<unsigned>(&layout - stids);
}

// The layout whose key is the low 16 bits of `pid`, or null. Received
// packages (bit 16 set) and a package without a PID never have one.
const FixedLayout* FindFixedLayout(int pid);

static_assert(RecordLength(stids[0]) == 197);
static_assert(RecordLength(stids[1]) == 155);
static_assert(RecordLength(stids[2]) == 98);
static_assert(MemberCount(stids[0]) == 23);
static_assert(MemberCount(stids[1]) == 14);
static_assert(MemberCount(stids[2]) == 10);
