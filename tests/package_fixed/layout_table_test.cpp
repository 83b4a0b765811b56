#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "package/FieldTypes.h"
#include "package/FixedLayout.h"

namespace {

struct LayoutCase {
    int key;
    unsigned recordLength;
    unsigned members;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {
  protected:
    const FixedLayout& Layout() const { return *FindFixedLayout(GetParam().key); }
};

// Every byte of a record belongs to exactly one slot: the slots are
// contiguous, never overlap and end where the record ends.
TEST_P(LayoutTable, SlotsCoverTheRecordExactlyOnce) {
    const FixedLayout& layout = Layout();
    ASSERT_EQ(MemberCount(layout), GetParam().members);
    ASSERT_EQ(RecordLength(layout), GetParam().recordLength);
    std::vector<int> owner(GetParam().recordLength, -1);
    for (unsigned j = 0; j < MemberCount(layout); ++j) {
        const LayoutSlot& m = layout.members[j];
        for (uint64_t b = m.offset; b < m.offset + m.length; ++b) {
            ASSERT_LT(b, owner.size()) << "field " << m.fieldId;
            EXPECT_EQ(owner[b], -1)
                << "byte " << b << " of fields " << owner[b] << " and " << m.fieldId;
            owner[b] = m.fieldId;
        }
    }
    for (std::size_t b = 0; b < owner.size(); ++b) EXPECT_NE(owner[b], -1) << "byte " << b;
}

// Each member's codec pair and fill go with its type, its field is a
// directly indexed id of the same dictionary type, and ids are unique.
TEST_P(LayoutTable, MembersAgreeWithTheirCodecsAndTheDictionary) {
    const FixedLayout& layout = Layout();
    std::set<unsigned> ids;
    for (unsigned j = 0; j < MemberCount(layout); ++j) {
        const LayoutSlot& m = layout.members[j];
        SCOPED_TRACE(m.fieldId);
        EXPECT_TRUE(ids.insert(m.fieldId).second);
        EXPECT_GT(m.fieldId, 0u);
        EXPECT_LT(m.fieldId, 600u);
        EXPECT_EQ(DictionaryType(m.fieldId), m.type);
        EXPECT_EQ(m.zero, 0u);
        switch (m.type) {
            case FT_STRING:
                EXPECT_EQ(m.toSlot, &SlotWriteText);
                EXPECT_EQ(m.fill, unsigned{' '});
                break;
            case FT_CHAR:
                EXPECT_EQ(m.length, 1u);
                EXPECT_EQ(m.fill, unsigned{' '});
                break;
            case FT_INT:
                if (m.length == 1) {
                    EXPECT_EQ(m.toSlot, &SlotWriteTInt);
                    EXPECT_EQ(m.fill, unsigned{' '});
                } else {
                    EXPECT_EQ(m.fill, 0u);
                    EXPECT_EQ(m.toSlot, m.length == 2 ? &SlotWriteInt2 : &SlotWriteInt4);
                }
                break;
            case FT_INT64:
                EXPECT_EQ(m.length, 8u);
                EXPECT_EQ(m.fill, 0u);
                break;
            case FT_DOUBLE:
                EXPECT_EQ(m.toSlot, &SlotWriteF4);
                EXPECT_EQ(m.fill, unsigned{'0'});
                break;
            case FT_DATETIME:
                EXPECT_TRUE(m.toSlot == &SlotWriteDate ? m.length == 8 : m.length >= 6);
                EXPECT_EQ(m.fill, unsigned{' '});
                break;
            default:
                ADD_FAILURE() << "slot type " << m.type;
        }
    }
    for (unsigned j = MemberCount(layout); j < FixedLayout::kMaxMembers; ++j) {
        EXPECT_EQ(layout.members[j].fieldId, 0u);
        EXPECT_EQ(layout.members[j].length, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTable,
                         ::testing::Values(LayoutCase{3, 197, 23}, LayoutCase{0x3003, 155, 14},
                                           LayoutCase{4, 98, 10}));

TEST(LayoutLookup, OnlyRequestPidsWithALayoutKeyFindOne) {
    struct Case {
        int pid;
        const FixedLayout* expected;
    } cases[] = {
        {3, &stids[0]},       {0x3003, &stids[1]}, {4, &stids[2]}, {0x10003, nullptr},
        {0x13003, nullptr},   {0xFFFFF, nullptr},  {5, nullptr},   {0, nullptr},
        {0x20003, &stids[0]},  // only bit 16 marks a received package
    };
    for (const Case& c : cases) EXPECT_EQ(FindFixedLayout(c.pid), c.expected) << c.pid;
}

// A few slots spelled out: the time slot of field 96 is 20 bytes wide and
// the two-byte slot of field 199 sits at 117.
TEST(LayoutLookup, SpelledOutSlots) {
    const LayoutSlot& time = stids[0].members[21];
    EXPECT_EQ(time.fieldId, 96);
    EXPECT_EQ(time.offset, 142);
    EXPECT_EQ(time.length, 20u);
    EXPECT_EQ(time.toSlot, &SlotWriteTime);
    const LayoutSlot& two = stids[1].members[9];
    EXPECT_EQ(two.fieldId, 199);
    EXPECT_EQ(two.offset, 117);
    EXPECT_EQ(two.toSlot, &SlotWriteInt2);
    const LayoutSlot& first = stids[2].members[0];
    EXPECT_EQ(first.fieldId, 144);
    EXPECT_EQ(first.offset, 1);
}

}  // namespace
