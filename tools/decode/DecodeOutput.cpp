#include "tools/decode/DecodeOutput.h"

namespace nelu_decode::detail {

std::string UtcText(const Time& t) {
    std::string text;
    char buf[64];
    package_trace::LineBuffer line(
        buf, sizeof buf,
        [](void* ctx, const char* d, size_t n) { static_cast<std::string*>(ctx)->append(d, n); },
        &text);
    package_trace::PutUtcTime(line, t.sec, t.usec);
    line.Flush();
    return text;
}

}  // namespace nelu_decode::detail
