// nelu-decode's capture reader and stream follower on any file: the first
// byte picks the options (JSON or text, frame lines, a bound of two open
// connections, the gateway port 17001 as a filter), the rest is the file
// as libpcap reads it (pcap or pcapng). TCP segments in any order, holes,
// resets and reconnects, frames cut anywhere, enciphered links with the
// simulator's default link key: never a crash, a leak or unbounded memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "tools/decode/CaptureDecoder.h"

namespace {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

const std::string& CapturePath() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("nelu_fuzz_capture_" + std::to_string(getpid()) + ".pcap"))
                                        .string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string& path = CapturePath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    std::fclose(f);
    if (!written) return 0;

    nelu_decode::Options o;
    o.linkKey = "NeluSimLinkKey01";
    o.json = (data[0] & 1) != 0;
    o.frames = (data[0] & 2) != 0;
    if (data[0] & 4) o.maxConnections = 2;
    if (data[0] & 8) o.gatewayPort = 17001;
    NullBuffer sink;
    std::ostream out(&sink), err(&sink);
    nelu_decode::DecodeCapture(path, o, out, err);
    return 0;
}
