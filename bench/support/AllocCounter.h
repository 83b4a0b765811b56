#pragma once

#include <cstdint>

// Heap allocations made through the global operator new (every form, every
// thread) since the program started. Linking AllocCounter.cpp into a
// program replaces its global operator new and delete to count them (the
// benchmark programs and the allocation tests do); the library and the
// standard containers allocate only through it.
uint64_t AllocCount();
