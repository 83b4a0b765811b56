#include "ftd/RecordFunctions.h"

#include <cstdint>
#include <cstring>

#include "frame/EventLog.h"
#include "package/FieldTypes.h"
#include "package/MsgPackage.h"
#include "package/ValueCodec.h"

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

void Rec2PkgFloat_(MsgPackage* pkg, int id, const char* slot, int width, int decimals) {
    pkg->SFDouble(static_cast<unsigned short>(id), Rec2PkgFloatValue(slot, width, decimals),
                  decimals);
}
