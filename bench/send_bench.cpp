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

#include <algorithm>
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

// Everything a raw sender needs for one frame: the building blocks of the
// link kind over the same bytes, and a socket like the link's.
struct RawSender {
    RawSender(int kind, SymEnc* cipher, MsgPackage* order) : kind(kind) {
        plain = EncodeLikeSession(order, 0, 0, nullptr);
        packed = EncodeLikeSession(order, 0, kind == kPlain ? 0 : 1, nullptr);
        final = kind == kPlain ? plain : EncodeLikeSession(order, 1, 1, cipher);
        // SM4 works on whole blocks.
        if (kind == kLzoSm4) packed.resize((packed.size() + 15) / 16 * 16, 0);
        work.resize(LZO1X_1_11_MEM_COMPRESS);
        ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, kIv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        DES_cblock key1, key2;
        std::memcpy(key1, kKey, 8);
        std::memcpy(key2, kKey + 8, 8);
        DES_set_key_unchecked(&key1, &k1);
        DES_set_key_unchecked(&key2, &k2);
    }
    ~RawSender() { EVP_CIPHER_CTX_free(ctx); }
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;

    // One LZO1X-1 compression of the plain frame (the codec's compressor)
    // and one cipher pass over the compressed frame: one SM4-CBC pass, or
    // two DES passes per block.
    void Transform() {
        if (kind == kPlain) return;
        lzo_uint n = 0;
        lzo1x_1_11_compress(plain.data(), plain.size(), lzoOut, &n, work.data());
        benchmark::DoNotOptimize(n);
        if (kind == kLzoSm4) {
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
            int written = 0;
            EVP_EncryptUpdate(ctx, cipherOut, &written, packed.data(),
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
    }
    long Send(int fd) { return send(fd, final.data(), final.size(), MSG_NOSIGNAL); }

    static constexpr unsigned char kIv[16] = {};
    int kind;
    std::vector<unsigned char> plain, packed, final, work;
    unsigned char lzoOut[FTDPackage::kImageCapacity + 512];
    unsigned char cipherOut[FTDPackage::kImageCapacity + 16];
    EVP_CIPHER_CTX* ctx = nullptr;
    DES_key_schedule k1, k2;
};

// API_Send of the order and its raw counterpart in turn, each timed on its
// own, so that both see the same state of the machine: lib_ns and raw_ns
// per message (means), lib_p50_ns and raw_p50_ns (medians).
void BM_Send(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    const int kind = static_cast<int>(state.range(0));
    const int on = kind == kPlain ? 0 : 1;
    auto cipher = MakeCipher(kind);
    MsgPackage* order = MakeFullOrder();
    RawSender raw(kind, cipher.get(), order);
    static int s_links = 0;
    LoggedInLink link(Drain().Port(), on, on, cipher.get());
    int fd = Drain().ConnectRaw();
    s_links += 2;
    if (!link.ok || fd < 0 || !Drain().WaitForLinks(s_links)) {
        state.SkipWithError("no link");
        MsgPackage::Destroy(order);
        return;
    }
    ExchangeConnection* conn = link.conn;
    if (API_Send(conn, order) != 0) state.SkipWithError("send refused");
    int64_t libNs = 0;
    int64_t rawNs = 0;
    // Single sends, for medians that a preempted send does not move; the
    // first kSamples of the run (reserved before the measurement).
    constexpr size_t kSamples = 1 << 18;
    std::vector<int64_t> libSamples;
    std::vector<int64_t> rawSamples;
    libSamples.reserve(kSamples);
    rawSamples.reserve(kSamples);
    const uint64_t before = AllocCount();
    for (auto _ : state) {
        const int64_t t0 = bench_support::NowNs();
        benchmark::DoNotOptimize(API_Send(conn, order));
        const int64_t t1 = bench_support::NowNs();
        raw.Transform();
        benchmark::DoNotOptimize(raw.Send(fd));
        const int64_t t2 = bench_support::NowNs();
        libNs += t1 - t0;
        rawNs += t2 - t1;
        if (libSamples.size() < kSamples) {
            libSamples.push_back(t1 - t0);
            rawSamples.push_back(t2 - t1);
        }
    }
    Allocs(state, before);
    const double n = static_cast<double>(state.iterations());
    state.counters["lib_ns"] = static_cast<double>(libNs) / n;
    state.counters["raw_ns"] = static_cast<double>(rawNs) / n;
    std::sort(libSamples.begin(), libSamples.end());
    std::sort(rawSamples.begin(), rawSamples.end());
    state.counters["lib_p50_ns"] = bench_support::Quantile(libSamples, 0.5);
    state.counters["raw_p50_ns"] = bench_support::Quantile(rawSamples, 0.5);
    state.counters["frame_bytes"] = static_cast<double>(raw.final.size());
    close(fd);
    MsgPackage::Destroy(order);
}
BENCHMARK(BM_Send)->ArgName("plain0_lzosm4_1_lzodes2")->Arg(kPlain)->Arg(kLzoSm4)->Arg(kLzoDes);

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

// The raw building blocks of a compressed and enciphered encode alone.
void BM_RawBlocks(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    const int kind = static_cast<int>(state.range(0));
    auto cipher = MakeCipher(kind);
    MsgPackage* order = MakeFullOrder();
    RawSender raw(kind, cipher.get(), order);
    MsgPackage::Destroy(order);
    for (auto _ : state) raw.Transform();
    state.counters["frame_bytes"] = static_cast<double>(raw.final.size());
}
BENCHMARK(BM_RawBlocks)->ArgName("lzosm4_1_lzodes2")->Arg(kLzoSm4)->Arg(kLzoDes);

// The compressed and enciphered encode and its raw building blocks in turn,
// each timed on its own: lib_ns and raw_ns per frame.
void BM_EncodePaired(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    const int kind = static_cast<int>(state.range(0));
    auto cipher = MakeCipher(kind);
    FTDPackage out(1, 1);
    out.m_Cipher = cipher.get();
    NeluBusiness_1_1 business(nullptr);
    MsgPackage* order = MakeFullOrder();
    RawSender raw(kind, cipher.get(), order);
    order->SFInt(184, 1);
    order->SFInt(185, 0);
    unsigned char buf[FTDPackage::kImageCapacity];
    int64_t libNs = 0;
    int64_t rawNs = 0;
    const uint64_t before = AllocCount();
    for (auto _ : state) {
        const int64_t t0 = bench_support::NowNs();
        out.Clear();
        business.Api2Ftd(&out, order);
        benchmark::DoNotOptimize(out.WriteToBuffer(buf, sizeof buf));
        benchmark::ClobberMemory();
        const int64_t t1 = bench_support::NowNs();
        raw.Transform();
        const int64_t t2 = bench_support::NowNs();
        libNs += t1 - t0;
        rawNs += t2 - t1;
    }
    Allocs(state, before);
    const double n = static_cast<double>(state.iterations());
    state.counters["lib_ns"] = static_cast<double>(libNs) / n;
    state.counters["raw_ns"] = static_cast<double>(rawNs) / n;
    MsgPackage::Destroy(order);
}
BENCHMARK(BM_EncodePaired)->ArgName("lzosm4_1_lzodes2")->Arg(kLzoSm4)->Arg(kLzoDes);

// The compressors of the LZO1X format that liblzo2 offers, on the plain
// frame: 1 (the default), 1_11, 1_12 and 1_15 differ in dictionary size.
void BM_LzoVariant(benchmark::State& state) {
    static const bool lzo = lzo_init() == LZO_E_OK;
    (void)lzo;
    MsgPackage* order = MakeFullOrder();
    const std::vector<unsigned char> plain = EncodeLikeSession(order, 0, 0, nullptr);
    MsgPackage::Destroy(order);
    std::vector<unsigned char> work(LZO1X_1_15_MEM_COMPRESS);
    unsigned char out[FTDPackage::kImageCapacity + 512];
    lzo_uint n = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                lzo1x_1_compress(plain.data(), plain.size(), out, &n, work.data());
                break;
            case 11:
                lzo1x_1_11_compress(plain.data(), plain.size(), out, &n, work.data());
                break;
            case 12:
                lzo1x_1_12_compress(plain.data(), plain.size(), out, &n, work.data());
                break;
            default:
                lzo1x_1_15_compress(plain.data(), plain.size(), out, &n, work.data());
                break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.counters["packed_bytes"] = static_cast<double>(n);
}
BENCHMARK(BM_LzoVariant)->ArgName("lzo1x_1_")->Arg(0)->Arg(11)->Arg(12)->Arg(15);

}  // namespace

BENCHMARK_MAIN();
