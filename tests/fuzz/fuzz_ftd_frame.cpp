// The frame reader under hostile bytes: plain, and with a keyed SM4 or DES
// cipher attached (the first input byte picks the link kind). Frames are cut
// one after the other as the session does. Besides the sanitizers, three
// properties are checked:
//  - a frame never claims more bytes than are present;
//  - the field items of an accepted frame can be visited without leaving
//    the content;
//  - an accepted frame, written again by each of the four writers (plain,
//    compressed, SM4, compressed + DES), reads back to the same members.
#include <lzo/lzoconf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "ftd/FTDPackage.h"

namespace {

[[noreturn]] void Fail() {
    __builtin_trap();
}

struct Links {
    Links() {
        lzo_init();
        static const unsigned char kKey[16] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '0',
                                               '1', '2', '3', '4', '5', '6', '7', '8'};
        sm4.SetKey(kKey, sizeof kKey);
        des.SetKey(kKey, sizeof kKey);
        withSm4.m_Cipher = &sm4;
        withDes.m_Cipher = &des;
        sm4Writer.m_Cipher = &sm4;
        lzoDesWriter.m_Cipher = &des;
        sm4Check.m_Cipher = &sm4;
        desCheck.m_Cipher = &des;
    }
    SymEnc_SM4 sm4;
    SymEnc_DES des;
    FTDPackage plain{0, 0};
    FTDPackage withSm4{0, 1};
    FTDPackage withDes{0, 1};
    // Writers for the write-back check and the readers of what they wrote.
    FTDPackage plainWriter{0, 0};
    FTDPackage lzoWriter{1, 0};
    FTDPackage sm4Writer{0, 1};
    FTDPackage lzoDesWriter{1, 1};
    FTDPackage plainCheck{0, 0};
    FTDPackage sm4Check{0, 1};
    FTDPackage desCheck{0, 1};
    unsigned char out[FTDPackage::kImageCapacity];
};

void CopyMembers(const FTDPackage& from, FTDPackage& to) {
    to.Clear();
    to.m_FTDType = from.m_FTDType;
    to.m_Version = from.m_Version;
    to.m_TID = from.m_TID;
    to.m_Chain = from.m_Chain;
    to.m_SeqSeries = from.m_SeqSeries;
    to.m_SeqNo = from.m_SeqNo;
    to.m_FieldCount = from.m_FieldCount;
    to.m_ContentLen = from.m_ContentLen;
    to.m_TagCount = from.m_TagCount;
    std::memcpy(to.m_Tags, from.m_Tags, sizeof to.m_Tags);
    std::memcpy(to.m_Content, from.m_Content, from.m_ContentLen);
}

bool SameTags(const FTDPackage& a, const FTDPackage& b) {
    if (a.m_TagCount != b.m_TagCount) return false;
    for (int t = 0; t < a.m_TagCount; ++t) {
        const FTDTag& x = a.m_Tags[t];
        const FTDTag& y = b.m_Tags[t];
        if (x.type != y.type || x.length != y.length) return false;
        if (std::memcmp(x.data, y.data, x.length) != 0) return false;
    }
    return true;
}

bool SameFtdc(const FTDPackage& a, const FTDPackage& b) {
    return a.m_Version == b.m_Version && a.m_TID == b.m_TID && a.m_Chain == b.m_Chain &&
           a.m_SeqSeries == b.m_SeqSeries && a.m_SeqNo == b.m_SeqNo &&
           a.m_FieldCount == b.m_FieldCount && a.m_ContentLen == b.m_ContentLen &&
           std::memcmp(a.m_Content, b.m_Content, a.m_ContentLen) == 0;
}

// Writes `read` with `writer` and reads it back with `reader`; the members
// must survive. A package the writer refuses (it does not fit an image) is
// not checked.
void WriteBack(Links& l, const FTDPackage& read, FTDPackage& writer, FTDPackage& reader) {
    CopyMembers(read, writer);
    const uint16_t n = writer.WriteToBuffer(l.out, sizeof l.out);
    if (n == 0) return;
    reader.Clear();
    if (reader.ReadFromBuffer(l.out, n) != n) Fail();
    if (reader.m_FTDType != read.m_FTDType || !SameTags(reader, read)) Fail();
    if (read.m_FTDType == kFTDTypeFTDC && !SameFtdc(reader, read)) Fail();
}

void CheckAccepted(Links& l, const FTDPackage& pkg) {
    // The items as the library walks them stay inside the content.
    const char* end = pkg.m_Content + pkg.m_ContentLen;
    FieldItem item;
    for (const char* q = pkg.m_Content; pkg.NextFieldItem(q, item);) {
        const char* data = static_cast<const char*>(item.data);
        if (data < pkg.m_Content || data + item.length > end || q > end) Fail();
    }
    // A type 1 frame without items is written as an empty frame, which reads
    // back differently by design; every other kind must survive writing.
    if (pkg.m_FTDType == kFTDTypeFTDC && pkg.m_ContentLen == 0) return;
    WriteBack(l, pkg, l.plainWriter, l.plainCheck);
    WriteBack(l, pkg, l.lzoWriter, l.plainCheck);
    WriteBack(l, pkg, l.sm4Writer, l.sm4Check);
    WriteBack(l, pkg, l.lzoDesWriter, l.desCheck);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Links l;
    if (size == 0) return 0;
    FTDPackage* pkg = data[0] % 3 == 0 ? &l.plain : data[0] % 3 == 1 ? &l.withSm4 : &l.withDes;
    const unsigned char* p = data + 1;
    unsigned left = static_cast<unsigned>(size - 1);
    while (left > 0) {
        pkg->Clear();
        const int n = pkg->ReadFromBuffer(p, left);
        if (n <= 0) break;
        if (static_cast<unsigned>(n) > left) Fail();
        CheckAccepted(l, *pkg);
        p += n;
        left -= static_cast<unsigned>(n);
    }
    return 0;
}
