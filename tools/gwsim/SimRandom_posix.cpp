// The simulator's random source on POSIX: the kernel's.
#include <cstdio>

#include "tools/gwsim/SimSocket.h"

namespace gwsim::sock {

bool RandomBytes(uint8_t* out, size_t length) {
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    size_t got = std::fread(out, 1, length, f);
    std::fclose(f);
    return got == length;
}

}  // namespace gwsim::sock
