#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "package/MsgPackage.h"
#include "package/PoolLock.h"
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

// The pool lock under heavy contention: more threads than a short spin can
// serve, so waiters sleep and must be woken. Every increment made under the
// lock is kept (no two holders at once) and no waiter is left asleep (the
// test would hang).
TEST(PoolThreads, PoolLockExcludesAndWakesEveryWaiter) {
    static PoolLock lock;  // constant-initialised, as the pools' are
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<PoolLock> hold(lock);
                long seen = counter;
                if (i % 64 == 0)
                    std::this_thread::yield();  // holders sometimes lose their processor
                counter = seen + 1;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
