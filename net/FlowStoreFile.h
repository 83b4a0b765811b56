#pragma once

#include <cstddef>
#include <cstdint>

// The file of a flow store: a small file of fixed size, mapped read-write
// and locked against every other opener, other connections of the same
// process included. Stores into the mapping reach the page cache at once,
// so they survive the process being killed at any instant. One
// implementation file per platform.
namespace flow_store_file {

struct Mapped {
    unsigned char* data = nullptr;
    size_t size = 0;
    intptr_t file = -1;     // descriptor or handle
    intptr_t mapping = -1;  // the mapping object where the platform has one
    bool created = false;   // the file was empty: it was sized and is all zeros
};

// Opens (or creates) the file at `path` with `size` bytes, locks it and maps
// it. 0, or -1 with the reason in `why` (a NUL-terminated text): cannot be
// opened, in use by another connection or process, or of another size.
int Open(const char* path, size_t size, Mapped* out, char* why, size_t whyLen);
// Writes the mapping back, unmaps, unlocks and closes. Safe on a closed one.
void Close(Mapped* m);
// True while `path` still names the mapped file: false once it was deleted
// or replaced behind the store's back.
bool StillAt(const Mapped& m, const char* path);

}  // namespace flow_store_file
