#include "ftd/FTDPackage.h"

#include <lzo/lzo1x.h>
#include <openssl/crypto.h>

#include <cstring>
#include <functional>

#include "crypto/SymEnc.h"
#include "frame/EventLog.h"

namespace {

inline void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The largest output LZO1X-1 can produce for n input bytes.
constexpr size_t LzoBound(size_t n) {
    return n + n / 16 + 64 + 3;
}

// The plain frame that is compressed is at most one image, so the staging
// area holds the header and the worst-case compressed form of it.
constexpr size_t kScratchBytes = FTDPackage::kHeaderSize + LzoBound(FTDPackage::kImageCapacity);
static_assert(kScratchBytes - FTDPackage::kHeaderSize <= 0xFFFF);

// LZO1X-1 with the 2^11-entry dictionary: the same format for the standard
// decompressor, and a work memory small enough to stay in cache, so it
// compresses frames of this size in about half the time of the default one.
constexpr size_t kLzoWorkBytes = LZO1X_1_11_MEM_COMPRESS;

// A conforming peer nests at most an enciphered frame around a compressed
// one; the limit only keeps crafted input from exhausting the stack, since
// every level unwraps into an area of its own.
constexpr int kMaxNesting = 8;

}  // namespace

FTDPackage::FTDPackage(int compress, int encrypt)
    : m_Compress(compress),
      m_Encrypt(encrypt),
      m_LzoWork(new unsigned char[kLzoWorkBytes]),
      m_Scratch(new unsigned char[kScratchBytes]) {
    std::memset(m_Tags, 0, sizeof m_Tags);
    std::memset(m_Content, 0, sizeof m_Content);
    Clear();
}

FTDPackage::~FTDPackage() = default;

void FTDPackage::Clear() {
    m_FTDType = 0;
    m_TagCount = 0;
    m_Version = 1;
    m_TID = 0;
    m_Chain = 'S';
    m_SeqSeries = 0;
    m_SeqNo = 0;
    m_FieldCount = 0;
    m_ContentLen = 0;
}

void FTDPackage::Scrub() {
    OPENSSL_cleanse(m_Content, sizeof m_Content);
    OPENSSL_cleanse(m_Tags, sizeof m_Tags);
    OPENSSL_cleanse(m_Scratch.get(), kScratchBytes);
}

// ---------------------------------------------------------------------------
// Building

char* FTDPackage::ReserveFieldItem(uint32_t fieldId, uint16_t length) {
    if (m_ContentLen > kContentCapacity ||
        kContentCapacity - m_ContentLen < kItemHeaderSize + length)
        return nullptr;
    unsigned char* item = reinterpret_cast<unsigned char*>(m_Content + m_ContentLen);
    Put32(item, fieldId);
    Put16(item + 4, length);
    m_ContentLen = static_cast<uint16_t>(m_ContentLen + kItemHeaderSize + length);
    ++m_FieldCount;
    return reinterpret_cast<char*>(item + kItemHeaderSize);
}

int FTDPackage::AddFieldItem(const FieldItem& item) {
    if (item.length != 0 && item.data == nullptr) return -1;
    char* data = ReserveFieldItem(item.fieldId, item.length);
    if (data == nullptr) return -1;
    if (item.length != 0) std::memcpy(data, item.data, item.length);
    return 0;
}

int FTDPackage::AddTag(uint8_t type, const void* data, size_t length) {
    if (m_TagCount < 0 || m_TagCount >= kMaxTags || length > kTagDataCapacity) return -1;
    if (length != 0 && data == nullptr) return -1;
    size_t used = 0;
    for (int i = 0; i < m_TagCount; ++i) used += 2 + m_Tags[i].length;
    if (used + 2 + length > kExtHeaderCapacity) return -1;
    FTDTag& tag = m_Tags[m_TagCount++];
    tag.type = type;
    tag.length = static_cast<uint8_t>(length);
    if (length != 0) std::memcpy(tag.data, data, length);
    return 0;
}

// ---------------------------------------------------------------------------
// Visiting field items

// Inside the content or not, by a total order (std::less), before the
// item is read.
bool FTDPackage::InsideContent(const char* pos) const {
    const size_t contentLen = m_ContentLen < kContentCapacity ? m_ContentLen : kContentCapacity;
    std::less<const char*> before;
    return pos != nullptr && !before(pos, m_Content) && before(pos, m_Content + contentLen);
}

const char* FTDPackage::GetNextFieldPos(const char* pos) const {
    FieldItem item;
    return InsideContent(pos) ? ItemAt(pos, item) : nullptr;
}

char* FTDPackage::GetNextFieldPos(char* pos) const {
    return const_cast<char*>(GetNextFieldPos(static_cast<const char*>(pos)));
}

bool FTDPackage::GetFieldItem(const char* pos, FieldItem* item) const {
    return item != nullptr && InsideContent(pos) && ItemAt(pos, *item) != nullptr;
}

// ---------------------------------------------------------------------------
// Writing

size_t FTDPackage::WritePlain(unsigned char* out, size_t capacity) const {
    if (m_TagCount < 0 || m_TagCount > kMaxTags || m_ContentLen > kContentCapacity) return 0;
    size_t extLen = 0;
    for (int i = 0; i < m_TagCount; ++i) {
        if (m_Tags[i].length > kTagDataCapacity) return 0;
        extLen += 2 + m_Tags[i].length;
    }
    if (extLen > kExtHeaderCapacity) return 0;
    const size_t contentLen = m_ContentLen != 0 ? kFTDCHeaderSize + m_ContentLen : 0;
    const size_t n = kHeaderSize + extLen + contentLen;
    if (n > capacity) return 0;

    out[0] = m_FTDType;
    out[1] = static_cast<unsigned char>(extLen);
    Put16(out + 2, static_cast<uint32_t>(contentLen));
    unsigned char* p = out + kHeaderSize;
    for (int i = 0; i < m_TagCount; ++i) {
        p[0] = m_Tags[i].type;
        p[1] = m_Tags[i].length;
        std::memcpy(p + 2, m_Tags[i].data, m_Tags[i].length);
        p += 2 + m_Tags[i].length;
    }
    // An empty package carries neither FTDC header nor content, whatever its type.
    if (m_ContentLen != 0) {
        p[0] = m_Version;
        Put32(p + 1, m_TID);
        p[5] = static_cast<unsigned char>(m_Chain);
        Put16(p + 6, m_SeqSeries);
        Put32(p + 8, m_SeqNo);
        Put16(p + 12, static_cast<uint32_t>(m_FieldCount));
        Put16(p + 14, m_ContentLen);
        std::memcpy(p + kFTDCHeaderSize, m_Content, m_ContentLen);
    }
    return n;
}

uint16_t FTDPackage::WriteToBuffer(unsigned char* dest, unsigned length) {
    if (dest == nullptr) return 0;
    // Without a wrapper the plain frame goes straight to the destination;
    // the staging copy would give the same bytes.
    if (!m_Compress && !m_Encrypt) return static_cast<uint16_t>(WritePlain(dest, length));
    if (m_Encrypt && m_Cipher == nullptr) return 0;

    unsigned char* scratch = m_Scratch.get();
    size_t n;
    if (m_Compress) {
        // The plain frame is built in the destination and compressed into
        // the staging area. A reader decompresses at most one image.
        n = WritePlain(dest, length < kImageCapacity ? length : kImageCapacity);
        if (n == 0) return 0;
        lzo_uint packed = 0;
        if (lzo1x_1_11_compress(dest, n, scratch + kHeaderSize, &packed, m_LzoWork.get()) !=
            LZO_E_OK)
            return 0;
        scratch[0] = kFTDTypeCompressed;
        scratch[1] = 0;
        Put16(scratch + 2, static_cast<uint32_t>(packed));
        n = kHeaderSize + packed;
    } else {
        n = WritePlain(scratch, kImageCapacity);
        if (n == 0) return 0;
    }

    if (m_Encrypt) {
        const size_t sealed = m_Cipher->EncryptedLength(n);
        if (sealed > kImageCapacity || kHeaderSize + sealed > length) return 0;
        m_Cipher->DoEncrypt(scratch, n, dest + kHeaderSize);
        dest[0] = kFTDTypeEncrypted;
        dest[1] = 0;
        Put16(dest + 2, static_cast<uint32_t>(sealed));
        return static_cast<uint16_t>(kHeaderSize + sealed);
    }
    if (n > length) return 0;
    std::memcpy(dest, scratch, n);
    return static_cast<uint16_t>(n);
}

// ---------------------------------------------------------------------------
// Reading

int FTDPackage::ReadFromBuffer(const unsigned char* data, unsigned length) {
    if (data == nullptr) return 0;
    return Read(data, length, 0);
}

int FTDPackage::Read(const unsigned char* data, unsigned length, int depth) {
    if (length < kHeaderSize) return 0;
    const unsigned extLen = data[1];
    const unsigned contentLen = Get16(data + 2);
    const unsigned total = kHeaderSize + extLen + contentLen;
    if (length < total) return 0;

    m_FTDType = data[0];
    m_TagCount = 0;
    const unsigned extEnd = kHeaderSize + extLen;
    for (unsigned pos = kHeaderSize; pos < extEnd;) {
        // A tag whose header or data would cross the end of the extension
        // header is refused before anything past that end is read.
        if (extEnd - pos < 2) return kFTDBadExtHeader;
        const unsigned tagLen = data[pos + 1];
        if (tagLen > kTagDataCapacity) return kFTDBadTagLength;
        if (extEnd - pos - 2 < tagLen) return kFTDBadExtHeader;
        if (m_TagCount == kMaxTags) return kFTDTooManyTags;
        FTDTag& tag = m_Tags[m_TagCount++];
        tag.type = data[pos];
        tag.length = static_cast<uint8_t>(tagLen);
        std::memcpy(tag.data, data + pos + 2, tagLen);
        pos += 2 + tagLen;
    }

    const unsigned char* content = data + extEnd;
    switch (m_FTDType) {
        case kFTDTypeFTDC: {
            m_FieldCount = 0;
            m_ContentLen = 0;
            if (contentLen < kFTDCHeaderSize) return kFTDBadFTDCHeader;
            m_Version = content[0];
            m_TID = Get32(content + 1);
            char chain = static_cast<char>(content[5]);
            if (chain >= 'a' && chain <= 'z') chain = static_cast<char>(chain - 'a' + 'A');
            m_Chain = chain;
            m_SeqSeries = Get16(content + 6);
            m_SeqNo = Get32(content + 8);
            const unsigned fieldCount = Get16(content + 12);
            const unsigned itemsLen = Get16(content + 14);
            if (itemsLen + kFTDCHeaderSize != contentLen || (fieldCount == 0) != (itemsLen == 0))
                return kFTDBadFTDCHeader;
            if (itemsLen > kContentCapacity) return kFTDContentTooLong;
            // Every item is checked once here, so readers of the items can
            // trust their lengths.
            const unsigned char* items = content + kFTDCHeaderSize;
            for (unsigned pos = 0; pos < itemsLen;) {
                if (itemsLen - pos < kItemHeaderSize) return kFTDItemPastContent;
                const unsigned dataLen = Get16(items + pos + 4);
                if (itemsLen - pos - kItemHeaderSize < dataLen) return kFTDItemPastContent;
                pos += kItemHeaderSize + dataLen;
            }
            std::memcpy(m_Content, items, itemsLen);
            m_FieldCount = static_cast<int>(fieldCount);
            m_ContentLen = static_cast<uint16_t>(itemsLen);
            return static_cast<int>(total);
        }
        case kFTDTypeCompressed: {
            const int rc = ReadCompressed(content, contentLen, depth);
            return rc < 0 ? rc : static_cast<int>(total);
        }
        case kFTDTypeEncrypted: {
            const int rc = ReadEncrypted(content, contentLen, depth);
            return rc < 0 ? rc : static_cast<int>(total);
        }
        case kFTDTypeEmpty:
        case kFTDTypeNegotiateDES:
        case kFTDTypeNegotiateSM4:
            return static_cast<int>(total);
        default:
            LogEvent(0, "FTDType undef:%0x", m_FTDType);
            return static_cast<int>(total);
    }
}

int FTDPackage::ReadCompressed(const unsigned char* payload, unsigned size, int depth) {
    // The decompressor reads its first input byte unchecked: an empty
    // payload is not handed to it.
    if (size == 0 || depth >= kMaxNesting) return kFTDBadCompressed;
    unsigned char image[kImageCapacity];
    lzo_uint produced = sizeof image;
    // Its status is not examined: whatever it produced within the limit is
    // judged as a frame.
    (void)lzo1x_decompress_safe(payload, size, image, &produced, nullptr);
    if (produced == 0 || produced > sizeof image) return kFTDBadCompressed;
    if (image[0] == kFTDTypeCompressed) return kFTDNestedCompressed;
    const int inner = Read(image, static_cast<unsigned>(produced), depth + 1);
    // The image may hold deciphered key material; leave none of it behind.
    OPENSSL_cleanse(image, produced);
    if (inner <= 0) return kFTDBadCompressed;
    if (static_cast<lzo_uint>(inner) != produced) LogEvent(0, "compress data have too many data");
    return 0;
}

int FTDPackage::ReadEncrypted(const unsigned char* payload, unsigned size, int depth) {
    if (size == 0 || depth >= kMaxNesting || m_Cipher == nullptr || size > kImageCapacity)
        return kFTDBadEncrypted;
    const bool wholeBlocks = m_Cipher->WholeBlocksOnly();
    if (wholeBlocks && size % m_Cipher->BlockSize() != 0) return kFTDBadEncrypted;
    unsigned char image[kImageCapacity];
    m_Cipher->Decrypt(payload, size, image);
    if (image[0] == kFTDTypeEncrypted) return kFTDNestedEncrypted;
    const int inner = Read(image, size, depth + 1);
    OPENSSL_cleanse(image, size);  // deciphered bytes, key material among them
    if (inner <= 0) return kFTDBadEncrypted;
    // A cipher of whole blocks pads the inner frame, so a shorter frame is
    // normal there.
    if (static_cast<unsigned>(inner) != size && !wholeBlocks)
        LogEvent(0, "Encrypt data has too much data");
    return 0;
}
