#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MarketDataTestSupport.h"
#include "frame/EventLog.h"
#include "support/TempDir.h"

using namespace md_test;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The cutter as the receiver runs it: over a record area whose bytes may
// all be stale at first (dirty = its size), then with what it says is left.
TEST(ReadUDPDataFromBufTest, CutsOneRecordAndZeroFillsTheRest) {
    UdpPkgData_ out;
    std::memset(&out, 0xEE, sizeof out);
    size_t dirty = sizeof out.data;
    const Bytes buf{0x00, 0x05, 'a', 'b', 'c', 0x00, 0x03, 'd'};
    const unsigned char* end = buf.data() + buf.size();
    const unsigned char* next = ReadUDPDataFromBuf(buf.data(), end, &out, dirty);
    EXPECT_EQ(next, buf.data() + 5);
    EXPECT_EQ(out.len, 5);
    EXPECT_EQ(std::memcmp(out.data, "abc", 3), 0);
    for (size_t i = 3; i < sizeof out.data; ++i) ASSERT_EQ(out.data[i], 0) << i;

    next = ReadUDPDataFromBuf(next, end, &out, dirty);
    EXPECT_EQ(next, end);
    EXPECT_EQ(out.len, 3);
    EXPECT_EQ(out.data[0], 'd');
    EXPECT_EQ(out.data[1], 0);
}

TEST(ReadUDPDataFromBufTest, BadLengthsMakeNoProgress) {
    struct Case {
        const char* name;
        Bytes buf;
        uint16_t storedLen;
    };
    Bytes longest(1026, 0x11);
    longest[0] = 0x04;
    longest[1] = 0x02;  // 1026: the largest record
    Bytes tooLong(1027, 0x11);
    tooLong[0] = 0x04;
    tooLong[1] = 0x03;
    const Case cases[] = {
        {"length 0", {0x00, 0x00, 0x41}, 0}, {"length 1", {0x00, 0x01, 0x41}, 1},
        {"above 1026", tooLong, 0},          {"past the datagram", {0x00, 0x08, 0x41, 0x42}, 0},
        {"one byte left", {0x00}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPkgData_ out;
        std::memset(&out, 0xEE, sizeof out);
        size_t dirty = sizeof out.data;
        const unsigned char* next =
            ReadUDPDataFromBuf(c.buf.data(), c.buf.data() + c.buf.size(), &out, dirty);
        EXPECT_EQ(next, c.buf.data());
        EXPECT_EQ(out.len, c.storedLen);
        for (unsigned char b : out.data) ASSERT_EQ(b, 0);
    }
    UdpPkgData_ out;
    size_t dirty = sizeof out.data;
    EXPECT_EQ(ReadUDPDataFromBuf(longest.data(), longest.data() + longest.size(), &out, dirty),
              longest.data() + longest.size());
    EXPECT_EQ(out.len, 1026);
    EXPECT_EQ(out.data[1023], 0x11);
}

class DatagramTest : public ::testing::Test {
  protected:
    TempDir dir;
    ReceiverFixture f;

    void SetUp() override {
        ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
        f.AddInstrument(7, "IF2401");
    }
    void TearDown() override { g_log.CloseLogfile(); }

    std::string Log() { return ReadFile(g_log.FileName()); }

    static Bytes Status(unsigned char s) { return Record({s}); }
};

TEST_F(DatagramTest, MalformedDatagramsAreDroppedSilently) {
    const Bytes status = Status(1);
    const Bytes good = Datagram(20, 1, status);
    struct Case {
        const char* name;
        Bytes datagram;
    };
    Bytes longer = good;
    longer.push_back(0);
    Bytes shorter = good;
    shorter.pop_back();
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {20, 1, 0}},
        {"one byte more than announced", longer},
        {"one byte less than announced", shorter},
        {"content length 0", {20, 1, 0, 0}},
        {"record count 0", Datagram(20, 0, status)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.Feed(c.datagram);
        EXPECT_EQ(f.sink.PackageCount(), 0u);
    }
    EXPECT_EQ(Log(), "");
    f.Feed(good);
    EXPECT_EQ(f.sink.PackageCount(), 1u);
}

TEST_F(DatagramTest, UnknownTypeIsLoggedInHex) {
    f.Feed(Datagram(0x15, 1, Status(1)));
    f.Feed(Datagram(0x0F, 1, Status(1)));
    EXPECT_EQ(f.sink.PackageCount(), 0u);
    const std::string log = Log();
    EXPECT_NE(log.find("[UDPDataType undefine:15]"), std::string::npos) << log;
    EXPECT_NE(log.find("[UDPDataType undefine:0f]"), std::string::npos) << log;
}

// A flood of bad datagrams: one line per kind, the rest counted.
TEST_F(DatagramTest, RepeatedUnknownTypesAreCountedNotLogged) {
    for (int i = 0; i < 1000; ++i) {
        f.Feed(Datagram(0x15, 1, Status(1)));
        f.Feed(Datagram(0x0F, 1, Status(1)));
    }
    f.receiver.SummariseErrors(0, true);
    const std::string log = Log();
    size_t lines = 0;
    for (char c : log) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 3u) << log;
    EXPECT_NE(log.find("[UDPDataType undefine:15]"), std::string::npos) << log;
    EXPECT_NE(log.find("[UDPDataType undefine:0f]"), std::string::npos) << log;
    EXPECT_NE(log.find("[UDPDataType undefine: 1998 more datagrams not logged]"), std::string::npos)
        << log;
}

TEST(DatagramErrorLogTest, OneLinePerKindThenOneSummaryPerSecond) {
    struct Step {
        int64_t at;    // ms
        int kind;      // -1: only the regular check
        bool logged;   // Report's answer
        uint64_t due;  // Due's answer after the step
    };
    const Step steps[] = {
        {0, 0x15, true, 0},      // first of its kind in a burst
        {10, 0x15, false, 0},    // repeat: counted
        {20, 0x16, true, 0},     // another kind is logged once too
        {999, 0x15, false, 0},   // still inside the first second
        {1000, -1, false, 2},    // one summary for both kinds
        {1500, 0x16, false, 0},  // the burst goes on: counted
        {1600, -1, false, 0},    // no second summary within the second
        {2000, -1, false, 1},    // the next summary
        {3000, -1, false, 0},    // a quiet second ends the burst
        {3100, 0x15, true, 0},   // and the next error is logged again
    };
    DatagramErrorLog limiter;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.kind >= 0) {
            EXPECT_EQ(limiter.Report(static_cast<uint8_t>(s.kind), s.at), s.logged);
        }
        EXPECT_EQ(limiter.Due(s.at), s.due);
    }
    EXPECT_TRUE(limiter.Active());
    EXPECT_FALSE(limiter.Report(0x15, 3200));
    EXPECT_EQ(limiter.Take(), 1u);
    EXPECT_FALSE(limiter.Active());
}

TEST_F(DatagramTest, RecordCountLargerThanTheContent) {
    f.Feed(Datagram(20, 3, Concat({Status(1), Status(2)})));
    ASSERT_EQ(f.sink.PackageCount(), 2u);
    EXPECT_EQ(f.sink.Package(0).GFInt(120, 0), 1);
    EXPECT_EQ(f.sink.Package(1).GFInt(120, 0), 2);
}

TEST_F(DatagramTest, RecordCountSmallerThanTheContent) {
    f.Feed(Datagram(20, 1, Concat({Status(1), Status(2)})));
    ASSERT_EQ(f.sink.PackageCount(), 1u);
    EXPECT_EQ(f.sink.Package(0).GFInt(120, 0), 1);
}

TEST_F(DatagramTest, OverlongRecordGivesEmptyRecordsWithoutProgress) {
    // A record of 1100 bytes: each of the two counted records is refused at
    // the same place and reaches the decoder empty.
    Bytes record(1100, 0x33);
    record[0] = 0x04;
    record[1] = 0x4C;
    f.Feed(Datagram(20, 2, record));
    ASSERT_EQ(f.sink.PackageCount(), 2u);
    EXPECT_EQ(f.sink.Package(0).GFInt(120, -1), 0);
    EXPECT_EQ(f.sink.Package(1).GFInt(120, -1), 0);

    // A single quote that announces more bytes than the datagram holds.
    f.Feed(Datagram(16, 1, {0x00, 0x0A, 0x00, 0x01, 0x00, 0x07}));
    EXPECT_EQ(f.sink.PackageCount(), 2u);
}

TEST_F(DatagramTest, EachRecordCarriesOnlyItsOwnFields) {
    const Bytes first = Record({0x00, 0x01, 0x00, 0x07, 0x1C, 0x00, 0x00, 0x05});   // field 31
    const Bytes second = Record({0x00, 0x01, 0x00, 0x07, 0x20, 0x00, 0x00, 0x06});  // field 25
    const Bytes unknown = Record({0x00, 0x01, 0x00, 0x09, 0x04, 0x00, 0x00, 0x01});
    f.Feed(Datagram(16, 3, Concat({first, unknown, second})));
    ASSERT_EQ(f.sink.PackageCount(), 2u);
    EXPECT_EQ(FieldIds(f.sink.Package(0)), (std::vector<int>{6, 31, 98, 185}));
    EXPECT_EQ(FieldIds(f.sink.Package(1)), (std::vector<int>{6, 25, 98, 185}));
    EXPECT_EQ(f.sink.Package(1).GFInt(25, 0), 6);
    // An unknown instrument is not logged.
    EXPECT_EQ(Log(), "");
}

// The record area is reused: what a long record left behind must read as 0
// for the shorter and the refused records after it, also in later datagrams.
TEST_F(DatagramTest, ShorterRecordsAfterALongOneReadZeros) {
    Bytes full{0x00, 0x00, 0x00, 0x01};
    full.insert(full.end(), 255, 'x');
    const Bytes shortText = Record({0x00, 0x00, 0x00, 0x02, 'H', 'i'});
    Bytes overlong(1100, 0x33);
    overlong[0] = 0x04;
    overlong[1] = 0x4C;
    f.Feed(Datagram(18, 2, Concat({Record(full), shortText})));
    f.Feed(Datagram(18, 1, Record(full)));
    f.Feed(Datagram(18, 1, overlong));
    ASSERT_EQ(f.sink.PackageCount(), 4u);
    EXPECT_EQ(Text(f.sink.Package(1), 65), std::string("Hi") + std::string(254, '\0'));
    EXPECT_EQ(Text(f.sink.Package(2), 65), std::string(255, 'x') + std::string(1, '\0'));
    EXPECT_EQ(f.sink.Package(3).GFInt(184, -1), 0);
    EXPECT_EQ(Text(f.sink.Package(3), 65), std::string(256, '\0'));
}

// A quote's last item may be partial, and a record may be too short for its
// index: the missing bytes read as 0, never as the next record's bytes.
TEST_F(DatagramTest, QuoteRecordsReadOnlyTheirOwnBytes) {
    // Items of fields 31 and 25: types 7 and 8 in a single quote, 3 and 4
    // in a combination's.
    struct Kind {
        uint8_t type;
        unsigned char first, second;
        std::vector<int> shortIds;
    };
    const Kind kinds[] = {{16, 0x1C, 0x20, {6, 98, 185}}, {17, 0x0C, 0x10, {6, 62, 98, 164, 185}}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(static_cast<int>(k.type));
        const Bytes partial =
            Record({0x00, 0x01, 0x00, 0x07, k.first, 0x00, 0x00, 0x05, k.second, 0x01});
        const Bytes whole = Record({0x00, 0x01, 0x00, 0x07, k.second, 0xFF, 0xFF, 0xFF});
        const Bytes shortRec = Record({0x00, 0x01});  // index 0 from the zero fill
        ReceiverFixture local;
        local.AddInstrument(0, "ZERO");
        local.AddInstrument(7, "IF2401");
        local.AddCombination(0, 'Z', "Z1", "Z2");
        local.AddCombination(7, 'C', "SP A&B", "B");
        local.Feed(Datagram(k.type, 4, Concat({partial, whole, shortRec, whole})));
        ASSERT_EQ(local.sink.PackageCount(), 4u);
        MsgPackage& a = local.sink.Package(0);
        EXPECT_EQ(a.GFInt(31, -1), 5);
        EXPECT_EQ(a.GFInt(25, -1), 0x10000);  // 0x01 then zeros
        EXPECT_EQ(local.sink.Package(1).GFInt(25, -1), 0xFFFFFF);
        MsgPackage& c = local.sink.Package(2);
        EXPECT_EQ(FieldIds(c), k.shortIds);
        EXPECT_EQ(Text(c, 98), k.type == 16 ? "ZERO" : "Z1");
        EXPECT_EQ(local.sink.Package(3).GFInt(25, -1), 0xFFFFFF);
    }
}

TEST_F(DatagramTest, EveryKindReachesItsDecoder) {
    f.AddCombination(2, 'C', "SP A&B", "B");
    const struct {
        uint8_t type;
        Bytes record;
        int pid;
    } kinds[] = {
        {16, Record({0x00, 0x01, 0x00, 0x07}), kPidSingleQuote},
        {17, Record({0x00, 0x01, 0x00, 0x02}), kPidCMBQuote},
        {18, Record({0x00, 0x00, 0x00, 0x01, 'n'}), kPidBulletin},
        {19, Record({0x00, 0x00, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 2, 3, 4}), kPidMarketMakerQuote},
        {20, Record({0x05}), kPidMarketStatus},
    };
    for (const auto& k : kinds) f.Feed(Datagram(k.type, 1, k.record));
    ASSERT_EQ(f.sink.PackageCount(), std::size(kinds));
    for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(f.sink.Package(i).m_pid, kinds[i].pid);
}

}  // namespace
