// Programs of export calls on four threads and two shared connections
// against an in-process simulator with faults (see CallProgram.h).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "CallProgram.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/nelu-fuzz-calls.XXXXXX";
    if (mkdtemp(dir) == nullptr || API_Init(dir) != 1) abort();
    call_program::Rig::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    call_program::Play(data, size);
    return 0;
}
