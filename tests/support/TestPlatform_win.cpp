// The tests' platform helpers over the Windows API.
#include <malloc.h>
#include <windows.h>

#include <cstdlib>

#include "frame/Library.h"
#include "support/TestPlatform.h"

namespace testing_support {

void SetEnvironment(const char* name, const char* value) {
    // An empty value removes the variable.
    _putenv_s(name, value == nullptr ? "" : value);
}

namespace {

std::vector<int> Members(DWORD_PTR mask) {
    std::vector<int> out;
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (mask & (static_cast<DWORD_PTR>(1) << cpu)) out.push_back(cpu);
    }
    return out;
}

}  // namespace

std::tm LocalTime(time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

// The DLL exports no variable; the packed version is what API_Init published.
uint32_t ExportedInnerVersion() {
    return InnerVersion();
}

// The sum of the blocks in use, walking the C runtime's heap. Blocks the
// heap keeps apart (a megabyte and more under Wine) are not walked, so a
// leak shows in its small blocks.
size_t HeapInUse() {
    _heapmin();
    size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
}

std::vector<int> AllowedCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return {};
    return Members(process);
}

// The thread's mask is read by setting it to itself: the previous mask is
// what the call returns.
std::vector<int> ThreadCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return {};
    const DWORD_PTR mine = SetThreadAffinityMask(GetCurrentThread(), process);
    if (mine == 0) return {};
    SetThreadAffinityMask(GetCurrentThread(), mine);
    return Members(mine);
}

bool RunningUnderWine() {
    // Wine's ntdll has an export of its own that Windows' does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
