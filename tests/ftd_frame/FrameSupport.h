#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftd/FTDPackage.h"

namespace frame_test {

using Bytes = std::vector<unsigned char>;

// "01 00 00 10" -> {0x01, 0x00, 0x00, 0x10}; spaces and '|' are ignored.
Bytes Hex(const std::string& text);

// Deterministic filler bytes.
Bytes Pattern(size_t length, uint32_t seed);

Bytes Concat(std::initializer_list<Bytes> parts);

// A frame: FTD header of the given type, the tags bytes, then the content.
Bytes Frame(uint8_t type, const Bytes& tags, const Bytes& content);

// The 16-byte FTDC header followed by the items.
Bytes Ftdc(uint32_t tid, char chain, uint16_t series, uint32_t seqNo, uint16_t fieldCount,
           const Bytes& items);

// One field item in wire form.
Bytes Item(uint32_t fieldId, const Bytes& data);

// LZO1X-1 image of `plain`.
Bytes Compress(const Bytes& plain);

// Calls ReadFromBuffer on an exactly sized heap copy of `bytes`, so that any
// read past the frame is caught by the address sanitizer.
int ReadExact(FTDPackage& pkg, const Bytes& bytes);

// Everything written to the event log since the test program started.
std::string LogText();

}  // namespace frame_test
