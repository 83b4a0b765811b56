/*
 * Switches the package trace on and off from environment variables and passes trace bytes to the
 * platform's file. Start stores the format and the handle before it sets g_on, so a writer that
 * sees the flag finds both in place. Stop clears only the flag, which leaves the handle for late
 * writers and for the next Start.
 */
#include "frame/TraceFile.h"

#include <cstdlib>
#include <cstring>

#include "frame/EventLog.h"

namespace trace_file {

namespace {

// Replaced only by Start; written through by any thread.
std::atomic<platform::TraceHandle> g_file{platform::kNoTraceFile};
std::atomic<Format> g_format{Format::Text};

}  // namespace

std::atomic<bool> g_on{false};

bool Start() {
    g_on.store(false);
    const char* path = std::getenv("NELU_TRACE");
    // Naming no file counts as success, with the trace left off.
    if (path == nullptr || *path == '\0') return true;
    const char* format = std::getenv("NELU_TRACE_FORMAT");
    const bool json = format != nullptr && std::strcmp(format, "json") == 0;
    const platform::TraceHandle file = platform::OpenTraceFile(path, g_file.load());
    if (file == platform::kNoTraceFile) {
        LogEvent(0, "Cannot open the trace file %s", path);
        return false;
    }
    g_format.store(json ? Format::Json : Format::Text);
    g_file.store(file);
    g_on.store(true);
    return true;
}

void Stop() {
    g_on.store(false);
}

Format CurrentFormat() {
    return g_format.load(std::memory_order_relaxed);
}

void Write(const char* data, size_t length) {
    const platform::TraceHandle file = g_file.load(std::memory_order_relaxed);
    // Until a Start has succeeded there is no file, and the bytes are dropped.
    if (file != platform::kNoTraceFile) platform::WriteTraceFile(file, data, length);
}

}  // namespace trace_file
