// Decoding received packages and encoding requests allocate nothing once the
// package's pooled cells and text buffers are warm: every operator new of the
// program is counted (the benchmarks' allocation counter is linked in).
#include <gtest/gtest.h>

#include <cstdint>

#include "RecordTestSupport.h"
#include "bench/support/AllocCounter.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "package/MsgPackagePtr.h"

namespace {

using records_test::RecordBytes;

TEST(RecordsAlloc, Ftd2ApiAndApi2FtdAllocateNothingWhenWarm) {
    records_test::FakeSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0), out(0, 0);

    RecordBytes status(293, '1');  // every member holds digits
    RecordBytes instrument(211, 'A');
    RecordBytes error(124, 'E');
    MsgPackagePtr order(records_test::FreeFormPackage(3));
    order->SFString(144, "ORD0000001", 10);
    order->SFDouble(200, 3567.2, 4);
    order->SFInt(228, 10);

    auto round = [&] {
        in.Clear();
        in.m_FTDType = kFTDTypeFTDC;
        in.m_TID = 0x1003;
        in.AddFieldItem({0x3051, status.size(), status.data()});
        in.AddFieldItem({0x0005, error.size(), error.data()});
        ASSERT_EQ(business.Ftd2Api(&in), 0);
        in.Clear();
        in.m_FTDType = kFTDTypeFTDC;
        in.m_TID = 5;
        for (int i = 0; i < 4; ++i) in.AddFieldItem({0x0007, instrument.size(), instrument.data()});
        ASSERT_EQ(business.Ftd2Api(&in), 0);
        out.Clear();
        ASSERT_EQ(business.Api2Ftd(&out, order.get()), 0);
    };
    round();  // warms the pools and the package's text buffers
    const uint64_t before = AllocCount();
    for (int i = 0; i < 50; ++i) round();
    EXPECT_EQ(AllocCount() - before, 0u);
    EXPECT_EQ(session.delivered, 51 * 5);
}

}  // namespace
