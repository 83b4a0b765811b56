#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The file the package trace appends to. Whole lines go out with one write
// each on a file opened for appending, so threads of any connection can write
// at the same time without a lock of ours. One implementation file per
// platform.
namespace platform {

using TraceHandle = intptr_t;
inline constexpr TraceHandle kNoTraceFile = -1;

// Opens `path` for appending (created when missing). When `current` is an
// open trace file, the new file takes its place under the same handle, so a
// writer that still holds the handle never writes to a closed one. The
// handle, or kNoTraceFile when the file cannot be opened (`current` then
// stays as it was).
TraceHandle OpenTraceFile(const char* path, TraceHandle current);
// Appends the bytes; a failed write is dropped (tracing never fails a send).
void WriteTraceFile(TraceHandle file, const char* data, size_t length);

}  // namespace platform

// The process-wide trace file of the package trace (package/PackageTrace.h).
namespace trace_file {

enum class Format : uint8_t { Text, Json };

// Set by Start when the file is open; cleared by Stop. Read on every package
// sent or delivered.
extern std::atomic<bool> g_on;

// Reads NELU_TRACE (the file) and NELU_TRACE_FORMAT ("json" for JSON lines)
// and opens the file (API_Init). False when a file was named and cannot be
// opened; the trace then stays off.
bool Start();
// Turns the trace off (API_Stop). The file stays open: a package on its way
// out may still be writing.
void Stop();
Format CurrentFormat();
// Appends bytes to the file.
void Write(const char* data, size_t length);

}  // namespace trace_file
