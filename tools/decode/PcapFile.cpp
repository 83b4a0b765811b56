#include "tools/decode/PcapFile.h"

#include <algorithm>
#include <cstring>

namespace nelu_decode {

namespace {

constexpr size_t kBlock = 1u << 20;      // bytes read at once
constexpr uint32_t kMaxCaplen = 262144;  // libpcap's largest snap length
constexpr size_t kBufferSize = kBlock + 16 + kMaxCaplen;

uint32_t Swap(uint32_t v) {
    return (v >> 24) | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | (v << 24);
}

}  // namespace

PcapFile::~PcapFile() {
    if (m_file != nullptr) std::fclose(m_file);
}

uint32_t PcapFile::Word(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return m_swapped ? Swap(v) : v;
}

bool PcapFile::Open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) return false;
    std::setvbuf(m_file, nullptr, _IONBF, 0);  // the blocks go straight into m_buf
    m_buf.reset(new uint8_t[kBufferSize]);
    if (!Ready(24)) return false;
    const uint8_t* h = m_buf.get();
    uint32_t magic;
    std::memcpy(&magic, h, 4);
    switch (magic) {
        case 0xA1B2C3D4:
            break;
        case 0xA1B23C4D:
            m_nano = true;
            break;
        case 0xD4C3B2A1:
            m_swapped = true;
            break;
        case 0x4D3CB2A1:
            m_swapped = m_nano = true;
            break;
        default:
            return false;  // pcapng and the rest
    }
    const uint32_t version = Word(h + 4);
    if ((version & 0xFFFF) != 2 || (version >> 16) != 4) return false;
    // As libpcap takes it: none or a larger one is the largest it reads.
    m_snaplen = Word(h + 16);
    if (m_snaplen == 0 || m_snaplen > kMaxCaplen) m_snaplen = kMaxCaplen;
    m_pos = 24;
    return true;
}

bool PcapFile::Ready(size_t n) {
    if (m_end - m_pos >= n) return true;
    // What is left of the block moves to the front (less than a record).
    std::memmove(m_buf.get(), m_buf.get() + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    while (m_end < n) {
        const size_t got =
            std::fread(m_buf.get() + m_end, 1, std::min(kBlock, kBufferSize - m_end), m_file);
        if (got == 0) return false;
        m_end += got;
    }
    return true;
}

PcapFile::Step PcapFile::Next(Record* r) {
    if (!Ready(16)) return m_end == m_pos && !std::ferror(m_file) ? Step::End : Step::Irregular;
    const uint8_t* h = m_buf.get() + m_pos;
    const uint32_t caplen = Word(h + 8), len = Word(h + 12);
    if (caplen > m_snaplen || caplen > kMaxCaplen || caplen > len) return Step::Irregular;
    if (!Ready(16 + size_t{caplen})) return Step::Irregular;
    h = m_buf.get() + m_pos;
    r->sec = Word(h);
    const uint32_t frac = Word(h + 4);
    r->usec = static_cast<long>(m_nano ? frac / 1000 : frac);
    r->caplen = caplen;
    r->len = len;
    r->data = h + 16;
    m_pos += 16 + size_t{caplen};
    return Step::Record;
}

}  // namespace nelu_decode
