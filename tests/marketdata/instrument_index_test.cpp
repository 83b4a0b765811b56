#include <gtest/gtest.h>

#include <cstring>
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
    void TearDown() override {
        g_log.CloseLogfile();
        FreeInstrumentIndexes(ins);
        FreeCMBInstrumentIndexes(cmb);
    }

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
    Add(12400, InsRecord("ABCDEFGHIJKLMNOPQRST", 0x00010002));
    Add(12400, Bytes(23, 'x'));  // too short for a record
    AddInstrumentIndexes(frame, ins, insLock, 3);

    ASSERT_EQ(ins.size(), 2u);
    SInsInfo info;
    ASSERT_TRUE(FindInstrument(ins, insLock, 7, &info));
    EXPECT_EQ(std::string(info.InstrumentID), "IF2401              ");
    ASSERT_TRUE(FindInstrument(ins, insLock, 0x00010002, &info));
    EXPECT_EQ(std::string(info.InstrumentID), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_FALSE(FindInstrument(ins, insLock, 8, &info));

    // A later frame does not replace the entry either.
    frame.Clear();
    Add(12400, InsRecord("IF2403", 7));
    AddInstrumentIndexes(frame, ins, insLock, 3);
    ASSERT_TRUE(FindInstrument(ins, insLock, 7, &info));
    EXPECT_EQ(std::string(info.InstrumentID, 6), "IF2401");

    const std::string log = Log();
    EXPECT_NE(log.find("OID:3"), std::string::npos);
    EXPECT_NE(log.find("[InstrumentIndex FieldID Undefined:12401.]"), std::string::npos) << log;
}

TEST_F(InstrumentIndexTest, CombinationInstruments) {
    frame.m_TID = kCMBInstrumentIndexTID;
    Add(12401, CmbRecord('1', "SP IF2401&IF2402", "IF2401", 3));
    Add(12400, CmbRecord('2', "WRONG", "", 4));
    Add(12401, CmbRecord('3', "SECOND", "", 3));
    Add(12401, CmbRecord('4', "ABCDEFGHIJKLMNOPQRST", "", 0xFFFFFFFFu));
    Add(12401, Bytes(44, 'x'));
    AddCMBInstrumentIndexes(frame, cmb, cmbLock, 3);

    ASSERT_EQ(cmb.size(), 2u);
    CMBInsInfo info;
    ASSERT_TRUE(FindCMBInstrument(cmb, cmbLock, 3, &info));
    EXPECT_EQ(info.Attribute, '1');
    EXPECT_EQ(std::string(info.FirstID), "SP IF2401&IF2402");
    EXPECT_EQ(std::string(info.SecondID), "IF2401");
    ASSERT_TRUE(FindCMBInstrument(cmb, cmbLock, -1, &info));
    EXPECT_EQ(std::string(info.FirstID), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(std::string(info.SecondID), "");
    EXPECT_NE(Log().find("[CMBInstrumentIndex FieldID Undefine:12400.]"), std::string::npos);
}

}  // namespace
