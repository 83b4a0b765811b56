// Reading and writing frames allocate nothing: every operator new of the
// program is counted while frames go through the codec.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "FrameSupport.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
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

using namespace frame_test;

namespace {

TEST(FrameAlloc, ReadAndWriteAllocateNothing) {
    const Bytes key = Pattern(16, 8);
    SymEnc_SM4 sm4;
    SymEnc_DES des;
    sm4.SetKey(key.data(), 16);
    des.SetKey(key.data(), 16);
    const Bytes record = Pattern(197, 9);
    for (int flags = 0; flags < 4; ++flags) {
        for (SymEnc* cipher : {static_cast<SymEnc*>(&sm4), static_cast<SymEnc*>(&des)}) {
            FTDPackage writer(flags & 1, flags & 2), reader(0, 0);
            writer.m_Cipher = reader.m_Cipher = cipher;
            unsigned char frame[FTDPackage::kImageCapacity];
            const long before = g_allocations.load();
            writer.m_FTDType = 1;
            writer.m_TID = 0x3003;
            writer.AddFieldItem({0x3003, static_cast<uint16_t>(record.size()), record.data()});
            const uint16_t n = writer.WriteToBuffer(frame, sizeof frame);
            const int read = reader.ReadFromBuffer(frame, n);
            const long after = g_allocations.load();
            EXPECT_GT(n, 0);
            EXPECT_EQ(read, static_cast<int>(n));
            EXPECT_EQ(after - before, 0) << "flags " << flags << " cipher " << cipher->EncType();
        }
    }
}

}  // namespace
