// Decoding received packages and encoding requests allocate nothing once the
// package's pooled cells and text buffers are warm: every operator new of the
// program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "RecordTestSupport.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "package/MsgPackagePtr.h"

namespace {
std::atomic<long> g_allocations{0};
}

// The replacements stay out of line: inlined into a test's own new and
// delete, the compiler would see malloc paired with operator delete.
#define NELU_OUT_OF_LINE __attribute__((noinline))

NELU_OUT_OF_LINE void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
NELU_OUT_OF_LINE void* operator new[](std::size_t size) {
    return ::operator new(size);
}
NELU_OUT_OF_LINE void operator delete(void* p) noexcept {
    std::free(p);
}
NELU_OUT_OF_LINE void operator delete[](void* p) noexcept {
    std::free(p);
}
NELU_OUT_OF_LINE void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
NELU_OUT_OF_LINE void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using records_test::RecordBytes;

// Empties each delivered package, as the session does.
class ClearingSession : public PackageSink {
  public:
    void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) override {
        if (pkg->GetFieldType(static_cast<unsigned short>(fieldId)) != 0)
            NotifyRecvedPackages(pkg, true);
    }
    void NotifyRecvedPackages(MsgPackage* pkg, bool) override {
        ++delivered;
        pkg->ClearAll();
    }
    int delivered = 0;
};

TEST(RecordsAlloc, Ftd2ApiAndApi2FtdAllocateNothingWhenWarm) {
    ClearingSession session;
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
    const long before = g_allocations.load();
    for (int i = 0; i < 50; ++i) round();
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_EQ(session.delivered, 51 * 5);
}

}  // namespace
