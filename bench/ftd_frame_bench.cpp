// The FTD frame codec against its building blocks. Every benchmark handles
// one frame carrying one 197-byte record (223 bytes plain); the raw
// benchmarks run a memcpy, one LZO1X-1 compression and one SM4-CBC pass of
// libcrypto over the same bytes, so the codec's own overhead is the
// difference.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "ftd/FTDPackage.h"
#include "support/AllocCounter.h"

namespace {

// Times writing and parsing one frame through a single reused package, once for each mix of
// compression and cipher, and sets bare library calls beside them. Make builds a package with its
// cipher, FillOrder loads it with the record from Record, and the two codec benchmarks then run
// WriteToBuffer or ReadFromBuffer in the timed loop. The raw benchmarks take their input from
// PlainFrame, which uses the same helpers, so both groups work on the same content.
constexpr size_t kRecordSize = 197;

// A record like an order: short texts padded with spaces, digits, a few
// binary numbers, so that compression sees realistic input.
std::vector<unsigned char> Record() {
    std::vector<unsigned char> record(kRecordSize, ' ');
    const char* texts[] = {"IF2606", "0001234567", "BUY", "OPEN", "HEDG", "3567.20", "100"};
    size_t pos = 0;
    // Texts start every 24 bytes, so the seventh begins at 144 and ends before 147, clear of the
    // binary tail that starts at 170.
    for (const char* text : texts) {
        std::memcpy(&record[pos], text, std::strlen(text));
        pos += 24;
    }
    // The last 27 bytes step by 37 modulo 256, starting at 146 for i = 170, so the tail has no
    // runs for LZO to shorten.
    for (size_t i = 170; i < kRecordSize; ++i) record[i] = static_cast<unsigned char>(i * 37);
    return record;
}

const unsigned char kKey[16] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};

// The values are the benchmark arguments: Variants walks them from first to last and its argument
// name spells out the numbers, so a change of order must be made there too.
enum Variant { kPlain, kLzo, kSm4, kDes, kLzoSm4 };

// The package keeps a raw pointer to the cipher. Declaring cipher first means it is destroyed
// last, and moving a Setup leaves both heap objects at their addresses, so the pointer stays
// valid.
struct Setup {
    std::unique_ptr<SymEnc> cipher;
    std::unique_ptr<FTDPackage> pkg;
};

Setup Make(Variant variant) {
    // LZO must be initialised before it is used; the static does this once per process, on the
    // first Make.
    static const bool lzoReady = lzo_init() == LZO_E_OK;
    (void)lzoReady;
    Setup s;
    const bool compress = variant == kLzo || variant == kLzoSm4;
    const bool encrypt = variant == kSm4 || variant == kDes || variant == kLzoSm4;
    if (variant == kDes)
        s.cipher = std::make_unique<SymEnc_DES>();
    else
        s.cipher = std::make_unique<SymEnc_SM4>();
    s.cipher->SetKey(kKey, sizeof kKey);
    s.pkg = std::make_unique<FTDPackage>(compress ? 1 : 0, encrypt ? 1 : 0);
    s.pkg->m_Cipher = s.cipher.get();
    return s;
}

void FillOrder(FTDPackage& pkg, const std::vector<unsigned char>& record) {
    // The benchmarks refill one package again and again, so the previous order has to go before
    // the next item is added.
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = 0x3003;
    pkg.m_SeqSeries = 1;
    pkg.m_SeqNo = 42;
    pkg.AddFieldItem({0x3003, static_cast<uint16_t>(record.size()), record.data()});
}

void BM_WriteToBuffer(benchmark::State& state) {
    Setup s = Make(static_cast<Variant>(state.range(0)));
    const auto record = Record();
    unsigned char out[FTDPackage::kImageCapacity];
    size_t bytes = 0;
    const uint64_t allocs0 = AllocCount();
    for (auto _ : state) {
        // Refilling is inside the timed loop, so the result covers building the package as well as
        // encoding it.
        FillOrder(*s.pkg, record);
        const uint16_t n = s.pkg->WriteToBuffer(out, sizeof out);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        bytes = n;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - allocs0),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_ReadFromBuffer(benchmark::State& state) {
    Setup s = Make(static_cast<Variant>(state.range(0)));
    const auto record = Record();
    unsigned char frame[FTDPackage::kImageCapacity];
    FillOrder(*s.pkg, record);
    const uint16_t n = s.pkg->WriteToBuffer(frame, sizeof frame);
    if (n == 0) {
        state.SkipWithError("frame not written");
        return;
    }
    // Counting starts after the frame is built, which keeps the setup's allocations out of the
    // average.
    const uint64_t allocs0 = AllocCount();
    for (auto _ : state) {
        s.pkg->Clear();
        const int read = s.pkg->ReadFromBuffer(frame, n);
        benchmark::DoNotOptimize(read);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(AllocCount() - allocs0),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["frame_bytes"] = n;
}

// The building blocks, over the plain 223-byte frame.
std::vector<unsigned char> PlainFrame() {
    Setup s = Make(kPlain);
    FillOrder(*s.pkg, Record());
    std::vector<unsigned char> frame(FTDPackage::kImageCapacity);
    // Trims the buffer to the length actually written, so the raw benchmarks see the frame and not
    // the whole capacity.
    frame.resize(s.pkg->WriteToBuffer(frame.data(), static_cast<unsigned>(frame.size())));
    return frame;
}

void BM_RawMemcpy(benchmark::State& state) {
    const auto frame = PlainFrame();
    unsigned char out[FTDPackage::kImageCapacity];
    for (auto _ : state) {
        std::memcpy(out, frame.data(), frame.size());
        // Nothing reads the copy, so without this the compiler could drop the memcpy.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_RawLzoCompress(benchmark::State& state) {
    // PlainFrame goes through Make, which also initialises LZO for the direct call below.
    const auto frame = PlainFrame();
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    // LZO can enlarge incompressible input, by up to n/16 + 67 bytes: 223 bytes may become 303,
    // which the extra 512 alone would hold.
    unsigned char out[FTDPackage::kImageCapacity + 512];
    for (auto _ : state) {
        lzo_uint packed = 0;
        lzo1x_1_compress(frame.data(), frame.size(), out, &packed, work.data());
        benchmark::DoNotOptimize(packed);
        benchmark::ClobberMemory();
    }
}

void BM_RawSm4Cbc(benchmark::State& state) {
    auto frame = PlainFrame();
    // CBC without padding needs whole 16-byte blocks: (223 + 15) / 16 * 16 = 224, so one zero byte
    // is appended.
    frame.resize((frame.size() + 15) / 16 * 16, 0);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    // The key is set up once here; the call in the loop passes a null cipher and key, which keeps
    // them and resets only the IV.
    EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, kKey, iv);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    unsigned char out[FTDPackage::kImageCapacity];
    for (auto _ : state) {
        // The IV restarts for every pass, as the link cipher's does.
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv);
        int written = 0;
        EVP_EncryptUpdate(ctx.get(), out, &written, frame.data(), static_cast<int>(frame.size()));
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
}

void Variants(benchmark::internal::Benchmark* b) {
    b->ArgName("plain0_lzo1_sm4_2_des3_lzosm4_4");
    for (int v = kPlain; v <= kLzoSm4; ++v) b->Arg(v);
}

}  // namespace

BENCHMARK(BM_WriteToBuffer)->Apply(Variants);
BENCHMARK(BM_ReadFromBuffer)->Apply(Variants);
BENCHMARK(BM_RawMemcpy);
BENCHMARK(BM_RawLzoCompress);
BENCHMARK(BM_RawSm4Cbc);

BENCHMARK_MAIN();
