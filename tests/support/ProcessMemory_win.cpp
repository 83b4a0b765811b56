#include "support/ProcessMemory.h"

// The memory search runs on Linux only: here it reports itself unsupported
// and the tests that need it skip.
namespace testing_support {

bool WritableMemoryHolds(const std::vector<uint8_t>&, uint8_t, bool* supported) {
    *supported = false;
    return false;
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::Start(const std::string&, const std::vector<char*>&) {
    return false;
}

void ChildProcess::Stop() {}

void ChildProcess::Kill() {}

bool ChildProcess::Exited(int) {
    return true;
}

}  // namespace testing_support
