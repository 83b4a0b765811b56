// Writing plain frames, checked against bytes written out by hand, and the
// capacity limits of the package.
#include <gtest/gtest.h>

#include "FrameSupport.h"
#include "crypto/SymEnc_DES.h"

using namespace frame_test;

namespace {

Bytes Write(FTDPackage& pkg, unsigned capacity = FTDPackage::kImageCapacity) {
    Bytes out(capacity);
    out.resize(pkg.WriteToBuffer(out.data(), capacity));
    return out;
}

TEST(FrameWrite, HandWrittenFrames) {
    FTDPackage pkg(0, 0);

    // The keep-alive frame.
    ASSERT_EQ(pkg.AddTag(4, nullptr, 0), 0);
    EXPECT_EQ(Write(pkg), Hex("00 02 00 00 04 00"));

    // A package without items has neither FTDC header nor content, even of type 1.
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = 22;
    EXPECT_EQ(Write(pkg), Hex("01 00 00 00"));

    // One item, TID 2, series 1, sequence 7.
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = 2;
    pkg.m_SeqSeries = 1;
    pkg.m_SeqNo = 7;
    ASSERT_EQ(pkg.AddFieldItem({0x1F, 4, "ABCD"}), 0);
    EXPECT_EQ(pkg.m_FieldCount, 1);
    EXPECT_EQ(pkg.m_ContentLen, 10);
    EXPECT_EQ(Write(pkg), Hex("01 00 00 1A 01 00000002 53 0001 00000007 0001 000A "
                              "0000001F 0004 41424344"));

    // Tags come before the FTDC header; an item may also be encoded in place.
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = 22;
    pkg.m_Chain = 'L';
    const unsigned char version[] = {0x07, 0x01, 0x02, 0x02, 0x03};
    ASSERT_EQ(pkg.AddTag(0x11, version, sizeof version), 0);
    char* data = pkg.ReserveFieldItem(0x00010004, 3);
    ASSERT_NE(data, nullptr);
    data[0] = 'x', data[1] = 'y', data[2] = 'z';
    EXPECT_EQ(Write(pkg), Hex("01 07 00 19 11 05 0701020203 01 00000016 4C 0000 00000000 "
                              "0001 0009 00010004 0003 78797A"));
}

TEST(FrameWrite, ContentAreaLimit) {
    FTDPackage pkg(0, 0);
    pkg.m_FTDType = 1;
    const Bytes big(4094, 0x21);
    ASSERT_EQ(pkg.AddFieldItem({1, 4094, big.data()}), 0);
    EXPECT_EQ(pkg.m_ContentLen, 4100);
    // Nothing more fits, not even an empty item; nothing is appended.
    EXPECT_EQ(pkg.AddFieldItem({2, 0, nullptr}), -1);
    EXPECT_EQ(pkg.ReserveFieldItem(2, 0), nullptr);
    EXPECT_EQ(pkg.m_ContentLen, 4100);
    EXPECT_EQ(pkg.m_FieldCount, 1);
    EXPECT_EQ(Write(pkg).size(), 4u + 16 + 4100);

    // An item that overflows by one byte is refused whole.
    pkg.Clear();
    ASSERT_EQ(pkg.AddFieldItem({1, 2000, big.data()}), 0);
    EXPECT_EQ(pkg.AddFieldItem({2, 2089, big.data()}), -1);
    EXPECT_EQ(pkg.m_ContentLen, 2006);
    EXPECT_EQ(pkg.AddFieldItem({2, 2088, big.data()}), 0);
    EXPECT_EQ(pkg.m_ContentLen, 4100);
    // Data missing for a non-empty item.
    pkg.Clear();
    EXPECT_EQ(pkg.AddFieldItem({3, 5, nullptr}), -1);
    EXPECT_EQ(pkg.m_ContentLen, 0);
}

TEST(FrameWrite, TagLimits) {
    FTDPackage pkg(0, 0);
    const Bytes data(126, 0x5A);
    EXPECT_EQ(pkg.AddTag(1, data.data(), 126), -1);
    ASSERT_EQ(pkg.AddTag(1, data.data(), 125), 0);
    ASSERT_EQ(pkg.AddTag(2, data.data(), 125), 0);
    // 254 bytes of tags: another tag would pass the 255 of the extension header.
    EXPECT_EQ(pkg.AddTag(3, nullptr, 0), -1);
    pkg.Clear();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(pkg.AddTag(static_cast<uint8_t>(i), nullptr, 0), 0);
    EXPECT_EQ(pkg.AddTag(16, nullptr, 0), -1);
    EXPECT_EQ(pkg.m_TagCount, 16);

    // Tags written by the sender read back at the other end.
    pkg.Clear();
    ASSERT_EQ(pkg.AddTag(0xC3, data.data(), 100), 0);
    ASSERT_EQ(pkg.AddTag(0x11, data.data(), 5), 0);
    const Bytes frame = Write(pkg);
    FTDPackage peer(0, 0);
    ASSERT_EQ(ReadExact(peer, frame), static_cast<int>(frame.size()));
    ASSERT_EQ(peer.m_TagCount, 2);
    EXPECT_EQ(peer.m_Tags[0].type, 0xC3);
    EXPECT_EQ(peer.m_Tags[0].length, 100);
    EXPECT_EQ(peer.m_Tags[1].length, 5);
}

TEST(FrameWrite, DestinationTooSmallOrMembersInconsistent) {
    SymEnc_DES des;
    const Bytes key(8, 0x31);
    des.SetKey(key.data(), key.size());
    for (int flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE(flags);
        FTDPackage pkg(flags & 1, flags & 2);
        pkg.m_Cipher = &des;
        pkg.m_FTDType = 1;
        const Bytes data = Pattern(300, 2);
        ASSERT_EQ(pkg.AddFieldItem({9, 300, data.data()}), 0);
        const Bytes whole = Write(pkg);
        ASSERT_GT(whole.size(), 3u);
        // The exact size is enough, one byte less is refused.
        EXPECT_EQ(Write(pkg, static_cast<unsigned>(whole.size())), whole);
        EXPECT_EQ(Write(pkg, static_cast<unsigned>(whole.size() - 1)).size(), 0u);
        EXPECT_EQ(pkg.WriteToBuffer(nullptr, 4160), 0);
    }

    FTDPackage pkg(0, 0);
    pkg.m_FTDType = 1;
    pkg.m_FieldCount = 1;
    pkg.m_ContentLen = 5000;  // larger than the content area
    EXPECT_EQ(Write(pkg).size(), 0u);
    pkg.Clear();
    pkg.m_TagCount = 1;
    pkg.m_Tags[0].type = 1;
    pkg.m_Tags[0].length = 200;  // longer than a tag's data
    EXPECT_EQ(Write(pkg).size(), 0u);
    pkg.m_TagCount = 17;
    EXPECT_EQ(Write(pkg).size(), 0u);
}

TEST(FrameWrite, EncipheringWithoutCipherWritesNothing) {
    FTDPackage pkg(0, 1);
    ASSERT_EQ(pkg.AddTag(4, nullptr, 0), 0);
    EXPECT_EQ(Write(pkg).size(), 0u);
}

}  // namespace
