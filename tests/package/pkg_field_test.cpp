#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "package/ChunkPool.h"
#include "package/PkgField.h"
#include "support/DateTimes.h"

namespace {

using testing_support::MakeDateTime;

class PkgFieldTest : public ::testing::Test {
  protected:
    // Declared after its allocator, the cell is destroyed first and hands
    // its buffer back to it.
    MsgStringAllocator m_alloc;
    PkgField m_cell{&m_alloc};
};

// ---- Coercing getters ---------------------------------------------------------------

struct CoerceCase {
    const char* name;
    std::function<void(PkgField&)> set;
    char asChar;
    long long asInt;  // GetInt gives it cut to the platform's long
    double asDouble;
    int precOut;  // -7: left untouched
};

TEST_F(PkgFieldTest, GettersConvertEveryKindOrGiveTheDefault) {
    const CoerceCase cases[] = {
        {"char", [](PkgField& f) { f.SetChar('\xF0'); }, '\xF0', -16, -16.0, 0},
        {"int", [](PkgField& f) { f.SetInt(0x141); }, 'A', 0x141, 321.0, 0},
        {"negative int", [](PkgField& f) { f.SetInt(-2); }, '\xFE', -2, -2.0, 0},
        {"int64", [](PkgField& f) { f.SetInt64(0x100000042LL); }, 'B', 0x100000042LL, 4294967362.0,
         0},
        {"string", [](PkgField& f) { f.SetString("  42xyz", 7); }, ' ', 42, 42.0, 0},
        {"signed string", [](PkgField& f) { f.SetString("-7.25e1", 7); }, '-', -7, -72.5, 0},
        {"empty string", [](PkgField& f) { f.SetString("", 0); }, 'd', 99, 9.5, 0},
        {"double", [](PkgField& f) { f.SetDouble(-3.99, 3); }, 'd', -3, -3.99, 3},
        {"date-time", [](PkgField& f) { f.SetDateTime(MakeDateTime(2024, 1, 2, 3, 4, 5, 6)); }, 'd',
         99, 9.5, -7},
        {"none", [](PkgField&) {}, 'd', 99, 9.5, -7},
    };
    for (const CoerceCase& c : cases) {
        MsgStringAllocator alloc;
        PkgField cell(&alloc);
        c.set(cell);
        EXPECT_EQ(cell.GetChar('d'), c.asChar) << c.name;
        EXPECT_EQ(cell.GetInt(99), static_cast<long>(c.asInt)) << c.name;
        EXPECT_EQ(cell.GetInt64(99), c.asInt) << c.name;
        int prec = -7;
        EXPECT_DOUBLE_EQ(cell.GetDouble(&prec, 9.5), c.asDouble) << c.name;
        EXPECT_EQ(prec, c.precOut) << c.name;
        EXPECT_DOUBLE_EQ(cell.GetDouble(nullptr, 9.5), c.asDouble) << c.name;
    }
}

TEST_F(PkgFieldTest, StringsParseAs64BitIntegers) {
    m_cell.SetString("8589934592", 10);
    EXPECT_EQ(m_cell.GetInt64(0), 8589934592LL);
    // Where long is narrower (Windows), the text saturates at its largest value.
    EXPECT_EQ(m_cell.GetInt(0), static_cast<long>(std::min<long long>(8589934592LL, LONG_MAX)));
}

TEST_F(PkgFieldTest, DateTimeIsReadBackOnlyFromADateTime) {
    tagDateTime in = MakeDateTime(2024, 12, 31, 23, 59, 58, 999999);
    m_cell.SetDateTime(in);
    tagDateTime out = MakeDateTime(0, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(m_cell.GetDateTime(&out));
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    m_cell.SetInt(5);
    tagDateTime untouched = MakeDateTime(1, 1, 1, 1, 1, 1, 1);
    EXPECT_FALSE(m_cell.GetDateTime(&untouched));
    unsigned short year = untouched.year;
    EXPECT_EQ(year, 1);
}

// ---- Text form ------------------------------------------------------------------------

struct TextCase {
    const char* name;
    std::function<void(PkgField&)> set;
    unsigned size;
    std::string written;  // the destination's first bytes; '#' marks untouched ones
    int ret;
};

TEST_F(PkgFieldTest, TextFormOfEveryKind) {
    const TextCase cases[] = {
        {"char", [](PkgField& f) { f.SetChar('Z'); }, 8, std::string("Z\0#", 3), 2},
        {"char, size 1", [](PkgField& f) { f.SetChar('Z'); }, 1, "Z#", 1},
        {"int", [](PkgField& f) { f.SetInt(-42); }, 8, std::string("-42\0#", 5), 4},
        {"int cut", [](PkgField& f) { f.SetInt(123456); }, 3, "123#", 7},
        {"int exactly without NUL", [](PkgField& f) { f.SetInt(42); }, 2, "42#", 3},
        {"int64", [](PkgField& f) { f.SetInt64(-9000000000LL); }, 16,
         std::string("-9000000000\0#", 13), 12},
        {"double", [](PkgField& f) { f.SetDouble(12.5, 2); }, 16, std::string("12.50\0#", 7), 6},
        {"double, precision 15", [](PkgField& f) { f.SetDouble(1.5, 20); }, 32,
         std::string("1.500000000000000\0#", 19), 18},
        {"string", [](PkgField& f) { f.SetString("ABCDE", 5); }, 8, "ABCDE#", 5},
        {"string cut", [](PkgField& f) { f.SetString("ABCDE", 5); }, 3, "ABC#", 5},
        {"string with NUL", [](PkgField& f) { f.SetString("A\0B", 3); }, 8, std::string("A\0B#", 4),
         3},
        {"date and time", [](PkgField& f) { f.SetDateTime(MakeDateTime(2024, 1, 2, 3, 4, 5, 0)); },
         32, std::string("2024-01-02 03:04:05\0#", 21), 20},
        {"date, time and microsecond",
         [](PkgField& f) { f.SetDateTime(MakeDateTime(2024, 1, 2, 3, 4, 5, 6)); }, 32,
         std::string("2024-01-02 03:04:05.000006\0#", 28), 27},
        {"time only", [](PkgField& f) { f.SetDateTime(MakeDateTime(0, 0, 0, 12, 30, 5, 0)); }, 16,
         std::string("12:30:05\0#", 10), 9},
        {"time and microsecond",
         [](PkgField& f) { f.SetDateTime(MakeDateTime(0, 0, 0, 12, 30, 5, 42)); }, 32,
         std::string("12:30:05.000042\0#", 17), 16},
        {"date only", [](PkgField& f) { f.SetDateTime(MakeDateTime(2024, 1, 2, 0, 0, 0, 0)); }, 16,
         std::string("2024-01-02\0#", 12), 11},
        {"date only with microsecond: nothing",
         [](PkgField& f) { f.SetDateTime(MakeDateTime(2024, 1, 2, 0, 0, 0, 5)); }, 16, "#", 0},
        {"all zero: nothing", [](PkgField& f) { f.SetDateTime(MakeDateTime(0, 0, 0, 0, 0, 0, 0)); },
         16, "#", 0},
        {"size 0 writes nothing", [](PkgField& f) { f.SetInt(7); }, 0, "#", 0},
        {"none", [](PkgField&) {}, 8, "#", 0},
    };
    for (const TextCase& c : cases) {
        MsgStringAllocator alloc;
        PkgField cell(&alloc);
        c.set(cell);
        std::string out(40, '#');
        EXPECT_EQ(cell.GetString(out.data(), c.size), c.ret) << c.name;
        EXPECT_EQ(out.substr(0, c.written.size()), c.written) << c.name;
    }
}

TEST_F(PkgFieldTest, HugeDoublesFormatWhole) {
    m_cell.SetDouble(-1.7976931348623157e308, 15);
    std::string out(400, '#');
    int n = m_cell.GetString(out.data(), static_cast<unsigned>(out.size()));
    // A sign, 309 integer digits, the point and 15 decimals, then the NUL.
    EXPECT_EQ(n, 1 + 309 + 1 + 15 + 1);
    EXPECT_EQ(out[static_cast<std::size_t>(n) - 1], '\0');
    EXPECT_EQ(out.substr(n - 17, 16), ".000000000000000");
}

// ---- Sizes and buffers -------------------------------------------------------------

TEST_F(PkgFieldTest, GetLenIsTheLargestBufferFormOfTheKind) {
    EXPECT_EQ(m_cell.GetLen(), 0u);
    m_cell.SetChar('x');
    EXPECT_EQ(m_cell.GetLen(), 3u);
    m_cell.SetInt(1);
    EXPECT_EQ(m_cell.GetLen(), 6u);
    m_cell.SetInt64(1);
    EXPECT_EQ(m_cell.GetLen(), 10u);
    m_cell.SetDouble(1, 1);
    EXPECT_EQ(m_cell.GetLen(), 10u);
    m_cell.SetDateTime(MakeDateTime(2024, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(m_cell.GetLen(), 10u);
    m_cell.SetString("abc", 3);
    EXPECT_EQ(m_cell.GetLen(), 7u);
    m_cell.SetString("", 0);
    EXPECT_EQ(m_cell.GetLen(), 4u);
}

TEST_F(PkgFieldTest, StringBufferIsReusedUntilTooSmallAndFreedWhenTheKindChanges) {
    m_cell.SetString("0123456789", 10);
    EXPECT_EQ(m_cell.Capacity(), 11u);
    const char* first = m_cell.Text();
    EXPECT_EQ(first[10], '\0');
    m_cell.SetString("abc", 3);  // fits: same buffer, NUL after the text
    EXPECT_EQ(m_cell.Text(), first);
    EXPECT_EQ(std::string(m_cell.Text(), 4), std::string("abc\0", 4));
    EXPECT_EQ(m_cell.Capacity(), 11u);
    m_cell.SetString("", 0);  // length 0 keeps the buffer
    EXPECT_EQ(m_cell.Text(), first);
    EXPECT_EQ(m_cell.GetType(), FT_STRING);

    m_cell.SetString("0123456789ABCDEF", 16);
    EXPECT_EQ(m_cell.Capacity(), 17u);
    m_cell.SetDouble(1.0, 2);
    EXPECT_EQ(m_cell.Capacity(), 0u);
    EXPECT_EQ(m_cell.Text(), nullptr);
    // The first buffer was taken again for the longer text; the second is
    // back on the allocator's 32-byte stack.
    EXPECT_EQ(m_alloc.LocalCount(0), 1u);
}

TEST_F(PkgFieldTest, PrecisionIsClampedToOneToFifteen) {
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {7, 7}, {15, 15}, {16, 15}, {1000, 15}};
    for (const auto& c : cases) {
        m_cell.SetDouble(1.5, c[0]);
        int prec = 0;
        m_cell.GetDouble(&prec, 0);
        EXPECT_EQ(prec, c[1]) << c[0];
    }
}

}  // namespace
