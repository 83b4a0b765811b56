#pragma once

#include <atomic>
#include <cstdint>

#include "NeluVersion.h"

// Process-wide library state written by API_Init / API_Stop.

// 1 after a successful API_Init, 0 again after API_Stop.
extern std::atomic<int> gb_inited;
// Online processors and platform letter, recorded by API_Init.
extern int CPU_COUNT;
extern char CPU_V;

// The version text and its packed form (major in the most significant byte).
inline constexpr char kVersionText[] = NELU_VERSION_TEXT;
uint32_t PackVersion(const char* text);

// The packed version as the library publishes it (set by API_Init; the
// Linux build also exports it to callers as API_INNER_VERSION). One
// implementation file per platform.
void PublishInnerVersion(uint32_t packed);
uint32_t InnerVersion();
