#pragma once

// The record functions of the field-record codec: single fields of a package
// in free form to and from the text slots of an FTD field record.

#include "package/ValueCodec.h"

class MsgPackage;

// Writes the text form of field `id` into a `width`-byte slot, space-filled;
// an absent or empty field gives a slot of spaces. A text longer than the
// slot keeps its first `width` bytes and is logged.
void Pkg2RecStr_(MsgPackage* pkg, int id, char* slot, unsigned width);

// Writes field `id` (0 when absent) as a fixed-point number of `decimals`
// decimals, zero-padded to `width` characters.
void Pkg2RecFloat_(MsgPackage* pkg, int id, char* slot, int width, int decimals);

// Reads a fixed-point number of `decimals` decimals from a `width`-byte slot
// and stores it into field `id` as a double of that precision.
void Rec2PkgFloat_(MsgPackage* pkg, int id, const char* slot, int width, int decimals);
// The double that Rec2PkgFloat_ stores. Dividing by the power of ten gives
// the nearest double of the decimal value, which a multiplication by
// 10^-decimals does not always do.
inline double Rec2PkgFloatValue(const char* slot, int width, int decimals) {
    const long long n = Buf2MsgFixed(slot, width > 0 ? static_cast<unsigned>(width) : 0u);
    return static_cast<double>(n) / static_cast<double>(PowerOfTen(decimals));
}
