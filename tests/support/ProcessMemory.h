#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Whether this process's writable memory (heap, pools, stacks, data) holds
// `needle`. The needle is given masked: each byte XOR `mask`, so that the
// caller keeps no plain copy of it that the search would find. Regions the
// sanitizers reserve (larger than 1 GiB) are skipped. Reads without the
// sanitizers' checks: freed and poisoned memory is what it looks at.
// Returns false with `supported` false where the search is not available
// (the Windows build).
bool WritableMemoryHolds(const std::vector<uint8_t>& masked, uint8_t mask, bool* supported);

// A child process running `program` with `args`; the parent keeps no copy of
// the arguments after Start returns (the caller cleanses its own). Start
// fails where the memory search is not available.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // ends the child (by its id) and waits for it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True when the child started.
    bool Start(const std::string& program, const std::vector<char*>& args);
    void Stop();
    // Ends the child at once (SIGKILL where there are signals) and waits.
    void Kill();
    // True once the child has ended by itself (waits up to `timeoutMs`).
    bool Exited(int timeoutMs);

  private:
    intptr_t m_handle = 0;
};

}  // namespace testing_support
