/*
 * Exercises a single field cell outside any package: conversion between kinds, the text form, the
 * encoded size and the handling of its text buffer. Each cell is tied to a string allocator that
 * must outlive it, because text buffers are drawn from there and go back when the kind changes.
 * Most tests are tables whose rows set a cell through a lambda and list what the getters should
 * give. The last test compares two ways of storing a value by applying both to cells in equal
 * states.
 */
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

// Provides one cell for tests that change it step by step. The table tests build an allocator and
// a cell per row instead, so no row starts with the value of the row before.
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
    // Brings a fresh cell to the kind under test; the row "none" leaves it as constructed.
    std::function<void(PkgField&)> set;
    // In this and the next two columns, 'd', 99 and 9.5 are the defaults the loop passes in, so
    // they mean that the kind, or an empty text, had nothing to convert.
    char asChar;
    long long asInt;  // GetInt gives it cut to the platform's long
    double asDouble;
    int precOut;  // -7: left untouched
};

TEST_F(PkgFieldTest, GettersConvertEveryKindOrGiveTheDefault) {
    // Narrowing keeps the low byte: 0x141 gives 0x41, 'A', and 0x100000042 gives 0x42, 'B'. A text
    // gives its first byte as a char, even a blank. The integer getters stop at the point of
    // "-7.25e1" and give -7, while the double getter reads the exponent too and gives -72.5. A
    // double has integer forms but no char form.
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
        // The cast makes the expectation follow the platform: with a 32-bit long, 0x100000042
        // becomes 0x42.
        EXPECT_EQ(cell.GetInt(99), static_cast<long>(c.asInt)) << c.name;
        EXPECT_EQ(cell.GetInt64(99), c.asInt) << c.name;
        // The marker -7 shows whether the precision was written. The integer kinds and text set it
        // to 0, even an empty text that yields the default; only a date-time or an empty cell
        // leaves it alone.
        int prec = -7;
        EXPECT_DOUBLE_EQ(cell.GetDouble(&prec, 9.5), c.asDouble) << c.name;
        EXPECT_EQ(prec, c.precOut) << c.name;
        // The precision pointer is optional, and leaving it out must not change the value.
        EXPECT_DOUBLE_EQ(cell.GetDouble(nullptr, 9.5), c.asDouble) << c.name;
    }
}

TEST_F(PkgFieldTest, StringsParseAs64BitIntegers) {
    // This is 2 to the power of 33, which a parse through 32 bits could not give back.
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
    // The getter goes by the cell's present kind, so the date-time stored before must no longer be
    // readable.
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
    // The size told to GetString. The real buffer has 40 bytes, so a write past the stated size
    // lands on '#' bytes and is noticed.
    unsigned size;
    std::string written;  // the destination's first bytes; '#' marks untouched ones
    // The length of the whole text form, not of what was written: 123456 cut to 3 bytes still
    // gives 7. Numbers and date-times count their NUL, a text only its own bytes. A size of 0
    // gives 0, and a char with room for one byte gives 1.
    int ret;
};

TEST_F(PkgFieldTest, TextFormOfEveryKind) {
    // A result larger than the size means the output lacks its NUL: 42 into two bytes fills both
    // and returns 3. For a date-time the non-zero parts choose the form, so midnight counts as no
    // time and 2024-01-02 prints as the date alone, 11 bytes with the NUL. Microseconds appear
    // only behind a time of day; a date with nothing but microseconds has no text form.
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
        // The expected text ends in '#', so this checks the written bytes and also that the one
        // after them was left alone.
        EXPECT_EQ(out.substr(0, c.written.size()), c.written) << c.name;
    }
}

TEST_F(PkgFieldTest, HugeDoublesFormatWhole) {
    // The most negative finite double gives the longest output: 327 bytes at the largest
    // precision, which the 400-byte buffer holds.
    m_cell.SetDouble(-1.7976931348623157e308, 15);
    std::string out(400, '#');
    int n = m_cell.GetString(out.data(), static_cast<unsigned>(out.size()));
    // A sign, 309 integer digits, the point and 15 decimals, then the NUL.
    EXPECT_EQ(n, 1 + 309 + 1 + 15 + 1);
    EXPECT_EQ(out[static_cast<std::size_t>(n) - 1], '\0');
    // Position n - 17 is 310, the point: the sign is at 0 and the digits are at 1 to 309.
    EXPECT_EQ(out.substr(n - 17, 16), ".000000000000000");
}

// ---- Sizes and buffers -------------------------------------------------------------

TEST_F(PkgFieldTest, GetLenIsTheLargestBufferFormOfTheKind) {
    // A cell without a value counts nothing, which is why reserving one in a package leaves the
    // encoded length unchanged.
    EXPECT_EQ(m_cell.GetLen(), 0u);
    m_cell.SetChar('x');
    // The same sizes by which a package's encoded length moves: value bytes plus 2 for a char, an
    // int or an int64 (1 + 2, 4 + 2, 8 + 2), and length plus 4 for a text.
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
    // Ten characters and the closing NUL. Capacity is the size asked for, not that of the 32-byte
    // chunk behind it.
    EXPECT_EQ(m_cell.Capacity(), 11u);
    const char* first = m_cell.Text();
    EXPECT_EQ(first[10], '\0');
    m_cell.SetString("abc", 3);  // fits: same buffer, NUL after the text
    EXPECT_EQ(m_cell.Text(), first);
    EXPECT_EQ(std::string(m_cell.Text(), 4), std::string("abc\0", 4));
    // The capacity belongs to the buffer, so it does not shrink with the text; a later text of up
    // to ten bytes still fits.
    EXPECT_EQ(m_cell.Capacity(), 11u);
    m_cell.SetString("", 0);  // length 0 keeps the buffer
    EXPECT_EQ(m_cell.Text(), first);
    EXPECT_EQ(m_cell.GetType(), FT_STRING);

    // Seventeen bytes exceed the capacity of 11, so the old buffer goes back before a new one is
    // taken. Taking the new one first would leave two buffers on the allocator's stack at the end,
    // not one.
    m_cell.SetString("0123456789ABCDEF", 16);
    EXPECT_EQ(m_cell.Capacity(), 17u);
    // A double needs no buffer, so the change of kind must return it and leave neither pointer nor
    // capacity behind.
    m_cell.SetDouble(1.0, 2);
    EXPECT_EQ(m_cell.Capacity(), 0u);
    EXPECT_EQ(m_cell.Text(), nullptr);
    // The first buffer was taken again for the longer text; the second is
    // back on the allocator's 32-byte stack.
    EXPECT_EQ(m_alloc.LocalCount(0), 1u);
}

TEST_F(PkgFieldTest, PrecisionIsClampedToOneToFifteen) {
    // Each pair is the precision asked for and the one kept. 0 and 16 lie just outside the range,
    // 1 and 15 on its edges.
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {7, 7}, {15, 15}, {16, 15}, {1000, 15}};
    for (const auto& c : cases) {
        m_cell.SetDouble(1.5, c[0]);
        int prec = 0;
        m_cell.GetDouble(&prec, 0);
        EXPECT_EQ(prec, c[1]) << c[0];
    }
}

// The decoders' inline stores into a cell that is no field yet: from every
// state a cell can be left in (new, or kept by its package with the last
// message's value), each store leaves the same value, kind, size and text
// buffer as the setter of the same name.
TEST(PkgFieldPut, LeavesTheCellAsTheSetterDoesFromEveryState) {
    // Serves both tables below. A state uses only set, to prepare both cells alike, so its put is
    // never called; a store needs both, one for each cell.
    struct Step {
        const char* name;
        std::function<void(PkgField&)> set;
        std::function<void(PkgField&)> put;
    };
    const tagDateTime dt = MakeDateTime(2026, 12, 25, 5, 14, 59, 123456);
    // The three texts leave a small buffer, a large one and an empty value with its buffer kept;
    // the other states hold no buffer. A store thus meets a missing buffer, one that fits and one
    // that is too small.
    const Step states[] = {
        {"new", [](PkgField&) {}, [](PkgField&) {}},
        {"char", [](PkgField& f) { f.SetChar('Y'); }, nullptr},
        {"int", [](PkgField& f) { f.SetInt(-5); }, nullptr},
        {"int64", [](PkgField& f) { f.SetInt64(-0x123456789LL); }, nullptr},
        {"double", [](PkgField& f) { f.SetDouble(2.5, 3); }, nullptr},
        {"date-time", [&](PkgField& f) { f.SetDateTime(dt); }, nullptr},
        {"short text", [](PkgField& f) { f.SetString("IF2601", 6); }, nullptr},
        {"long text", [](PkgField& f) { f.SetString(std::string(100, 'x').data(), 100); }, nullptr},
        {"empty text", [](PkgField& f) { f.SetString("", 0); }, nullptr},
    };
    // With its NUL this needs 41 bytes: it must replace the buffer left by "IF2601" but fits the
    // one left by the 100-byte text.
    const std::string text40(40, 'q');
    const Step stores[] = {
        {"char", [](PkgField& f) { f.SetChar('\xF0'); }, [](PkgField& f) { f.PutChar('\xF0'); }},
        {"int", [](PkgField& f) { f.SetInt(INT_MIN); }, [](PkgField& f) { f.PutInt(INT_MIN); }},
        {"int64", [](PkgField& f) { f.SetInt64(LLONG_MAX); },
         [](PkgField& f) { f.PutInt64(LLONG_MAX); }},
        {"double", [](PkgField& f) { f.SetDouble(-3.99, 2); },
         [](PkgField& f) { f.PutDouble(-3.99, 2); }},
        {"double, precision clamped", [](PkgField& f) { f.SetDouble(1.0, 40); },
         [](PkgField& f) { f.PutDouble(1.0, 40); }},
        {"date-time", [&](PkgField& f) { f.SetDateTime(dt); },
         [&](PkgField& f) { f.PutDateTime(dt); }},
        {"text", [](PkgField& f) { f.SetString("abc", 3); },
         [](PkgField& f) { f.PutString("abc", 3); }},
        {"text past a 32-byte buffer", [&](PkgField& f) { f.SetString(text40.data(), 40); },
         [&](PkgField& f) { f.PutString(text40.data(), 40); }},
        {"empty text", [](PkgField& f) { f.SetString("", 0); },
         [](PkgField& f) { f.PutString("", 0); }},
    };
    // Every store is tried on every state, 9 by 9 pairs, since what must be released or kept
    // depends on both.
    for (const Step& state : states) {
        for (const Step& store : stores) {
            SCOPED_TRACE(std::string(state.name) + " <- " + store.name);
            MsgStringAllocator alloc;
            // Both cells reach the starting state through the same setter, so a difference found
            // afterwards comes from the store itself.
            PkgField bySetter(&alloc), byPut(&alloc);
            state.set(bySetter);
            state.set(byPut);
            store.set(bySetter);
            store.put(byPut);
            EXPECT_EQ(byPut.GetType(), bySetter.GetType());
            EXPECT_EQ(byPut.GetLen(), bySetter.GetLen());
            EXPECT_EQ(byPut.Length(), bySetter.Length());
            // Equal capacities show that Put keeps, replaces or drops the buffer in the same cases
            // as the setter.
            EXPECT_EQ(byPut.Capacity(), bySetter.Capacity());
            EXPECT_EQ(byPut.Precision(), bySetter.Precision());
            // Text cells point to separate buffers and cannot match byte for byte, so their
            // contents are compared. For the other kinds the byte comparison also catches
            // leftovers, such as part of an old int64 behind a newly stored char.
            if (bySetter.GetType() == FT_STRING) {
                // The same text and NUL; each cell has a buffer of its own.
                ASSERT_NE(byPut.Text(), nullptr);
                // The extra byte takes in the closing NUL, which Length does not count.
                EXPECT_EQ(std::string(byPut.Text(), byPut.Length() + 1),
                          std::string(bySetter.Text(), bySetter.Length() + 1));
            } else {
                // No buffer: the cells are the same bytes, owner included.
                EXPECT_EQ(std::memcmp(&byPut, &bySetter, sizeof byPut), 0);
            }
        }
    }
}

}  // namespace
