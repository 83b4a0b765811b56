#include "package/FixedLayout.h"

#include <cstring>

#include "frame/EventLog.h"
#include "package/MsgPackage.h"
#include "package/ValueCodec.h"

// ---- Slot codecs ----------------------------------------------------------------
// Uniform fronts of the value converters, so that one table row can name the
// pair of any slot.

void SlotWriteChar(char* slot, unsigned, const SlotValue& v) {
    slot[0] = static_cast<char>(v.i);
}

void SlotReadChar(const char* slot, unsigned, SlotValue& v) {
    v.i = static_cast<signed char>(slot[0]);
}

void SlotWriteText(char* slot, unsigned width, const SlotValue& v) {
    Msg2BufStr(v.text, v.textLen, slot, width);
}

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

const FixedLayout* FindFixedLayout(int pid) {
    if (pid == MsgPackage::kNoPid || (pid & 0x10000) != 0) return nullptr;
    auto low = static_cast<uint16_t>(pid & 0xFFFF);
    for (const FixedLayout& layout : stids)
        if (static_cast<uint16_t>(layout.key) == low) return &layout;
    return nullptr;
}

// ---- Record functions ------------------------------------------------------------

namespace {

int64_t PowerOfTen(int decimals) {
    int64_t s = 1;
    for (int i = 0; i < decimals && i < 18; ++i) s *= 10;
    return s;
}

}  // namespace

void Pkg2RecStr_(MsgPackage* pkg, int id, char* slot, unsigned width) {
    auto fid = static_cast<unsigned short>(id);
    int n = pkg->GFString(fid, slot, width);
    if (n < 1) {
        std::memset(slot, ' ', width);
        return;
    }
    // The text form of numbers, characters and date-times counts its NUL;
    // such a text fits when the characters before the NUL do.
    bool withNul = pkg->GetFieldType(fid) != FT_STRING;
    auto len = static_cast<unsigned>(n);
    if (withNul && len == width + 1) {
        return;  // the characters fill the slot exactly; the NUL was left out
    }
    if (len > width) {
        LogEvent(0, "User's fid: %d too long, %u : %u", id, width, len);
        return;
    }
    if (slot[len - 1] == '\0') slot[len - 1] = ' ';
    std::memset(slot + len, ' ', width - len);
}

void Pkg2RecFloat_(MsgPackage* pkg, int id, char* slot, int width, int decimals) {
    double d = pkg->GFDouble(static_cast<unsigned short>(id), nullptr, 0.0);
    Msg2BufFixed(d, decimals, slot, width > 0 ? static_cast<unsigned>(width) : 0u);
}

double Rec2PkgFloatValue(const char* slot, int width, int decimals) {
    long long n = Buf2MsgFixed(slot, width > 0 ? static_cast<unsigned>(width) : 0u);
    // Dividing by the power of ten gives the nearest double of the decimal
    // value, which a multiplication by 10^-decimals does not always do.
    return static_cast<double>(n) / static_cast<double>(PowerOfTen(decimals));
}

void Rec2PkgFloat_(MsgPackage* pkg, int id, const char* slot, int width, int decimals) {
    pkg->SFDouble(static_cast<unsigned short>(id), Rec2PkgFloatValue(slot, width, decimals),
                  decimals);
}
