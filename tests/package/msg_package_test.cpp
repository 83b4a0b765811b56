/*
 * Drives a message package through its public calls: typed setters, converting getters, iteration,
 * clearing and copying, with the running encoded length checked after changes. The fixture gives
 * each test a fresh package, so no test sees another's fields. The cell pool, the text pool and
 * the thread's cell cache outlive a test, however, so tests that read their counters take a
 * baseline first. Expected lengths are worked out by hand: an empty package counts 4, a text its
 * length plus 4, and the other kinds 3, 6 or 10.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/MsgPackage.h"
#include "package/ThreadChunkCache.h"
#include "support/DateTimes.h"

namespace {

using testing_support::MakeDateTime;

// Every test works on a package taken from the package pool, as the library
// and its callers do.
class MsgPackageTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so this initializer and the destructor
    // pair one Create with one Destroy per test.
    MsgPackage* m_pkg = MsgPackage::Create(128);
    ~MsgPackageTest() override { MsgPackage::Destroy(m_pkg); }

    // Starts a new iteration on p, so a test in the middle of its own FirstField/NextField walk
    // would lose its place. The loop ends on -1 and not on 0, because 0 is a valid field id.
    std::vector<int> Ids(MsgPackage& p) {
        std::vector<int> ids;
        for (int id = p.FirstField(); id != -1; id = p.NextField()) ids.push_back(id);
        return ids;
    }
    // Keeps as many bytes as GFString reports, so the closing NUL that numbers and date-times
    // count shows up in the result: the double 2.75 gives five bytes, a text "abc" three. Use it
    // for values of at most 64 bytes, since a cell reports its full length even when the output
    // was cut.
    std::string Text(unsigned short id) {
        char buf[64];
        int n = m_pkg->GFString(id, buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0u);
    }
    uint64_t Len() const { return m_pkg->m_encodedLen; }
};

TEST_F(MsgPackageTest, NewPackageIsEmptyWithoutPid) {
    EXPECT_EQ(m_pkg->m_pid, 0xFFFFF);
    EXPECT_FALSE(m_pkg->m_needCredit);
    EXPECT_TRUE(m_pkg->FixedLayoutEnabled());
    EXPECT_EQ(Len(), 4u);
    EXPECT_EQ(m_pkg->FirstField(), -1);
    EXPECT_EQ(m_pkg->NextField(), -1);
    // The ids lie on both sides of 600, where storage changes from direct slots to the map.
    for (unsigned short id : {0, 1, 264, 599, 600, 65535}) EXPECT_EQ(m_pkg->GetFieldType(id), 0);
    EXPECT_EQ(m_pkg->GFInt(3, 17), 17);
    EXPECT_EQ(m_pkg->GFChar(3, 'q'), 'q');
    EXPECT_EQ(m_pkg->GFInt64(3, -5), -5);
    // For an absent field the getter returns the default and leaves the output arguments alone, so
    // the odd -9 and the '#' bytes must survive.
    int prec = -9;
    EXPECT_DOUBLE_EQ(m_pkg->GFDouble(3, &prec, 2.5), 2.5);
    EXPECT_EQ(prec, -9);
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(m_pkg->GFString(3, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '#');
}

TEST_F(MsgPackageTest, PidMarksExactlyTheCountedRequests) {
    // The two large pids get the same answer as their low 16 bits: 0x10002 counts as 2 does, and
    // 0x7F3015 as 0x3015 does, while m_pid keeps the full value. 0x3014, 0x312D and 0x3190 sit
    // right beside counted pids and pin the edges.
    const struct {
        int pid;
        bool counted;
    } cases[] = {{2, true},       {5, true},       {8, true},        {13, true},
                 {14, true},      {0x3015, true},  {0x312E, true},   {0x3150, true},
                 {0x318F, true},  {0x10002, true}, {0x7F3015, true}, {0, false},
                 {1, false},      {3, false},      {4, false},       {12, false},
                 {15, false},     {22, false},     {23, false},      {0x3014, false},
                 {0x312D, false}, {0x3190, false}, {0x3003, false},  {0xFFFFF, false}};
    // One package takes all the pids in turn, so PID has to work the flag out anew on each call: 0
    // follows the counted 0x7F3015 and must switch it off again.
    for (const auto& c : cases) {
        m_pkg->PID(c.pid);
        EXPECT_EQ(m_pkg->m_pid, c.pid);
        EXPECT_EQ(m_pkg->m_needCredit, c.counted) << std::hex << c.pid;
    }
}

// ---- m_encodedLen after every kind of change --------------------------------------

struct Step {
    const char* what;
    // Clearing has no result to check, so those lambdas return a plain 0 through the comma
    // operator.
    std::function<int(MsgPackage&)> op;
    int ret;
    uint64_t len;  // m_encodedLen afterwards
};

TEST_F(MsgPackageTest, EncodedLengthFollowsEveryChange) {
    const tagDateTime dt = MakeDateTime(2024, 3, 7, 9, 5, 0, 0);
    // The steps run in order on one package, so each length builds on the one before. A
    // replacement takes off the old size and adds the new one: field 8 turns from an int into a
    // five-byte text, 47 - 6 + 9 = 50, and back into an int, 50 - 9 + 6 = 47.
    const Step steps[] = {
        {"char", [](MsgPackage& p) { return p.SFChar(6, 'Y'); }, 0, 4 + 3},
        {"int", [](MsgPackage& p) { return p.SFInt(8, 1); }, 0, 7 + 6},
        {"int64 wide", [](MsgPackage& p) { return p.SFInt64(700, 1); }, 0, 13 + 10},
        {"double", [](MsgPackage& p) { return p.SFDouble(21, 1.5, 2); }, 0, 23 + 10},
        {"date-time", [&](MsgPackage& p) { return p.SFDateTime(19, dt); }, 0, 33 + 10},
        {"string", [](MsgPackage& p) { return p.SFString(2, "ABCDEFGH", 8); }, 0, 43 + 12},
        {"longer string", [](MsgPackage& p) { return p.SFString(2, "0123456789ABCDEF", 16); }, 0,
         43 + 20},
        {"shorter string", [](MsgPackage& p) { return p.SFString(2, "AB", 2); }, 0, 43 + 6},
        {"empty string on a string", [](MsgPackage& p) { return p.SFString(2, "", 0); }, 0, 43 + 4},
        {"empty string, absent", [](MsgPackage& p) { return p.SFString(3, "", 0); }, -2, 47},
        {"string over an int", [](MsgPackage& p) { return p.SFString(8, "12345", 5); }, 0,
         47 - 6 + 9},
        {"int over a string", [](MsgPackage& p) { return p.SFInt(8, 7); }, 0, 47},
        {"char over int64", [](MsgPackage& p) { return p.SFChar(700, 'c'); }, 0, 47 - 10 + 3},
        {"same kind again", [](MsgPackage& p) { return p.SFDouble(21, 9.25, 4); }, 0, 40},
        {"clear a string", [](MsgPackage& p) { return p.ClearField(2), 0; }, 0, 40 - 4},
        {"clear a wide field", [](MsgPackage& p) { return p.ClearField(700), 0; }, 0, 36 - 3},
        {"clear an absent field", [](MsgPackage& p) { return p.ClearField(9), 0; }, 0, 33},
        {"clear all", [](MsgPackage& p) { return p.ClearAll(), 0; }, 0, 4},
        {"string, int, clear",
         [](MsgPackage& p) {
             // The text raises 4 to 18, the int in its place gives 10, and the clear must take off
             // the int's 6, not the text's 14.
             p.SFString(30, "0123456789", 10);
             p.SFInt(30, 1);
             p.ClearField(30);
             return 0;
         },
         0, 4},
    };
    for (const Step& s : steps) {
        // The operation runs inside this check, so the next one sees the length it left. After a
        // wrong length the later steps fail too; the first failure is the one to look at.
        EXPECT_EQ(s.op(*m_pkg), s.ret) << s.what;
        EXPECT_EQ(Len(), s.len) << s.what;
    }
}

// ---- Setters and getters ----------------------------------------------------------------

TEST_F(MsgPackageTest, EachSetterStoresItsOwnKindAndGettersConvert) {
    m_pkg->SFChar(1, 'A');
    m_pkg->SFInt(2, -123);
    // Bit 32 is set, so the value differs from its low 32 bits, which are 5.
    m_pkg->SFInt64(3, 0x100000005LL);
    m_pkg->SFDouble(4, 2.75, 2);
    m_pkg->SFString(5, "  42xyz", 7);
    tagDateTime dt = MakeDateTime(2024, 1, 2, 3, 4, 5, 6);
    m_pkg->SFDateTime(6, dt);

    // Indexed by field id. Ids 0 and 7 were never set and must stay absent on either side of the
    // six stored kinds.
    const int types[] = {0, FT_CHAR, FT_INT, FT_INT64, FT_DOUBLE, FT_STRING, FT_DATETIME, 0};
    for (unsigned short id = 0; id < 8; ++id) EXPECT_EQ(m_pkg->GetFieldType(id), types[id]);

    EXPECT_EQ(m_pkg->GFInt(1, 0), 'A');
    EXPECT_EQ(m_pkg->GFChar(2, 0), static_cast<char>(-123));
    EXPECT_EQ(m_pkg->GFInt(3, 0), 5);  // cut to 32 bits
    EXPECT_EQ(m_pkg->GFInt64(3, 0), 0x100000005LL);
    // The fraction is dropped, not rounded: 2.75 gives 2.
    EXPECT_EQ(m_pkg->GFInt(4, 0), 2);
    // Leading blanks are skipped and parsing stops at the first character that is no digit, so "
    // 42xyz" reads as 42.
    EXPECT_EQ(m_pkg->GFInt(5, 0), 42);
    EXPECT_EQ(m_pkg->GFInt64(5, 0), 42);
    int prec = -1;
    EXPECT_DOUBLE_EQ(m_pkg->GFDouble(4, &prec, 0), 2.75);
    EXPECT_EQ(prec, 2);
    EXPECT_DOUBLE_EQ(m_pkg->GFDouble(2, nullptr, 0), -123.0);
    // A date-time has no integer form, so the default comes back although the field is present.
    EXPECT_EQ(m_pkg->GFInt(6, 99), 99);
    // The explicit length 5 keeps the NUL in the expected string; built from the literal alone it
    // would end after "2.75".
    EXPECT_EQ(Text(4), std::string("2.75\0", 5));
    EXPECT_EQ(Text(6), std::string("2024-01-02 03:04:05.000006\0", 27));

    tagDateTime out = MakeDateTime(0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(m_pkg->GFDateTime(6, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &dt, sizeof dt), 0);
    tagDateTime keep = MakeDateTime(1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(m_pkg->GFDateTime(2, &keep), 0);  // an int: no conversion
    EXPECT_EQ(m_pkg->GFDateTime(9, &keep), 0);  // absent
    unsigned year = keep.year;
    // Still 1, so neither failed read wrote to its output.
    EXPECT_EQ(year, 1u);
}

TEST_F(MsgPackageTest, EmptyStrings) {
    // Length 0 does not create a field, whatever the pointer: the call gives -2 and iteration
    // finds nothing.
    EXPECT_EQ(m_pkg->SFString(7, "x", 0), -2);
    EXPECT_EQ(m_pkg->GetFieldType(7), 0);
    EXPECT_EQ(m_pkg->FirstField(), -1);

    ASSERT_EQ(m_pkg->SFString(7, "abc", 3), 0);
    // On a present field the same call succeeds and empties the text. The field stays listed as a
    // string, but has no digits or first character, so the converting getters fall back to their
    // defaults.
    EXPECT_EQ(m_pkg->SFString(7, "x", 0), 0);
    EXPECT_EQ(m_pkg->GetFieldType(7), FT_STRING);
    EXPECT_EQ(m_pkg->GFInt(7, 11), 11);
    EXPECT_EQ(m_pkg->GFChar(7, 'd'), 'd');
    EXPECT_EQ(Text(7), "");

    // A present field of another kind becomes an empty string.
    m_pkg->SFInt(8, 5);
    // With length 0 the source may be null.
    EXPECT_EQ(m_pkg->SFString(8, nullptr, 0), 0);
    EXPECT_EQ(m_pkg->GetFieldType(8), FT_STRING);
    EXPECT_EQ(Text(8), "");
}

TEST_F(MsgPackageTest, ShorterStringReplacesTheValueWhole) {
    m_pkg->SFString(3, "123", 3);
    m_pkg->SFString(3, "9", 1);
    // Had the old tail stayed part of the value, the text would parse as 923.
    EXPECT_EQ(m_pkg->GFInt(3, 0), 9);
    char buf[8];
    EXPECT_EQ(m_pkg->GFString(3, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], '9');
}

TEST_F(MsgPackageTest, StringsHoldAnyBytesUpTo65534) {
    // A NUL stands at both ends, so code that measured the text by its first NUL would keep
    // nothing of it.
    const char bin[] = {'\0', '\xFF', ' ', '\0'};
    ASSERT_EQ(m_pkg->SFString(3, bin, 4), 0);
    char buf[8];
    ASSERT_EQ(m_pkg->GFString(3, buf, sizeof buf), 4);
    EXPECT_EQ(std::memcmp(buf, bin, 4), 0);

    std::string longest(65534, 'L');
    std::string tooLong(65535, 'T');
    ASSERT_EQ(m_pkg->SFString(3, longest.data(), 65534), 0);
    // The sum is 65542, more than 16 bits hold, although the text itself still fits its 16-bit
    // length.
    EXPECT_EQ(Len(), 4u + 65534 + 4);
    // A text beyond the 16-bit length stores nothing, neither a cut value
    // nor a change of the present one.
    EXPECT_EQ(m_pkg->SFString(3, tooLong.data(), 65535), -2);
    // The stated length exceeds the 65535 bytes that tooLong owns, so the refusal has to come
    // before any byte is read.
    EXPECT_EQ(m_pkg->SFString(4, tooLong.data(), 100000), -2);
    EXPECT_EQ(m_pkg->GetFieldType(4), 0);
    std::string back(70000, '#');
    EXPECT_EQ(m_pkg->GFString(3, back.data(), static_cast<unsigned>(back.size())), 65534);
    EXPECT_EQ(back.substr(0, 65534), longest);
    // A text is copied out without a closing NUL, so the byte after it is untouched.
    EXPECT_EQ(back[65534], '#');
    EXPECT_EQ(Len(), 4u + 65534 + 4);
}

TEST_F(MsgPackageTest, DoublePrecisionIsClamped) {
    m_pkg->SFDouble(4, 1.5, 0);
    int prec = 0;
    m_pkg->GFDouble(4, &prec, 0);
    EXPECT_EQ(prec, 1);
    m_pkg->SFDouble(4, 1.5, 20);
    m_pkg->GFDouble(4, &prec, 0);
    EXPECT_EQ(prec, 15);
    // One digit, the point, 15 decimals and the NUL make 18 bytes, so the text follows the clamped
    // precision and not the 20 asked for.
    EXPECT_EQ(Text(4), std::string("1.500000000000000\0", 18));
}

TEST_F(MsgPackageTest, DirectAndWideIdsBehaveAlike) {
    // 599 is the last direct id, 600 the first that goes to the map, and 65535 the largest an
    // unsigned short can hold.
    for (unsigned short id : {599, 600, 65535}) {
        SCOPED_TRACE(id);
        // Each round leaves a field behind, so the length is compared with the round's own start.
        // The text adds 7 and the int that replaces it brings that down to 6.
        uint64_t before = Len();
        ASSERT_EQ(m_pkg->SFString(id, "abc", 3), 0);
        EXPECT_EQ(m_pkg->GetFieldType(id), FT_STRING);
        EXPECT_EQ(Text(id), "abc");
        ASSERT_EQ(m_pkg->SFInt(id, 42), 0);
        EXPECT_EQ(m_pkg->GFInt(id, 0), 42);
        EXPECT_EQ(Len(), before + 6);
        int created = -1;
        EXPECT_EQ(m_pkg->GetField(id, created), m_pkg->FindField(id));
        EXPECT_EQ(created, 0);
    }
    // 599 comes first; the wide ids follow in the map's own order.
    std::vector<int> ids = Ids(*m_pkg);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], 599);
    // The map promises no order between its ids, hence the smaller and the larger of the two
    // instead of fixed positions.
    EXPECT_EQ(std::min(ids[1], ids[2]), 600);
    EXPECT_EQ(std::max(ids[1], ids[2]), 65535);
    m_pkg->ClearField(600);
    EXPECT_EQ(m_pkg->GetFieldType(600), 0);
    EXPECT_EQ(Ids(*m_pkg), (std::vector<int>{599, 65535}));
}

// GetField only reserves a cell: its kind is FT_NONE and the length does not move until someone
// fills it. A second call must find that same cell, still empty, and report 0 for created. Id 10
// takes the direct path and id 1000 the map.
TEST_F(MsgPackageTest, GetFieldCreatesAnEmptyCellOnce) {
    for (unsigned short id : {10, 1000}) {
        int created = -1;
        PkgField* cell = m_pkg->GetField(id, created);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(created, 1);
        EXPECT_EQ(cell->GetType(), FT_NONE);
        EXPECT_EQ(Len(), 4u);  // the filler adds the cell's size
        EXPECT_EQ(m_pkg->GetField(id, created), cell);
        EXPECT_EQ(created, 0);
    }
}

TEST_F(MsgPackageTest, ManyWideFieldsGrowTheMapAndClearBackToEmpty) {
    // Each field holds its own id, so a lookup that reached the wrong entry after the map has
    // grown would show as a wrong number.
    for (unsigned id = 600; id < 2600; ++id)
        ASSERT_EQ(m_pkg->SFInt(static_cast<unsigned short>(id), static_cast<int>(id)), 0);
    EXPECT_EQ(Len(), 4u + 2000 * 6);
    for (unsigned id = 600; id < 2600; id += 97)
        EXPECT_EQ(m_pkg->GFInt(static_cast<unsigned short>(id), 0), static_cast<int>(id));
    EXPECT_EQ(Ids(*m_pkg).size(), 2000u);
    m_pkg->ClearAll();
    EXPECT_EQ(Len(), 4u);
    EXPECT_EQ(m_pkg->GetFieldType(1234), 0);
}

// ---- Iteration ----------------------------------------------------------------------------

TEST_F(MsgPackageTest, FirstFieldListsDirectIdsAscendingThenWideOnes) {
    // Stored out of order, with the wide id in between, so an iteration in order of storing would
    // give 5, 700, 3.
    m_pkg->SFInt(5, 1);
    m_pkg->SFInt(700, 1);
    m_pkg->SFInt(3, 1);
    EXPECT_EQ(m_pkg->FirstField(), 3);
    EXPECT_EQ(m_pkg->NextField(), 5);
    EXPECT_EQ(m_pkg->NextField(), 700);
    // A finished iteration stays finished; further calls neither wrap around nor fail.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_pkg->NextField(), -1);
}

TEST_F(MsgPackageTest, IterationIsASnapshot) {
    m_pkg->SFInt(1, 1);
    m_pkg->SFInt(2, 2);
    EXPECT_EQ(m_pkg->FirstField(), 1);
    m_pkg->SFInt(0, 0);    // added after the snapshot: not listed
    m_pkg->ClearField(2);  // removed after it: still listed
    EXPECT_EQ(m_pkg->NextField(), 2);
    EXPECT_EQ(m_pkg->NextField(), -1);

    // FirstField takes a new list, now 0 and 1, since 2 has been cleared.
    EXPECT_EQ(m_pkg->FirstField(), 0);
    m_pkg->ClearAll();  // keeps the snapshot
    // The id comes from the list although its field is gone, so code that clears during a walk
    // must expect ids without a field.
    EXPECT_EQ(m_pkg->NextField(), 1);
    EXPECT_EQ(m_pkg->FirstField(), -1);
}

// ---- Clearing and copying ------------------------------------------------------------------

TEST_F(MsgPackageTest, ClearAllKeepsThePidAndReturnsEveryCell) {
    // Cells pass through this thread's cache: flushed, the pool's count
    // shows exactly the cells the package holds.
    FieldCellCache::Flush();
    std::size_t cells0 = FieldCellPool::Pool.FreeCount();
    m_pkg->PID(5);
    // Each of the ten fields takes one cell and one text buffer.
    for (unsigned short id = 0; id < 10; ++id) m_pkg->SFString(id, "text", 4);
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), cells0 - 10);
    m_pkg->ClearAll();
    EXPECT_EQ(FieldCellCache::Count(), 10u);  // the cells wait in the thread's cache
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), cells0);
    // Only the fields go. The pid and its credit flag stay, so a package reused for another kind
    // of message needs a new PID call.
    EXPECT_EQ(m_pkg->m_pid, 5);
    EXPECT_TRUE(m_pkg->m_needCredit);
    EXPECT_EQ(Len(), 4u);
    // The text buffers wait in the package's own cache for the next message.
    EXPECT_EQ(m_pkg->Allocator().LocalCount(0), 10u);
}

TEST_F(MsgPackageTest, ReplacingAStringReusesItsBufferWithoutPoolLocks) {
    m_pkg->SFString(7, "0123456789", 10);
    // Read after the first store, which may have to lock a pool to get its cell and buffer; only
    // the replacements are measured.
    uint64_t text0 = Text32Pool::Pool.LockCount();
    uint64_t cells0 = FieldCellPool::Pool.LockCount();
    for (int i = 0; i < 100; ++i) {
        char s[11];
        // Padding to ten digits keeps every text as long as the first, so each fits the buffer
        // already held.
        std::snprintf(s, sizeof s, "%010d", i);
        ASSERT_EQ(m_pkg->SFString(7, s, 10), 0);
    }
    EXPECT_EQ(Text32Pool::Pool.LockCount(), text0);
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), cells0);
    EXPECT_EQ(Text(7), "0000000099");
}

TEST_F(MsgPackageTest, CopyCarriesEveryKindAndThePid) {
    MsgPackage* src = MsgPackage::Create(128);
    src->PID(0x3015);
    tagDateTime dt = MakeDateTime(2024, 5, 6, 7, 8, 9, 10);
    src->SFChar(1, 'c');
    src->SFInt(2, -7);
    src->SFInt64(3, -9000000000LL);
    src->SFDouble(4, 3.125, 3);
    // The temporary string lives until the end of this statement; the later reads succeed because
    // the package holds its own copy of the bytes.
    src->SFString(5, std::string("a\0b", 3).data(), 3);
    src->SFDateTime(6, dt);
    src->SFString(900, "wide", 4);
    // The source has no field 50, so this one shows whether Copy replaces the fields or merges
    // them.
    m_pkg->SFInt(50, 1);  // replaced by the copy

    ASSERT_EQ(m_pkg->Copy(*src), 0);
    EXPECT_EQ(m_pkg->m_pid, 0x3015);
    EXPECT_TRUE(m_pkg->m_needCredit);
    EXPECT_EQ(Len(), src->m_encodedLen);
    EXPECT_EQ(Ids(*m_pkg), Ids(*src));
    EXPECT_EQ(m_pkg->GetFieldType(50), 0);
    EXPECT_EQ(m_pkg->GFChar(1, 0), 'c');
    EXPECT_EQ(m_pkg->GFInt(2, 0), -7);
    EXPECT_EQ(m_pkg->GFInt64(3, 0), -9000000000LL);
    int prec = 0;
    EXPECT_DOUBLE_EQ(m_pkg->GFDouble(4, &prec, 0), 3.125);
    EXPECT_EQ(prec, 3);
    EXPECT_EQ(Text(5), std::string("a\0b", 3));
    tagDateTime out = MakeDateTime(0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(m_pkg->GFDateTime(6, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &dt, sizeof dt), 0);
    EXPECT_EQ(Text(900), "wide");
    MsgPackage::Destroy(src);
}

TEST_F(MsgPackageTest, CopyOfAStringBeyondTheStagingSizeIsWhole) {
    MsgPackage src(64);
    std::string big(5000, 'x');
    // A distinct last byte tells a whole copy from one whose tail was lost or filled with earlier
    // data.
    big[4999] = 'E';
    ASSERT_EQ(src.SFString(3, big.data(), 5000), 0);
    ASSERT_EQ(m_pkg->Copy(src), 0);
    std::string back(5000, '#');
    EXPECT_EQ(m_pkg->GFString(3, back.data(), 5000), 5000);
    EXPECT_EQ(back, big);
    EXPECT_EQ(Len(), 4u + 5000 + 4);
}

TEST_F(MsgPackageTest, CopyFromAnEmptyPackageChangesNothing) {
    MsgPackage empty(64);
    empty.PID(22);
    m_pkg->PID(3);
    m_pkg->SFInt(8, 1);
    // An empty source is reported as 2 and leaves the target alone: it keeps pid 3, not 22, and
    // its field.
    EXPECT_EQ(m_pkg->Copy(empty), 2);
    EXPECT_EQ(m_pkg->m_pid, 3);
    EXPECT_EQ(m_pkg->GFInt(8, 0), 1);
    EXPECT_EQ(Len(), 10u);

    // A copy onto itself keeps everything.
    EXPECT_EQ(m_pkg->Copy(*m_pkg), 0);
    EXPECT_EQ(m_pkg->GFInt(8, 0), 1);
    EXPECT_EQ(Len(), 10u);
}

TEST_F(MsgPackageTest, FieldStoredBeforeThePidKeepsThePackageInFreeForm) {
    EXPECT_TRUE(m_pkg->FixedLayoutEnabled());
    // No pid is set yet, so there is no layout to place the field in, and this store settles the
    // package on free form.
    m_pkg->SFInt(8, 1);
    EXPECT_FALSE(m_pkg->FixedLayoutEnabled());
    MsgPackage other(64);
    other.PID(12);  // no layout for this PID
    EXPECT_FALSE(other.FixedLayoutEnabled());
    // Without a layout both lookups return null, so their callers have to check before use.
    EXPECT_EQ(other.GetSpecTID(), nullptr);
    EXPECT_EQ(other.GetSpecField(144), nullptr);
}

}  // namespace
