// Reading and writing frames allocate nothing: every operator new of the
// program is counted (the benchmarks' allocation counter is linked in)
// while frames go through the codec.
#include <gtest/gtest.h>

#include <cstdint>

#include "FrameSupport.h"
#include "bench/support/AllocCounter.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"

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
            const uint64_t before = AllocCount();
            writer.m_FTDType = 1;
            writer.m_TID = 0x3003;
            writer.AddFieldItem({0x3003, static_cast<uint16_t>(record.size()), record.data()});
            const uint16_t n = writer.WriteToBuffer(frame, sizeof frame);
            const int read = reader.ReadFromBuffer(frame, n);
            const uint64_t after = AllocCount();
            EXPECT_GT(n, 0);
            EXPECT_EQ(read, static_cast<int>(n));
            EXPECT_EQ(after - before, 0u) << "flags " << flags << " cipher " << cipher->EncType();
        }
    }
}

}  // namespace
