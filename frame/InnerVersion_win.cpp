// The Windows build exports no variable: the packed version stays inside.
#include "frame/Library.h"

namespace {
uint32_t g_innerVersion = 0;
}

void PublishInnerVersion(uint32_t packed) {
    g_innerVersion = packed;
}
uint32_t InnerVersion() {
    return g_innerVersion;
}
