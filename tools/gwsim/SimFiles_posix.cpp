/*
 * Puts files in place with rename, which on POSIX replaces atomically.
 */
#include <cstdio>

#include "tools/gwsim/SimFiles.h"

namespace gwsim::files {

bool PutInPlace(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

}  // namespace gwsim::files
