/*
 * Opens the trace file in append mode and writes to it with plain write calls, taking no lock.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "frame/TraceFile.h"

namespace platform {

TraceHandle OpenTraceFile(const char* path, TraceHandle current) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return kNoTraceFile;
    if (current == kNoTraceFile) return fd;
    // dup2 swaps the file under the old descriptor in one step.
    const int old = static_cast<int>(current);
    // Writers keep using the old number and reach the new file; the temporary descriptor is then
    // surplus and gets closed.
    const int r = ::dup2(fd, old);
    ::close(fd);
    return r < 0 ? kNoTraceFile : old;
}

void WriteTraceFile(TraceHandle file, const char* data, size_t length) {
    const int fd = static_cast<int>(file);
    while (length > 0) {
        const ssize_t w = ::write(fd, data, length);
        // An interrupted call is retried and a short write continues with the rest; other errors
        // drop what remains.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        length -= static_cast<size_t>(w);
    }
}

}  // namespace platform
