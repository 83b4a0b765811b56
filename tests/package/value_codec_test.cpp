#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "frame/EventLog.h"
#include "package/ValueCodec.h"
#include "support/DateTimes.h"
#include "support/TempDir.h"

namespace {

std::string Bytes(const char* p, std::size_t n) {
    return std::string(p, n);
}

using testing_support::MakeDateTime;

// ---- Text slots ---------------------------------------------------------------

struct StrCase {
    const char* name;
    std::string src;
    unsigned width;
    std::string slot;  // the whole slot afterwards, '#' marks bytes left untouched
};

TEST(Msg2BufStr, FillsCutsAndTurnsATrailingNulIntoASpace) {
    const StrCase cases[] = {
        {"shorter, space-filled", "AB", 5, "AB   "},
        {"exactly the width, no fill", "ABCDE", 5, "ABCDE"},
        {"empty source, all spaces", "", 4, "    "},
        {"trailing NUL becomes a space", std::string("AB\0", 3), 5, "AB   "},
        {"inner NUL is kept", std::string("A\0B", 3), 4, std::string("A\0B ", 4)},
        {"longer: first width bytes, nothing after", "ABCDEFG", 4, "ABCD##"},
    };
    for (const StrCase& c : cases) {
        char slot[16];
        std::memset(slot, '#', sizeof slot);
        Msg2BufStr(c.src.data(), static_cast<unsigned>(c.src.size()), slot, c.width);
        EXPECT_EQ(Bytes(slot, c.slot.size()), c.slot) << c.name;
        EXPECT_EQ(slot[c.slot.size()], '#') << c.name << ": wrote past the slot";
    }
}

TEST(Msg2BufStr, LogsAnOverlongSourceWithoutReadingPastIt) {
    testing_support::TempDir dir;
    ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
    // Seven bytes with no NUL after them: the log may show only these.
    const char src[7] = {'A', 'B', 'C', 'D', 'E', 'F', 'G'};
    char slot[4];
    Msg2BufStr(src, sizeof src, slot, sizeof slot);
    std::string log = testing_support::ReadFile(g_log.FileName());
    g_log.CloseLogfile();
    EXPECT_NE(log.find("User's str too long, 7 : 4, str=ABCDEFG"), std::string::npos) << log;
}

TEST(Buf2MsgStr, TrimsTrailingSpacesAndReportsTheFullLength) {
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(Buf2MsgStr("AB  ", 4, dst, sizeof dst), 2u);
    EXPECT_EQ(Bytes(dst, 3), "AB#");  // no NUL written

    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(Buf2MsgStr("    ", 4, dst, sizeof dst), 0u);
    EXPECT_EQ(dst[0], '#');

    // Only 0x20 counts as trailing space; a cut copy still returns n.
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(Buf2MsgStr(" AB\t ", 5, dst, 2), 4u);
    EXPECT_EQ(Bytes(dst, 3), " A#");
}

// Slots of every width up to 40 with text, spaces, NULs and other bytes
// mixed at random (the reader drops padding a word at a time), against a
// byte-by-byte trim of the same slot.
TEST(Buf2MsgStr, TrimsAnyMixAsByteByByte) {
    const char alphabet[] = {'A', ' ', ' ', ' ', '\0', '\t', '\xA0', '\x20'};
    std::mt19937 gen(5);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    for (int round = 0; round < 4000; ++round) {
        char slot[40];
        for (char& c : slot) c = alphabet[pick(gen)];
        const unsigned width = static_cast<unsigned>(round % 41);
        unsigned expected = width;
        while (expected > 0 && slot[expected - 1] == ' ') --expected;
        char dst[40];
        std::memset(dst, '#', sizeof dst);
        const unsigned size = static_cast<unsigned>(round % 7) * 6;
        ASSERT_EQ(Buf2MsgStr(slot, width, dst, size), expected) << std::string(slot, width);
        const unsigned copied = expected < size ? expected : size;
        EXPECT_EQ(Bytes(dst, copied), Bytes(slot, copied));
        if (copied < sizeof dst) {
            EXPECT_EQ(dst[copied], '#');
        }
    }
}

// ---- Binary integers ------------------------------------------------------------

TEST(IntegerSlots, AreBigEndianWithTheGivenWidth) {
    char b[8];
    std::memset(b, 0x55, sizeof b);
    Msg2BufTInt(b, 0x1FF);
    EXPECT_EQ(Bytes(b, 2), "\xFF\x55");
    Msg2BufInt2(b, 0x12345);
    EXPECT_EQ(Bytes(b, 3), "\x23\x45\x55");
    Msg2BufInt4(b, -2);
    EXPECT_EQ(Bytes(b, 5), std::string("\xFF\xFF\xFF\xFE\x55", 5));
    Msg2BufInt4(b, 0x01020304);
    EXPECT_EQ(Bytes(b, 4), "\x01\x02\x03\x04");
    Msg2BufInt8(b, 0x0102030405060708LL);
    EXPECT_EQ(Bytes(b, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
    Msg2BufInt8(b, -1);
    EXPECT_EQ(Bytes(b, 8), std::string(8, '\xFF'));
}

TEST(IntegerSlots, ReadBackSignedOrUnsignedAsDeclared) {
    EXPECT_EQ(Buf2MsgTInt("\xFF"), -1);
    EXPECT_EQ(Buf2MsgTInt("\x7F"), 127);
    EXPECT_EQ(Buf2MsgTInt(" "), 32);
    EXPECT_EQ(ReadUInt16("\xFF\xFE"), 65534);
    EXPECT_EQ(ReadUInt16("\x01\x02"), 0x0102);
    EXPECT_EQ(ReadInt32("\xFF\xFF\xFF\xFE"), -2);
    EXPECT_EQ(ReadInt32("\x7F\xFF\xFF\xFF"), 0x7FFFFFFF);
    EXPECT_EQ(ReadInt64("\x80\x00\x00\x00\x00\x00\x00\x00"), INT64_MIN);
    EXPECT_EQ(ReadInt64("\x00\x00\x00\x00\x00\x00\x01\x00"), 256);
}

// ---- Fixed-point text -------------------------------------------------------------

struct F4Case {
    double x;
    unsigned width;
    const char* slot;
};

TEST(Msg2BufF4, WritesTenThousandthsZeroPadded) {
    const F4Case cases[] = {
        {12.5, 12, "000000125000"},
        {-0.5, 12, "-00000005000"},
        {4.35, 12, "000000043500"},     // binary 4.35 is just below; the 0.1 absorbs it
        {1.23456, 12, "000000012345"},  // cut after the fourth decimal, not rounded
        {-1.23456, 12, "-00000012345"},
        {0.0, 4, "0000"},
        {123456.0, 6, "123456"},  // 1234560000 keeps its first six characters
        {7.0, 1, "7"},
    };
    for (const F4Case& c : cases) {
        char slot[16];
        std::memset(slot, '#', sizeof slot);
        Msg2BufF4(c.x, slot, c.width);
        EXPECT_EQ(Bytes(slot, c.width), c.slot) << c.x;
        EXPECT_EQ(slot[c.width], '#') << c.x;
    }
}

TEST(Buf2MsgF4, ParsesTheIntegerTimesOneTenThousandth) {
    EXPECT_DOUBLE_EQ(Buf2MsgF4("000000125000", 12), 12.5);
    EXPECT_DOUBLE_EQ(Buf2MsgF4("-00000005000", 12), -0.5);
    EXPECT_DOUBLE_EQ(Buf2MsgF4("  12500", 7), 1.25);
    EXPECT_DOUBLE_EQ(Buf2MsgF4("00012x99", 8), 0.0012);
    EXPECT_DOUBLE_EQ(Buf2MsgF4("        ", 8), 0.0);
    // Only the slot's bytes count, not what follows it.
    EXPECT_DOUBLE_EQ(Buf2MsgF4("0001999", 4), 0.0001);
}

TEST(FixedPoint, OtherDecimalCountsFollowTheSameRule) {
    char slot[8];
    Msg2BufFixed(3.14159, 2, slot, 6);
    EXPECT_EQ(Bytes(slot, 6), "000314");
    Msg2BufFixed(-2.0, 0, slot, 3);
    EXPECT_EQ(Bytes(slot, 3), "-02");
    EXPECT_EQ(Buf2MsgFixed("-00314", 6), -314);
    // More decimals than a 64-bit integer can scale by are clamped to 18.
    char wide[24];
    Msg2BufFixed(0.5, 40, wide, 20);
    EXPECT_EQ(Bytes(wide, 20), "00500000000000000000");
}

// The digit reader behind the fixed-point, date and time slots reads a slot
// exactly as strtoll reads the slot's bytes: leading white space, one sign,
// digits up to the first other byte (a NUL included), saturation at the
// limits of 64 bits, at most 120 bytes.
TEST(FixedPoint, ReadsASlotAsStrtollReadsItsBytes) {
    const std::string cases[] = {
        "000000125000",
        "-00000005000",
        "+0000042",
        "  12500",
        "\t\n\v\f\r7",
        std::string(1, '\x01') + "7",
        "00012x99",
        "        ",
        "",
        "-",
        "+",
        "- 5",
        "--5",
        "+-5",
        " -0",
        std::string{'1', '2', '\0', '3', '4'},
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999",
        "-99999999999999999999",
        "1 2",
        "abc",
        std::string(130, '9'),
        std::string(119, ' ') + "7",
        std::string(120, ' ') + "7",
        std::string(118, '0') + "42",
    };
    for (const std::string& c : cases) {
        for (unsigned width : {0u, 1u, 3u, 8u, 20u, 119u, 120u, 121u, 200u}) {
            const unsigned w = width < c.size() ? width : static_cast<unsigned>(c.size());
            const std::string seen = c.substr(0, w < 120 ? w : 120);
            const long long expected = std::strtoll(seen.c_str(), nullptr, 10);
            EXPECT_EQ(Buf2MsgFixed(c.data(), w), expected) << "\"" << c << "\" width " << w;
        }
    }
    tagDateTime dt = MakeDateTime(0, 0, 0, 0, 0, 0, 0);
    ReadDate(" 202-1+3", dt);
    ReadTime("-1 9+5x", dt);
    const unsigned year = dt.year, month = dt.month, day = dt.day;
    const unsigned hour = dt.hour, minute = dt.minute, second = dt.second;
    EXPECT_EQ(year, 202u);
    EXPECT_EQ(month, static_cast<uint8_t>(-1));
    EXPECT_EQ(day, 3u);
    EXPECT_EQ(hour, static_cast<uint8_t>(-1));
    EXPECT_EQ(minute, 9u);
    EXPECT_EQ(second, 5u);
}

// Slots of digits, padding, signs and other bytes mixed at random, read by
// the slot readers and by strtoll over the same bytes (dates and times part
// by part), so the reader's short cut for plain digits changes nothing.
TEST(FixedPoint, ReadsRandomSlotsAsStrtollReadsThem) {
    const char alphabet[] = "0123456789000000 +-x\t";
    std::mt19937 gen(17);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<unsigned> width(0, 24);
    auto strtollOf = [](const char* p, std::size_t n) {
        return std::strtoll(std::string(p, n).c_str(), nullptr, 10);
    };
    for (int round = 0; round < 20000; ++round) {
        char slot[24];
        for (char& c : slot) c = alphabet[pick(gen)];
        // Mostly slots that start with a digit, as received records hold.
        if (round % 2 == 0) slot[0] = static_cast<char>('0' + round % 10);
        const unsigned w = width(gen);
        ASSERT_EQ(Buf2MsgFixed(slot, w), strtollOf(slot, w)) << std::string(slot, w);

        tagDateTime dt = MakeDateTime(1, 2, 3, 4, 5, 6, 7);
        ReadDate(slot, dt);
        ReadTime(slot + 8, dt);
        const std::string seen(slot, 14);
        EXPECT_EQ(unsigned{dt.year}, unsigned{static_cast<uint16_t>(strtollOf(slot, 4))}) << seen;
        EXPECT_EQ(unsigned{dt.month}, unsigned{static_cast<uint8_t>(strtollOf(slot + 4, 2))})
            << seen;
        EXPECT_EQ(unsigned{dt.day}, unsigned{static_cast<uint8_t>(strtollOf(slot + 6, 2))}) << seen;
        EXPECT_EQ(unsigned{dt.hour}, unsigned{static_cast<uint8_t>(strtollOf(slot + 8, 2))})
            << seen;
        EXPECT_EQ(unsigned{dt.minute}, unsigned{static_cast<uint8_t>(strtollOf(slot + 10, 2))})
            << seen;
        EXPECT_EQ(unsigned{dt.second}, unsigned{static_cast<uint8_t>(strtollOf(slot + 12, 2))})
            << seen;
        EXPECT_EQ(uint32_t{dt.microsecond}, 7u) << seen;
    }
}

TEST(TruncToInt64, CutsTowardZeroAndNeverOverflows) {
    EXPECT_EQ(TruncToInt64(2.9), 2);
    EXPECT_EQ(TruncToInt64(-2.9), -2);
    EXPECT_EQ(TruncToInt64(1e300), INT64_MIN);
    EXPECT_EQ(TruncToInt64(-1e300), INT64_MIN);
    EXPECT_EQ(TruncToInt64(std::nan("")), INT64_MIN);
}

// ---- Date and time slots ------------------------------------------------------------

TEST(DateTimeSlots, WriteDigitsAndCutLongMembersFromTheRight) {
    char slot[10];
    std::memset(slot, '#', sizeof slot);
    WriteDate(slot, MakeDateTime(2024, 3, 7, 9, 5, 0, 0));
    EXPECT_EQ(Bytes(slot, 9), "20240307#");
    std::memset(slot, '#', sizeof slot);
    WriteTime(slot, MakeDateTime(2024, 3, 7, 9, 5, 0, 0));
    EXPECT_EQ(Bytes(slot, 7), "090500#");
    // Five year digits push the text one to the right; the end is cut.
    WriteDate(slot, MakeDateTime(12345, 3, 7, 0, 0, 0, 0));
    EXPECT_EQ(Bytes(slot, 8), "12345030");
    WriteTime(slot, MakeDateTime(0, 0, 0, 123, 4, 5, 0));
    EXPECT_EQ(Bytes(slot, 6), "123040");
}

TEST(DateTimeSlots, ReadOnlyTheirOwnMembers) {
    tagDateTime dt = MakeDateTime(1, 2, 3, 4, 5, 6, 7);
    ReadDate("20240307", dt);
    tagDateTime expected = MakeDateTime(2024, 3, 7, 4, 5, 6, 7);
    EXPECT_EQ(std::memcmp(&dt, &expected, sizeof dt), 0);

    ReadTime("235959", dt);
    expected = MakeDateTime(2024, 3, 7, 23, 59, 59, 7);
    EXPECT_EQ(std::memcmp(&dt, &expected, sizeof dt), 0);

    // Spaces and garbage read as 0, each part on its own.
    ReadDate("    0 12", dt);
    ReadTime("1 x930", dt);
    expected = MakeDateTime(0, 0, 12, 1, 0, 30, 7);
    EXPECT_EQ(std::memcmp(&dt, &expected, sizeof dt), 0);
}

}  // namespace
