#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "package/ChunkPool.h"
#include "package/MsgPackage.h"
#include "package/ThreadChunkCache.h"

namespace {

template <typename P>
std::vector<void*> Take(std::size_t n) {
    std::vector<void*> chunks;
    for (std::size_t i = 0; i < n; ++i) chunks.push_back(P::Pool.AllocateBlock());
    return chunks;
}

template <typename P>
void GiveBack(const std::vector<void*>& chunks) {
    for (void* p : chunks) P::Pool.FreeBlock(p);
}

// Runs at static initialisation of this module, after the pools were built
// by the set-up object that the header placed before it.
const std::size_t s_cellsAtStart = FieldCellPool::Pool.FreeCount();

TEST(ChunkPools, AreBuiltBeforeAnyStaticOfAModuleWithTheirCapacities) {
    EXPECT_EQ(s_cellsAtStart, 4096u);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), 3072u);
    EXPECT_EQ(Text64Pool::Pool.FreeCount(), 1024u);
    EXPECT_EQ(Text128Pool::Pool.FreeCount(), 512u);
    EXPECT_EQ(Text256Pool::Pool.FreeCount(), 256u);
    EXPECT_EQ(Text512Pool::Pool.FreeCount(), 128u);
    EXPECT_EQ(Text1024Pool::Pool.FreeCount(), 64u);
    EXPECT_EQ(PackagePool::Pool.FreeCount(), 64u);
    EXPECT_EQ(PackagePool::kChunkSize, sizeof(MsgPackage));
}

TEST(ChunkPools, RegionPoolServesItsRegionThenTheHeapAndKeepsOnlyRegionChunks) {
    FieldCellCache::Flush();  // cells of earlier packages on this thread
    ASSERT_EQ(FieldCellPool::Pool.FreeCount(), 4096u);
    std::vector<void*> cells = Take<FieldCellPool>(4096);
    for (void* p : cells) ASSERT_TRUE(FieldCellPool::Pool.InRegion(p));
    // The region's chunks are distinct and 24 bytes apart (in address
    // order: earlier packages of this thread may have returned them in any).
    std::vector<char*> sorted;
    for (void* p : cells) sorted.push_back(static_cast<char*>(p));
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], sorted[i - 1] + 24) << i;

    void* extra = FieldCellPool::Pool.AllocateBlock();  // the 4097th
    EXPECT_FALSE(FieldCellPool::Pool.InRegion(extra));
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), 0u);
    FieldCellPool::Pool.FreeBlock(extra);  // back to the heap, not the stack
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), 0u);

    GiveBack<FieldCellPool>(cells);
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), 4096u);
    // Last in, first out.
    EXPECT_EQ(FieldCellPool::Pool.AllocateBlock(), cells.back());
    FieldCellPool::Pool.FreeBlock(cells.back());
}

TEST(ChunkPools, ChunkByChunkPoolKeepsReturnsUpToItsCapacity) {
    ASSERT_EQ(PackagePool::Pool.FreeCount(), 64u);
    std::vector<void*> chunks = Take<PackagePool>(65);  // the 65th is a fresh heap chunk
    EXPECT_EQ(PackagePool::Pool.FreeCount(), 0u);
    GiveBack<PackagePool>(chunks);
    EXPECT_EQ(PackagePool::Pool.FreeCount(), 65u);

    chunks = Take<PackagePool>(129);  // 65 from the stack, 64 from the heap
    GiveBack<PackagePool>(chunks);    // 128 kept, the last one to the heap
    EXPECT_EQ(PackagePool::Pool.FreeCount(), 128u);
}

TEST(ChunkPools, BatchReturnFollowsTheSameRulesAsSingleReturns) {
    // Region pool: a heap chunk in the middle of the batch goes to the heap,
    // the region chunks around it are kept.
    std::size_t cells0 = FieldCellPool::Pool.FreeCount();
    std::vector<void*> cells = Take<FieldCellPool>(cells0 + 1);
    void* heap = cells.back();
    ASSERT_FALSE(FieldCellPool::Pool.InRegion(heap));
    std::swap(cells[cells0 / 2], cells.back());
    uint64_t locks0 = FieldCellPool::Pool.LockCount();
    FieldCellPool::Pool.FreeBlocks(cells.data(), cells.size());
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), cells0);
    EXPECT_GE(FieldCellPool::Pool.LockCount(), locks0 + 1);

    // Chunk-by-chunk pool: kept while there is room.
    std::size_t pk0 = PackagePool::Pool.FreeCount();
    std::vector<void*> chunks = Take<PackagePool>(128 + 3);
    locks0 = PackagePool::Pool.LockCount();
    PackagePool::Pool.FreeBlocks(chunks.data(), 100);
    EXPECT_EQ(PackagePool::Pool.LockCount(), locks0 + 1);  // one taking for the whole batch
    PackagePool::Pool.FreeBlocks(chunks.data() + 100, chunks.size() - 100);
    EXPECT_EQ(PackagePool::Pool.FreeCount(), 128u);
    EXPECT_GE(128u, pk0);
}

TEST(StringAllocator, SizeClassChunkIsStrictlyLargerThanTheCapacity) {
    const struct {
        unsigned long capacity;
        int cls;
    } cases[] = {{1, 0},   {31, 0},  {32, 1},  {63, 1},  {64, 2},   {127, 2},   {128, 3},
                 {255, 3}, {256, 4}, {511, 4}, {512, 5}, {1023, 5}, {1024, -1}, {65535, -1}};
    for (const auto& c : cases) EXPECT_EQ(MsgStringAllocator::ClassOf(c.capacity), c.cls);
}

TEST(StringAllocator, StringLengthsPickTheirChunkSize) {
    MsgPackage* pkg = MsgPackage::Create();
    std::string text(1023, 't');
    const struct {
        unsigned len;
        std::size_t taken32, taken64, taken1024;
    } cases[] = {{30, 1, 0, 0}, {31, 0, 1, 0}, {62, 0, 1, 0}, {1022, 0, 0, 1}, {1023, 0, 0, 0}};
    unsigned short id = 1;
    for (const auto& c : cases) {
        std::size_t p32 = Text32Pool::Pool.FreeCount();
        std::size_t p64 = Text64Pool::Pool.FreeCount();
        std::size_t p1024 = Text1024Pool::Pool.FreeCount();
        ASSERT_EQ(pkg->SFString(id, text.data(), c.len), 0);
        EXPECT_EQ(p32 - Text32Pool::Pool.FreeCount(), c.taken32) << c.len;
        EXPECT_EQ(p64 - Text64Pool::Pool.FreeCount(), c.taken64) << c.len;
        EXPECT_EQ(p1024 - Text1024Pool::Pool.FreeCount(), c.taken1024) << c.len;
        EXPECT_EQ(pkg->FindField(id)->Capacity(), c.len + 1);
        ++id;
    }
    MsgPackage::Destroy(pkg);
}

TEST(StringAllocator, LocalStacksFillUpBeforeThePoolGetsBuffersBack) {
    std::size_t pool0 = Text32Pool::Pool.FreeCount();
    uint64_t locks0 = Text32Pool::Pool.LockCount();
    {
        MsgStringAllocator alloc;
        std::vector<char*> bufs;
        for (int i = 0; i < 51; ++i) bufs.push_back(alloc.AllocMem(20));
        EXPECT_EQ(Text32Pool::Pool.FreeCount(), pool0 - 51);
        for (char* b : bufs) alloc.FreeMem(b, 20);
        EXPECT_EQ(alloc.LocalCount(0), 50u);
        EXPECT_EQ(Text32Pool::Pool.FreeCount(), pool0 - 50);  // the 51st went to the pool

        // Served from the local stack: no pool lock.
        uint64_t locks1 = Text32Pool::Pool.LockCount();
        char* again = alloc.AllocMem(31);
        EXPECT_EQ(again, bufs[49]);
        alloc.FreeMem(again, 31);
        EXPECT_EQ(Text32Pool::Pool.LockCount(), locks1);

        alloc.FreeMem(nullptr, 20);  // nothing
        EXPECT_EQ(alloc.LocalCount(0), 50u);
    }
    // The destructor drained the local stack.
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), pool0);
    EXPECT_EQ(Text32Pool::Pool.LockCount(), locks0 + 51 + 1 + 50);
}

TEST(StringAllocator, LargeCapacitiesAreHeapArrays) {
    std::size_t pool0 = Text1024Pool::Pool.FreeCount();
    MsgStringAllocator alloc;
    char* big = alloc.AllocMem(1024);
    big[1023] = 'x';  // the whole capacity is usable (ASan checks the bound)
    EXPECT_EQ(Text1024Pool::Pool.FreeCount(), pool0);
    alloc.FreeMem(big, 1024);
    EXPECT_EQ(alloc.LocalCount(5), 0u);

    char* last = alloc.AllocMem(1023);
    EXPECT_EQ(Text1024Pool::Pool.FreeCount(), pool0 - 1);
    alloc.FreeMem(last, 1023);
    EXPECT_EQ(alloc.LocalCount(5), 1u);
}

TEST(StringAllocator, DrainKeepsRegionBuffersAndGivesHeapOnesBack) {
    // Leave ten chunks in the 32-byte region, so a package's next fifty
    // buffers are ten region chunks and forty heap chunks.
    std::size_t pool0 = Text32Pool::Pool.FreeCount();
    std::vector<void*> held = Take<Text32Pool>(pool0 - 10);
    MsgPackage* pkg = MsgPackage::Create();
    for (unsigned short id = 1; id <= 50; ++id) ASSERT_EQ(pkg->SFString(id, "0123456789", 10), 0);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), 0u);
    pkg->ClearAll();
    EXPECT_EQ(pkg->Allocator().LocalCount(0), 50u);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), 0u);

    MsgPackage::Destroy(pkg);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), 10u);
    GiveBack<Text32Pool>(held);
    EXPECT_EQ(Text32Pool::Pool.FreeCount(), pool0);
}

// ---- The per-thread cell cache -----------------------------------------------------------

TEST(CellCache, RefillsAndDrainsInBatchesUnderOneLockEach) {
    using Cache = ThreadChunkCache<FieldCellPool, 8, 3>;
    Cache::Flush();
    const std::size_t pool0 = FieldCellPool::Pool.FreeCount();
    const uint64_t locks0 = FieldCellPool::Pool.LockCount();
    void* top = FieldCellPool::Pool.AllocateBlock();  // the chunk the pool would give next
    FieldCellPool::Pool.FreeBlock(top);

    std::vector<void*> cells;
    for (int i = 0; i < 3; ++i) cells.push_back(Cache::Take());
    EXPECT_EQ(cells[0], top);  // the pool's order is kept: most recently returned first
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), pool0 - 3);
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), locks0 + 2 + 1);  // one taking for three cells
    EXPECT_EQ(Cache::Count(), 0u);
    cells.push_back(Cache::Take());  // the next batch
    EXPECT_EQ(Cache::Count(), 2u);
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), locks0 + 2 + 2);

    // Given back, the cells stay in the cache up to its bound; a full cache
    // sends its three oldest to the pool and keeps the newest.
    for (int i = 0; i < 4; ++i) cells.push_back(Cache::Take());
    Cache::Flush();
    const uint64_t locks1 = FieldCellPool::Pool.LockCount();
    for (void* p : cells) Cache::Give(p);
    EXPECT_EQ(Cache::Count(), 8u);
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), locks1);
    void* extra = Cache::Take();
    Cache::Give(extra);
    Cache::Give(Cache::Take());
    EXPECT_EQ(FieldCellPool::Pool.LockCount(), locks1);
    void* newest = FieldCellPool::Pool.AllocateBlock();
    Cache::Give(newest);  // the ninth: three go back
    EXPECT_EQ(Cache::Count(), 6u);
    EXPECT_EQ(Cache::Take(), newest);

    Cache::Flush();
    FieldCellPool::Pool.FreeBlock(newest);
    EXPECT_EQ(Cache::Count(), 0u);
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), pool0);
}

TEST(CellCache, ChunksFromOutsideTheRegionGoToTheHeap) {
    using Cache = ThreadChunkCache<FieldCellPool, 8, 3>;
    Cache::Flush();
    // With the region exhausted, the cache hands out heap chunks and never
    // keeps them.
    std::vector<void*> region = Take<FieldCellPool>(FieldCellPool::Pool.FreeCount());
    void* heap = Cache::Take();
    EXPECT_FALSE(FieldCellPool::Pool.InRegion(heap));
    EXPECT_EQ(Cache::Count(), 0u);
    Cache::Give(heap);  // ASan reports a leak if it is not deleted
    EXPECT_EQ(Cache::Count(), 0u);
    EXPECT_EQ(FieldCellPool::Pool.FreeCount(), 0u);
    GiveBack<FieldCellPool>(region);
}

}  // namespace
