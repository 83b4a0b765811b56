#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace nelu_decode {

// The records of a classic pcap file (version 2.4, either byte order,
// microsecond or nanosecond time stamps), read in large blocks straight
// into one buffer and handed out in place: no copy of a packet beyond the
// read itself. Anything else, or a record it does not take as regular (cut
// off by the end of the file, longer than the snap length), is left to
// libpcap, which knows every form and reports the damage.
class PcapFile {
  public:
    struct Record {
        int64_t sec = 0;
        long usec = 0;
        uint32_t caplen = 0, len = 0;
        const uint8_t* data = nullptr;
    };
    enum class Step { Record, End, Irregular };

    PcapFile() = default;
    ~PcapFile();
    PcapFile(const PcapFile&) = delete;
    PcapFile& operator=(const PcapFile&) = delete;

    // True when the file is a classic pcap file this reader takes.
    bool Open(const std::string& path);
    // The next record (valid until the next call), the clean end of the
    // file, or a record to leave to libpcap (the reader stops there).
    Step Next(Record* r);

  private:
    // Makes `n` bytes ready at m_pos; false when the file ends first.
    bool Ready(size_t n);
    uint32_t Word(const uint8_t* p) const;

    std::FILE* m_file = nullptr;
    std::unique_ptr<uint8_t[]> m_buf;
    size_t m_pos = 0, m_end = 0;
    bool m_swapped = false, m_nano = false;
    uint32_t m_snaplen = 0;
};

}  // namespace nelu_decode
