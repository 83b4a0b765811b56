#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "package/MsgPackage.h"
#include "package/ThreadChunkCache.h"

namespace {

// Packages on different threads share only the pools; each pool's own
// mutex must keep its stack whole. Every thread runs past the capacity of
// the small pools so that heap chunks and region chunks mix.
TEST(PoolThreads, PackagesOnSeveralThreadsShareThePools) {
    const std::size_t cells0 = FieldCellPool::Pool.FreeCount();
    const std::size_t text0 = Text32Pool::Pool.FreeCount();
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round) {
                MsgPackage* pkg = MsgPackage::Create(128);
                pkg->PID(5);
                for (unsigned short id = 0; id < 599; ++id) {
                    char text[16];
                    int n = std::snprintf(text, sizeof text, "%d-%d", t, id);
                    pkg->SFString(id, text, static_cast<unsigned>(n));
                    pkg->SFInt(static_cast<unsigned short>(1000 + id), id);
                }
                for (unsigned short id = 0; id < 599; id += 37)
                    if (pkg->GFInt(static_cast<unsigned short>(1000 + id), -1) != id) ++failures[t];
                pkg->ClearAll();
                MsgPackage::Destroy(pkg);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    // Every region chunk came home.
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), cells0);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), text0);
}

// A thread's cell cache goes back to the pool when the thread ends, also
// for a thread that only emptied packages filled by another one.
TEST(PoolThreads, AThreadsCachedCellsComeHomeWhenItEnds) {
    FieldCellCache::Flush();
    const std::size_t cells0 = FieldCellPool::Pool.FreeCount();
    MsgPackage* pkg = MsgPackage::Create(128);
    for (unsigned short id = 0; id < 40; ++id) pkg->SFInt(id, id);
    std::thread emptier([pkg] { pkg->ClearAll(); });
    emptier.join();
    std::thread filler([] {
        MsgPackage* own = MsgPackage::Create(128);
        for (unsigned short id = 0; id < 40; ++id) own->SFInt(id, id);
        MsgPackage::Destroy(own);
    });
    filler.join();
    FieldCellCache::Flush();
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), cells0);
    MsgPackage::Destroy(pkg);
}

}  // namespace
