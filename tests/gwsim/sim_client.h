#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/SymEnc.h"
#include "ftd/FTDPackage.h"

// A bare client of the gateway simulator for its own tests: it writes the
// session frames byte by byte as the protocol lays them out (negotiation
// request, login frame, requests) and reads the answers with the frame codec,
// so the simulator is checked without the library's session in between.
namespace gwsim_test {

class SimClient {
  public:
    explicit SimClient(uint16_t port);
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool Connected() const { return m_sock != -1; }
    // Closes the link at once, as a client that vanishes.
    void Disconnect();

    void SendBytes(const std::vector<uint8_t>& bytes);
    // Sends the package as one frame with the link's compression and cipher.
    void SendPackage(FTDPackage& pkg);

    // Reads one whole frame; empty at end of stream or at the deadline.
    std::vector<uint8_t> ReadFrame(int timeoutMs = 5000);
    // Reads one frame and parses it into `pkg` (cleared first); the read
    // result, or 0 when no frame came.
    int ReadPackage(FTDPackage& pkg, int timeoutMs = 5000);
    // True when the simulator closed the stream before the deadline; the
    // bytes that came before the end are kept in Pending().
    bool WaitForEof(int timeoutMs = 5000);
    const std::vector<uint8_t>& Pending() const { return m_in; }
    int RecvCalls() const { return m_recvCalls; }

    // Sends the negotiation request enciphered under the link key; the
    // link cipher is kept for the answer.
    void SendNegotiation(bool des, const std::string& userId, const std::string& linkKey,
                         const std::string& field3 = "F3", const std::string& field4 = "F4");
    // Link negotiation with the link key: returns the answer frame. On
    // acceptance the client's cipher takes the session key; an answer tag of
    // no known type leaves the link key in use, as the library does.
    std::vector<uint8_t> Negotiate(bool des, const std::string& userId, const std::string& linkKey,
                                   const std::string& field3 = "F3",
                                   const std::string& field4 = "F4");
    // Sends a login frame: version tag, login record (password in slot
    // 150, protocol version text), flow start item when the flow is not 0.
    void SendLogin(const std::string& userId, const std::string& password, int flow = 0,
                   const char* version = "3");
    // Sends a login and reads its answer; the answer's error code text
    // (field 77), or "none" when no answer came.
    std::string Login(const std::string& userId, const std::string& password, int flow = 0,
                      const char* version = "3");
    // Sends a request with one item.
    void SendRequest(uint32_t tid, uint32_t fieldId, const std::vector<uint8_t>& record,
                     uint16_t flow = 0, uint32_t seqNo = 1);

    // Writes heartbeats without reading until a write would block; false
    // when `cap` bytes went out without that happening.
    bool FloodUntilBlocked(size_t cap);

    // Changes the client's key as a login answer's 0xC3 tag asks (1 DES, 2 SM4).
    void Rekey(uint8_t kind, const uint8_t key[16]);

    bool compress = false;
    bool encrypt = false;
    std::unique_ptr<SymEnc> cipher;
    FTDPackage reader{0, 0};

  private:
    int m_sock = -1;  // a gwsim::sock::Handle
    std::vector<uint8_t> m_in;
    int m_recvCalls = 0;
    bool m_eof = false;
    std::unique_ptr<SymEnc> m_link;
    std::unique_ptr<FTDPackage> m_writer;
};

// The text of a record member (trailing spaces dropped).
std::string Member(const FTDPackage& pkg, uint32_t fieldId, size_t offset, size_t width);
// The data of the package's first item with that id (empty when none).
std::vector<uint8_t> ItemData(const FTDPackage& pkg, uint32_t fieldId);
// A big-endian 32-bit record member (0 when the item is missing or short).
int32_t MemberInt32(const FTDPackage& pkg, uint32_t fieldId, size_t offset);
// The field ids of the package's items, in order.
std::vector<uint32_t> ItemIds(const FTDPackage& pkg);
// An order insert record (197 bytes) of the given instrument, direction,
// price and volume, as the library encodes it.
std::vector<uint8_t> OrderRecord(const std::string& orderRef, const std::string& instrument,
                                 char direction, double price, int volume);

}  // namespace gwsim_test
