#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace testing_support {

// The calendar fields of `t` in the local time zone.
std::tm LocalTime(time_t t);

// Sets an environment variable of the process; an empty value removes it.
void SetEnvironment(const char* name, const char* value);

// The packed version as a caller of the library reads it after API_Init.
uint32_t ExportedInnerVersion();

// The processors the process may run on, in ascending order.
std::vector<int> AllowedCpus();
// The processors the calling thread may run on, in ascending order.
std::vector<int> ThreadCpus();

// True when the Windows build runs under Wine, whose sockets differ from
// Windows' own in a few corners a test may need to know of.
bool RunningUnderWine();

// Bytes of the C heap in use, after handing free memory back where the
// allocator can.
size_t HeapInUse();

// A UDP socket of the test's own on the wildcard address with an ephemeral
// port, used to find a free port and to send to a receiver on loopback
// (UdpPeer.cpp, over the project's socket layer).
class UdpPeer {
  public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return m_port; }
    // Sends one datagram to 127.0.0.1:port; the number of bytes sent or -1.
    long SendTo(uint16_t port, const void* data, size_t length) const;
    // Any contiguous byte container (std::string, std::vector<unsigned char>).
    template <typename Bytes>
    long SendTo(uint16_t port, const Bytes& bytes) const {
        return SendTo(port, bytes.data(), bytes.size());
    }

    // A UDP port that was free a moment ago (bound once, then released).
    static uint16_t FreePort();
    // The local port a socket of the library is bound to (0 if unknown).
    static uint16_t BoundPort(int sock);

  private:
    int m_sock = -1;
    uint16_t m_port = 0;
};

}  // namespace testing_support
