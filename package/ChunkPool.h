#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "package/PoolLock.h"
#include "package/PoolPoison.h"

// Fixed-size chunk pools: all package memory (package objects, field cells,
// text buffers) comes from these instead of the general heap.
//
// A pool whose chunks are below 1024 bytes pre-allocates one region of
// Capacity chunks and keeps only chunks of that region; a pool of bigger
// chunks pre-allocates InitialCount chunks one by one and keeps up to
// Capacity. When a pool runs empty it takes a fresh chunk from the heap, so
// AllocateBlock never fails at pool level.
//
// Each instance is the static member `Pool`, constant-initialised (its
// stack is a fixed array, its mutex needs no set-up), and set up and torn
// down by ChunkPoolsSetup below, in a fixed order, once per process.
template <std::size_t ChunkSize, std::size_t InitialCount, std::size_t Capacity>
class MemChunkPool {
  public:
    static_assert(ChunkSize % 8 == 0, "chunks must keep 8-byte alignment");
    static constexpr std::size_t kChunkSize = ChunkSize;
    static constexpr std::size_t kCapacity = Capacity;
    static constexpr bool kRegionPool = ChunkSize < 1024;

    constexpr MemChunkPool() = default;
    MemChunkPool(const MemChunkPool&) = delete;
    MemChunkPool& operator=(const MemChunkPool&) = delete;

    static MemChunkPool Pool;

    // One chunk of ChunkSize bytes: the most recently returned one, or a new
    // heap chunk when the stack is empty.
    void* AllocateBlock() {
        {
            std::lock_guard<PoolLock> hold(m_lock);
            ++m_lockCount;
            if (m_count > 0) {
                void* p = m_stack[--m_count];
                pool_poison::Unpoison(p, ChunkSize);
                return p;
            }
        }
        return ::operator new(ChunkSize);
    }

    // Gives a chunk back: region pools keep chunks of their region, the
    // others keep chunks while the stack has room; the rest go to the heap.
    void FreeBlock(void* p) {
        if (p == nullptr) return;
        {
            std::lock_guard<PoolLock> hold(m_lock);
            ++m_lockCount;
            bool keep = kRegionPool ? InRegion(p) : m_count < Capacity;
            if (keep) {
                pool_poison::Poison(p, ChunkSize);
                m_stack[m_count++] = p;
                return;
            }
        }
        pool_poison::Unpoison(p, ChunkSize);
        ::operator delete(p);
    }

    // FreeBlock for `n` chunks under one taking of the mutex.
    void FreeBlocks(void* const* chunks, std::size_t n) {
        std::size_t i = 0;
        {
            std::lock_guard<PoolLock> hold(m_lock);
            ++m_lockCount;
            for (; i < n; ++i) {
                void* p = chunks[i];
                bool keep = kRegionPool ? InRegion(p) : m_count < Capacity;
                if (!keep) break;
                pool_poison::Poison(p, ChunkSize);
                m_stack[m_count++] = p;
            }
        }
        // The rest go to the heap or, for a heap chunk met among region
        // chunks, through the one-by-one path.
        for (; i < n; ++i) FreeBlock(chunks[i]);
    }

    // Up to `n` chunks off the free stack under one taking of the lock, the
    // most recently returned last (out[taken - 1] is the one AllocateBlock
    // would have given); the number taken, 0 when the stack is empty. The
    // chunks stay poisoned: they are still free, now in a thread's cache.
    std::size_t TakeBlocks(void** out, std::size_t n) {
        std::lock_guard<PoolLock> hold(m_lock);
        ++m_lockCount;
        std::size_t taken = n < m_count ? n : m_count;
        for (std::size_t i = 0; i < taken; ++i) out[taken - 1 - i] = m_stack[--m_count];
        return taken;
    }

    // True when `p` is a chunk of this pool's region (region pools only).
    bool InRegion(const void* p) const {
        auto a = reinterpret_cast<std::uintptr_t>(p);
        auto r = reinterpret_cast<std::uintptr_t>(m_region);
        return m_region != nullptr && a >= r && a < r + ChunkSize * Capacity;
    }

    // Chunks on the free stack now.
    std::size_t FreeCount() {
        std::lock_guard<PoolLock> hold(m_lock);
        return m_count;
    }

    // How many times the pool's mutex was taken (for tests and benchmarks
    // that prove a path takes no pool lock).
    uint64_t LockCount() {
        std::lock_guard<PoolLock> hold(m_lock);
        return m_lockCount;
    }

    // Builds the free stack; called once by ChunkPoolsSetup.
    void SetUp() {
        std::lock_guard<PoolLock> hold(m_lock);
        if constexpr (kRegionPool) {
            m_region = static_cast<char*>(::operator new(ChunkSize* Capacity));
            for (std::size_t i = 0; i < Capacity; ++i)
                m_stack[i] = m_region + (Capacity - 1 - i) * ChunkSize;
            m_count = Capacity;
            pool_poison::Poison(m_region, ChunkSize * Capacity);
        } else {
            static_assert(kRegionPool || InitialCount <= Capacity);
            for (std::size_t i = 0; i < InitialCount; ++i) {
                m_stack[i] = ::operator new(ChunkSize);
                pool_poison::Poison(m_stack[i], ChunkSize);
            }
            m_count = InitialCount;
        }
    }

    // Releases the region (region pools) or every chunk on the stack.
    // Chunks in use are not tracked and stay where they are.
    void TearDown() {
        std::lock_guard<PoolLock> hold(m_lock);
        if constexpr (kRegionPool) {
            pool_poison::Unpoison(m_region, ChunkSize * Capacity);
            ::operator delete(m_region);
            m_region = nullptr;
        } else {
            for (std::size_t i = 0; i < m_count; ++i) {
                pool_poison::Unpoison(m_stack[i], ChunkSize);
                ::operator delete(m_stack[i]);
            }
        }
        m_count = 0;
    }

  private:
    void* m_stack[Capacity] = {};
    char* m_region = nullptr;
    std::size_t m_count = 0;
    PoolLock m_lock;
    uint64_t m_lockCount = 0;
};

template <std::size_t ChunkSize, std::size_t InitialCount, std::size_t Capacity>
constinit MemChunkPool<ChunkSize, InitialCount, Capacity>
    MemChunkPool<ChunkSize, InitialCount, Capacity>::Pool{};

// The eight instances.
using FieldCellPool = MemChunkPool<24ul, 512ul, 4096ul>;
using Text32Pool = MemChunkPool<32ul, 1024ul, 3072ul>;
using Text64Pool = MemChunkPool<64ul, 1024ul, 1024ul>;
using Text128Pool = MemChunkPool<128ul, 512ul, 512ul>;
using Text256Pool = MemChunkPool<256ul, 256ul, 256ul>;
using Text512Pool = MemChunkPool<512ul, 128ul, 128ul>;
using Text1024Pool = MemChunkPool<1024ul, 64ul, 64ul>;
// The package pool, whose chunk is exactly one MsgPackage, is declared with
// the package: PackagePool in MsgPackage.h.

// Every module that uses the pools holds one of these (through this
// header), so the pools are built before any of the module's own statics
// and torn down after them. The first to be constructed builds all eight
// (24, package, 32, 64, 128, 256, 512, 1024); the last to go tears them
// down in the reverse order.
struct ChunkPoolsSetup {
    ChunkPoolsSetup();
    ~ChunkPoolsSetup();
    ChunkPoolsSetup(const ChunkPoolsSetup&) = delete;
    ChunkPoolsSetup& operator=(const ChunkPoolsSetup&) = delete;
};
static ChunkPoolsSetup s_chunkPoolsSetup;

// A standard allocator over the pools for small node-based containers: a
// request of up to 32 bytes is one chunk of the 32-byte pool, anything
// larger (bucket arrays) comes from the heap.
template <typename T>
struct ChunkPoolAllocator {
    using value_type = T;
    ChunkPoolAllocator() = default;
    template <typename U>
    ChunkPoolAllocator(const ChunkPoolAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n * sizeof(T) <= Text32Pool::kChunkSize && alignof(T) <= 16)
            return static_cast<T*>(Text32Pool::Pool.AllocateBlock());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) <= Text32Pool::kChunkSize && alignof(T) <= 16)
            Text32Pool::Pool.FreeBlock(p);
        else
            ::operator delete(p);
    }
    template <typename U>
    bool operator==(const ChunkPoolAllocator<U>&) const {
        return true;
    }
};

// The per-package front of the six text-buffer pools: one small stack of
// free buffers per size class, taken and filled without a lock because a
// package (and so its allocator) is used by one thread at a time. A text
// capacity c (string length + 1) is served by the smallest class whose
// chunk is strictly larger than c; capacities of 1024 and more are plain
// heap arrays.
class MsgStringAllocator {
  public:
    static constexpr int kClasses = 6;
    static constexpr unsigned kLocalEntries[kClasses] = {50, 30, 30, 20, 10, 5};
    static constexpr unsigned kClassChunk[kClasses] = {32, 64, 128, 256, 512, 1024};

    MsgStringAllocator() = default;
    ~MsgStringAllocator() { Drain(); }
    MsgStringAllocator(const MsgStringAllocator&) = delete;
    MsgStringAllocator& operator=(const MsgStringAllocator&) = delete;

    // A buffer of at least `capacity` bytes.
    char* AllocMem(unsigned long capacity);
    // Gives back a buffer taken with the same capacity; null does nothing.
    // While cleansing is on, the buffer's bytes are overwritten first.
    void FreeMem(char* buf, unsigned long capacity);
    // The owning package switches this on while it holds key material.
    void SetCleansing(bool on) { m_cleanse = on; }
    // Hands every locally kept buffer to its pool, 1024 class first.
    void Drain();

    // The size class of a capacity, or -1 for a heap array.
    static int ClassOf(unsigned long capacity);
    // The bytes of the buffer that serves a capacity.
    static unsigned long BufferBytes(unsigned long capacity) {
        int cls = ClassOf(capacity);
        return cls < 0 ? capacity : kClassChunk[cls];
    }
    // Buffers kept on the local stack of class `cls` (for tests).
    unsigned LocalCount(int cls) const { return m_count[cls]; }

    // The six local stacks live in one array, class k from kBase[k].
    static constexpr unsigned kBase[kClasses + 1] = {0, 50, 80, 110, 130, 140, 145};

  private:
    unsigned m_count[kClasses] = {};
    char* m_buffers[kBase[kClasses]];
    bool m_cleanse = false;
};
