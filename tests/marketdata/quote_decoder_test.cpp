#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MarketDataTestSupport.h"
#include "package/FieldTypes.h"

using namespace md_test;

namespace {

// One record as the receiver hands it to a decoder: `data` after the length,
// `len` counting the two length bytes (data.size() + 2 unless given).
UdpPkgData_ Rec(const Bytes& data, int len = -1) {
    UdpPkgData_ rec{};
    rec.len = static_cast<uint16_t>(len < 0 ? data.size() + 2 : static_cast<size_t>(len));
    std::memcpy(rec.data, data.data(), data.size());
    return rec;
}

enum Kind { P, I, T };  // price, integer, time of day
struct ItemMapping {
    int type;
    unsigned short field;
    Kind kind;
};

// The item tables, written out by hand.
const ItemMapping kSingleMapping[] = {
    {1, 136, P}, {2, 93, P},  {3, 115, P}, {4, 105, P},  {5, 32, P},  {6, 26, P},
    {7, 31, I},  {8, 25, I},  {9, 226, I}, {10, 135, I}, {11, 73, P}, {12, 71, P},
    {13, 72, I}, {14, 70, I}, {15, 28, P}, {16, 219, T}, {17, 57, P},
};
const ItemMapping kCMBMapping[] = {
    {1, 32, P}, {2, 26, P}, {3, 31, I}, {4, 25, I}, {5, 225, I}, {6, 224, I},
};

class QuoteDecoderTest : public ::testing::Test {
  protected:
    ReceiverFixture f;

    void SetUp() override {
        f.AddInstrument(7, "IF2401    ");
        f.AddInstrument(8, "ABCDEFGHIJKLMNOPQRST");
        f.AddCombination(3, static_cast<char>(0xC8), "SP IF2401&IF2402  ", "");
        f.AddCombination(0, 'A', "ZERO", "TWO  ");
    }

    MsgPackage& OnlyPackage() {
        EXPECT_EQ(f.sink.PackageCount(), 1u);
        return f.sink.Package(f.sink.PackageCount() - 1);
    }

    // A single-instrument quote of instrument 7 with scale `scale` and items.
    void SingleQuote(uint16_t scale, const Bytes& items, uint16_t index = 7) {
        Bytes data{static_cast<unsigned char>(scale >> 8), static_cast<unsigned char>(scale),
                   static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        data.insert(data.end(), items.begin(), items.end());
        UdpPkgData_ rec = Rec(data);
        f.receiver.ProcUDPSingleQuot(&rec);
    }

    static void ExpectItems(MsgPackage& pkg, const ItemMapping* table, size_t n,
                            std::vector<int> expectedIds) {
        for (size_t i = 0; i < n; ++i) {
            const ItemMapping& m = table[i];
            SCOPED_TRACE("item type " + std::to_string(m.type));
            expectedIds.push_back(m.field);
            switch (m.kind) {
                case P: {
                    int prec = -1;
                    EXPECT_EQ(pkg.GetFieldType(m.field), static_cast<int>(FT_DOUBLE));
                    EXPECT_EQ(pkg.GFDouble(m.field, &prec, -1), m.type);
                    EXPECT_EQ(prec, 1);
                    break;
                }
                case I:
                    EXPECT_EQ(pkg.GetFieldType(m.field), static_cast<int>(FT_INT));
                    EXPECT_EQ(pkg.GFInt(m.field, -1), m.type);
                    break;
                case T: {
                    tagDateTime dt{};
                    ASSERT_EQ(pkg.GFDateTime(m.field, &dt), 1);
                    const int sec = dt.second, hour = dt.hour;
                    EXPECT_EQ(hour, 0);
                    EXPECT_EQ(sec, m.type);  // v = 16 is "    16": 0:00:16
                    break;
                }
            }
        }
        std::sort(expectedIds.begin(), expectedIds.end());
        EXPECT_EQ(FieldIds(pkg), expectedIds);
    }
};

// Every item type 0..31 once, with v equal to the type and scale 1: the
// mapped types land in their fields, the others are skipped.
TEST_F(QuoteDecoderTest, SingleQuoteItemTypesMapToTheirFields) {
    Bytes items;
    for (int type = 0; type < 32; ++type)
        items.insert(items.end(), {static_cast<unsigned char>(type << 2), 0, 0,
                                   static_cast<unsigned char>(type)});
    SingleQuote(1, items);
    MsgPackage& pkg = OnlyPackage();
    EXPECT_EQ(pkg.m_pid, kPidSingleQuote);
    EXPECT_EQ(pkg.GFInt(185, -1), 2);
    EXPECT_EQ(pkg.GFChar(6, 0), 'N');
    EXPECT_EQ(Text(pkg, 98), "IF2401");
    ExpectItems(pkg, kSingleMapping, std::size(kSingleMapping), {6, 98, 185});
}

TEST_F(QuoteDecoderTest, CombinationQuoteItemTypesMapToTheirFields) {
    Bytes data{0x00, 0x01, 0x00, 0x03};
    for (int type = 0; type < 32; ++type)
        data.insert(data.end(), {static_cast<unsigned char>(type << 2), 0, 0,
                                 static_cast<unsigned char>(type)});
    UdpPkgData_ rec = Rec(data);
    f.receiver.ProcUDPCMBQuot(&rec);
    MsgPackage& pkg = OnlyPackage();
    EXPECT_EQ(pkg.m_pid, kPidCMBQuote);
    EXPECT_EQ(pkg.GFInt(185, -1), 2);
    EXPECT_EQ(pkg.GFChar(6, 0), 'N');
    EXPECT_EQ(pkg.GFInt(62, -1), 200);
    EXPECT_EQ(Text(pkg, 98), "SP IF2401&IF2402");
    // An empty second text is still delivered, as an empty text.
    EXPECT_EQ(pkg.GetFieldType(164), static_cast<int>(FT_STRING));
    EXPECT_EQ(Text(pkg, 164), "");
    ExpectItems(pkg, kCMBMapping, std::size(kCMBMapping), {6, 62, 98, 164, 185});
}

struct PriceCase {
    const char* name;
    uint16_t scale;
    Bytes item;
    double value;
    int precision;
};

// Packed value sign and magnitude, and the single-precision quotient.
TEST_F(QuoteDecoderTest, PriceItemsUseThePackedValueAndTheScale) {
    const PriceCase cases[] = {
        {"scale 100", 100, {0x04, 0x00, 0x00, 0x7D}, 1.25, 2},
        {"float quotient", 10, {0x04, 0x00, 0x00, 0x7B}, 12.300000190734863, 1},
        {"scale 0 counts as 1", 0, {0x04, 0x00, 0x00, 0x7B}, 123.0, 1},
        {"scale 1", 1, {0x04, 0x00, 0x00, 0x7B}, 123.0, 1},
        {"scale 25", 25, {0x04, 0x00, 0x00, 0x32}, 2.0, 1},
        {"scale 1000", 1000, {0x04, 0x00, 0x00, 0x01}, 0.0010000000474974513, 3},
        {"scale 65535", 65535, {0x04, 0x00, 0xFF, 0xFF}, 1.0, 4},
        {"negative", 1, {0x84, 0x00, 0x00, 0x0A}, -10.0, 1},
        {"bit 24 of the magnitude", 1, {0x85, 0x00, 0x00, 0x0A}, -16777226.0, 1},
        {"26-bit magnitude", 1, {0x07, 0xFF, 0xFF, 0xFF}, 67108864.0, 1},
        {"type 31 is skipped", 1, {0x7C, 0x00, 0x00, 0x01}, -1, 0},
    };
    for (const PriceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverFixture local;
        local.AddInstrument(7, "X");
        Bytes data{static_cast<unsigned char>(c.scale >> 8), static_cast<unsigned char>(c.scale),
                   0x00, 0x07};
        data.insert(data.end(), c.item.begin(), c.item.end());
        UdpPkgData_ rec = Rec(data);
        local.receiver.ProcUDPSingleQuot(&rec);
        ASSERT_EQ(local.sink.PackageCount(), 1u);
        MsgPackage& pkg = local.sink.Package(0);
        if (c.precision == 0) {  // type 31: no item field at all
            EXPECT_EQ(FieldIds(pkg), (std::vector<int>{6, 98, 185}));
            continue;
        }
        int prec = -1;
        EXPECT_EQ(pkg.GFDouble(136, &prec, -1), c.value);
        EXPECT_EQ(prec, c.precision);
    }
}

TEST_F(QuoteDecoderTest, IntegerItemsKeepTheSignedValue) {
    // Type 7 (field 31) twice: the later item overwrites the earlier one.
    SingleQuote(100, {0x1C, 0x00, 0x00, 0x05, 0x9C, 0x01, 0x00, 0x00, 0x20, 0x00, 0x30, 0x39});
    MsgPackage& pkg = OnlyPackage();
    EXPECT_EQ(pkg.GFInt(31, 0), -65536);
    EXPECT_EQ(pkg.GFInt(25, 0), 12345);
}

// A time item is the hour, minute and second digits of its "%6d" text.
// Values outside 0..999999 are cut from that text as it stands: a sign is a
// character of its pair (a pair of blanks and a sign reads 0), a longer
// number gives its first six characters.
TEST_F(QuoteDecoderTest, TimeItemsAreHourMinuteSecondDigitsOfTheirText) {
    struct TimeCase {
        Bytes item;
        int hour, minute, second;  // as uint8_t
    };
    const TimeCase cases[] = {
        {{0x40, 0x01, 0x6B, 0x57}, 9, 30, 15},    // 93015 is written " 93015"
        {{0x40, 0x02, 0x2E, 0x98}, 14, 30, 0},    // 143000
        {{0x40, 0x00, 0x00, 0x00}, 0, 0, 0},      // "     0"
        {{0x40, 0x0F, 0x42, 0x3F}, 99, 99, 99},   // 999999
        {{0x40, 0x0F, 0x42, 0x40}, 10, 0, 0},     // 1000000 is "1000000"
        {{0x40, 0x12, 0xD6, 0x87}, 12, 34, 56},   // 1234567
        {{0x43, 0xFF, 0xFF, 0xFF}, 67, 10, 88},   // 67108863 is "67108863"
        {{0xC0, 0x00, 0x00, 0x05}, 0, 0, 251},    // -5 is "    -5": -5
        {{0xC0, 0x00, 0x00, 0x0C}, 0, 0, 12},     // -12 is "   -12": " -" reads 0
        {{0xC0, 0x00, 0x30, 0x39}, 255, 23, 45},  // -12345 is "-12345"
        {{0xC0, 0x12, 0xD6, 0x87}, 255, 23, 45},  // -1234567 is "-1234567"
        {{0xC3, 0xFF, 0xFF, 0xFF}, 250, 71, 8},   // -67108863 is "-67108863"
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.hour * 10000 + c.minute * 100 + c.second);
        ReceiverFixture local;
        local.AddInstrument(7, "X");
        Bytes data{0x00, 0x01, 0x00, 0x07};
        data.insert(data.end(), c.item.begin(), c.item.end());
        UdpPkgData_ rec = Rec(data);
        local.receiver.ProcUDPSingleQuot(&rec);
        ASSERT_EQ(local.sink.PackageCount(), 1u);
        tagDateTime dt{};
        ASSERT_EQ(local.sink.Package(0).GFDateTime(219, &dt), 1);
        const int year = dt.year, month = dt.month, day = dt.day, hour = dt.hour,
                  minute = dt.minute, second = dt.second;
        const unsigned micro = dt.microsecond;
        EXPECT_EQ(year, 0);
        EXPECT_EQ(month, 0);
        EXPECT_EQ(day, 0);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(minute, c.minute);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(micro, 0u);
    }
}

TEST_F(QuoteDecoderTest, SingleQuoteRecordLengths) {
    // Length 2 or less: nothing, even for a known instrument.
    for (int len : {0, 1, 2}) {
        UdpPkgData_ rec = Rec({0x00, 0x01, 0x00, 0x07}, len);
        f.receiver.ProcUDPSingleQuot(&rec);
    }
    EXPECT_EQ(f.sink.PackageCount(), 0u);

    // Length 6: the id fields only.
    UdpPkgData_ six = Rec({0x00, 0x01, 0x00, 0x08});
    f.receiver.ProcUDPSingleQuot(&six);
    ASSERT_EQ(f.sink.PackageCount(), 1u);
    EXPECT_EQ(FieldIds(f.sink.Package(0)), (std::vector<int>{6, 98, 185}));
    EXPECT_EQ(Text(f.sink.Package(0), 98), "ABCDEFGHIJKLMNOPQRST");

    // Length 9: one item whose missing last byte reads as 0.
    UdpPkgData_ nine = Rec({0x00, 0x01, 0x00, 0x07, 0x04, 0x00, 0x01});
    ASSERT_EQ(nine.len, 9);
    f.receiver.ProcUDPSingleQuot(&nine);
    ASSERT_EQ(f.sink.PackageCount(), 2u);
    EXPECT_EQ(FieldIds(f.sink.Package(1)), (std::vector<int>{6, 98, 136, 185}));
    EXPECT_EQ(f.sink.Package(1).GFDouble(136, nullptr, -1), 256.0);
}

TEST_F(QuoteDecoderTest, UnknownIndexesDeliverNothing) {
    SingleQuote(1, {0x04, 0, 0, 1}, 9);
    UdpPkgData_ cmb = Rec({0x00, 0x01, 0x00, 0x04, 0x04, 0, 0, 1});
    f.receiver.ProcUDPCMBQuot(&cmb);
    UdpPkgData_ maker = Rec({0, 0, 0x01, 0x07, 0, 0, 0, 1, 0, 0, 0, 2, 3, 4});
    f.receiver.ProcMarketMakerQuot(&maker);
    EXPECT_EQ(f.sink.PackageCount(), 0u);
}

TEST_F(QuoteDecoderTest, CombinationQuoteHasNoMinimumLength) {
    // An empty record still looks up index 0.
    UdpPkgData_ rec{};
    f.receiver.ProcUDPCMBQuot(&rec);
    MsgPackage& pkg = OnlyPackage();
    EXPECT_EQ(FieldIds(pkg), (std::vector<int>{6, 62, 98, 164, 185}));
    EXPECT_EQ(pkg.GFInt(62, -1), 'A');
    EXPECT_EQ(Text(pkg, 98), "ZERO");
    EXPECT_EQ(Text(pkg, 164), "TWO");
}

TEST_F(QuoteDecoderTest, MarketMakerQuote) {
    // A = -10; B = 12345 with the type bits set, which do not count here.
    UdpPkgData_ rec =
        Rec({0x00, 0x00, 0x00, 0x08, 0x80, 0x00, 0x00, 0x0A, 0x7C, 0x00, 0x30, 0x39, 0x31, 0xC8});
    f.receiver.ProcMarketMakerQuot(&rec);
    MsgPackage& pkg = OnlyPackage();
    EXPECT_EQ(pkg.m_pid, kPidMarketMakerQuote);
    EXPECT_EQ(FieldIds(pkg), (std::vector<int>{6, 74, 98, 144, 162, 185}));
    EXPECT_EQ(pkg.GFChar(6, 0), 'N');
    EXPECT_EQ(pkg.GFInt(185, -1), 2);
    EXPECT_EQ(Text(pkg, 98), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Text(pkg, 144), std::string("-000001000012345\0\0\0\0\0", 21));
    EXPECT_EQ(pkg.GFInt(74, -1), 0x31);
    EXPECT_EQ(pkg.GFInt(162, -1), 200);
}

// Each value is "%08d": zero-padded to eight characters after its sign, a
// longer one written whole; the rest of the 21 bytes is NUL padding.
TEST_F(QuoteDecoderTest, MarketMakerValuesAtTheirBounds) {
    struct MakerCase {
        Bytes values;  // A, then B
        std::string text;
    };
    const MakerCase cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01}, "00000000-0000001"},
        {{0x83, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF}, "-6710886367108863"},
        {{0x00, 0x98, 0x96, 0x7F, 0x80, 0x98, 0x96, 0x80}, "09999999-10000000"},
    };
    for (const MakerCase& c : cases) {
        SCOPED_TRACE(c.text);
        ReceiverFixture local;
        local.AddInstrument(8, "M");
        Bytes data{0x00, 0x00, 0x00, 0x08};
        data.insert(data.end(), c.values.begin(), c.values.end());
        data.insert(data.end(), {0x01, 0x02});
        UdpPkgData_ rec = Rec(data);
        local.receiver.ProcMarketMakerQuot(&rec);
        ASSERT_EQ(local.sink.PackageCount(), 1u);
        EXPECT_EQ(Text(local.sink.Package(0), 144), c.text + std::string(21 - c.text.size(), '\0'));
    }
}

// The package is the receiver's, but a receive callback may change it: one
// that sets another PID must not leave that PID on the next record.
TEST(QuoteDecoderPid, EachRecordCarriesThePidOfItsKind) {
    class PidChangingSink : public MarketDataSink {
      public:
        void DeliverMarketData(MsgPackage* pkg) override {
            pids.push_back(pkg->m_pid);
            credits.push_back(pkg->m_needCredit);
            pkg->PID(0x3015);  // a PID counted against the send credits
        }
        void ReportMarketDataError(int, const char*) override {}
        std::vector<int> pids;
        std::vector<bool> credits;
    };
    PidChangingSink sink;
    std::atomic<bool> stop{false};
    InsIndexMap ins;
    std::mutex insLock;
    CMBInsIndexMap cmb;
    std::mutex cmbLock;
    ins.emplace(7, new SInsInfo{"IF2401"});
    {
        MarketDataReceiver receiver(sink, stop, ins, insLock, cmb, cmbLock, 1);
        UdpPkgData_ quote = Rec({0x00, 0x01, 0x00, 0x07, 0x04, 0x00, 0x00, 0x01});
        UdpPkgData_ status = Rec({0x01});
        receiver.ProcUDPSingleQuot(&quote);
        receiver.ProcUDPSingleQuot(&quote);
        receiver.ProcStatus(&status);
        receiver.ProcStatus(&status);
        receiver.ProcUDPSingleQuot(&quote);
    }
    EXPECT_EQ(sink.pids, (std::vector<int>{kPidSingleQuote, kPidSingleQuote, kPidMarketStatus,
                                           kPidMarketStatus, kPidSingleQuote}));
    EXPECT_EQ(sink.credits, std::vector<bool>(5, false));
}

TEST_F(QuoteDecoderTest, Bulletin) {
    const std::string text(255, 'x');
    Bytes data{0x00, 0x00, 0x01, 0x02};
    data.insert(data.end(), text.begin(), text.end());
    UdpPkgData_ full = Rec(data);
    f.receiver.ProcBulletine(&full);
    // A short record: the rest of the text reads as zeros.
    UdpPkgData_ shortRec = Rec({0x80, 0x00, 0x00, 0x01, 'H', 'i'});
    f.receiver.ProcBulletine(&shortRec);

    ASSERT_EQ(f.sink.PackageCount(), 2u);
    MsgPackage& a = f.sink.Package(0);
    EXPECT_EQ(a.m_pid, kPidBulletin);
    EXPECT_EQ(FieldIds(a), (std::vector<int>{6, 65, 183, 184, 185}));
    EXPECT_EQ(a.GFChar(6, 0), 'N');
    EXPECT_EQ(a.GFInt(185, -1), 2);
    EXPECT_EQ(a.GFInt(184, -1), 258);
    EXPECT_EQ(Text(a, 65), text + std::string(1, '\0'));
    tagDateTime dt{};
    ASSERT_EQ(a.GFDateTime(183, &dt), 1);
    const int year = dt.year, day = dt.day, hour = dt.hour;
    const unsigned micro = dt.microsecond;
    EXPECT_EQ(year, 0);
    EXPECT_EQ(day, 0);
    EXPECT_LT(hour, 24);
    EXPECT_EQ(micro, 0u);

    MsgPackage& b = f.sink.Package(1);
    EXPECT_EQ(b.GFInt(184, 0), static_cast<int>(0x80000001u));
    EXPECT_EQ(Text(b, 65), std::string("Hi") + std::string(254, '\0'));
}

TEST_F(QuoteDecoderTest, MarketStatus) {
    UdpPkgData_ rec = Rec({0xF1});
    f.receiver.ProcStatus(&rec);
    MsgPackage& pkg = OnlyPackage();
    EXPECT_EQ(pkg.m_pid, kPidMarketStatus);
    EXPECT_EQ(FieldIds(pkg), (std::vector<int>{6, 120, 185}));
    EXPECT_EQ(pkg.GFChar(6, 0), 'N');
    EXPECT_EQ(pkg.GFInt(185, -1), 2);
    EXPECT_EQ(pkg.GFInt(120, -1), 0xF1);
}

}  // namespace
