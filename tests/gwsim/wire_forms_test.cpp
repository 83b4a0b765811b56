/*
 * Checks the simulator's byte encoders and decoder against literal bytes, so an encoding error
 * cannot cancel itself out in a round trip. The market-data tests call the md builders directly,
 * while the record tests fill a Values set by field id and pass it with a record description to
 * Encode, or go the other way with Decode. The last test compares the simulator's descriptions
 * with the library's. Offsets in the record tests are absolute positions in the encoded record, so
 * a change of layout moves them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "ftd/FtdRecords.h"
#include "tools/gwsim/MarketData.h"
#include "tools/gwsim/SimRecords.h"

// The simulator's own encoders against bytes written out by hand.
namespace {

using namespace gwsim;

// Copies characters one for one without a terminator, so a comparison with the result also fixes
// the exact length.
std::vector<uint8_t> Text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(SimWireForms, PackedValuesCarrySignTypeAndMagnitude) {
    struct Case {
        int type;
        int64_t value;
        uint32_t packed;
    };
    // Bit 31 is the sign, bits 26 to 30 hold the type and the low 26 bits the magnitude. For -10
    // with type 1 that is 0x80000000 + 0x04000000 + 0x0A, not two's complement.
    const Case cases[] = {
        {1, -10, 0x8400000Au},        // negative, type 1
        {1, 1 << 24, 0x05000000u},    // the magnitude's bit 24 lands in the first byte
        {16, 93015, 0x40016B57u},     // a time item
        {0, 0x3FFFFFF, 0x03FFFFFFu},  // the largest magnitude
    };
    for (const Case& c : cases) EXPECT_EQ(c.packed, md::PackValue(c.type, c.value)) << c.value;
}

TEST(SimWireForms, DatagramsAndRecordsHaveTheirByteLayout) {
    // The length counts its own two bytes: 2 + 2 for 100 + 2 for 3 + 4 for one packed item = 10.
    std::vector<uint8_t> quote = md::SingleQuoteRecord(100, 3, {{1, 125}});
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x0A, 0x00, 0x64, 0x00, 0x03, 0x04, 0x00, 0x00, 0x7D}),
              quote);
    std::vector<uint8_t> status = md::StatusRecord('2');
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x03, '2'}), status);
    // The -6 is sent as a sign bit and magnitude, 0x80000006, like the packed quote values.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,
                                    0x80, 0x00, 0x00, 0x06, '0', '1'}),
              md::MarketMakerRecord(1, 5, -6, '0', '1'));
    std::vector<uint8_t> bulletin = md::BulletinRecord(7, "hi");
    // The size is fixed however short the text is: 2 length bytes, 4 for the number 7 and 255 for
    // text, with 261 written as 0x01 0x05.
    ASSERT_EQ(261u, bulletin.size());
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x05, 0, 0, 0, 7, 'h', 'i', 0}),
              std::vector<uint8_t>(bulletin.begin(), bulletin.begin() + 9));

    std::vector<uint8_t> dg = md::Datagram(md::kSingleQuote, {quote, quote});
    // Two 10-byte records follow a 4-byte header of type, count and big-endian content length.
    // That length is 20, because it leaves the header out.
    ASSERT_EQ(24u, dg.size());
    EXPECT_EQ((std::vector<uint8_t>{16, 2, 0x00, 20}),
              std::vector<uint8_t>(dg.begin(), dg.begin() + 4));

    std::vector<uint8_t> cmb = md::CombinationIndexItem('1', "A", "", 258);
    // This item has no length prefix: 1 attribute byte, two 20-byte texts padded with spaces and a
    // 4-byte index make 45. The empty second text therefore starts with a space at byte 21.
    ASSERT_EQ(45u, cmb.size());
    EXPECT_EQ('1', cmb[0]);
    EXPECT_EQ('A', cmb[1]);
    EXPECT_EQ(' ', cmb[21]);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 2}), std::vector<uint8_t>(cmb.end() - 4, cmb.end()));
}

TEST(SimWireForms, RecordMembersAreEncodedAsTheLayoutSays) {
    // The single-digit month, day, hour and second show that each part is padded with a zero.
    rec::DateTime dt;
    dt.year = 2026;
    dt.month = 1;
    dt.day = 2;
    dt.hour = 9;
    dt.minute = 30;
    dt.second = 5;

    // Error record: text 10, text 100, date-time 14.
    rec::Values err;
    err.Text(77, "0").Text(78, "ok").Dt(206, dt);
    std::vector<uint8_t> e = rec::Encode(*rec::Find(rec::kError), err);
    std::vector<uint8_t> expected = Text("0         ok");
    expected.resize(110, ' ');
    std::vector<uint8_t> stamp = Text("20260102093005");
    expected.insert(expected.end(), stamp.begin(), stamp.end());
    EXPECT_EQ(expected, e);

    // Login answer: one date-time field gives the date and the time members;
    // the flow is one raw byte.
    rec::Values la;
    la.Char(185, 2).Dt(79, dt);
    std::vector<uint8_t> l = rec::Encode(*rec::Find(rec::kLoginAnswer), la);
    ASSERT_EQ(131u, l.size());
    EXPECT_EQ(2, l[0]);
    // Field 79 fills both members, eight date digits from byte 64 and six time digits from byte
    // 72.
    EXPECT_EQ(Text("20260102093005"), std::vector<uint8_t>(l.begin() + 64, l.begin() + 78));
    EXPECT_EQ(std::vector<uint8_t>(6, ' '), std::vector<uint8_t>(l.begin() + 78, l.begin() + 84));

    // Decimals cut, not rounded; negatives keep the sign in front; int32 and
    // int64 big-endian; absent members stay spaces (texts) or zero (integers).
    struct Case {
        double value;
        const char* digits;
    };
    // The decimal point is implied, with four places in 12 characters. 12.34567 becomes 123456
    // where rounding would give 123457, and the minus sign takes one of the 12 places.
    const Case decimals[] = {
        {12.34, "000000123400"}, {12.34567, "000000123456"}, {-1.5, "-00000015000"}};
    for (const Case& c : decimals) {
        rec::Values o;
        o.Num(200, c.value).Int(228, 258).Int(261, -2);
        std::vector<uint8_t> r = rec::Encode(*rec::Find(rec::kOrderInsert), o);
        ASSERT_EQ(197u, r.size());
        EXPECT_EQ(Text(c.digits), std::vector<uint8_t>(r.begin() + 98, r.begin() + 110)) << c.value;
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 2}),
                  std::vector<uint8_t>(r.begin() + 122, r.begin() + 126));
        // Record integers use two's complement, so -2 ends in 0xFE, unlike the sign bit of the
        // market-data values.
        EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
                  std::vector<uint8_t>(r.begin() + 189, r.end()));
        EXPECT_EQ(std::vector<uint8_t>(20, ' '), std::vector<uint8_t>(r.begin(), r.begin() + 20));
        EXPECT_EQ(std::vector<uint8_t>(4, 0),
                  std::vector<uint8_t>(r.begin() + 137, r.begin() + 141));
    }

    // Deposit: int64 hundredths.
    rec::Values dep;
    // 2.5 is sent as 250, which fits in the last of the eight bytes.
    dep.Num(95, 2.5);
    std::vector<uint8_t> d = rec::Encode(*rec::Find(rec::kDeposit), dep);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 250}),
              std::vector<uint8_t>(d.begin() + 353, d.begin() + 361));
}

TEST(SimWireForms, RequestRecordsDecodeToTheirFields) {
    std::vector<uint8_t> order(197, ' ');
    std::memcpy(order.data() + 75, "IF2601", 6);
    order[95] = '1';
    std::memcpy(order.data() + 98, "-00000015000", 12);
    // The integer needs all four bytes written, since the spaces of the fill would read as
    // 0x20202020.
    order[122] = 0;
    order[123] = 0;
    order[124] = 0;
    order[125] = 9;
    std::memcpy(order.data() + 142, "093005", 6);
    rec::Values v = rec::Decode(*rec::Find(rec::kOrderInsert), order.data(), order.size());
    EXPECT_EQ("IF2601", v.GetText(98));
    // A character member gives its character code, here 49, not the digit's value.
    EXPECT_EQ('1', v.GetInt(74));
    EXPECT_DOUBLE_EQ(-1.5, v.GetNum(200));
    EXPECT_EQ(9, v.GetInt(228));
    EXPECT_FALSE(v.Has(144));  // a member of spaces is no field
    ASSERT_TRUE(v.Has(96));
    EXPECT_EQ(9, v.Get(96)->dt.hour);
    EXPECT_EQ(30, v.Get(96)->dt.minute);
    EXPECT_EQ(5, v.Get(96)->dt.second);

    // A short item decodes only the members inside it.
    rec::Values part = rec::Decode(*rec::Find(rec::kOrderInsert), order.data(), 100);
    EXPECT_TRUE(part.Has(98));
    EXPECT_FALSE(part.Has(200));
}

}  // namespace

namespace {

// The simulator's record tables and the library's were written down apart
// from the same layouts; they must agree member by member, or one of them
// has a transcription fault.

int Kind(gwsim::rec::Enc e) {
    using E = gwsim::rec::Enc;
    // The numbers only have to match those of the overload below. A new encoding needs a case in
    // both, because two unlisted ones would both give -1 and compare equal.
    switch (e) {
        case E::Text:
            return 0;
        case E::Char:
            return 1;
        case E::U16:
            return 2;
        case E::I32:
            return 3;
        case E::I64:
            return 4;
        case E::I64Cents:
            return 5;
        case E::Decimal:
            return 6;
        case E::Date:
            return 7;
        case E::Time:
            return 8;
        case E::DateTime:
            return 9;
        case E::Spare:
            return 10;
    }
    return -1;
}

int Kind(MemberEncoding e) {
    switch (e) {
        case MemberEncoding::Text:
        // Both text encodings count as one kind, so the table comparison does not tell them apart.
        case MemberEncoding::TextWhole:
            return 0;
        case MemberEncoding::Char:
            return 1;
        case MemberEncoding::UInt16:
            return 2;
        case MemberEncoding::Int32:
            return 3;
        case MemberEncoding::Int64:
            return 4;
        case MemberEncoding::Int64Hundredths:
            return 5;
        case MemberEncoding::Decimal:
            return 6;
        case MemberEncoding::Date:
            return 7;
        case MemberEncoding::Time:
            return 8;
        case MemberEncoding::DateTime:
            return 9;
        case MemberEncoding::Spare:
            return 10;
    }
    return -1;
}

TEST(SimWireForms, RecordTablesAgreeWithTheLibrarysTables) {
    // Only the ids listed here are compared, so a new record type has to be added by hand.
    const uint16_t ids[] = {0x0003, 0x0005, 0x0007, 0x0008, 0x0009, 0x0013, 0x0015, 0x0016,
                            0x0017, 0x0019, 0x001F, 0x0024, 0x0025, 0x0027, 0x0028, 0x0029,
                            0x002A, 0x3003, 0x3015, 0x3037, 0x3045, 0x3050, 0x3051};
    for (uint16_t id : ids) {
        SCOPED_TRACE(id);
        const gwsim::rec::RecordDesc* ours = gwsim::rec::Find(id);
        const ::RecordDesc* lib = FindRecord(id);
        // A missing description ends the whole test, since the lines below dereference both
        // pointers.
        ASSERT_NE(nullptr, ours);
        ASSERT_NE(nullptr, lib);
        EXPECT_EQ(lib->size, ours->size);
        // Spare runs may be cut differently; the members with a field may not.
        std::vector<std::tuple<int, int, int, int, int>> a, b;
        // Each member becomes offset, width, kind, field id and decimal places. The places are set
        // to 0 for other kinds, so a difference there does not count.
        for (const auto& m : ours->members)
            if (m.enc != gwsim::rec::Enc::Spare)
                a.emplace_back(m.offset, m.width, Kind(m.enc), m.fieldId,
                               m.enc == gwsim::rec::Enc::Decimal ? m.precision : 0);
        for (const auto& m : lib->members)
            if (m.encoding != MemberEncoding::Spare)
                b.emplace_back(m.offset, m.width, Kind(m.encoding), m.fieldId,
                               m.encoding == MemberEncoding::Decimal ? m.decimals : 0);
        // Comparing the vectors also checks the number of members and their order in the tables.
        EXPECT_EQ(b, a);
    }
}

}  // namespace
