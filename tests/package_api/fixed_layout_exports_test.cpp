/*
 * Drives packages whose PID has a fixed layout through the API_ exports, then compares the raw
 * record bytes with what the getters return. Giving a fresh package such a PID creates a record of
 * filler bytes. Setters encode values into its slots, and fields outside the layout go into
 * free-form cells beside it. The later tests follow the record as it is given up for plain fields,
 * copied, or written to a buffer and read back. m_encodedLen is checked along the way, because it
 * shows whether a field is counted by its slot width or as a free-form cell.
 */
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "frame/EventLog.h"
#include "package/MsgPackage.h"

namespace package_api_test {
namespace {

using FixedLayoutExports = ApiTest;
using Bytes = std::vector<uint8_t>;

// Built from pointer and length because binary slots hold zero bytes, which would end a C string
// early. A package in free form has length 0 and gives an empty string.
std::string Record(const MsgPackage* p) {
    return std::string(p->RecordArea(), p->RecordLength());
}

std::string Spaces(std::size_t n) {
    return std::string(n, ' ');
}
std::string Zeros(std::size_t n) {
    return std::string(n, '\0');
}
std::string Digits0(std::size_t n) {
    return std::string(n, '0');
}

// The empty PID-3 record, written out slot by slot: texts and one-byte
// integers hold spaces, the fixed-point slots of fields 200 and 108 '0',
// the binary integers of 228, 128 and 261 zero bytes, date and time spaces.
std::string EmptyPid3Record() {
    // The runs add up to 98+24+4+11+4+48+8 = 197 bytes. The tests' offsets follow from them: field
    // 200 at 98, 108 at 110, 228 at 122, 123 at 128, 222 at 129, 128 at 137, 96 at 142 and 261 at
    // 189. Changing one run shifts every offset after it.
    return Spaces(98) + Digits0(24) + Zeros(4) + Spaces(11) + Zeros(4) + Spaces(48) + Zeros(8);
}

TEST_F(FixedLayoutExports, RecordAfterOneTextField) {
    Package p = Alloc(3);
    ASSERT_EQ(p->RecordLength(), 197u);
    EXPECT_EQ(Record(p.get()), EmptyPid3Record());
    // The record already has its full length, but filler bytes do not make a field present, so
    // iteration finds nothing.
    EXPECT_EQ(API_FirstField(p.get()), -1);

    EXPECT_EQ(API_SFString(p.get(), 144, "ABC", 3), 0);
    std::string expected = EmptyPid3Record();
    expected.replace(0, 3, "ABC");
    EXPECT_EQ(Record(p.get()), expected);
    EXPECT_EQ(API_GetFieldType(p.get(), 144), 3);
    EXPECT_EQ(API_GetFieldType(p.get(), 200), 0);
    EXPECT_EQ(API_FieldIsNull(p.get(), 200), 1);
    // A present slot counts its full width plus 2 bytes for the tag, whatever the text length: 4
    // for the header, then 20 + 2 for "ABC".
    EXPECT_EQ(p->m_encodedLen, 4u + 20 + 2);
}

TEST_F(FixedLayoutExports, FixedPointSlotHoldsFourDecimals) {
    Package p = Alloc(3);
    API_SFString(p.get(), 144, "ABC", 3);
    EXPECT_EQ(API_SFDouble(p.get(), 200, 12.5, 2), 0);
    EXPECT_EQ(Record(p.get()).substr(98, 12), "000000125000");
    EXPECT_EQ(API_GFDouble(p.get(), 200, 0), 12.5);
    char buf[16] = {};
    // Converted text counts its terminating NUL, so the 7 characters of "12.5000" return 8. A text
    // slot returns only its own length.
    EXPECT_EQ(API_GFString(p.get(), 200, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "12.5000");
    int prec = 0;
    p->GFDouble(200, &prec, 0);
    // The precision comes from the slot's four decimals; the 2 given to the setter is not kept.
    EXPECT_EQ(prec, 4);
    EXPECT_EQ(API_GetFieldType(p.get(), 200), 4);
}

// Every kind an exported setter may bring into a slot, with the slot's
// bytes and what the getters give back.
TEST_F(FixedLayoutExports, SlotCodecsAndConversions) {
    struct Case {
        const char* name;
        int pid;
        int field;
        int (*set)(MsgPackage*);
        std::size_t offset;
        // Bytes with a zero among them need the explicit length. Converted from a bare literal,
        // "\x00\x00\x01\x02" would become an empty string, and comparing zero bytes would pass
        // whatever the slot held.
        std::string bytes;
        // The type of the setter that was used, not that of the slot: an int in the double slot
        // reports 2, and a char in a one-byte int slot reports 1.
        int type;
        // The value after its trip through the slot, which may differ from the one set: 200 is
        // stored as 0xC8 and reads back as 200 - 256 = -56, and -0.5 is cut to 0.
        long long asInt;
    } cases[] = {
        {"int into the double slot", 3, 200, [](MsgPackage* p) { return API_SFInt(p, 200, 5); }, 98,
         "000000050000", 2, 5},
        {"negative double", 3, 108, [](MsgPackage* p) { return API_SFDouble(p, 108, -0.5, 1); },
         110, "-00000005000", 4, 0},
        {"char into a one-byte int", 3, 74, [](MsgPackage* p) { return API_SFChar(p, 74, 'A'); },
         95, "A", 1, 65},
        // The one-byte codec reads back signed.
        {"int 200 into a one-byte int", 3, 74, [](MsgPackage* p) { return API_SFInt(p, 74, 200); },
         95, "\xC8", 2, -56},
        {"four-byte int", 3, 228, [](MsgPackage* p) { return API_SFInt(p, 228, 0x01020304); }, 122,
         "\x01\x02\x03\x04", 2, 0x01020304},
        {"negative four-byte int", 3, 128, [](MsgPackage* p) { return API_SFInt(p, 128, -2); }, 137,
         "\xFF\xFF\xFF\xFE", 2, -2},
        {"int64", 3, 261, [](MsgPackage* p) { return API_SFULong(p, 261, 0x0102030405060708ULL); },
         189, "\x01\x02\x03\x04\x05\x06\x07\x08", 6, 0x0102030405060708LL},
        {"char slot", 3, 123, [](MsgPackage* p) { return API_SFChar(p, 123, 'Y'); }, 128, "Y", 1,
         'Y'},
        {"int into the char slot", 3, 123, [](MsgPackage* p) { return API_SFInt(p, 123, 0x141); },
         128, "A", 2, 'A'},
        {"int64 into a four-byte int", 3, 228,
         [](MsgPackage* p) { return API_SFULong(p, 228, 0x100000007ULL); }, 122,
         std::string("\x00\x00\x00\x07", 4), 6, 7},
        {"two-byte int reads unsigned", 0x3003, 199,
         [](MsgPackage* p) { return API_SFInt(p, 199, 65535); }, 117, "\xFF\xFF", 2, 65535},
        {"two-byte int keeps the low 16 bits", 0x3003, 199,
         [](MsgPackage* p) { return API_SFInt(p, 199, 65537); }, 117, std::string("\x00\x01", 2), 2,
         1},
        {"text with trailing spaces", 4, 144,
         [](MsgPackage* p) { return API_SFString(p, 144, "42  x", 5); }, 1, "42  x" + Spaces(15), 3,
         42},
        {"four-byte int of PID 4", 4, 260, [](MsgPackage* p) { return API_SFInt(p, 260, 258); }, 86,
         std::string("\x00\x00\x01\x02", 4), 2, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package p = Alloc(c.pid);
        // Without a record, substr below would throw for an offset past the end; stopping here
        // gives a clearer failure.
        ASSERT_GT(p->RecordLength(), 0u);
        EXPECT_EQ(c.set(p.get()), 0);
        EXPECT_EQ(Record(p.get()).substr(c.offset, c.bytes.size()), c.bytes);
        EXPECT_EQ(API_GetFieldType(p.get(), c.field), c.type);
        // The cast sign-extends, so -56 is expected as a 64-bit value with its high bits set, and
        // the getter must widen the same way.
        EXPECT_EQ(API_GFULong(p.get(), c.field, 0), static_cast<uint64_t>(c.asInt));
        EXPECT_EQ(API_GFInt(p.get(), c.field, 0), static_cast<int>(c.asInt));
        EXPECT_EQ(API_FirstField(p.get()), c.field);
        EXPECT_EQ(API_NextField(p.get()), -1);
    }
}

TEST_F(FixedLayoutExports, TextSlotsDropTrailingSpaces) {
    Package p = Alloc(3);
    EXPECT_EQ(API_SFString(p.get(), 141, "AB  ", 4), 0);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(API_GFString(p.get(), 141, buf, sizeof buf), 2);
    // The '#' after "AB" shows that neither the trimmed spaces nor a NUL reach the caller's
    // buffer.
    EXPECT_EQ(std::string(buf, 3), "AB#");
    EXPECT_EQ(API_GFChar(p.get(), 141, 0), 'A');
    EXPECT_EQ(API_GFInt(p.get(), 141, 9), 0);  // not a number: the parse gives 0
    // An empty text on an absent slot stores nothing; on a present slot it
    // empties it and the field stays.
    EXPECT_EQ(API_SFString(p.get(), 221, "", 0), -2);
    EXPECT_EQ(API_FieldIsNull(p.get(), 221), 1);
    EXPECT_EQ(API_SFString(p.get(), 141, "", 0), 0);
    EXPECT_EQ(API_GetFieldType(p.get(), 141), 3);
    EXPECT_EQ(API_GFString(p.get(), 141, buf, sizeof buf), 0);
    // The field is present, yet an empty text has no first character, so the getter falls back to
    // the default.
    EXPECT_EQ(API_GFChar(p.get(), 141, 'd'), 'd');
    EXPECT_EQ(Record(p.get()).substr(20, 24), Spaces(24));
}

TEST_F(FixedLayoutExports, OverlongTextIsCutToTheSlotAndLogged) {
    Package p = Alloc(3);
    const char text[] = "0123456789ABCDEFGHIJKLMNO";  // 25 bytes
    EXPECT_EQ(API_SFString(p.get(), 144, text, 25), 0);
    // Byte 20 belongs to the next slot, field 141. Its space shows that the cut text did not run
    // over into it.
    EXPECT_EQ(Record(p.get()).substr(0, 21), std::string(text, 20) + " ");
    g_log.FlushLogfile();
    std::string log = testing_support::ReadFile(g_log.FileName());
    EXPECT_NE(log.find("User's str too long, 25 : 20, str=0123456789ABCDEFGHIJKLMNO"),
              std::string::npos)
        << log;
}

// Date and time slots hold only their own members.
TEST_F(FixedLayoutExports, DateAndTimeSlots) {
    Package p = Alloc(3);
    tagDateTime dt = MakeDateTime(2024, 3, 7, 9, 5, 0, 123);
    EXPECT_EQ(API_SFDateTime(p.get(), 222, &dt), 0);
    EXPECT_EQ(API_SFDateTime(p.get(), 96, &dt), 0);
    std::string record = Record(p.get());
    EXPECT_EQ(record.substr(129, 8), "20240307");
    // The time slot is 20 bytes wide but takes six digits; the rest stays spaces, and the 123
    // microseconds are dropped.
    EXPECT_EQ(record.substr(142, 20), "090500" + Spaces(14));

    // Each member starts with a different value, so one that the slot does not hold must come back
    // unchanged.
    tagDateTime out = MakeDateTime(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(API_GFDateTime(p.get(), 222, &out), 1);
    EXPECT_EQ(DateTimeFields(out), DateTimeFields(MakeDateTime(2024, 3, 7, 4, 5, 6, 7)));
    out = MakeDateTime(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(API_GFDateTime(p.get(), 96, &out), 1);
    EXPECT_EQ(DateTimeFields(out), DateTimeFields(MakeDateTime(1, 2, 3, 9, 5, 0, 7)));

    char buf[32] = {};
    EXPECT_EQ(API_GFString(p.get(), 222, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "2024-03-07");
    EXPECT_EQ(API_GFString(p.get(), 96, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "09:05:00");
    EXPECT_EQ(API_GetFieldType(p.get(), 96), 5);
    // A time of day alone is reported, and stored all the same.
    tagDateTime timeOnly = MakeDateTime(0, 0, 0, 23, 59, 58, 0);
    EXPECT_EQ(API_SFDateTime(p.get(), 96, &timeOnly), -2);
    EXPECT_EQ(Record(p.get()).substr(142, 6), "235958");
}

TEST_F(FixedLayoutExports, ClearFieldRefillsTheSlot) {
    Package p = Alloc(3);
    API_SFString(p.get(), 144, "ABC", 3);
    API_SFDouble(p.get(), 200, 1.25, 2);
    API_SFInt(p.get(), 228, 7);
    API_ClearField(p.get(), 144);
    EXPECT_EQ(API_FieldIsNull(p.get(), 144), 1);
    std::string record = Record(p.get());
    EXPECT_EQ(record.substr(0, 20), Spaces(20));
    // Clearing takes the 22 bytes of field 144 off again. What remains is 12 + 2 for field 200 and
    // 4 + 2 for field 228.
    EXPECT_EQ(p->m_encodedLen, 4u + 14 + 6);
    API_ClearAll(p.get());
    EXPECT_EQ(Record(p.get()), EmptyPid3Record());
    EXPECT_EQ(p->m_encodedLen, 4u);
    EXPECT_EQ(API_FirstField(p.get()), -1);
    // ClearAll keeps the form.
    EXPECT_EQ(p->RecordLength(), 197u);
}

TEST_F(FixedLayoutExports, IterationListsTheSlotsFirstInLayoutOrder) {
    Package p = Alloc(3);
    API_SFInt(p.get(), 300, 1);  // not a member: a free-form cell
    API_SFDouble(p.get(), 200, 1.0, 1);
    API_SFString(p.get(), 144, "A", 1);
    API_SFInt(p.get(), 5, 1);
    std::vector<int> ids;
    for (int id = API_FirstField(p.get()); id != -1; id = API_NextField(p.get())) ids.push_back(id);
    // Slots come by offset (144 at 0, 200 at 98). The free-form cells follow in ascending id,
    // although 300 was set before 5.
    EXPECT_EQ(ids, (std::vector<int>{144, 200, 5, 300}));
}

TEST_F(FixedLayoutExports, OnlyAFreshPackageGivenALayoutPidTakesTheForm) {
    Package early = Alloc();
    API_SFString(early.get(), 144, "ABC", 3);
    API_SetPID(early.get(), 3);
    EXPECT_EQ(early->RecordLength(), 0u);
    EXPECT_EQ(early->GetSpecTID(), nullptr);
    char buf[8];
    EXPECT_EQ(API_GFString(early.get(), 144, buf, sizeof buf), 3);

    // A received package never uses the layout of its TID.
    Package received = Alloc(0x10003);
    EXPECT_EQ(received->RecordLength(), 0u);
    API_SFString(received.get(), 144, "ABC", 3);
    // Three characters count 7 here; in a slot of the layout the same text would count 22.
    EXPECT_EQ(received->m_encodedLen, 4u + 7);

    // Another PID first, then a layout PID: free form for good.
    Package other = Alloc(5);
    API_SetPID(other.get(), 4);
    EXPECT_EQ(other->RecordLength(), 0u);
}

TEST_F(FixedLayoutExports, ASecondPidTurnsTheSlotsIntoFields) {
    Package p = Alloc(3);
    API_SFString(p.get(), 144, "ABC", 3);
    API_SFDouble(p.get(), 200, 12.5, 2);
    API_SFChar(p.get(), 74, 'A');  // a one-byte int slot holding a char
    tagDateTime dt = MakeDateTime(2024, 3, 7, 9, 5, 0, 0);
    API_SFDateTime(p.get(), 96, &dt);
    // Even the same PID given a second time ends the fixed form.
    API_SetPID(p.get(), 3);
    EXPECT_EQ(p->RecordLength(), 0u);
    EXPECT_EQ(API_GetPID(p.get()), 3);
    // As fields of the slots' types: string, double of precision 4, int,
    // and a date-time with only the time.
    EXPECT_EQ(API_GetFieldType(p.get(), 144), 3);
    EXPECT_EQ(API_GetFieldType(p.get(), 200), 4);
    // Set as a char, which reported type 1 while in the slot. The conversion reads the slot by its
    // layout type, so the field becomes an int.
    EXPECT_EQ(API_GetFieldType(p.get(), 74), 2);
    EXPECT_EQ(API_GetFieldType(p.get(), 96), 5);
    char buf[16] = {};
    EXPECT_EQ(API_GFString(p.get(), 144, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "ABC");
    int prec = 0;
    EXPECT_EQ(p->GFDouble(200, &prec, 0), 12.5);
    EXPECT_EQ(prec, 4);
    EXPECT_EQ(API_GFInt(p.get(), 74, 0), 65);
    tagDateTime out{};
    EXPECT_EQ(API_GFDateTime(p.get(), 96, &out), 1);
    EXPECT_EQ(DateTimeFields(out), DateTimeFields(MakeDateTime(0, 0, 0, 9, 5, 0, 0)));
    // After the header, the string counts 7, the double 10, the int 6 and the date-time 10; slot
    // widths no longer matter.
    EXPECT_EQ(p->m_encodedLen, 4u + 7 + 10 + 6 + 10);
    // And the form is gone for good.
    API_ClearAll(p.get());
    API_SetPID(p.get(), 3);
    EXPECT_EQ(p->RecordLength(), 0u);
}

TEST_F(FixedLayoutExports, ALayoutPidWithTwoFieldsGivenAgainKeepsThemFreeForm) {
    Package p = Alloc(3);
    API_SFString(p.get(), 144, "ABC", 3);
    API_SFDouble(p.get(), 200, 12.5, 2);
    API_SetPID(p.get(), 3);
    // As slots the two fields counted 22 + 14; as free-form cells they count 7 + 10.
    EXPECT_EQ(p->m_encodedLen, 4u + 7 + 10);
}

TEST_F(FixedLayoutExports, CopyCarriesTheSlots) {
    Package src = Alloc(3);
    API_SFString(src.get(), 144, "ABC", 3);
    API_SFInt(src.get(), 228, 9);
    API_SFDouble(src.get(), 200, 2.5, 2);
    API_SFString(src.get(), 141, "x", 1);
    // Its bytes equal those of an absent slot, so a copy of the record bytes alone would lose the
    // field. The type checks on both copies below show that its presence is carried too.
    API_SFString(src.get(), 141, "", 0);  // a present slot of spaces

    Package fresh = Alloc();
    EXPECT_EQ(API_Copy(fresh.get(), src.get()), 0);
    ASSERT_EQ(fresh->RecordLength(), 197u);
    EXPECT_EQ(Record(fresh.get()), Record(src.get()));
    EXPECT_EQ(fresh->m_encodedLen, src->m_encodedLen);
    EXPECT_EQ(API_GetFieldType(fresh.get(), 141), 3);

    // This target already has a PID and a field, so it receives the slots as free-form fields, and
    // its own field 1 is replaced.
    Package used = Alloc(0x20);
    API_SFInt(used.get(), 1, 1);
    EXPECT_EQ(API_Copy(used.get(), src.get()), 0);
    EXPECT_EQ(used->RecordLength(), 0u);
    EXPECT_EQ(API_GFInt(used.get(), 228, 0), 9);
    EXPECT_EQ(API_GFDouble(used.get(), 200, 0), 2.5);
    EXPECT_EQ(API_FieldIsNull(used.get(), 1), 1);
    EXPECT_EQ(API_GetFieldType(used.get(), 141), 3);
}

// The buffer form carries the present slots as fields of their slot types,
// and reading it into a fresh package gives back the same record.
TEST_F(FixedLayoutExports, BufferFormCarriesTheSlots) {
    Package p = Alloc(3);
    API_SFInt(p.get(), 74, 5);
    API_SFString(p.get(), 144, "ABC", 3);
    tagDateTime dt = MakeDateTime(2024, 3, 7, 9, 5, 0, 0);
    API_SFDateTime(p.get(), 96, &dt);
    API_SFInt(p.get(), 8, 1);  // a free-form cell after the slots
    Bytes out(p->m_encodedLen, 0xEE);
    // A tag is the id shifted left by 6 with a code in the low bits, stored low byte first: 144 *
    // 64 + 7 = 0x2407. The header holds PID 3 and the 22 (0x16) bytes that follow it.
    int n = p->WriteToBuf(out.data(), out.size());
    // Field 144 (tag 0x2407), field 74 (0x1282), field 96 as 09:05:00 of
    // 1970-01-01 (0x1806: 3900 s after 08:00, 3900000000 us), field 8.
    Bytes expected = {0x03, 0x00, 0x16, 0x00, 0x07, 0x24, 0x03, 'A',  'B',  'C',  0x82, 0x12, 0x05,
                      0x06, 0x18, 0x00, 0x47, 0x75, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x01};
    // A failed write returns -1, which as a size would be enormous. The clamp makes the comparison
    // below fail instead, before the unclamped resize is reached.
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    ASSERT_EQ(out, expected);
    out.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(out, expected);

    Package q = Alloc();
    EXPECT_EQ(q->ReadFromBuf(out.data(), out.size(), false), n);
    ASSERT_EQ(q->RecordLength(), 197u);
    // The date 1970-01-01 added to field 96 in the buffer does not matter here, since its slot
    // stores only the time.
    EXPECT_EQ(Record(q.get()), Record(p.get()));
    EXPECT_EQ(API_GFInt(q.get(), 8, 0), 1);
    EXPECT_EQ(q->m_encodedLen, p->m_encodedLen);

    // A text slot filled to its width takes more room in the form than its
    // share of the bound; the write still checks the real size.
    Package full = Alloc(3);
    API_SFString(full.get(), 144, "01234567890123456789", 20);
    // The bound is 4 + 20 + 2 = 26, but the form also needs a length byte for the text: 4 + 2 + 1
    // + 20 = 27. The 0xEE fill shows that a refused write leaves the buffer untouched.
    Bytes small(full->m_encodedLen, 0xEE);
    EXPECT_EQ(full->WriteToBuf(small.data(), small.size()), -1);
    EXPECT_EQ(small, Bytes(small.size(), 0xEE));
    small.resize(small.size() + 1);
    EXPECT_EQ(full->WriteToBuf(small.data(), small.size()), 27);
}

}  // namespace
}  // namespace package_api_test
