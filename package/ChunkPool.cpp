/*
 * Builds and tears down the shared chunk pools, and serves text buffers from small local stacks
 * backed by them. AllocMem tries the local stack of the size class and then its pool; FreeMem
 * fills the same stack and passes any surplus to the pool. Both work out the class from the
 * capacity alone, so a buffer must be freed with the capacity it was allocated with.
 */
#include "package/ChunkPool.h"

#include <openssl/crypto.h>

#include "package/MsgPackage.h"

namespace {

// Static initialisation runs on one thread, so a plain counter suffices.
int s_setupCount = 0;

}  // namespace

ChunkPoolsSetup::ChunkPoolsSetup() {
    // With three holders the count runs to 3: only the first constructor builds the pools, and
    // only the destructor that brings it back to 0 tears them down.
    if (s_setupCount++ != 0) return;
    FieldCellPool::Pool.SetUp();
    PackagePool::Pool.SetUp();
    Text32Pool::Pool.SetUp();
    Text64Pool::Pool.SetUp();
    Text128Pool::Pool.SetUp();
    Text256Pool::Pool.SetUp();
    Text512Pool::Pool.SetUp();
    Text1024Pool::Pool.SetUp();
}

ChunkPoolsSetup::~ChunkPoolsSetup() {
    if (--s_setupCount != 0) return;
    Text1024Pool::Pool.TearDown();
    Text512Pool::Pool.TearDown();
    Text256Pool::Pool.TearDown();
    Text128Pool::Pool.TearDown();
    Text64Pool::Pool.TearDown();
    Text32Pool::Pool.TearDown();
    PackagePool::Pool.TearDown();
    FieldCellPool::Pool.TearDown();
}

// ---- MsgStringAllocator -----------------------------------------------------

constexpr bool LocalStacksConsistent() {
    // Each span must match its entry count, or one stack would run into the next: class 2 has 110
    // - 80 = 30.
    for (int k = 0; k < MsgStringAllocator::kClasses; ++k)
        if (MsgStringAllocator::kBase[k + 1] - MsgStringAllocator::kBase[k] !=
            MsgStringAllocator::kLocalEntries[k])
            return false;
    return true;
}
static_assert(LocalStacksConsistent(), "local stack bases must follow the entry counts");

int MsgStringAllocator::ClassOf(unsigned long capacity) {
    // The comparison is strict: 31 fits the 32-byte class, 32 moves up to 64, and 1024 has no
    // class.
    for (int k = 0; k < kClasses; ++k)
        if (capacity < kClassChunk[k]) return k;
    return -1;
}

namespace {

// The default case serves class 5 and would also take -1, so callers must deal with heap
// capacities first.
void* PoolAllocate(int cls) {
    switch (cls) {
        case 0:
            return Text32Pool::Pool.AllocateBlock();
        case 1:
            return Text64Pool::Pool.AllocateBlock();
        case 2:
            return Text128Pool::Pool.AllocateBlock();
        case 3:
            return Text256Pool::Pool.AllocateBlock();
        case 4:
            return Text512Pool::Pool.AllocateBlock();
        default:
            return Text1024Pool::Pool.AllocateBlock();
    }
}

void PoolFree(int cls, void* p) {
    switch (cls) {
        case 0:
            return Text32Pool::Pool.FreeBlock(p);
        case 1:
            return Text64Pool::Pool.FreeBlock(p);
        case 2:
            return Text128Pool::Pool.FreeBlock(p);
        case 3:
            return Text256Pool::Pool.FreeBlock(p);
        case 4:
            return Text512Pool::Pool.FreeBlock(p);
        default:
            return Text1024Pool::Pool.FreeBlock(p);
    }
}

}  // namespace

char* MsgStringAllocator::AllocMem(unsigned long capacity) {
    int cls = ClassOf(capacity);
    if (cls < 0) return new char[capacity];
    if (m_count[cls] > 0) {
        char* buf = m_buffers[kBase[cls] + --m_count[cls]];
        pool_poison::Unpoison(buf, kClassChunk[cls]);
        return buf;
    }
    return static_cast<char*>(PoolAllocate(cls));
}

void MsgStringAllocator::FreeMem(char* buf, unsigned long capacity) {
    if (buf == nullptr) return;
    // This must come before the buffer is poisoned or released, after which it may no longer be
    // written.
    if (m_cleanse) OPENSSL_cleanse(buf, capacity);
    int cls = ClassOf(capacity);
    if (cls < 0) {
        delete[] buf;
        return;
    }
    if (m_count[cls] < kLocalEntries[cls]) {
        pool_poison::Poison(buf, kClassChunk[cls]);
        m_buffers[kBase[cls] + m_count[cls]++] = buf;
        return;
    }
    PoolFree(cls, buf);
}

// Leaves every count at 0, so a repeated call does nothing.
void MsgStringAllocator::Drain() {
    for (int cls = kClasses - 1; cls >= 0; --cls) {
        while (m_count[cls] > 0) PoolFree(cls, m_buffers[kBase[cls] + --m_count[cls]]);
    }
}
