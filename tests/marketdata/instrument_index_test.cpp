#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/EventLog.h"
#include "ftd/FTDPackage.h"
#include "marketdata/InstrumentIndex.h"
#include "support/TempDir.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// An instrument index record: 20 id bytes (space padded), then the index.
Bytes InsRecord(const char* id, uint32_t index) {
    Bytes r(20, ' ');
    std::memcpy(r.data(), id, std::strlen(id));
    r.insert(r.end(),
             {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
              static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)});
    return r;
}

// A combination record: attribute, two 20-byte texts (NUL padded), index.
Bytes CmbRecord(char attr, const char* first, const char* second, uint32_t index) {
    Bytes r(41, 0);
    r[0] = static_cast<unsigned char>(attr);
    std::memcpy(r.data() + 1, first, std::strlen(first));
    std::memcpy(r.data() + 21, second, std::strlen(second));
    r.insert(r.end(),
             {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
              static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)});
    return r;
}

class InstrumentIndexTest : public ::testing::Test {
  protected:
    TempDir dir;
    FTDPackage frame{0, 0};
    InsIndexMap ins;
    CMBInsIndexMap cmb;
    std::mutex insLock, cmbLock;

    void SetUp() override { ASSERT_TRUE(g_log.InitLog(dir.path().c_str())); }
    void TearDown() override { g_log.CloseLogfile(); }

    void Add(uint32_t fieldId, const Bytes& data) {
        FieldItem item;
        item.fieldId = fieldId;
        item.length = static_cast<uint16_t>(data.size());
        item.data = data.data();
        ASSERT_EQ(frame.AddFieldItem(item), 0);
    }

    std::string Log() { return ReadFile(g_log.FileName()); }
};

TEST_F(InstrumentIndexTest, SingleInstrumentsFirstAnnouncementWins) {
    frame.m_TID = kInstrumentIndexTID;
    Add(12400, InsRecord("IF2401", 7));
    Add(12401, InsRecord("WRONG", 8));
    Add(12400, InsRecord("IF2402", 7));  // same index: discarded
    Add(12400, InsRecord("ABCDEFGHIJKLMNOPQRST", 0xFFFF));
    Add(12400, Bytes(23, 'x'));  // too short for a record
    AddInstrumentIndexes(frame, ins, insLock, 3);

    ASSERT_EQ(ins.size(), 2u);
    const SInsInfo* info = FindInstrumentEntry(ins, insLock, 7);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->InstrumentID), "IF2401              ");
    info = FindInstrumentEntry(ins, insLock, 0xFFFF);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->InstrumentID), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(FindInstrumentEntry(ins, insLock, 8), nullptr);

    // A later frame does not replace the entry either.
    frame.Clear();
    Add(12400, InsRecord("IF2403", 7));
    AddInstrumentIndexes(frame, ins, insLock, 3);
    info = FindInstrumentEntry(ins, insLock, 7);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->InstrumentID, 6), "IF2401");

    const std::string log = Log();
    EXPECT_NE(log.find("OID:3"), std::string::npos);
    EXPECT_NE(log.find("[InstrumentIndex FieldID Undefined:12401.]"), std::string::npos) << log;
}

TEST_F(InstrumentIndexTest, CombinationInstruments) {
    frame.m_TID = kCMBInstrumentIndexTID;
    Add(12401, CmbRecord('1', "SP IF2401&IF2402", "IF2401", 3));
    Add(12400, CmbRecord('2', "WRONG", "", 4));
    Add(12401, CmbRecord('3', "SECOND", "", 3));
    Add(12401, CmbRecord('4', "ABCDEFGHIJKLMNOPQRST", "", 0xFFFF));
    Add(12401, Bytes(44, 'x'));
    AddCMBInstrumentIndexes(frame, cmb, cmbLock, 3);

    ASSERT_EQ(cmb.size(), 2u);
    const CMBInsInfo* info = FindCMBInstrumentEntry(cmb, cmbLock, 3);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Attribute, '1');
    EXPECT_EQ(std::string(info->FirstID), "SP IF2401&IF2402");
    EXPECT_EQ(std::string(info->SecondID), "IF2401");
    info = FindCMBInstrumentEntry(cmb, cmbLock, 0xFFFF);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->FirstID), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(std::string(info->SecondID), "");
    EXPECT_NE(Log().find("[CMBInstrumentIndex FieldID Undefine:12400.]"), std::string::npos);
}

// Quotes carry 16-bit indexes: larger ones are refused, with one log line
// for the whole run of a map however many arrive.
TEST_F(InstrumentIndexTest, IndexesNoQuoteCanReferToAreRefusedWithOneLine) {
    bool insLogged = false;
    bool cmbLogged = false;
    for (int round = 0; round < 3; ++round) {
        frame.Clear();
        frame.m_TID = kInstrumentIndexTID;
        Add(12400, InsRecord("KEPT", 0xFFFF));
        for (uint32_t key : {0x10002u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
            Add(12400, InsRecord("REFUSED", key - static_cast<uint32_t>(round)));
        AddInstrumentIndexes(frame, ins, insLock, 3, &insLogged);

        frame.Clear();
        frame.m_TID = kCMBInstrumentIndexTID;
        Add(12401, CmbRecord('1', "KEPT", "", 0));
        Add(12401, CmbRecord('2', "REFUSED", "", 0x12345678u + static_cast<uint32_t>(round)));
        AddCMBInstrumentIndexes(frame, cmb, cmbLock, 3, &cmbLogged);
    }
    EXPECT_EQ(ins.size(), 1u);
    EXPECT_EQ(cmb.size(), 1u);
    EXPECT_NE(FindInstrumentEntry(ins, insLock, 0xFFFF), nullptr);
    EXPECT_EQ(FindInstrumentEntry(ins, insLock, 0x10000), nullptr);

    const std::string log = Log();
    size_t lines = 0;
    for (char c : log) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find("[InstrumentIndex 65538 refused: quotes carry indexes below 65536; later "
                       "refusals not logged.]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[CMBInstrumentIndex 305419896 refused:"), std::string::npos) << log;
}

// A flood of distinct out-of-range records leaves the map empty; without the
// caller's flag each frame logs its first refusal only.
TEST_F(InstrumentIndexTest, FloodOfLargeIndexesKeepsNothing) {
    frame.m_TID = kInstrumentIndexTID;
    for (uint32_t i = 0; i < 100; ++i) Add(12400, InsRecord("FLOOD", 0x10000u + i));
    AddInstrumentIndexes(frame, ins, insLock, 3);
    EXPECT_TRUE(ins.empty());
    const std::string log = Log();
    EXPECT_EQ(log.find("refused"), log.rfind("refused")) << log;
}

// The receiver's memo of found entries: every remembered key finds its own
// entry (filled to its bound, so that many keys share slots); keys never
// remembered find nothing; the first entry of a key stays; past its bound it
// remembers no more and still answers for what it holds.
TEST(FoundInstruments, FindsWhatItRememberedAndNothingElse) {
    using Found = FoundInstruments<SInsInfo>;
    auto found = std::make_unique<Found>();
    std::vector<SInsInfo> entries(Found::kMaxEntries + 1);
    auto keyOf = [](unsigned k) { return static_cast<uint16_t>(k * 85 + 7); };  // 7 ... 65,202
    for (unsigned k = 0; k < Found::kMaxEntries; ++k) found->Remember(keyOf(k), &entries[k]);
    found->Remember(keyOf(0), &entries[Found::kMaxEntries]);  // a second find: the first stays
    found->Remember(65535, &entries[Found::kMaxEntries]);     // past the bound: not kept
    found->Remember(8, nullptr);                              // a miss is never remembered
    for (unsigned k = 0; k < Found::kMaxEntries; ++k)
        ASSERT_EQ(found->Find(keyOf(k)), &entries[k]) << k;
    for (uint16_t absent : {uint16_t{0}, uint16_t{8}, uint16_t{91}, uint16_t{65535}})
        EXPECT_EQ(found->Find(absent), nullptr) << absent;

    auto empty = std::make_unique<Found>();
    EXPECT_EQ(empty->Find(7), nullptr);
    empty->Remember(65535, &entries[0]);
    EXPECT_EQ(empty->Find(65535), &entries[0]);
}

}  // namespace
