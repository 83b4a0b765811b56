#include <windows.h>

#include "frame/TraceFile.h"

namespace platform {

TraceHandle OpenTraceFile(const char* path, TraceHandle current) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoTraceFile;
    // A writer may still hold the old handle; it is left open rather than
    // closed under it (one handle per re-initialisation with a trace).
    (void)current;
    return reinterpret_cast<TraceHandle>(h);
}

void WriteTraceFile(TraceHandle file, const char* data, size_t length) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    while (length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        length -= written;
    }
}

}  // namespace platform
