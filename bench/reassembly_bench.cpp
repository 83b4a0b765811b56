// nelu-decode on a capture whose gateway direction is 4-byte frames, the
// same bytes twice: in order (the baseline), and with its first 4 bytes
// arriving last, so that the whole stream waits behind one hole and becomes
// contiguous at once. Both rows are linear in the capture's size; the
// hole's costs more per byte once the bytes held behind it no longer fit
// the cache (16 MB, the most a direction holds behind a hole).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/support/SyntheticCapture.h"
#include "tools/decode/CaptureDecoder.h"

namespace {

namespace sc = synthetic_capture;

constexpr uint32_t kClient = 0x0A000001, kGateway = 0x0A000002;
constexpr size_t kSegment = 65000;

// A capture of one connection with `bytes` of empty 4-byte frames from the
// gateway in segments of 65,000 bytes; with `holeFirst`, the first 4 bytes
// come after all the others.
std::string MakeCapture(size_t bytes, bool holeFirst) {
    const std::vector<uint8_t> zeros(kSegment, 0);
    sc::Writer w;
    w.Tcp(kClient, 40001, kGateway, 17001, 1000, sc::kSyn);
    w.Tcp(kGateway, 17001, kClient, 40001, 5000, sc::kSyn | sc::kAck);
    const uint32_t first = 5001;
    if (!holeFirst) w.Tcp(kGateway, 17001, kClient, 40001, first, sc::kAck, zeros.data(), 4);
    for (size_t at = 4; at < bytes; at += kSegment)
        w.Tcp(kGateway, 17001, kClient, 40001, first + static_cast<uint32_t>(at), sc::kAck,
              zeros.data(), std::min(kSegment, bytes - at));
    if (holeFirst) w.Tcp(kGateway, 17001, kClient, 40001, first, sc::kAck, zeros.data(), 4);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("nelu_decode_bench_" + std::to_string(bytes) +
                                                   (holeFirst ? "_hole" : "_order") + ".pcap"))
            .string();
    w.Save(path);
    return path;
}

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// state.range(0): megabytes of frames; state.range(1): 1 when the hole is
// filled last.
void BM_DecodeGatewayStream(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    const std::string path = MakeCapture(bytes, state.range(1) != 0);
    NullBuffer sink;
    std::ostream out(&sink), err(&sink);
    for (auto _ : state) {
        const int result = nelu_decode::DecodeCapture(path, nelu_decode::Options{}, out, err);
        if (result != 0) state.SkipWithError("the capture did not decode");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(state.range(1) != 0 ? "hole filled last" : "in order (baseline)");
}
BENCHMARK(BM_DecodeGatewayStream)
    ->ArgsProduct({{1, 4, 8, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
