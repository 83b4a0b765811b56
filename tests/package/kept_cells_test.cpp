// A package that keeps its cells across ClearAll (the library's receive
// packages) must read, size, iterate and write exactly as a package that
// does not, message after message, whatever kinds the ids change between;
// its steady state takes no cell and no text buffer; key material still
// sends every cell back with its text overwritten; Destroy returns what it
// kept.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/ChunkPool.h"
#include "package/MsgPackage.h"
#include "package/ThreadChunkCache.h"
#include "support/DateTimes.h"

namespace {

using testing_support::MakeDateTime;

// One message: what a decoder (through a batch) and the session (through
// the setters) store into the package.
using Message = std::function<void(MsgPackage&)>;

const std::string kText40(40, 'q');
const std::string kText300(300, 'L');

// Ids change kinds between the messages: texts become numbers and back, a
// text outgrows the buffer kept for it, an id is stored twice in one
// message, and a wide id and the setters take part.
const Message kMessages[] = {
    [](MsgPackage& p) {
        MsgPackage::DecodeBatch b(p);
        b.Int(185, 0);
        b.Char(6, 'N');
        b.String(98, "IF2601", 6);
        b.Double(20, 3900.2, 1);
        b.DateTime(30, MakeDateTime(0, 0, 0, 9, 30, 1, 0));
        b.Text(40, "abc", 3);
        b.Int64(41, -0x123456789LL);
        b.String(700, "wide", 4);
    },
    [](MsgPackage& p) {
        {
            MsgPackage::DecodeBatch b(p);
            b.Double(98, 1.25, 2);               // was a text
            b.String(20, kText40.data(), 40);    // was a double
            b.String(40, kText300.data(), 300);  // longer than the text kept
            b.Int(41, 7);
            b.Int(41, 8);         // the same id again: the setter's road
            b.Text(42, "", 0);    // no field
            b.String(43, "", 0);  // a present empty text
        }
        p.SFChar(6, 'Y');
        p.SFInt(185, 3);
        p.SFString(30, "set", 3);  // a kept date-time cell, through a setter
    },
    [](MsgPackage& p) {
        MsgPackage::DecodeBatch b(p);
        b.String(98, "IF2601", 6);
        b.Char(20, 'x');
        b.String(40, "ab", 2);  // the 300-byte buffer serves it
        b.Text(43, "", 0);      // was present, now no field
        b.DateTime(41, MakeDateTime(2026, 12, 25, 0, 0, 0, 0));
        b.Text(599, "last", 4);
    },
    [](MsgPackage& p) {
        MsgPackage::DecodeBatch b(p);
        b.Int(185, 0);
    },
    [](MsgPackage&) {},  // nothing
};

// Everything a reader can see of a package, as text.
std::string Dump(MsgPackage& p) {
    std::string out = "len " + std::to_string(p.m_encodedLen) + ":";
    for (int id = p.FirstField(); id != -1; id = p.NextField()) {
        auto fid = static_cast<unsigned short>(id);
        char text[512];
        int n = p.GFString(fid, text, sizeof text);
        int prec = -1;
        double d = p.GFDouble(fid, &prec, -1.0);
        out += " " + std::to_string(id) + "/" + std::to_string(p.GetFieldType(fid)) + "=" +
               std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0u) + "|" +
               std::to_string(p.GFInt64(fid, -1)) + "|" + std::to_string(d) + "|" +
               std::to_string(prec);
    }
    std::vector<unsigned char> buf(p.m_encodedLen + 16);
    int written = p.WriteToBuf(buf.data(), buf.size());
    out += " form";
    for (int i = 0; i < written; ++i) out += " " + std::to_string(buf[static_cast<std::size_t>(i)]);
    return out;
}

class KeptCells : public ::testing::Test {
  protected:
    KeptCells() {
        m_kept->KeepCellsForReuse();
        m_kept->PID(0x10005);
        m_plain->PID(0x10005);
    }
    ~KeptCells() override {
        MsgPackage::Destroy(m_kept);
        MsgPackage::Destroy(m_plain);
    }
    MsgPackage* m_kept = MsgPackage::Create(128);
    MsgPackage* m_plain = MsgPackage::Create(128);
};

TEST_F(KeptCells, ReadExactlyAsAPackageThatKeepsNothing) {
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < std::size(kMessages); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", message " + std::to_string(i));
            kMessages[i](*m_kept);
            kMessages[i](*m_plain);
            ASSERT_EQ(Dump(*m_kept), Dump(*m_plain));
            EXPECT_STREQ(m_kept->CheckInvariants(), nullptr);
            EXPECT_STREQ(m_plain->CheckInvariants(), nullptr);
            m_kept->ClearAll();
            m_plain->ClearAll();
            EXPECT_STREQ(m_kept->CheckInvariants(), nullptr);
            EXPECT_EQ(m_kept->FirstField(), -1);
            EXPECT_EQ(m_kept->m_encodedLen, MsgPackage::kEmptyEncodedLen);
            EXPECT_EQ(m_kept->GetFieldType(98), 0);
            EXPECT_EQ(m_kept->FindField(98), nullptr);
        }
    }
    // A copy of a kept package, and a kept package as a copy.
    kMessages[0](*m_kept);
    kMessages[1](*m_plain);
    MsgPackage* copy = MsgPackage::Create(128);
    ASSERT_EQ(copy->Copy(*m_kept), 0);
    EXPECT_EQ(Dump(*copy), Dump(*m_kept));
    ASSERT_EQ(m_kept->Copy(*m_plain), 0);
    EXPECT_EQ(Dump(*m_kept), Dump(*m_plain));
    MsgPackage::Destroy(copy);
}

TEST_F(KeptCells, ClearFieldAndTheSettersUseKeptCellsAsEmptyOnes) {
    kMessages[0](*m_kept);
    m_kept->ClearAll();
    int created = -1;
    PkgField* cell = m_kept->GetField(98, created);  // the kept text cell
    EXPECT_EQ(created, 1);
    EXPECT_EQ(cell->GetType(), FT_NONE);
    EXPECT_EQ(cell->Capacity(), 0u);
    EXPECT_EQ(m_kept->m_encodedLen, MsgPackage::kEmptyEncodedLen);
    m_kept->ClearField(98);
    EXPECT_EQ(m_kept->FindField(98), nullptr);
    kMessages[0](*m_kept);
    kMessages[0](*m_plain);
    EXPECT_EQ(Dump(*m_kept), Dump(*m_plain));
}

TEST_F(KeptCells, AMessageOfTheSameShapeTakesNoCellAndNoTextBuffer) {
    const auto quote = [](MsgPackage& p) {
        MsgPackage::DecodeBatch b(p);
        b.Int(185, 0);
        b.Char(6, 'N');
        b.String(98, "IF2601", 6);
        for (unsigned short id = 200; id < 210; ++id) b.Double(id, id * 0.5, 1);
        b.DateTime(30, MakeDateTime(0, 0, 0, 9, 30, 1, 0));
    };
    quote(*m_kept);
    m_kept->ClearAll();
    const unsigned cached = FieldCellCache::Count();
    const uint64_t cellLocks = FieldCellPool::Pool.LockCount();
    const uint64_t textLocks = Text32Pool::Pool.LockCount();
    const unsigned localTexts = m_kept->Allocator().LocalCount(0);
    for (int i = 0; i < 10; ++i) {
        quote(*m_kept);
        EXPECT_EQ(FieldCellCache::Count(), cached);
        EXPECT_EQ(m_kept->Allocator().LocalCount(0), localTexts);
        m_kept->ClearAll();
    }
    EXPECT_EQ(FieldCellCache::Count(), cached);
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), cellLocks);
    EXPECT_EQ(Text32Pool::Pool.LockCount(), textLocks);
    // A package that keeps nothing takes and gives back a cell per field.
    quote(*m_plain);
    EXPECT_EQ(FieldCellCache::Count() + 14, cached);
}

TEST_F(KeptCells, KeyMaterialSendsEveryCellBackWithItsTextOverwritten) {
    kMessages[0](*m_kept);
    m_kept->ClearAll();  // cells kept from a plain message
    {
        MsgPackage::DecodeBatch b(*m_kept);
        b.String(98, "IF2601", 6);       // into the kept cell
        b.String(7, "NewKey-0123", 11);  // the new key of the login answer
    }
    const PkgField* cells[] = {m_kept->FindField(98), m_kept->FindField(7)};
    const char* texts[] = {cells[0]->Text(), cells[1]->Text()};
    const unsigned sizes[] = {cells[0]->Capacity(), cells[1]->Capacity()};
    FieldCellCache::Flush();
    m_kept->ClearAll();
    EXPECT_EQ(FieldCellCache::Count(), 2u);  // both went back, none kept
    for (int i = 0; i < 2; ++i) {
        pool_poison::Unpoison(texts[i], sizes[i]);  // a free buffer of the allocator
        EXPECT_EQ(std::string(texts[i], sizes[i]), std::string(sizes[i], '\0')) << i;
        pool_poison::Poison(texts[i], sizes[i]);
    }
    // The package is plain again: the next message's cells are kept.
    kMessages[0](*m_kept);
    FieldCellCache::Flush();
    m_kept->ClearAll();
    EXPECT_EQ(FieldCellCache::Count(), 1u);  // only the wide id's
    // The key again, now among kept cells: cleansing is on once more and
    // nothing is kept.
    {
        MsgPackage::DecodeBatch b(*m_kept);
        b.String(98, "IF2601", 6);
        b.String(7, "NewKey-4567", 11);
    }
    const char* key = m_kept->FindField(7)->Text();
    FieldCellCache::Flush();
    m_kept->ClearAll();
    EXPECT_EQ(FieldCellCache::Count(), 2u);
    pool_poison::Unpoison(key, 12);
    EXPECT_EQ(std::string(key, 12), std::string(12, '\0'));
    pool_poison::Poison(key, 12);
}

TEST_F(KeptCells, APackageHoldingMoreThanTheBoundGivesEveryCellBack) {
    const auto fill = [](MsgPackage& p, unsigned short first, unsigned count) {
        MsgPackage::DecodeBatch b(p);
        for (unsigned i = 0; i < count; ++i) b.Int(static_cast<unsigned short>(first + i), 1);
    };
    FieldCellCache::Flush();
    const std::size_t free0 = FieldCellPool::Pool.FreeCount();
    // Two shapes of 64 ids each (no key material among them): all 128
    // cells are kept.
    fill(*m_kept, 300, 64);
    m_kept->ClearAll();
    fill(*m_kept, 364, 64);
    m_kept->ClearAll();
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), free0 - MsgPackage::kKeptCellLimit);
    // A third shape takes the package past the bound: clearing it gives
    // back every cell, kept or present.
    fill(*m_kept, 200, 10);
    EXPECT_EQ(m_kept->GFInt(205, 0), 1);
    EXPECT_EQ(m_kept->GFInt(300, 0), 0);
    m_kept->ClearAll();
    EXPECT_EQ(m_kept->FirstField(), -1);
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), free0);
    // And keeps again from there.
    fill(*m_kept, 300, 64);
    m_kept->ClearAll();
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), free0 - 64);
    fill(*m_kept, 300, 64);
    fill(*m_plain, 300, 64);
    EXPECT_EQ(Dump(*m_kept), Dump(*m_plain));
}

TEST_F(KeptCells, ARecordOfFirstStoresCountsTowardsTheBound) {
    const auto record = [](MsgPackage& p, unsigned short first) {
        MsgPackage::DecodeBatch b(p);
        uint64_t ids[MsgPackage::kDirectWords] = {};
        for (unsigned short id = first; id < first + 100; ++id)
            ids[id / 64] |= uint64_t{1} << (id % 64);
        ASSERT_TRUE(b.BeginRecord(ids, 100));
        MsgPackage::DecodeBatch::RecordTally t;
        for (unsigned short id = first; id < first + 100; ++id) b.FirstInt(t, id, id);
        b.EndRecord(t);
    };
    FieldCellCache::Flush();
    const std::size_t free0 = FieldCellPool::Pool.FreeCount();
    record(*m_kept, 300);
    m_kept->ClearAll();
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), free0 - 100);  // kept
    record(*m_kept, 300);
    EXPECT_EQ(m_kept->GFInt(399, 0), 399);
    EXPECT_STREQ(m_kept->CheckInvariants(), nullptr);
    m_kept->ClearAll();
    record(*m_kept, 400);  // 200 cells: past the bound
    m_kept->ClearAll();
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), free0);
}

// A record of first stores makes its stored ids fields at its end, and only
// then; one cut short (its end never reached) or one where a member neither
// stored nor was dropped makes none of them a field. Either way no id is
// present without its cell and the bound counts exactly the fields, on a new
// package and on one with kept cells alike.
TEST_F(KeptCells, ARecordOfFirstStoresMakesFieldsOnlyOfWhatItStored) {
    uint64_t record[MsgPackage::kDirectWords] = {};
    for (unsigned short id : {10, 11, 12, 13}) record[id / 64] |= uint64_t{1} << (id % 64);
    enum class End { Whole, CutShort, MemberForgotten };
    const auto decode = [&](MsgPackage& p, End end) {
        MsgPackage::DecodeBatch b(p);
        b.Int(5, 1);  // a field stored before the record stays
        ASSERT_TRUE(b.BeginRecord(record, 4));
        MsgPackage::DecodeBatch::RecordTally t;
        b.FirstInt(t, 10, 5);
        b.FirstText(t, 11, "", 0);  // no field
        b.FirstText(t, 12, "ab", 2);
        if (end == End::CutShort) return;
        if (end == End::Whole) b.FirstChar(t, 13, 'x');
        b.EndRecord(t);
    };
    for (MsgPackage* p : {m_plain, m_kept, m_kept}) {
        decode(*p, End::Whole);
        EXPECT_STREQ(p->CheckInvariants(), nullptr);
        EXPECT_EQ(p->GFInt(10, 0), 5);
        EXPECT_EQ(p->GetFieldType(11), 0);
        EXPECT_EQ(p->GFChar(13, ' '), 'x');
        EXPECT_EQ(p->m_encodedLen, MsgPackage::kEmptyEncodedLen + 6 + 6 + 6 + 3);
        p->ClearAll();
        decode(*p, End::CutShort);
        EXPECT_STREQ(p->CheckInvariants(), nullptr);
        EXPECT_EQ(p->GFInt(5, 0), 1);
        for (unsigned short id : {10, 11, 12, 13}) EXPECT_EQ(p->GetFieldType(id), 0) << id;
        EXPECT_EQ(p->m_encodedLen, MsgPackage::kEmptyEncodedLen + 6);
        p->ClearAll();
        EXPECT_STREQ(p->CheckInvariants(), nullptr);
        EXPECT_EQ(p->FirstField(), -1);
    }
    // A decoder that forgets a member is a fault of the library: debug
    // builds stop at it; release builds make no field of the record.
    EXPECT_DEBUG_DEATH(decode(*m_kept, End::MemberForgotten), "library rule broken");
#if defined(NDEBUG)
    EXPECT_STREQ(m_kept->CheckInvariants(), nullptr);
    EXPECT_EQ(m_kept->GetFieldType(10), 0);
    EXPECT_EQ(m_kept->m_encodedLen, MsgPackage::kEmptyEncodedLen + 6);
#endif
}

TEST(KeptCellsDestroy, ReturnsEveryKeptCellAndTextBuffer) {
    FieldCellCache::Flush();
    const std::size_t cells0 = FieldCellPool::Pool.FreeCount();
    const std::size_t text32 = Text32Pool::Pool.FreeCount();
    const std::size_t text512 = Text512Pool::Pool.FreeCount();
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->KeepCellsForReuse();
    for (const Message& m : kMessages) {
        m(*pkg);
        pkg->ClearAll();
    }
    kMessages[1](*pkg);  // some fields present, some cells kept
    MsgPackage::Destroy(pkg);
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), cells0);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), text32);
    EXPECT_EQ(Text512Pool::Pool.FreeCount(), text512);
}

// Both roads of ClearAll: the full one (a wide id is present) and the one of
// the steady state (direct ids only), which release builds take for every
// received message.
TEST_F(KeptCells, AKeptCellAndItsTextArePoisonedUnderTheSanitizer) {
    if (!pool_poison::kEnabled) GTEST_SKIP() << "poisoning only under AddressSanitizer";
    const Message directOnly = [](MsgPackage& p) {
        MsgPackage::DecodeBatch b(p);
        b.Int(185, 0);
        b.String(98, "IF2601", 6);
    };
    for (const Message* m : {&kMessages[0], &directOnly}) {
        (*m)(*m_kept);
        const PkgField* cell = m_kept->FindField(98);
        const char* text = cell->Text();
        m_kept->ClearAll();
        EXPECT_TRUE(pool_poison::IsPoisoned(cell));
        EXPECT_TRUE(pool_poison::IsPoisoned(text));
        (*m)(*m_kept);
        EXPECT_EQ(m_kept->FindField(98), cell);
        EXPECT_FALSE(pool_poison::IsPoisoned(cell));
        EXPECT_FALSE(pool_poison::IsPoisoned(text));
        m_kept->ClearAll();
    }
}

}  // namespace
