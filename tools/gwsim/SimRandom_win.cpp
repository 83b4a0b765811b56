// The simulator's random source on Windows: the C runtime's rand_s, which
// draws on the system's.
#define _CRT_RAND_S
#include <cstdlib>

#include "tools/gwsim/SimSocket.h"

namespace gwsim::sock {

bool RandomBytes(uint8_t* out, size_t length) {
    for (size_t i = 0; i < length;) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return false;
        for (int k = 0; k < 4 && i < length; ++k, ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * k));
    }
    return true;
}

}  // namespace gwsim::sock
