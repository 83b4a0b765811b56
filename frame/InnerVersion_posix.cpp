// The Linux build exports the packed version as a variable callers read.
#include "NeluFTDAPI.h"
#include "frame/Library.h"

extern "C" {
NELU_API uint32_t API_INNER_VERSION = 0;
}

void PublishInnerVersion(uint32_t packed) {
    API_INNER_VERSION = packed;
}
uint32_t InnerVersion() {
    return API_INNER_VERSION;
}
