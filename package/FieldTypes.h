#pragma once

#include <cstddef>
#include <cstdint>

// Field type codes: the value of a field cell's type and of API_GetFieldType.
inline constexpr uint32_t FT_NONE = 0;      // absent, or present with no value yet
inline constexpr uint32_t FT_CHAR = 1;      // one signed 8-bit character
inline constexpr uint32_t FT_INT = 2;       // integer set from 32-bit values, held as 64 bits
inline constexpr uint32_t FT_STRING = 3;    // byte string with a 16-bit length
inline constexpr uint32_t FT_DOUBLE = 4;    // IEEE double with a display precision of 1..15
inline constexpr uint32_t FT_DATETIME = 5;  // a tagDateTime
inline constexpr uint32_t FT_INT64 = 6;     // signed 64-bit integer ("ULong" at the exports)

// The built-in field dictionary: the fixed type of field ids 0..264. Only the
// exported setters consult it; ids from kFieldDictionarySize upward and ids
// whose entry is FT_NONE accept any kind of value.
inline constexpr std::size_t kFieldDictionarySize = 265;
extern const uint8_t g_FieldTypeArray[kFieldDictionarySize];

// The dictionary type of `id`, FT_NONE for ids beyond the dictionary.
inline uint32_t DictionaryType(unsigned id) {
    return id < kFieldDictionarySize ? g_FieldTypeArray[id] : FT_NONE;
}
