#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class SymEnc;

// One field item of an FTDC package: a field id and one FTD field record.
// `data` points at `length` bytes owned by the caller.
struct FieldItem {
    uint32_t fieldId = 0;
    uint16_t length = 0;
    const void* data = nullptr;
};

// One extension tag of an FTD frame.
struct FTDTag {
    uint8_t type;
    uint8_t length;  // at most kTagDataCapacity
    unsigned char data[125];
};
static_assert(sizeof(FTDTag) == 127);

// FTD types.
enum : uint8_t {
    kFTDTypeEmpty = 0,
    kFTDTypeFTDC = 1,
    kFTDTypeCompressed = 2,
    kFTDTypeEncrypted = 3,
    kFTDTypeNegotiateDES = 0x40,
    kFTDTypeNegotiateSM4 = 0x41,
};

// Results of FTDPackage::ReadFromBuffer besides the frame length (> 0) and
// 0 for an incomplete frame.
enum : int {
    kFTDBadTagLength = -1,      // a tag declares more than 125 data bytes
    kFTDBadExtHeader = -2,      // the tags do not end exactly at the extension header's end
    kFTDBadCompressed = -3,     // the decompressed image is not a complete, valid frame
    kFTDBadEncrypted = -4,      // the deciphered image is not a complete, valid frame
    kFTDBadFTDCHeader = -5,     // FTDC header inconsistent with the content length
    kFTDNestedCompressed = -6,  // a compressed frame holds a compressed frame
    kFTDNestedEncrypted = -7,   // an enciphered frame holds an enciphered frame
    kFTDTooManyTags = -8,       // more than 16 tags
    kFTDContentTooLong = -9,    // FTDC content longer than the content area
    kFTDItemPastContent = -10,  // a field item runs past the end of the content
};

// One package of the FTD protocol in memory, with its writer and reader.
// The same object serves both ends of a link: the library and the gateway
// simulator write what the other reads.
//
// Wire layout (big-endian): FTD header (type, extension header length E,
// content length K), E bytes of tags (type, length L, L bytes each), then
// K bytes of content; for an FTDC package the content is the 16-byte FTDC
// header followed by the field items (field id u32, length u16, data).
//
// The object has no lock; each one is used by one thread at a time. Reading
// and writing allocate nothing.
class FTDPackage {
  public:
    static constexpr size_t kHeaderSize = 4;
    static constexpr size_t kFTDCHeaderSize = 16;
    static constexpr size_t kItemHeaderSize = 6;
    static constexpr int kMaxTags = 16;
    static constexpr size_t kTagDataCapacity = 125;
    static constexpr size_t kExtHeaderCapacity = 255;
    static constexpr size_t kContentCapacity = 4100;
    // The unwrapping areas of the reader and the largest compressed or
    // enciphered image a writer produces; also the send buffer callers pass.
    static constexpr size_t kImageCapacity = 4160;

    // The two flags are fixed for the life of the object.
    FTDPackage(int compress, int encrypt);
    ~FTDPackage();
    FTDPackage(const FTDPackage&) = delete;
    FTDPackage& operator=(const FTDPackage&) = delete;

    // Empties the package for the next frame: type 0, no tags, version 1,
    // chain 'S', TID, sequence and items zero. Flags, cipher and buffers stay.
    void Clear();

    // Overwrites the content, the tags and the staging area, for a package
    // that carried key material (the login frame and its answer).
    void Scrub();

    // Appends one field item at the end of the content. 0, or -1 (nothing
    // appended) when the item does not fit in the content area or its data
    // is missing.
    int AddFieldItem(const FieldItem& item);

    // Appends the header of a field item of `length` data bytes and returns
    // where its data goes, for encoders that write a record in place; null
    // (nothing appended) when it does not fit.
    char* ReserveFieldItem(uint32_t fieldId, uint16_t length);

    // Appends one extension tag. 0, or -1 (nothing appended) when the slots
    // are full, the data is longer than 125 bytes or the tags would exceed
    // the 255 bytes of the extension header.
    int AddTag(uint8_t type, const void* data, size_t length);

    // The walk over the items, as the library reads them: the item at `pos`
    // and `pos` moved past it; false (both untouched) at the end of the
    // content or at an item that runs past it. `pos` starts at m_Content:
    //   for (const char* p = m_Content; NextFieldItem(p, item);) ...
    bool NextFieldItem(const char*& pos, FieldItem& item) const {
        const char* next = ItemAt(pos, item);
        if (next == nullptr) return false;
        pos = next;
        return true;
    }

    // The same item by item, for a position from anywhere: the position
    // after the field item at `pos`, when `pos` lies inside the content and
    // the whole item does; otherwise null (also for a position outside the
    // content). Visit the items with
    //   for (const char* p = m_Content; p != nullptr && p < end; p = GetNextFieldPos(p))
    // where end = m_Content + m_ContentLen.
    char* GetNextFieldPos(char* pos) const;
    const char* GetNextFieldPos(const char* pos) const;

    // The field item at `pos` (header decoded, data pointing into the
    // content); false when `pos` does not start a whole item of the content.
    bool GetFieldItem(const char* pos, FieldItem* item) const;

    // Parses the frame at the start of `data`, of which `length` bytes are
    // present, unwrapping compressed and enciphered frames. Returns the
    // number of bytes the (outermost) frame occupies, 0 when it is not
    // complete yet, or one of the negative codes above.
    int ReadFromBuffer(const unsigned char* data, unsigned length);

    // Writes the package as one frame, compressed and then enciphered as the
    // flags say, and returns its length; 0 when the frame or one of its
    // images does not fit the destination (or the 4160-byte images a reader
    // takes), when the members are inconsistent, or when enciphering is on
    // and no cipher is attached.
    uint16_t WriteToBuffer(unsigned char* dest, unsigned length);

    // Members, as the session and the FTDC mapping fill and read them.
    uint8_t m_FTDType = 0;
    uint8_t m_Version = 1;
    uint32_t m_TID = 0;
    char m_Chain = 'S';
    uint16_t m_SeqSeries = 0;
    uint32_t m_SeqNo = 0;
    int m_FieldCount = 0;  // 16 bits on the wire
    uint16_t m_ContentLen = 0;
    int m_TagCount = 0;
    FTDTag m_Tags[kMaxTags];
    char m_Content[kContentCapacity];
    SymEnc* m_Cipher = nullptr;  // the link's cipher; not owned
    int m_Compress = 0;
    int m_Encrypt = 0;

  private:
    // The one reading of a field item: for `pos` inside the content (at or
    // after m_Content, before its end), the item there and the position after
    // it; null when `pos` is at the end or the item runs past it.
    const char* ItemAt(const char* pos, FieldItem& item) const {
        const size_t contentLen = m_ContentLen < kContentCapacity ? m_ContentLen : kContentCapacity;
        const size_t at = static_cast<size_t>(pos - m_Content);
        if (at >= contentLen || contentLen - at < kItemHeaderSize) return nullptr;
        const auto* header = reinterpret_cast<const unsigned char*>(pos);
        const uint16_t length = static_cast<uint16_t>(header[4] << 8 | header[5]);
        if (contentLen - at - kItemHeaderSize < length) return nullptr;
        item.fieldId = uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 |
                       uint32_t{header[2]} << 8 | header[3];
        item.length = length;
        item.data = pos + kItemHeaderSize;
        return pos + kItemHeaderSize + length;
    }
    // `pos` lies inside the content (any pointer may be asked).
    bool InsideContent(const char* pos) const;
    int Read(const unsigned char* data, unsigned length, int depth);
    int ReadCompressed(const unsigned char* payload, unsigned size, int depth);
    int ReadEncrypted(const unsigned char* payload, unsigned size, int depth);
    size_t WritePlain(unsigned char* out, size_t capacity) const;

    std::unique_ptr<unsigned char[]> m_LzoWork;
    std::unique_ptr<unsigned char[]> m_Scratch;
};
