#pragma once

#include <cstdint>

#include "NeluFTDAPI.h"

// Slot codecs: conversions between field values and the fixed-width places
// (slots) of FTD field records. Text and numbers in slots are plain ASCII;
// binary integers are big-endian. None of them allocates or fails: a slot
// is always left valid, over-long values are cut to the slot.

// ---- Text slots -----------------------------------------------------------

// Copies `srcLen` bytes of `src` (not NUL-terminated) into a slot of `width`
// bytes and fills the rest with spaces. A NUL as the last source byte
// becomes a space. A source longer than the slot is cut to `width` bytes
// (no fill) and logged.
void Msg2BufStr(const char* src, unsigned srcLen, char* dst, unsigned width);

// Drops the trailing spaces of a `width`-byte slot, copies at most `dstSize`
// bytes of what is left and returns its length n (no NUL is written; a
// result above `dstSize` says the text was cut).
unsigned Buf2MsgStr(const char* src, unsigned width, char* dst, unsigned dstSize);

// ---- Binary integers ------------------------------------------------------

void Msg2BufTInt(char* dst, int v);  // 1 byte: the low 8 bits
int Buf2MsgTInt(const char* src);    // 1 byte as signed, -128..127

void Msg2BufInt2(char* dst, int v);  // 2 bytes big-endian: the low 16 bits
int ReadUInt16(const char* src);     // 2 bytes big-endian, 0..65535

void Msg2BufInt4(char* dst, int v);  // 4 bytes big-endian
int ReadInt32(const char* src);      // 4 bytes big-endian, signed

void Msg2BufInt8(char* dst, long long v);  // 8 bytes big-endian
long long ReadInt64(const char* src);      // 8 bytes big-endian, signed

// ---- Fixed-point text -----------------------------------------------------

// Writes x as a decimal integer of x * 10^4, zero-padded to `width`
// characters (a minus sign inside the width). The fraction is cut after its
// fourth decimal; the 0.1 added before cutting absorbs binary
// representation error (4.35 gives ...43500, not ...43499). A number with
// more digits than the slot keeps its first `width` characters.
void Msg2BufF4(double x, char* dst, unsigned width);

// Parses the slot as a signed decimal integer (leading spaces and a sign
// accepted, stops at the first other character) and returns it * 0.0001.
double Buf2MsgF4(const char* src, unsigned width);

// The same two rules with any number of decimals (0..18); Msg2BufF4 and
// Buf2MsgF4 are these with 4 decimals. Buf2MsgFixed returns the raw integer.
void Msg2BufFixed(double x, int decimals, char* dst, unsigned width);
long long Buf2MsgFixed(const char* src, unsigned width);

// ---- Date and time slots --------------------------------------------------

// "%04u%02u%02u" of year, month, day: 8 bytes; longer text is cut from the
// right.
void WriteDate(char* dst, const tagDateTime& dt);
// Year, month and day parsed from 4 + 2 + 2 characters (spaces give 0);
// the time members of `dt` are left as they are.
void ReadDate(const char* src, tagDateTime& dt);

// "%02u%02u%02u" of hour, minute, second: 6 bytes, cut from the right.
void WriteTime(char* dst, const tagDateTime& dt);
// Hour, minute and second parsed from 2 + 2 + 2 characters; the date and
// microsecond members of `dt` are left as they are.
void ReadTime(const char* src, tagDateTime& dt);

// ---- Helpers shared with the field cells ----------------------------------

// x truncated toward zero as a 64-bit integer. NaN and values outside the
// 64-bit range give INT64_MIN, the x86-64 conversion result, instead of
// undefined behaviour.
int64_t TruncToInt64(double x);

// 10^decimals for 0..18 decimals (the most a 64-bit integer holds); other
// counts are clamped to that range.
int64_t PowerOfTen(int decimals);
