// Checks of the record and message tables themselves: every record covers
// its catalogue size exactly with well-formed members, the member fields
// agree with the field dictionary, the fixed-layout slots agree with the
// records they are copied as, and every record is reachable.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ftd/FtdRecords.h"
#include "ftd/MessageTables.h"
#include "package/FieldTypes.h"
#include "package/FixedLayout.h"

namespace {

// The catalogue: field id and size in bytes of every record.
const std::map<uint32_t, unsigned> kCatalogueSizes = {
    {0x0003, 401}, {0x0005, 124}, {0x0007, 211}, {0x0008, 21},  {0x0009, 15},  {0x0013, 262},
    {0x0015, 8},   {0x0016, 30},  {0x0017, 30},  {0x0019, 10},  {0x001F, 20},  {0x0024, 24},
    {0x0025, 103}, {0x0027, 131}, {0x0028, 38},  {0x0029, 63},  {0x002A, 200}, {0x3002, 50},
    {0x3003, 155}, {0x3015, 51},  {0x3018, 122}, {0x3020, 146}, {0x3026, 172}, {0x3037, 162},
    {0x3039, 134}, {0x3044, 159}, {0x3045, 98},  {0x3050, 197}, {0x3051, 293},
};

unsigned FixedWidth(MemberEncoding e) {
    switch (e) {
        case MemberEncoding::Char:
            return 1;
        case MemberEncoding::UInt16:
            return 2;
        case MemberEncoding::Int32:
            return 4;
        case MemberEncoding::Int64:
        case MemberEncoding::Int64Hundredths:
        case MemberEncoding::Date:
            return 8;
        case MemberEncoding::Time:
            return 6;
        case MemberEncoding::DateTime:
            return 14;
        default:
            return 0;  // text, decimal and spare widths vary
    }
}

uint32_t TypeOfSetter(SetAs s) {
    switch (s) {
        case SetAs::String:
            return FT_STRING;
        case SetAs::Int:
            return FT_INT;
        case SetAs::Char:
            return FT_CHAR;
        case SetAs::Int64:
            return FT_INT64;
        case SetAs::Double:
            return FT_DOUBLE;
        case SetAs::DateTime:
            return FT_DATETIME;
        case SetAs::None:
            break;
    }
    return FT_NONE;
}

TEST(RecordTables, EveryRecordTilesItsCatalogueSize) {
    std::set<uint32_t> seen;
    for (const RecordDesc* rec : RecordCatalogue()) {
        SCOPED_TRACE(rec->name);
        if (rec == &ftd_records::LoginTag) {
            EXPECT_EQ(rec->size, 25u);
        } else {
            ASSERT_TRUE(kCatalogueSizes.count(rec->fieldId)) << std::hex << rec->fieldId;
            EXPECT_EQ(rec->size, kCatalogueSizes.at(rec->fieldId));
            EXPECT_EQ(FindRecord(rec->fieldId), rec);
            seen.insert(rec->fieldId);
        }
        // That the members tile the record (no gap, no overlap, no empty
        // member, ending at its size) is proven where the tables are
        // compiled (Record in ftd/FtdRecordPlan.h).
        for (const RecordMember& m : rec->members) {
            SCOPED_TRACE(m.offset);
            if (unsigned w = FixedWidth(m.encoding)) {
                EXPECT_EQ(m.width, w);
            }
            if (m.encoding == MemberEncoding::Decimal) {
                EXPECT_LE(m.decimals, 15u);
            }
            EXPECT_EQ(m.encoding == MemberEncoding::Spare, m.fieldId == 0);
            EXPECT_EQ(m.encoding == MemberEncoding::Spare, m.setAs == SetAs::None);
        }
    }
    EXPECT_EQ(seen.size(), kCatalogueSizes.size());
}

// A typo in a field id shows up as a member whose setter does not match the
// field's fixed type. Field 10 (the cipher kind of the login tag) is the one
// member the exchange sends as a character for an integer field.
TEST(RecordTables, MembersAgreeWithTheFieldDictionary) {
    for (const RecordDesc* rec : RecordCatalogue()) {
        for (const RecordMember& m : rec->members) {
            if (m.encoding == MemberEncoding::Spare || m.fieldId == 10) continue;
            uint32_t dict = DictionaryType(m.fieldId);
            if (dict == FT_NONE) continue;
            EXPECT_EQ(TypeOfSetter(m.setAs), dict)
                << rec->name << " offset " << m.offset << " field " << m.fieldId;
        }
    }
}

// Requests copied from the fixed-layout form must carry the same bytes as
// when they are encoded member by member: every slot lies where the record
// has its member, a time slot followed by the record's spare bytes.
TEST(RecordTables, FixedLayoutSlotsMatchTheRecords) {
    for (const FixedLayout& layout : stids) {
        const RequestRoute* route = FindRequestRoute(layout.key);
        ASSERT_NE(route, nullptr);
        ASSERT_TRUE(route->fixedLayout);
        const RecordDesc& rec = *route->record;
        SCOPED_TRACE(rec.name);
        EXPECT_EQ(RecordLength(layout), rec.size);
        std::set<uint16_t> slotted;
        for (unsigned j = 0; j < MemberCount(layout); ++j) {
            const LayoutSlot& slot = layout.members[j];
            const RecordMember* match = nullptr;
            for (const RecordMember& m : rec.members)
                if (m.fieldId == slot.fieldId) match = &m;
            ASSERT_NE(match, nullptr) << slot.fieldId;
            EXPECT_EQ(match->offset, slot.offset) << slot.fieldId;
            unsigned covered = match->width;
            if (covered < slot.length) {
                const RecordMember* next = match + 1;
                ASSERT_EQ(next->encoding, MemberEncoding::Spare) << slot.fieldId;
                covered += next->width;
            }
            EXPECT_EQ(covered, slot.length) << slot.fieldId;
            slotted.insert(slot.fieldId);
        }
        for (const RecordMember& m : rec.members)
            if (m.fieldId != 0) {
                EXPECT_TRUE(slotted.count(m.fieldId)) << m.fieldId;
            }
    }
    for (const RequestRoute& r : RequestRoutes())
        EXPECT_EQ(r.fixedLayout, FindFixedLayout(r.pid) != nullptr) << r.pid;
}

// Every record of the catalogue is written for a request or read in a
// response, and requests never hold members the encoder cannot write.
TEST(MessageTables, EveryRecordIsReachable) {
    std::set<const RecordDesc*> used{&ftd_records::LoginTag};
    for (const RequestRoute& r : RequestRoutes()) {
        used.insert(r.record);
        for (const RecordMember& m : r.record->members) {
            EXPECT_NE(m.encoding, MemberEncoding::DateTime) << r.pid;
            EXPECT_NE(m.encoding, MemberEncoding::Int64Hundredths) << r.pid;
        }
    }
    for (const ResponseRoute& route : ResponseRoutes()) {
        EXPECT_EQ(FindResponseRoute(route.tid), &route);
        for (const ResponseItem& item : route.items) {
            used.insert(item.record);
            EXPECT_EQ(FindResponseItem(route, item.record->fieldId), &item);
        }
    }
    EXPECT_EQ(used.size(), RecordCatalogue().size());
    EXPECT_EQ(RequestRoutes().size(), 11u);
    EXPECT_EQ(ResponseRoutes().size(), 26u);
    EXPECT_EQ(FindResponseRoute(0x3070), nullptr);  // read by the session itself
    EXPECT_EQ(FindRequestRoute(22), nullptr);       // the login the session builds
}

}  // namespace
