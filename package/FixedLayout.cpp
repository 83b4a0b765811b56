/*
 * Moves single values between a SlotValue and a slot of a message buffer, and finds the layout for
 * a pid. Each codec uses only the SlotValue members of its kind, so a slot must be written and
 * read by matching functions. Codecs with an unnamed width pass no size on, so the slot must be
 * large enough for their type.
 */
#include "package/FixedLayout.h"

#include <cstring>

#include "package/ValueCodec.h"

// ---- Slot codecs ----------------------------------------------------------------
// Uniform fronts of the value converters, so that one table row can name the
// pair of any slot.

void SlotWriteChar(char* slot, unsigned, const SlotValue& v) {
    slot[0] = static_cast<char>(v.i);
}

void SlotReadChar(const char* slot, unsigned, SlotValue& v) {
    // The cast makes byte 0xFF read as -1 even where plain char is unsigned.
    v.i = static_cast<signed char>(slot[0]);
}

void SlotWriteText(char* slot, unsigned width, const SlotValue& v) {
    Msg2BufStr(v.text, v.textLen, slot, width);
}

// The text is not copied out: v.text refers to the slot, which must stay valid while v is used,
// and textLen marks its end.
void SlotReadText(const char* slot, unsigned width, SlotValue& v) {
    char none;
    v.textLen = Buf2MsgStr(slot, width, &none, 0);
    v.text = slot;
}

void SlotWriteTInt(char* slot, unsigned, const SlotValue& v) {
    Msg2BufTInt(slot, static_cast<int>(v.i));
}

void SlotReadTInt(const char* slot, unsigned, SlotValue& v) {
    v.i = Buf2MsgTInt(slot);
}

void SlotWriteInt2(char* slot, unsigned, const SlotValue& v) {
    Msg2BufInt2(slot, static_cast<int>(v.i));
}

void SlotReadUInt2(const char* slot, unsigned, SlotValue& v) {
    v.i = ReadUInt16(slot);
}

// The value is narrowed to int, whereas SlotWriteInt8 passes it on whole.
void SlotWriteInt4(char* slot, unsigned, const SlotValue& v) {
    Msg2BufInt4(slot, static_cast<int>(v.i));
}

void SlotReadInt4(const char* slot, unsigned, SlotValue& v) {
    v.i = ReadInt32(slot);
}

void SlotWriteInt8(char* slot, unsigned, const SlotValue& v) {
    Msg2BufInt8(slot, v.i);
}

void SlotReadInt8(const char* slot, unsigned, SlotValue& v) {
    v.i = ReadInt64(slot);
}

void SlotWriteF4(char* slot, unsigned width, const SlotValue& v) {
    Msg2BufF4(v.d, slot, width);
}

void SlotReadF4(const char* slot, unsigned width, SlotValue& v) {
    // The slot holds the value times 10^4 as an integer; dividing gives the
    // nearest double (12.5 stays 12.5).
    v.d = static_cast<double>(Buf2MsgFixed(slot, width)) / 10000.0;
}

void SlotWriteDate(char* slot, unsigned, const SlotValue& v) {
    WriteDate(slot, v.dt);
}

void SlotReadDate(const char* slot, unsigned, SlotValue& v) {
    ReadDate(slot, v.dt);
}

void SlotWriteTime(char* slot, unsigned, const SlotValue& v) {
    WriteTime(slot, v.dt);
}

void SlotReadTime(const char* slot, unsigned, SlotValue& v) {
    ReadTime(slot, v.dt);
}

// Matches on the low 16 bits, and the first entry wins. Bit 16 rules a pid out: 0x11234 gives
// null, while 0x21234 is looked up as 0x1234.
const FixedLayout* FindFixedLayout(int pid) {
    if (pid == NELU_NO_PID || (pid & 0x10000) != 0) return nullptr;
    auto low = static_cast<uint16_t>(pid & 0xFFFF);
    for (const FixedLayout& layout : stids)
        if (static_cast<uint16_t>(layout.key) == low) return &layout;
    return nullptr;
}
