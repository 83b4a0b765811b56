// The frame reader under hostile bytes: plain, and with a keyed SM4 or DES
// cipher attached (the first input byte picks the link kind).
#include <lzo/lzoconf.h>

#include <cstddef>
#include <cstdint>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "ftd/FTDPackage.h"

namespace {

struct Readers {
    Readers() {
        lzo_init();
        static const unsigned char kKey[16] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '0',
                                               '1', '2', '3', '4', '5', '6', '7', '8'};
        sm4.SetKey(kKey, sizeof kKey);
        des.SetKey(kKey, sizeof kKey);
        withSm4.m_Cipher = &sm4;
        withDes.m_Cipher = &des;
    }
    SymEnc_SM4 sm4;
    SymEnc_DES des;
    FTDPackage plain{1, 0};
    FTDPackage withSm4{1, 1};
    FTDPackage withDes{1, 1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Readers r;
    if (size == 0) return 0;
    FTDPackage* pkg = data[0] % 3 == 0 ? &r.plain : data[0] % 3 == 1 ? &r.withSm4 : &r.withDes;
    const unsigned char* p = data + 1;
    unsigned left = static_cast<unsigned>(size - 1);
    // Cut frames one after the other as the session does.
    while (left > 0) {
        const int n = pkg->ReadFromBuffer(p, left);
        if (n <= 0) break;
        const char* end = pkg->m_Content + pkg->m_ContentLen;
        for (const char* q = pkg->m_Content; q != nullptr && q < end; q = pkg->GetNextFieldPos(q)) {
            FieldItem item;
            if (!pkg->GetFieldItem(q, &item)) break;
        }
        p += n;
        left -= static_cast<unsigned>(n);
    }
    return 0;
}
