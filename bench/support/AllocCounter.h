#pragma once

#include <cstdint>

// Heap allocations made through the global operator new (every form, every
// thread) since the program started. The benchmark programs replace the
// global operator new and delete to count them; the library and the
// standard containers allocate only through it.
uint64_t AllocCount();
