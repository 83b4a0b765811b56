// The business layer decodes every received message into one package: once
// messages of a shape have been decoded, the next ones store into the cells
// and text buffers the package kept, taking nothing from the thread's cell
// cache, and read exactly as the first.
#include <gtest/gtest.h>

#include <string>

#include "RecordTestSupport.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "package/ThreadChunkCache.h"

namespace {

using records_test::RecordBytes;

// Counts the fields of each delivered package.
class ReadingSession : public records_test::FakeSession {
  public:
    void Look(MsgPackage& pkg, bool) override {
        fields = 0;
        for (int id = pkg.FirstField(); id != -1; id = pkg.NextField()) ++fields;
        cachedCells = FieldCellCache::Count();
    }
    int fields = 0;
    unsigned cachedCells = 0;  // in this thread's cell cache during the call
};

TEST(ReceiveCells, MessagesOfAShapeSeenBeforeTakeNoCell) {
    ReadingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    RecordBytes status(293, '1');
    RecordBytes instrument(211, 'A');
    RecordBytes error(124, 'E');
    struct Message {
        uint32_t tid;
        std::vector<FieldItem> items;
    };
    const Message messages[] = {
        {0x1003, {{0x3051, status.size(), status.data()}, {0x0005, error.size(), error.data()}}},
        {5, {{0x0007, instrument.size(), instrument.data()}}},
    };
    int fields[2] = {};
    auto receive = [&](const Message& m) {
        in.Clear();
        in.m_FTDType = kFTDTypeFTDC;
        in.m_TID = m.tid;
        for (const FieldItem& item : m.items) in.AddFieldItem(item);
        ASSERT_EQ(business.Ftd2Api(&in), 0);
    };
    for (int i = 0; i < 2; ++i) {
        receive(messages[i]);
        fields[i] = session.fields;
        ASSERT_GT(fields[i], 10);
    }
    // A package that gave its cells back would hold a different number of
    // them for each shape.
    const unsigned cached = session.cachedCells;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 2; ++i) {
            receive(messages[i]);
            EXPECT_EQ(session.fields, fields[i]);
            EXPECT_EQ(session.cachedCells, cached);
        }
    }
    EXPECT_EQ(session.delivered, 22);
}

}  // namespace
