#pragma once

#include <cstddef>
#include <new>

#include "package/ChunkPool.h"
#include "package/ThreadExitSlot.h"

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
// destroyed by a later thread-exit destructor) goes to the pool directly.
//
// A thread's cache is created on its first use (the one allocation of the
// thread) and has exactly one owner, that thread; only the pool behind it is
// shared. The thread-local itself is a plain pointer, so the steady path
// needs no guard and the thread-end hand-back needs no thread-local storage.
//
// The thread-locals of the steady path sit at a fixed offset from the
// thread pointer (the initial-exec model): in the shared library the
// default model finds them through a __tls_get_addr call per access, that
// is per cell a package made through the exports takes or gives back. The
// C library keeps room in every thread's static block for libraries loaded
// with dlopen that use this model; it suits only small thread-locals (these
// are a pointer each).
#define NELU_TLS_INITIAL_EXEC [[gnu::tls_model("initial-exec")]]

template <typename PoolType, unsigned Capacity = 128, unsigned Batch = 32>
class ThreadChunkCache {
  public:
    static_assert(PoolType::kRegionPool, "only region pools tell their own chunks apart");
    static_assert(Batch > 0 && Batch <= Capacity);

    static void* Take() {
        Local* c = t_local;
        if (c != nullptr && c->count > 0) return Hand(c->chunks[--c->count]);
        return Refill();
    }

    static void Give(void* p) {
        if (p == nullptr) return;
        if (!PoolType::Pool.InRegion(p)) {
            ::operator delete(p);
            return;
        }
        Local* c = t_local;
        if (c != nullptr && c->count < c->limit) {
            pool_poison::Poison(p, PoolType::kChunkSize);
            c->chunks[c->count++] = p;
            return;
        }
        GiveSlow(p);
    }

    // Hands every chunk of the calling thread's cache back to the pool (for
    // tests that count the pool's free chunks).
    static void Flush() {
        if (Local* c = t_local) FlushLocal(*c);
    }

    // Chunks in the calling thread's cache now.
    static unsigned Count() { return t_local != nullptr ? t_local->count : 0u; }

  private:
    // A cached chunk is free, so poisoned; it is unpoisoned as it is handed
    // out.
    static void* Hand(void* p) {
        pool_poison::Unpoison(p, PoolType::kChunkSize);
        return p;
    }

    struct Local {
        void* chunks[Capacity];
        unsigned count = 0;
        // Capacity, or 0 for the closed cache of a thread that has ended.
        unsigned limit = Capacity;
    };

    static void FlushLocal(Local& c) {
        PoolType::Pool.FreeBlocks(c.chunks, c.count);
        c.count = 0;
    }

    // The calling thread's cache, created on first use.
    static Local* Open() {
        static platform::ThreadExitSlot slot(&OnThreadExit);
        auto* c = new Local;
        slot.Set(c);
        t_local = c;
        return c;
    }

    static void OnThreadExit(void* value) {
        auto* c = static_cast<Local*>(value);
        FlushLocal(*c);
        delete c;
        t_local = &s_closed;
    }

    static void* Refill() {
        Local* c = t_local;
        if (c == nullptr) c = Open();
        if (c->limit == 0) return PoolType::Pool.AllocateBlock();
        c->count = static_cast<unsigned>(PoolType::Pool.TakeBlocks(c->chunks, Batch));
        if (c->count == 0) return ::operator new(PoolType::kChunkSize);
        return Hand(c->chunks[--c->count]);
    }

    static void GiveSlow(void* p) {
        Local* c = t_local;
        if (c == nullptr) c = Open();
        if (c->limit == 0) {
            PoolType::Pool.FreeBlock(p);
            return;
        }
        if (c->count == c->limit) {
            // The Batch oldest chunks go to the pool; the newest, still warm,
            // stay.
            PoolType::Pool.FreeBlocks(c->chunks, Batch);
            for (unsigned i = Batch; i < c->count; ++i) c->chunks[i - Batch] = c->chunks[i];
            c->count -= Batch;
        }
        pool_poison::Poison(p, PoolType::kChunkSize);
        c->chunks[c->count++] = p;
    }

    NELU_TLS_INITIAL_EXEC static constinit thread_local Local* t_local;
    // Where an ended thread's pointer goes: never holds a chunk.
    static constinit Local s_closed;
};

template <typename PoolType, unsigned Capacity, unsigned Batch>
NELU_TLS_INITIAL_EXEC constinit thread_local
    typename ThreadChunkCache<PoolType, Capacity, Batch>::Local*
        ThreadChunkCache<PoolType, Capacity, Batch>::t_local = nullptr;

template <typename PoolType, unsigned Capacity, unsigned Batch>
constinit typename ThreadChunkCache<PoolType, Capacity, Batch>::Local
    ThreadChunkCache<PoolType, Capacity, Batch>::s_closed{{}, 0, 0};

// The field cells' cache.
using FieldCellCache = ThreadChunkCache<FieldCellPool>;
