// The package buffer form under hostile bytes: reading never leaves the
// buffer, and what was read writes back within its own bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/MsgPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MsgPackage pkg(128);
    static std::vector<unsigned char> out(1 << 20);
    if (pkg.ReadFromBuf(data, size, false) > 0) {
        const int n = pkg.WriteToBuf(out.data(), out.size());
        if (n < 0) __builtin_trap();
    }
    pkg.ClearAll();
    return 0;
}
