// The simulator's builders of index items and datagrams, read by the
// library's decoders: both ends must agree on every byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MarketDataTestSupport.h"
#include "ftd/FTDPackage.h"
#include "tools/gwsim/MarketData.h"

using namespace md_test;
namespace sim = gwsim::md;

namespace {

// Feeds datagrams made by the simulator's builders to the library and compares the resulting
// packages field by field. SetUp goes through the index builders first, because quote records
// carry only an index and the decoder needs the tables to turn it into a name.
class SimulatorRecordsTest : public ::testing::Test {
  protected:
    ReceiverFixture f;

    void SetUp() override {
        FTDPackage frame(0, 0);
        frame.m_TID = sim::kInstrumentIndexTid;
        // Index 1 becomes IF2401 and index 2 cu2403; the quote and market-maker records below
        // refer to them by these numbers.
        for (const auto& [id, index] : {std::pair{"IF2401", 1}, std::pair{"cu2403", 2}}) {
            AddItem(frame, sim::kInstrumentIndexTid, sim::InstrumentIndexItem(id, index));
        }
        AddInstrumentIndexes(frame, f.ins, f.insLock, 1);

        // The same frame is used for the second table, so the instrument items must be gone before
        // the combination item is added.
        frame.Clear();
        frame.m_TID = sim::kCombinationIndexTid;
        AddItem(frame, sim::kCombinationIndexTid,
                sim::CombinationIndexItem('S', "SP IF2401&IF2402", "IF2402", 5));
        AddCMBInstrumentIndexes(frame, f.cmb, f.cmbLock, 1);
    }

    static void AddItem(FTDPackage& frame, uint32_t fieldId, const std::vector<uint8_t>& data) {
        FieldItem item;
        item.fieldId = fieldId;
        item.length = static_cast<uint16_t>(data.size());
        // The item only points at the caller's bytes, which here belong to a temporary vector that
        // lives until the AddItem call ends.
        item.data = data.data();
        ASSERT_EQ(frame.AddFieldItem(item), 0);
    }

    void Feed(uint8_t type, const std::vector<std::vector<uint8_t>>& records) {
        f.Feed(sim::Datagram(type, records));
    }
};

TEST_F(SimulatorRecordsTest, EveryKindDecodes) {
    Feed(sim::kSingleQuote, {sim::SingleQuoteRecord(100, 1, {{1, 387520}, {7, -3}, {16, 93015}}),
                             sim::SingleQuoteRecord(10, 2, {{2, 123}})});
    Feed(sim::kCombinationQuote, {sim::CombinationQuoteRecord(1, 5, {{1, -42}, {6, 9}})});
    Feed(sim::kBulletin, {sim::BulletinRecord(77, "market opens")});
    Feed(sim::kMarketMakerQuote, {sim::MarketMakerRecord(2, 1234, -5, 3, 250)});
    Feed(sim::kMarketStatus, {sim::StatusRecord(6)});
    // Five datagrams give six packages because the first one holds two records. Packages arrive in
    // feeding order, which the fixed positions below rely on.
    ASSERT_EQ(f.sink.PackageCount(), 6u);

    MsgPackage& q1 = f.sink.Package(0);
    EXPECT_EQ(q1.m_pid, kPidSingleQuote);
    EXPECT_EQ(Text(q1, 98), "IF2401");
    int prec = 0;
    // The expected value is divided in float and then widened, as the decoded one is: 387520 / 100
    // gives about 3875.19995, which is not equal to the double 3875.2.
    EXPECT_EQ(q1.GFDouble(136, &prec, 0), static_cast<double>(387520.0f / 100.0f));
    EXPECT_EQ(prec, 2);
    EXPECT_EQ(q1.GFInt(31, 0), -3);
    tagDateTime dt{};
    ASSERT_EQ(q1.GFDateTime(219, &dt), 1);
    const int hour = dt.hour, minute = dt.minute, second = dt.second;
    // The time travels as one number: 93015 is 9 * 10000 + 30 * 100 + 15, or 09:30:15.
    EXPECT_EQ(hour * 10000 + minute * 100 + second, 93015);

    MsgPackage& q2 = f.sink.Package(1);
    EXPECT_EQ(Text(q2, 98), "cu2403");
    // 123 divided by 10 in float and widened to double; comparing with 12.3 would fail.
    EXPECT_EQ(q2.GFDouble(93, &prec, 0), 12.300000190734863);
    EXPECT_EQ(FieldIds(q2), (std::vector<int>{6, 93, 98, 185}));

    MsgPackage& c = f.sink.Package(2);
    EXPECT_EQ(c.m_pid, kPidCMBQuote);
    EXPECT_EQ(c.GFInt(62, 0), 'S');
    EXPECT_EQ(Text(c, 98), "SP IF2401&IF2402");
    EXPECT_EQ(Text(c, 164), "IF2402");
    EXPECT_EQ(c.GFDouble(32, &prec, 0), -42.0);
    EXPECT_EQ(c.GFInt(224, 0), 9);

    MsgPackage& b = f.sink.Package(3);
    EXPECT_EQ(b.m_pid, kPidBulletin);
    EXPECT_EQ(b.GFInt(184, 0), 77);
    // The explicit length 13 keeps the zero byte after the twelve characters, so the text must end
    // right there.
    EXPECT_EQ(Text(b, 65).substr(0, 13), std::string("market opens\0", 13));

    MsgPackage& m = f.sink.Package(4);
    EXPECT_EQ(m.m_pid, kPidMarketMakerQuote);
    EXPECT_EQ(Text(m, 98), "cu2403");
    // Each number fills eight places and the minus sign takes one of them: 1234 is 00001234 and -5
    // is -0000005.
    EXPECT_EQ(Text(m, 144).substr(0, 16), "00001234-0000005");
    EXPECT_EQ(m.GFInt(74, 0), 3);
    EXPECT_EQ(m.GFInt(162, 0), 250);

    MsgPackage& s = f.sink.Package(5);
    EXPECT_EQ(s.m_pid, kPidMarketStatus);
    EXPECT_EQ(s.GFInt(120, 0), 6);
}

}  // namespace
