#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/gwsim/MarketData.h"
#include "tools/gwsim/SimRecords.h"

// The simulator's own encoders against bytes written out by hand.
namespace {

using namespace gwsim;

std::vector<uint8_t> Text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(SimWireForms, PackedValuesCarrySignTypeAndMagnitude) {
    struct Case {
        int type;
        int64_t value;
        uint32_t packed;
    };
    const Case cases[] = {
        {1, -10, 0x8400000Au},        // negative, type 1
        {1, 1 << 24, 0x05000000u},    // the magnitude's bit 24 lands in the first byte
        {16, 93015, 0x40016B57u},     // a time item
        {0, 0x3FFFFFF, 0x03FFFFFFu},  // the largest magnitude
    };
    for (const Case& c : cases) EXPECT_EQ(c.packed, md::PackValue(c.type, c.value)) << c.value;
}

TEST(SimWireForms, DatagramsAndRecordsHaveTheirByteLayout) {
    std::vector<uint8_t> quote = md::SingleQuoteRecord(100, 3, {{1, 125}});
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x0A, 0x00, 0x64, 0x00, 0x03, 0x04, 0x00, 0x00, 0x7D}),
              quote);
    std::vector<uint8_t> status = md::StatusRecord('2');
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x03, '2'}), status);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,
                                    0x80, 0x00, 0x00, 0x06, '0', '1'}),
              md::MarketMakerRecord(1, 5, -6, '0', '1'));
    std::vector<uint8_t> bulletin = md::BulletinRecord(7, "hi");
    ASSERT_EQ(261u, bulletin.size());
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x05, 0, 0, 0, 7, 'h', 'i', 0}),
              std::vector<uint8_t>(bulletin.begin(), bulletin.begin() + 9));

    std::vector<uint8_t> dg = md::Datagram(md::kSingleQuote, {quote, quote});
    ASSERT_EQ(24u, dg.size());
    EXPECT_EQ((std::vector<uint8_t>{16, 2, 0x00, 20}),
              std::vector<uint8_t>(dg.begin(), dg.begin() + 4));

    std::vector<uint8_t> cmb = md::CombinationIndexItem('1', "A", "", 258);
    ASSERT_EQ(45u, cmb.size());
    EXPECT_EQ('1', cmb[0]);
    EXPECT_EQ('A', cmb[1]);
    EXPECT_EQ(' ', cmb[21]);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 2}), std::vector<uint8_t>(cmb.end() - 4, cmb.end()));
}

TEST(SimWireForms, RecordMembersAreEncodedAsTheLayoutSays) {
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
    EXPECT_EQ(Text("20260102093005"), std::vector<uint8_t>(l.begin() + 64, l.begin() + 78));
    EXPECT_EQ(std::vector<uint8_t>(6, ' '), std::vector<uint8_t>(l.begin() + 78, l.begin() + 84));

    // Decimals cut, not rounded; negatives keep the sign in front; int32 and
    // int64 big-endian; absent members stay spaces (texts) or zero (integers).
    struct Case {
        double value;
        const char* digits;
    };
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
        EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
                  std::vector<uint8_t>(r.begin() + 189, r.end()));
        EXPECT_EQ(std::vector<uint8_t>(20, ' '), std::vector<uint8_t>(r.begin(), r.begin() + 20));
        EXPECT_EQ(std::vector<uint8_t>(4, 0),
                  std::vector<uint8_t>(r.begin() + 137, r.begin() + 141));
    }

    // Deposit: int64 hundredths.
    rec::Values dep;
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
    order[122] = 0;
    order[123] = 0;
    order[124] = 0;
    order[125] = 9;
    std::memcpy(order.data() + 142, "093005", 6);
    rec::Values v = rec::Decode(*rec::Find(rec::kOrderInsert), order.data(), order.size());
    EXPECT_EQ("IF2601", v.GetText(98));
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
