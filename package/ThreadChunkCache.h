#pragma once

#include <cstddef>
#include <new>

#include "package/ChunkPool.h"

// A small cache of free chunks per thread in front of one region pool, so
// that taking and returning a chunk is a push or pop on the calling
// thread's own stack, and the pool's lock is taken once per batch instead
// of once per chunk. Packages filled and emptied on many threads at once
// then share no lock on their steady path.
//
// The cache holds only chunks of the pool's region: a chunk from outside it
// (taken from the heap while the region was exhausted) goes straight back to
// the heap. A thread's cache is bounded by Capacity; when it is full, the
// Batch least recently returned chunks go back to the pool, and an empty
// cache takes up to Batch chunks from the pool. When the thread ends, its
// chunks go back to the pool; a chunk returned after that (a package
// destroyed by a thread-exit or static destructor) goes to the pool
// directly.
//
// Each thread's state has exactly one owner, that thread; only the pool
// behind it is shared.
template <typename PoolType, unsigned Capacity = 128, unsigned Batch = 32>
class ThreadChunkCache {
  public:
    static_assert(PoolType::kRegionPool, "only region pools tell their own chunks apart");
    static_assert(Batch > 0 && Batch <= Capacity);

    static void* Take() {
        Local& c = t_local;
        if (c.count > 0) return c.chunks[--c.count];
        return Refill(c);
    }

    static void Give(void* p) {
        if (p == nullptr) return;
        if (!PoolType::Pool.InRegion(p)) {
            ::operator delete(p);
            return;
        }
        Local& c = t_local;
        if (c.count >= c.limit) {
            if (c.limit == 0) {
                PoolType::Pool.FreeBlock(p);
                return;
            }
            Drain(c);
        } else if (c.count == 0) {
            t_reaper.Arm();  // chunks may arrive before this thread took any
        }
        c.chunks[c.count++] = p;
    }

    // Hands every chunk of the calling thread's cache back to the pool (at
    // thread end, and for tests that count the pool's free chunks).
    static void Flush() {
        Local& c = t_local;
        PoolType::Pool.FreeBlocks(c.chunks, c.count);
        c.count = 0;
    }

    // Chunks in the calling thread's cache now.
    static unsigned Count() { return t_local.count; }

  private:
    struct Local {
        void* chunks[Capacity];
        unsigned count = 0;
        // Capacity, or 0 once the thread's cache has been flushed for good:
        // then every chunk goes to the pool and every taking comes from it.
        unsigned limit = Capacity;
    };

    // Flushes the thread's cache when the thread ends. Touched on the slow
    // path only, so the steady path reads t_local without a guard.
    struct Reaper {
        void Arm() {}
        ~Reaper() {
            Flush();
            t_local.limit = 0;
        }
    };

    static void* Refill(Local& c) {
        if (c.limit == 0) return PoolType::Pool.AllocateBlock();
        t_reaper.Arm();
        c.count = static_cast<unsigned>(PoolType::Pool.TakeBlocks(c.chunks, Batch));
        if (c.count == 0) return ::operator new(PoolType::kChunkSize);
        return c.chunks[--c.count];
    }

    // The Batch oldest chunks to the pool; the newest, still warm, stay.
    static void Drain(Local& c) {
        PoolType::Pool.FreeBlocks(c.chunks, Batch);
        for (unsigned i = Batch; i < c.count; ++i) c.chunks[i - Batch] = c.chunks[i];
        c.count -= Batch;
    }

    static constinit thread_local Local t_local;
    static thread_local Reaper t_reaper;
};

template <typename PoolType, unsigned Capacity, unsigned Batch>
constinit thread_local typename ThreadChunkCache<PoolType, Capacity, Batch>::Local
    ThreadChunkCache<PoolType, Capacity, Batch>::t_local{};

template <typename PoolType, unsigned Capacity, unsigned Batch>
thread_local typename ThreadChunkCache<PoolType, Capacity, Batch>::Reaper
    ThreadChunkCache<PoolType, Capacity, Batch>::t_reaper;

// The field cells' cache.
using FieldCellCache = ThreadChunkCache<FieldCellPool>;
