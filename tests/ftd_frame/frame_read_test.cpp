// Reading frames written out byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "FrameSupport.h"

using namespace frame_test;

namespace {

// The FTDC header of TID 2, chain 'S', series 1, sequence 7 with one item of
// field 0x1F carrying "ABCD": 30 bytes on the wire.
const char kOneItemFrame[] =
    "01 00 00 1A"     // FTDC package, no tags, content 26
    "01 00000002 53"  // version 1, TID 2, chain 'S'
    "0001 00000007"   // sequence series 1, sequence number 7
    "0001 000A"       // one field, 10 bytes of items
    "0000001F 0004 41424344";

struct ReadCase {
    const char* name;
    Bytes frame;
    int result;
};

Bytes OneItemCut() {
    Bytes frame = Hex(kOneItemFrame);
    frame.pop_back();
    return frame;
}

std::vector<ReadCase> ReadCases() {
    const Bytes hdrNoItems = Hex("01 00000000 53 0000 00000000 0000 0000");
    Bytes tags16, tags17;
    for (int i = 0; i < 16; ++i) tags16.insert(tags16.end(), {0x01, 0x00});
    tags17 = tags16;
    tags17.insert(tags17.end(), {0x01, 0x00});
    Bytes tag126 = Hex("07 7E");
    tag126.resize(128, 0);
    return {
        {"three bytes", Hex("00 00 00"), 0},
        {"empty frame", Hex("00 00 00 00"), 4},
        {"keep-alive", Hex("00 02 00 00 04 00"), 6},
        {"keep-alive cut", Hex("00 02 00 00 04"), 0},
        {"one item", Hex(kOneItemFrame), 30},
        {"one item cut", OneItemCut(), 0},
        {"no items", Concat({Hex("01 00 00 10"), hdrNoItems}), 20},
        {"no field but 5 bytes",
         Hex("01 00 00 15 01 00000000 53 0000 00000000 0000 0005 0000000000"), -5},
        {"one field but 0 bytes", Hex("01 00 00 10 01 00000000 53 0000 00000000 0001 0000"), -5},
        {"FTDC with K 0", Hex("01 00 00 00"), -5},
        {"FTDC shorter than its header", Hex("01 00 00 04 01000000"), -5},
        {"N + 16 differs from K",
         Hex("01 00 00 1A 01 00000002 53 0001 00000007 0001 0009 "
             "0000001F 0004 41424344"),
         -5},
        {"tag of 126 bytes", Concat({Hex("00 80 00 00"), tag126}), -1},
        {"tag one byte past the extension header", Hex("00 03 00 00 05 02 AA"), -2},
        {"tag past the extension header into content", Hex("00 03 00 01 05 02 AA BB"), -2},
        {"tag header cut by the extension header", Hex("00 01 00 00 05"), -2},
        {"sixteen tags", Concat({Hex("00 20 00 00"), tags16}), 36},
        {"seventeen tags", Concat({Hex("00 22 00 00"), tags17}), -8},
        {"item runs past the content",
         Hex("01 00 00 17 01 00000002 53 0000 00000000 0001 0007 00000001 0002 AA"), -10},
        {"item header cut", Hex("01 00 00 13 01 00000002 53 0000 00000000 0001 0003 010203"), -10},
        {"content over 4100 bytes", Frame(1, {}, Ftdc(2, 'S', 0, 0, 1, Item(1, Bytes(4095, 0x33)))),
         -9},
        {"content of exactly 4100 bytes",
         Frame(1, {}, Ftdc(2, 'S', 0, 0, 1, Item(1, Bytes(4094, 0x33)))), 4 + 16 + 4100},
        {"negotiation frame", Hex("41 03 00 00 C1 01 99"), 7},
        {"unknown type", Hex("42 00 00 02 AB CD"), 6},
    };
}

TEST(FrameRead, HandWrittenFrames) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        FTDPackage pkg(0, 0);
        EXPECT_EQ(ReadExact(pkg, c.frame), c.result);
    }
}

TEST(FrameRead, MembersOfAnFtdcFrame) {
    FTDPackage pkg(0, 0);
    ASSERT_EQ(ReadExact(pkg, Hex(kOneItemFrame)), 30);
    EXPECT_EQ(pkg.m_FTDType, 1);
    EXPECT_EQ(pkg.m_Version, 1);
    EXPECT_EQ(pkg.m_TID, 2u);
    EXPECT_EQ(pkg.m_Chain, 'S');
    EXPECT_EQ(pkg.m_SeqSeries, 1);
    EXPECT_EQ(pkg.m_SeqNo, 7u);
    EXPECT_EQ(pkg.m_FieldCount, 1);
    EXPECT_EQ(pkg.m_ContentLen, 10);
    EXPECT_EQ(pkg.m_TagCount, 0);
    EXPECT_EQ(Bytes(pkg.m_Content, pkg.m_Content + 10), Hex("0000001F 0004 41424344"));

    // A lower-case chain flag is held in upper case.
    Bytes chained = Hex(kOneItemFrame);
    chained[9] = 'c';
    ASSERT_EQ(ReadExact(pkg, chained), 30);
    EXPECT_EQ(pkg.m_Chain, 'C');
}

TEST(FrameRead, TagsAndUntouchedMembersOfOtherTypes) {
    FTDPackage pkg(0, 0);
    ASSERT_EQ(ReadExact(pkg, Hex("00 02 00 00 04 00")), 6);
    EXPECT_EQ(pkg.m_FTDType, 0);
    ASSERT_EQ(pkg.m_TagCount, 1);
    EXPECT_EQ(pkg.m_Tags[0].type, 4);
    EXPECT_EQ(pkg.m_Tags[0].length, 0);

    // A negotiation frame is not parsed beyond its tags: the FTDC members
    // stay as they were.
    pkg.m_TID = 77;
    pkg.m_SeqNo = 5;
    ASSERT_EQ(ReadExact(pkg, Hex("41 07 00 00 C1 02 99 98 C0 01 42")), 11);
    EXPECT_EQ(pkg.m_FTDType, 0x41);
    EXPECT_EQ(pkg.m_TID, 77u);
    EXPECT_EQ(pkg.m_SeqNo, 5u);
    ASSERT_EQ(pkg.m_TagCount, 2);
    EXPECT_EQ(pkg.m_Tags[0].type, 0xC1);
    EXPECT_EQ(Bytes(pkg.m_Tags[0].data, pkg.m_Tags[0].data + 2), Hex("99 98"));
    EXPECT_EQ(pkg.m_Tags[1].type, 0xC0);
    EXPECT_EQ(pkg.m_Tags[1].data[0], 0x42);
}

TEST(FrameRead, UnknownTypeIsLoggedAndSkipped) {
    FTDPackage pkg(0, 0);
    EXPECT_EQ(ReadExact(pkg, Hex("5A 00 00 01 00")), 5);
    EXPECT_NE(LogText().find("FTDType undef:5a"), std::string::npos);
}

TEST(FrameRead, StreamOfFramesFedInPieces) {
    // Two frames back to back and the first half of a third, as a read from
    // the socket may deliver them.
    const Bytes one = Hex(kOneItemFrame), beat = Hex("00 02 00 00 04 00");
    const Bytes stream = Concat({one, beat, Bytes(one.begin(), one.begin() + 15)});
    FTDPackage pkg(0, 0);
    size_t pos = 0;
    std::vector<int> results;
    for (;;) {
        pkg.Clear();
        int n = pkg.ReadFromBuffer(stream.data() + pos, static_cast<unsigned>(stream.size() - pos));
        if (n <= 0) {
            results.push_back(n);
            break;
        }
        results.push_back(n);
        pos += static_cast<size_t>(n);
    }
    EXPECT_EQ(results, (std::vector<int>{30, 6, 0}));
    EXPECT_EQ(stream.size() - pos, 15u);

    // Every proper prefix of a frame is incomplete.
    for (size_t len = 0; len < one.size(); ++len)
        EXPECT_EQ(ReadExact(pkg, Bytes(one.begin(), one.begin() + len)), 0) << len;
}

TEST(FrameRead, VisitingFieldItems) {
    const Bytes items =
        Concat({Item(0x1F, Hex("41 42")), Item(0x20, {}), Item(0x3003, Pattern(200, 1))});
    FTDPackage pkg(0, 0);
    ASSERT_GT(ReadExact(pkg, Frame(1, {}, Ftdc(5, 'S', 0, 0, 3, items))), 0);

    // The library's walk, and the same items one position at a time.
    std::vector<std::pair<uint32_t, uint16_t>> seen, stepped;
    FieldItem item;
    const char* p = pkg.m_Content;
    while (pkg.NextFieldItem(p, item)) seen.emplace_back(item.fieldId, item.length);
    const char* end = pkg.m_Content + pkg.m_ContentLen;
    EXPECT_EQ(p, end);
    for (const char* q = pkg.m_Content; q != nullptr && q < end; q = pkg.GetNextFieldPos(q)) {
        ASSERT_TRUE(pkg.GetFieldItem(q, &item));
        stepped.emplace_back(item.fieldId, item.length);
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<uint32_t, uint16_t>>{{0x1F, 2}, {0x20, 0}, {0x3003, 200}}));
    EXPECT_EQ(stepped, seen);

    // Positions that do not start a whole item of the content.
    char outside[8] = {};
    EXPECT_EQ(pkg.GetNextFieldPos(end), nullptr);
    EXPECT_EQ(pkg.GetNextFieldPos(end - 1), nullptr);
    EXPECT_EQ(pkg.GetNextFieldPos(static_cast<const char*>(outside)), nullptr);
    EXPECT_EQ(pkg.GetNextFieldPos(static_cast<const char*>(nullptr)), nullptr);
    // The last item's header read from one byte too late runs past the end.
    EXPECT_EQ(pkg.GetNextFieldPos(end - 205), nullptr);

    FieldItem first;
    ASSERT_TRUE(pkg.GetFieldItem(pkg.m_Content, &first));
    EXPECT_EQ(std::memcmp(first.data, "AB", 2), 0);
}

}  // namespace
