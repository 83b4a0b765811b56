// The send road against its raw building blocks, in one process:
//  - API_Send of a fixed-layout order (PID 3, every slot set) on a logged-in
//    connection against a raw send() of the identical frame bytes on a
//    socket to the same local listener;
//  - the encode alone (Api2Ftd + WriteToBuffer) against a memcpy of the
//    frame;
//  - the same with LZO and SM4, and with LZO and DES, against the sum of one
//    LZO1X-1 compression, one SM4-CBC pass (or two DES passes per block) and
//    one send() of the same bytes.
// "allocs" counts heap allocations per iteration in the whole process.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "NeluFTDAPI.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "net/ExchangeConnection.h"
#include "package/MsgPackage.h"
#include "session/NeluSys_5.h"
#include "support/AllocCounter.h"
#include "support/BenchLink.h"

namespace {

using bench_support::DrainListener;
using bench_support::EncodeLikeSession;
using bench_support::LoggedInLink;
using bench_support::MakeFullOrder;

const unsigned char kKey[16] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};

// Link kinds: state.range(0).
enum Kind { kPlain = 0, kLzoSm4 = 1, kLzoDes = 2 };

std::unique_ptr<SymEnc> MakeCipher(int kind) {
    std::unique_ptr<SymEnc> c;
    if (kind == kLzoDes)
        c = std::make_unique<SymEnc_DES>();
    else
        c = std::make_unique<SymEnc_SM4>();
    c->SetKey(kKey, sizeof kKey);
    return c;
}

DrainListener& Drain() {
    static DrainListener drain;
    return drain;
}

void Allocs(benchmark::State& state, uint64_t before) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_ApiSend(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    const int kind = static_cast<int>(state.range(0));
    const int on = kind == kPlain ? 0 : 1;
    auto cipher = MakeCipher(kind);
    LoggedInLink link(Drain().Port(), on, on, cipher.get());
    if (!link.ok) {
        state.SkipWithError("no link");
        return;
    }
    MsgPackage* order = MakeFullOrder();
    ExchangeConnection* conn = link.conn;
    MsgPackage* pkg = order;
    if (API_Send(conn, pkg) != 0) state.SkipWithError("send refused");
    const uint64_t before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(API_Send(conn, pkg));
    Allocs(state, before);
    state.counters["frame_bytes"] =
        static_cast<double>(EncodeLikeSession(order, on, on, cipher.get()).size());
    MsgPackage::Destroy(order);
}
BENCHMARK(BM_ApiSend)->ArgName("plain0_lzosm4_1_lzodes2")->Arg(kPlain)->Arg(kLzoSm4)->Arg(kLzoDes);

// send() of the exact frame API_Send writes, on a socket like the link's.
void BM_RawSend(benchmark::State& state) {
    MsgPackage* order = MakeFullOrder();
    const std::vector<unsigned char> frame = EncodeLikeSession(order, 0, 0, nullptr);
    MsgPackage::Destroy(order);
    int fd = Drain().ConnectRaw();
    if (fd < 0 || frame.empty()) {
        state.SkipWithError("no socket");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL));
    close(fd);
}
BENCHMARK(BM_RawSend);

// The session's encode step alone, on the session's own objects.
void BM_Encode(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    const int kind = static_cast<int>(state.range(0));
    const int on = kind == kPlain ? 0 : 1;
    auto cipher = MakeCipher(kind);
    FTDPackage out(on, on);
    out.m_Cipher = cipher.get();
    NeluBusiness_1_1 business(nullptr);
    MsgPackage* order = MakeFullOrder();
    order->SFInt(184, 1);
    order->SFInt(185, 0);
    unsigned char buf[FTDPackage::kImageCapacity];
    const uint64_t before = AllocCount();
    for (auto _ : state) {
        out.Clear();
        business.Api2Ftd(&out, order);
        benchmark::DoNotOptimize(out.WriteToBuffer(buf, sizeof buf));
        benchmark::ClobberMemory();
    }
    Allocs(state, before);
    MsgPackage::Destroy(order);
}
BENCHMARK(BM_Encode)->ArgName("plain0_lzosm4_1_lzodes2")->Arg(kPlain)->Arg(kLzoSm4)->Arg(kLzoDes);

void BM_MemcpyFrame(benchmark::State& state) {
    MsgPackage* order = MakeFullOrder();
    const std::vector<unsigned char> frame = EncodeLikeSession(order, 0, 0, nullptr);
    MsgPackage::Destroy(order);
    unsigned char out[FTDPackage::kImageCapacity];
    for (auto _ : state) {
        std::memcpy(out, frame.data(), frame.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFrame);

// The raw building blocks of a compressed and enciphered send: one LZO1X-1
// compression of the plain frame, one cipher pass over the compressed frame
// and one send() of the final frame. With `doSend` 0 only the first two run
// (the baseline of the encode alone).
void BM_RawBlocks(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    const int kind = static_cast<int>(state.range(0));
    const bool doSend = state.range(1) != 0;
    auto cipher = MakeCipher(kind);
    MsgPackage* order = MakeFullOrder();
    const std::vector<unsigned char> plain = EncodeLikeSession(order, 0, 0, nullptr);
    std::vector<unsigned char> packed = EncodeLikeSession(order, 0, 1, nullptr);
    const std::vector<unsigned char> final = EncodeLikeSession(order, 1, 1, cipher.get());
    MsgPackage::Destroy(order);
    // SM4 works on whole blocks.
    if (kind == kLzoSm4) packed.resize((packed.size() + 15) / 16 * 16, 0);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    unsigned char lzoOut[FTDPackage::kImageCapacity + 512];
    unsigned char cipherOut[FTDPackage::kImageCapacity + 16];

    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, kKey, iv);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    DES_key_schedule k1, k2;
    DES_cblock key1, key2;
    std::memcpy(key1, kKey, 8);
    std::memcpy(key2, kKey + 8, 8);
    DES_set_key_unchecked(&key1, &k1);
    DES_set_key_unchecked(&key2, &k2);

    int fd = doSend ? Drain().ConnectRaw() : -1;
    if (doSend && fd < 0) {
        state.SkipWithError("no socket");
        return;
    }
    for (auto _ : state) {
        lzo_uint n = 0;
        lzo1x_1_compress(plain.data(), plain.size(), lzoOut, &n, work.data());
        benchmark::DoNotOptimize(n);
        if (kind == kLzoSm4) {
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv);
            int written = 0;
            EVP_EncryptUpdate(ctx.get(), cipherOut, &written, packed.data(),
                              static_cast<int>(packed.size()));
            benchmark::DoNotOptimize(written);
        } else {
            for (size_t off = 0; off + 8 <= packed.size(); off += 8) {
                DES_cblock* in = reinterpret_cast<DES_cblock*>(packed.data() + off);
                DES_cblock* out = reinterpret_cast<DES_cblock*>(cipherOut + off);
                DES_ecb_encrypt(in, out, &k1, DES_ENCRYPT);
                DES_ecb_encrypt(out, out, &k2, DES_ENCRYPT);
            }
        }
        benchmark::ClobberMemory();
        if (doSend) benchmark::DoNotOptimize(send(fd, final.data(), final.size(), MSG_NOSIGNAL));
    }
    if (fd >= 0) close(fd);
    state.counters["frame_bytes"] = static_cast<double>(final.size());
}
BENCHMARK(BM_RawBlocks)
    ->ArgNames({"lzosm4_1_lzodes2", "send"})
    ->Args({kLzoSm4, 1})
    ->Args({kLzoDes, 1})
    ->Args({kLzoSm4, 0})
    ->Args({kLzoDes, 0});

}  // namespace

BENCHMARK_MAIN();
