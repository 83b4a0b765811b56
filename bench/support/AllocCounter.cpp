#include "bench/support/AllocCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The count is kept in shards, one cache line each, a thread adding to its
// own: a single counter shared by every allocating thread becomes a point of
// contention itself in the many-thread benchmarks.
constexpr unsigned kShards = 64;
struct alignas(64) Shard {
    std::atomic<uint64_t> count{0};
};
Shard s_shards[kShards];
std::atomic<unsigned> s_nextShard{0};

std::atomic<uint64_t>& MyCount() {
    thread_local const unsigned shard =
        s_nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return s_shards[shard].count;
}

void* Allocate(std::size_t size) {
    MyCount().fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

// Over-aligned blocks come from malloc too, with the block's own address
// kept just before the aligned one, so that every platform's C library
// will do; only the aligned forms of delete take them back.
void* AllocateAligned(std::size_t size, std::size_t align) {
    MyCount().fetch_add(1, std::memory_order_relaxed);
    void* raw = std::malloc(size + align + sizeof(void*));
    if (raw == nullptr) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    void** aligned = reinterpret_cast<void**>((start + align - 1) & ~(std::uintptr_t{align} - 1));
    aligned[-1] = raw;
    return aligned;
}

void FreeAligned(void* p) {
    if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

void* OrThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

uint64_t AllocCount() {
    uint64_t total = 0;
    for (const Shard& s : s_shards) total += s.count.load(std::memory_order_relaxed);
    return total;
}

// ---- The replaced global allocation functions -------------------------------------

void* operator new(std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new[](std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new(std::size_t size, std::align_val_t al) {
    return OrThrow(AllocateAligned(size, static_cast<std::size_t>(al)));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return OrThrow(AllocateAligned(size, static_cast<std::size_t>(al)));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, static_cast<std::size_t>(al));
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(p);
}
