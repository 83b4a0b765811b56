// The receiver fills one package with every record: once a record of a
// shape has been decoded, the next ones of that shape store into the cells
// and text buffers the package kept, taking nothing from the thread's cell
// cache or the pools, and read exactly as the first.
#include <gtest/gtest.h>

#include <string>

#include "MarketDataTestSupport.h"
#include "package/ThreadChunkCache.h"

using namespace md_test;

namespace {

// Reads the delivered package where it is, as a callback does.
class ReadingSink : public MarketDataSink {
  public:
    void DeliverMarketData(MsgPackage* pkg) override {
        ++delivered;
        EXPECT_STREQ(pkg->CheckInvariants(), nullptr);
        char text[32];
        const int n = pkg->GFString(98, text, sizeof text);
        instrument.assign(text, n > 0 ? static_cast<std::size_t>(n) : 0u);
        price = pkg->GFDouble(136, nullptr, -1.0);
        fields = 0;
        for (int id = pkg->FirstField(); id != -1; id = pkg->NextField()) ++fields;
        cachedCells = FieldCellCache::Count();
    }
    void ReportMarketDataError(int, const char*) override { ++errors; }
    int delivered = 0;
    int errors = 0;
    int fields = 0;
    std::string instrument;
    double price = 0;
    unsigned cachedCells = 0;  // in this thread's cell cache during the call
};

TEST(ReceiveCells, RecordsOfAShapeSeenBeforeTakeNoCellAndNoTextBuffer) {
    ReadingSink sink;
    std::atomic<bool> stop{false};
    InsIndexMap ins;
    std::mutex insLock;
    CMBInsIndexMap cmb;
    std::mutex cmbLock;
    MarketDataReceiver receiver{sink, stop, ins, insLock, cmb, cmbLock, 1};
    auto* info = new SInsInfo{};
    std::snprintf(info->InstrumentID, sizeof info->InstrumentID, "%s", "IF2401");
    ins.emplace(7, info);

    // A single quote of instrument 7, scale 1: last price (type 1) 42 and
    // volume (type 8) 9; and a market status.
    const Bytes quote =
        Datagram(kUdpSingleQuote, 1, {0, 14, 0, 1, 0, 7, 1 << 2, 0, 0, 42, 8 << 2, 0, 0, 9});
    const Bytes status = Datagram(kUdpMarketStatus, 1, {0, 3, 2});
    receiver.ProcessDatagram(quote.data(), static_cast<int>(quote.size()));
    receiver.ProcessDatagram(status.data(), static_cast<int>(status.size()));
    ASSERT_EQ(sink.delivered, 2);
    ASSERT_EQ(sink.errors, 0);

    // A package that gave its cells back would hold five of them during a
    // quote and three during a status.
    const unsigned cached = FieldCellCache::Count();
    ASSERT_EQ(sink.cachedCells, cached);
    const uint64_t cellLocks = FieldCellPool::Pool.LockCount();
    const uint64_t textLocks = Text32Pool::Pool.LockCount();
    for (int i = 0; i < 20; ++i) {
        receiver.ProcessDatagram(quote.data(), static_cast<int>(quote.size()));
        EXPECT_EQ(sink.instrument, "IF2401");
        EXPECT_EQ(sink.price, 42.0);
        EXPECT_EQ(sink.fields, 5);  // 6, 98, 185 and the two items
        EXPECT_EQ(sink.cachedCells, cached);
        receiver.ProcessDatagram(status.data(), static_cast<int>(status.size()));
        EXPECT_EQ(sink.fields, 3);  // 6, 120, 185
        EXPECT_EQ(sink.price, -1.0);
        EXPECT_EQ(sink.cachedCells, cached);
    }
    EXPECT_EQ(sink.delivered, 42);
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), cellLocks);
    EXPECT_EQ(Text32Pool::Pool.LockCount(), textLocks);
}

}  // namespace
