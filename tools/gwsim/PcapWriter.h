#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace gwsim {

// Writes the simulator's own traffic as a capture file (classic pcap,
// Ethernet link type): for every client a TCP connection with its handshake,
// the bytes of both directions as segments with running sequence and
// acknowledgement numbers, and the close; every market-data datagram as a
// UDP packet. IPv4, TCP and UDP checksums are filled in. The simulator does
// not learn the clients' own ports, so client n appears as 127.0.0.1 port
// 40000 + n (the server side is the simulator's real address and port).
// The file stays within a size limit, and a write that fails (a full disk)
// stops the capture: either is reported once through `report`, and the
// simulator goes on serving without capturing.
class PcapWriter {
  public:
    using Report = std::function<void(const std::string& text)>;
    // Null when the file cannot be created or its header not written, with
    // `error` set to the reason ("cannot create the capture file F: ...").
    // `limit`: bytes the file may reach at most (0 = no limit).
    static std::unique_ptr<PcapWriter> Create(const std::string& path, uint64_t limit,
                                              Report report, std::string* error);
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // IPv4 addresses in host order.
    void SetServer(uint32_t address, uint16_t port);
    void Connected(int client);
    void FromClient(int client, const uint8_t* data, size_t length);
    void ToClient(int client, const uint8_t* data, size_t length);
    void Closed(int client);
    void Datagram(uint32_t address, uint16_t port, const uint8_t* data, size_t length);

    static uint32_t ParseAddress(const std::string& text);  // 0 when not dotted IPv4

  private:
    PcapWriter(std::FILE* file, std::string path, uint64_t limit, Report report)
        : m_file(file), m_path(std::move(path)), m_limit(limit), m_report(std::move(report)) {}
    // Stops the capture with its one message.
    void Stop(const std::string& why);

    struct Link {
        uint16_t clientPort = 0;
        uint32_t clientSeq = 0;  // next sequence number of each side
        uint32_t serverSeq = 0;
        bool open = false;
    };
    // TCP segments of one direction, cut to the segment size, under the lock.
    void Data(int client, bool fromClient, const uint8_t* data, size_t length);
    void Segment(const Link& link, bool fromClient, uint8_t flags, const uint8_t* data,
                 size_t length);
    void Packet(const uint8_t* frame, size_t length);

    std::mutex m_lock;
    std::FILE* m_file;
    const std::string m_path;
    const uint64_t m_limit;
    Report m_report;
    uint64_t m_written = 0;  // bytes of the file
    bool m_stopped = false;
    uint32_t m_serverAddr = 0x7F000001;
    uint16_t m_serverPort = 0;
    uint16_t m_ipId = 0;
    std::map<int, Link> m_links;
};

}  // namespace gwsim
